// Socket activation as lighttpd reads it: the socket on descriptor 3, LISTEN_FDS=1 and LISTEN_PID the
// pid of lighttpd itself. The pid is known only in the child, so the child writes it into an
// environment entry prepared before the fork, with async-signal-safe calls only.
#include "lighttpd_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_program.h"

// Starts a real lighttpd for a test and stops it again. Start opens the listening socket first,
// since its port goes into the configuration, then makes a certificate if TLS is asked for, has
// write-config write the file, and forks a child that becomes lighttpd. The socket listens before
// the fork, so early connections wait in its queue and nobody has to poll until the server is
// ready. The returned object holds the pid, and its destructor ends the process.
extern char** environ;

namespace kalohttp {

namespace {

// A file that cannot be opened gives an empty string, which Log relies on when it joins files that
// need not all exist. A read error ends the loop like the end of the file and keeps what was read
// so far.
std::string ReadText(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// A listening socket on a free port of 127.0.0.1, or -1.
int ListenOnFreePort(int* port, std::string* error) {
  // Close-on-exec keeps the socket out of make-cert and write-config, which run while it is open.
  // The child that becomes lighttpd undoes this for its own copy.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  // Port 0 lets the kernel choose a free one; getsockname below then puts the chosen port into
  // address.
  address.sin_port = 0;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  socklen_t size = sizeof(address);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 128) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    *error = std::string("cannot listen on 127.0.0.1: ") + strerror(errno);
    // Closed only after the message is built, because close may change errno.
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// Writes the decimal digits of value after prefix into out (room for 32 bytes). Async-signal-safe.
void WriteNumber(char* out, const char* prefix, long value) {
  size_t at = 0;
  while (prefix[at] != '\0') {
    out[at] = prefix[at];
    ++at;
  }
  // The digits come out lowest first and are copied back in reverse: 407 is stored as 7, 0, 4. The
  // value must not be negative. The largest 64-bit long has 19 digits, so with the 11 characters
  // of "LISTEN_PID=" and the final zero it takes 31 of the 32 bytes.
  char digits[24];
  int count = 0;
  // The test stands at the end so that 0 still gives one digit.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0) out[at++] = digits[--count];
  out[at] = '\0';
}

}  // namespace

// Unset, not a number, below 1 or above 64 all give 0: "4" gives 4, while "100" gives 0 and is not
// cut to 64. Start adds --fastcgi only for a count above 0.
int DefaultFastCgiProcesses() {
  const char* text = getenv("KALO_TEST_FASTCGI");
  if (text == nullptr) return 0;
  const int processes = atoi(text);
  return processes > 0 && processes <= 64 ? processes : 0;
}

// The path set at build time is tried before the usual places, and the first one that can be
// executed wins. If none can, the result is empty, and Start reports that as an error.
std::string LighttpdPath() {
  for (const char* path : {KALO_LIGHTTPD, "/usr/sbin/lighttpd", "/usr/local/sbin/lighttpd"}) {
    if (path[0] != '\0' && access(path, X_OK) == 0) return path;
  }
  return std::string();
}

// On failure it returns nullptr with the reason in error, and each exit after the socket is open
// has to close it. An object means that the fork worked; a child that could not run lighttpd ends
// with 127, which is not looked at here.
std::unique_ptr<LighttpdServer> LighttpdServer::Start(const ServerOptions& options, std::string* error) {
  const std::string lighttpd = LighttpdPath();
  if (lighttpd.empty()) {
    *error = "lighttpd is not installed (scripts/test installs it)";
    return nullptr;
  }
  int port = 0;
  const int listen_fd = ListenOnFreePort(&port, error);
  if (listen_fd < 0) return nullptr;

  std::string ca_file;
  std::vector<std::string> tls_args;
  if (options.tls) {
    // The path scripts/run takes, so the test serves the certificate a first start would make.
    const std::string tls_dir = options.state_dir + "/tls";
    const kalotest::RunResult made = kalotest::RunProgram(
        {std::string(KALO_SOURCE_DIR) + "/server/make-cert", "--dir", tls_dir, "--address", "127.0.0.1"});
    if (made.exit_code != 0) {
      *error = "make-cert failed: " + made.Describe();
      close(listen_fd);
      return nullptr;
    }
    ca_file = tls_dir + "/cert.pem";
    tls_args = {"--tls-cert", ca_file, "--tls-key", tls_dir + "/key.pem"};
  }

  const std::string config = options.state_dir + "/lighttpd.conf";
  std::vector<std::string> writer = {
      std::string(KALO_SOURCE_DIR) + "/server/write-config",
      "--out",
      config,
      "--port",
      std::to_string(port),
      "--web",
      options.web_dir.empty() ? std::string(KALO_SOURCE_DIR) + "/web" : options.web_dir,
      "--cgi",
      std::string(KALO_BUILD_DIR) + "/bin/entry.cgi",
      "--root",
      options.root,
      "--state",
      options.state_dir,
      "--socket-activation"};
  writer.insert(writer.end(), tls_args.begin(), tls_args.end());
  if (options.fastcgi_processes > 0) {
    writer.push_back("--fastcgi");
    writer.push_back(std::to_string(options.fastcgi_processes));
  }
  if (!options.user.empty()) writer.insert(writer.end(), {"--user", options.user, "--group", options.group});
  for (const auto& entry : options.env) {
    writer.push_back("--env");
    writer.push_back(entry.first + "=" + entry.second);
  }
  const kalotest::RunResult written = kalotest::RunProgram(writer);
  if (written.exit_code != 0) {
    *error = "write-config failed: " + written.Describe();
    close(listen_fd);
    return nullptr;
  }

  // Everything the child uses is made before the fork.
  std::vector<std::string> env_texts;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Entries inherited from a parent that was itself socket-activated are left out, so lighttpd
    // sees only the LISTEN_FDS and LISTEN_PID added below.
    if (strncmp(*entry, "LISTEN_", 7) != 0) env_texts.push_back(*entry);
  }
  env_texts.push_back("LISTEN_FDS=1");
  char listen_pid[32] = "LISTEN_PID=0";
  std::vector<char*> envp;
  // The pointers lead into the strings themselves, so env_texts must be complete by now: another
  // push_back could move the strings and leave envp pointing at freed memory.
  for (std::string& text : env_texts) envp.push_back(&text[0]);
  envp.push_back(listen_pid);
  envp.push_back(nullptr);
  std::vector<std::string> argv_texts = {lighttpd, "-D", "-f", config};
  std::vector<char*> argv;
  for (std::string& text : argv_texts) argv.push_back(&text[0]);
  argv.push_back(nullptr);
  const std::string output = options.state_dir + "/lighttpd.out";
  const int out_fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out_fd < 0) {
    *error = "cannot open " + output;
    close(listen_fd);
    return nullptr;
  }

