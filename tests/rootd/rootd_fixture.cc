// The client child does only system calls between fork and _exit (the test runs threads of its own):
// setgroups, setresgid, setresuid, socket, connect, write, read. It relays the answer through a pipe.
#include "rootd_fixture.h"

#include <grp.h>
#include <json/reader.h>
#include <json/writer.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rootdtest {

namespace {

// Starts a kalo-rootd of its own for each test and talks to it over a Unix socket under another
// uid. SetUp creates the accounts with kalo-user, merges the environment, spawns the service and
// waits for its socket; TearDown stops it and removes the socket's folder. Send forks a child that
// runs ClientChild and collects the answer through a pipe, and Login builds on Send. The test
// process needs the rights of root, since that child changes its groups and ids.
std::vector<kalotest::EnvChange> ServiceEnv(const kalotest::SyslogCapture& log, const std::string& root) {
  std::vector<kalotest::EnvChange> env = log.Env();
  env.push_back({"KALO_ROOT", root});
  env.push_back({"KALO_LOGIN_FAIL_MS", "0"});
  env.push_back({"KALO_ROOT_SERVICE", "", true});
  return env;
}

[[noreturn]] void ClientChild(const struct sockaddr_un& address, const std::string& line, uid_t uid,
                              gid_t gid, int out_fd) {
  // The groups go first: once the uid is dropped the process may no longer change them. The exit
  // codes 3, 4 and 5 tell Send's failure message which step went wrong.
  if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(3);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0)
    _exit(4);
  size_t done = 0;
  while (done < line.size()) {
    // Without MSG_NOSIGNAL a service that closed early would kill the child by SIGPIPE, and its
    // answer would go unread.
    const ssize_t n = send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    // The service may answer and close before it read a request that is too long.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  char buffer[4096];
  ssize_t n;
  // Reads until the service closes the connection, as the answer's length is not known beforehand.
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    if (write(out_fd, buffer, static_cast<size_t>(n)) != n) _exit(5);
  }
  // _exit skips the exit handlers and the flushing of stdio buffers copied from the test process.
  _exit(0);
}

}  // namespace

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return Json::Value();
  return value;
}

void RootdTest::SetUp() {
  ASSERT_TRUE(root_.ok());
  // Has to exist before the first Tool call, which takes its environment from it.
  log_ = std::make_unique<kalotest::SyslogCapture>(root_.path());
  Tool("kalo-user", {"add", "admin", "--admin", "--password-stdin"}, std::string(kAdminPassword) + "\n");
  Tool("kalo-user", {"add", "bob", "--password-stdin"}, std::string(kBobPassword) + "\n");

  // A writable array, because mkdtemp puts the name it chose in place of the X's.
  char folder[] = "/tmp/kalo-rootd-test.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // Kept at once, so that TearDown removes the folder even if a later step fails.
  socket_folder_ = folder;
  // The web user must reach the socket; only root may write beside it.
  ASSERT_EQ(chmod(folder, 0755), 0);
  socket_path_ = socket_folder_ + "/rootd.sock";

  std::string error;
  std::vector<kalotest::EnvChange> env = ServiceEnv(*log_, root_.path());
  // A test's setting takes the place of the fixture's own of that name.
  for (const kalotest::EnvChange& setting : ServiceSettings()) {
    // With a KALO_LOGIN_FAIL_MS of 4000 from the test class, the fixture's 0 is overwritten and
    // one entry remains; a name the fixture does not set is appended.
    bool replaced = false;
    for (kalotest::EnvChange& change : env) {
      if (change.name == setting.name) {
        change = setting;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(setting);
  }
  service_pid_ = kalotest::SpawnProgram({kalotest::ProgramPath("kalo-rootd"), "--root", root_.path(),
                                         "--socket", socket_path_, "--web-user", "nobody"},
                                        env, {}, &error);
  ASSERT_GT(service_pid_, 0) << error;
  // Ready once the socket is there; a service that failed to start exits instead.
  for (int i = 0; i < 1000; ++i) {
    struct stat st;
    // Tried up to 1000 times with 10 ms between, so about ten seconds in all.
    if (lstat(socket_path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
    int status = 0;
    // With WNOHANG, 0 means that the service is still running.
    ASSERT_EQ(waitpid(service_pid_, &status, WNOHANG), 0) << "kalo-rootd ended: " << log_->Dump();
    usleep(10000);
  }
  FAIL() << "kalo-rootd made no socket: " << log_->Dump();
}

void RootdTest::TearDown() {
  // The pid is still -1 when SetUp stopped early, and kill with -1 would signal every process it
  // may reach.
  if (service_pid_ > 0) {
    kill(service_pid_, SIGTERM);
    int status = 0;
    waitpid(service_pid_, &status, 0);
    // The service has to handle SIGTERM and exit with 0; being killed by the signal counts as a
    // failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "kalo-rootd did not end cleanly: " << status;
  }
  if (!socket_folder_.empty()) kalotest::RemoveTree(socket_folder_);
}

void RootdTest::Tool(const std::string& name, const std::vector<std::string>& args,
                     const std::string& input) const {
  std::vector<std::string> argv = {kalotest::ProgramPath(name), "--root", root_.path()};
  argv.insert(argv.end(), args.begin(), args.end());
  kalotest::RunOptions options;
  options.env = log_->Env();
  options.stdin_text = input;
  const kalotest::RunResult run = kalotest::RunProgram(argv, options);
  // A fatal failure returns from this function only; the caller goes on.
  ASSERT_EQ(run.exit_code, 0) << name << ": " << run.Describe();
}

Reply RootdTest::Send(const std::string& request, uid_t uid, gid_t gid) const {
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The address was zeroed, so copying one byte less than the array holds keeps it terminated. The
  // fixture's path has 38 characters.
  strncpy(address.sun_path, socket_path_.c_str(), sizeof(address.sun_path) - 1);
  // Built before the fork, so that the child need not allocate memory.
  const std::string line = request + "\n";
  int pipe_fds[2];
  Reply reply;
  if (pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return reply;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    ClientChild(address, line, uid, gid, pipe_fds[1]);
  }
  // The parent's copy of the write end must be closed, or the read below would never see the end
  // of the data.
  close(pipe_fds[1]);
  char buffer[4096];
  ssize_t n;
  // Drained before waitpid: a child blocked on a full pipe would never exit.
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    reply.text.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the client failed: " << status;
  reply.answer = ParseJson(reply.text);
  return reply;
}

Reply RootdTest::Send(const Json::Value& request) const {
  Json::StreamWriterBuilder builder;
  // No indentation keeps the request on one line, which the added line feed ends.
  builder["indentation"] = "";
  return Send(Json::writeString(builder, request));
}

std::string RootdTest::Login(const std::string& account, const std::string& password) const {
  Json::Value request(Json::objectValue);
  request["verb"] = "login";
  request["account"] = account;
  request["passwd"] = password;
  request["client"] = kClient;
  request["agent"] = "Mozilla/5.0 (X11; Linux x86_64) Firefox/115.0";
  const Reply reply = Send(request);
  EXPECT_EQ(reply.code(), 0) << reply.text;
  return reply.answer.isObject() && reply.answer["id"].isString() ? reply.answer["id"].asString() : "";
}

Json::Value RootdTest::SessionMember(const std::string& id, const std::string& client) {
  Json::Value session(Json::objectValue);
  session["id"] = id;
  session["client"] = client;
  return session;
}

}  // namespace rootdtest
