// Samba's account store through its own tools. Uses pipe2, fork and execve with an argument vector
// (never a shell), prctl(PR_SET_PDEATHSIG) and waitpid on the one child; the password goes only to the
// tool's standard input, written
// into the pipe before the tool starts (it fits the pipe's buffer, so no SIGPIPE and no deadlock), and
// the buffer is wiped. The tool's output goes to /dev/null, so nothing of it reaches a log. A tool that
// exits with anything but 0 is a failure (ORVEX_ERR_IO). Random passwords come from getrandom.
#include "samba_accounts.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "err.h"

namespace kalosys {

namespace {

// The tools' environment: nothing of the caller's, so no setting of ours reaches them by accident.
char kPathVar[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
char kLangVar[] = "LC_ALL=C";

class Wiped {
 public:
  explicit Wiped(std::string text) : text_(std::move(text)) {}
  ~Wiped() { explicit_bzero(&text_[0], text_.size()); }
  const std::string& get() const { return text_; }

 private:
  std::string text_;
};

// A pipe in fds holding input, its writing end closed (input fits a pipe's buffer); 0 or an errno.
int InputPipe(const std::string& input, int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  size_t written = 0;
  while (written < input.size()) {
    const ssize_t n = write(fds[1], input.data() + written, input.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      close(fds[0]);
      close(fds[1]);
      return err;
    }
    written += static_cast<size_t>(n);
  }
  close(fds[1]);
  return 0;
}

// Runs program with args and input on its standard input. Returns the exit status (-2 for a tool that
// was killed), or -1 with the error set when it cannot run.
int RunToolStatus(const std::string& program, const std::vector<std::string>& args,
                  const std::string& input) {
  if (input.size() > 16384) return KALO_FAIL(ORVEX_ERR_INVALID);
  int fds[2];
  const int piped = InputPipe(input, fds);
  if (piped != 0) return KALO_FAIL_ERRNO(piped);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  char* envp[] = {kPathVar, kLangVar, nullptr};

  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) {
    const int err = errno;
    close(fds[0]);
    return KALO_FAIL_ERRNO(err);
  }
  // The child reports a failed exec here; the pipe closes unwritten when the exec works.
  int exec_pipe[2];
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
    const int err = errno;
    close(null_fd);
    close(fds[0]);
    return KALO_FAIL_ERRNO(err);
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The tool dies with its caller: a change killed half way must not go on moving Samba's store
    // behind the next call, which brings the store in line with users.db.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int err = ECHILD;
    if (getppid() == parent && dup2(fds[0], 0) >= 0 && dup2(null_fd, 1) >= 0 && dup2(null_fd, 2) >= 0) {
      execve(program.c_str(), argv.data(), envp);
      err = errno;
    }
    (void)!write(exec_pipe[1], &err, sizeof err);
    _exit(127);
  }
  const int fork_error = errno;
  close(exec_pipe[1]);
  close(null_fd);
  close(fds[0]);
  if (pid < 0) {
    close(exec_pipe[0]);
    return KALO_FAIL_ERRNO(fork_error);
  }
  int exec_error = 0;
  ssize_t got;
  while ((got = read(exec_pipe[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  close(exec_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return KALO_FAIL_ERRNO(errno);
  }
  if (got == static_cast<ssize_t>(sizeof exec_error)) return KALO_FAIL_ERRNO(exec_error);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// 0 when the tool ran and exited 0, else -1 with the error set.
int RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
  const int status = RunToolStatus(program, args, input);
  if (status == -1) return -1;
  return status == 0 ? 0 : KALO_FAIL(ORVEX_ERR_IO);
}

}  // namespace

int SambaAdd(const IntegrationSettings& settings, const std::string& name, const std::string& password) {
  const Wiped input(password + "\n" + password + "\n");
  return RunTool(settings.pdbedit, {"-a", "-t", "-u", name}, input.get());
}

int SambaSetPassword(const IntegrationSettings& settings, const std::string& name,
                     const std::string& password) {
  const Wiped input(password + "\n" + password + "\n");
  return RunTool(settings.smbpasswd, {"-s", name}, input.get());
}

int SambaSetDisabled(const IntegrationSettings& settings, const std::string& name, bool disabled) {
  return RunTool(settings.pdbedit, {"-c", disabled ? "[D]" : "[]", "-u", name}, "");
}

int SambaExists(const IntegrationSettings& settings, const std::string& name) {
  const int status = RunToolStatus(settings.pdbedit, {"-u", name}, "");
  if (status == -1) return -1;
  return status == 0 ? 1 : 0;
}

int SambaRemove(const IntegrationSettings& settings, const std::string& name) {
  return RunTool(settings.pdbedit, {"-x", "-u", name}, "");
}

int SambaRandomPassword(std::string* password) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return KALO_FAIL_ERRNO(errno);
    got += static_cast<size_t>(n);
  }
  password->clear();
  for (unsigned char b : bytes) password->push_back(kAlphabet[b % 62]);
  explicit_bzero(bytes, sizeof bytes);
  return 0;
}

}  // namespace kalosys