  const pid_t pid = fork();
  if (pid == 0) {
    // The signal mask and ignored signals survive execve, so whatever the test process has set is
    // put back. A blocked SIGTERM would leave the destructor waiting for good.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    WriteNumber(listen_pid, "LISTEN_PID=", static_cast<long>(getpid()));
    const int null_fd = open("/dev/null", O_RDONLY);
    // Output is duplicated before descriptor 3 is filled, since out_fd may itself be number 3. The
    // child leaves with _exit, so it does not run the test program's exit handlers or flush its
    // buffers a second time.
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(out_fd, 2) < 0) _exit(127);
    // dup2 onto itself would keep the close-on-exec flag.
    if (listen_fd == 3 ? fcntl(3, F_SETFD, 0) != 0 : dup2(listen_fd, 3) != 3) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Kept before the two close calls, which may overwrite errno.
  const int fork_errno = errno;
  close(out_fd);
  // The child has its own copy. If the parent kept this one, the port would go on accepting
  // connections after lighttpd had ended.
  close(listen_fd);
  if (pid < 0) {
    *error = std::string("fork: ") + strerror(fork_errno);
    return nullptr;
  }
  return std::unique_ptr<LighttpdServer>(new LighttpdServer(pid, port, options.state_dir, ca_file));
}

// Waits until the process is gone, so no zombie is left and nothing writes to the state folder
// afterwards. A signal that interrupts waitpid only makes it wait again.
LighttpdServer::~LighttpdServer() {
  kill(pid_, SIGTERM);
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string LighttpdServer::Log() const {
  // A server that leaves root keeps its log in the folder of its user's.
  return ReadText(state_dir_ + "/error.log") + ReadText(state_dir_ + "/run/error.log") +
         ReadText(state_dir_ + "/lighttpd.out");
}

}  // namespace kalohttp
