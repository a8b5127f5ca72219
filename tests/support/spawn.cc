// fork and execve with everything the child needs prepared before the fork, since a test process may
// have threads and the child may then only make async-signal-safe calls. An exec failure is sent
// back on a close-on-exec pipe, so the parent tells "could not start" from "exited with 127".
#include "spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

// Prepares the argument and environment arrays, forks, and lets the child set up its descriptors
// and exec while the parent reads a status pipe. A successful exec closes the child's end of that
// pipe, so the parent reads end of file; an errno value arriving instead means the start failed,
// and the child is reaped here. After a success the caller has to wait for the returned pid.
extern char** environ;

namespace kalotest {

namespace {

std::vector<std::string> ChildEnvironment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    // A set and an unset both drop the inherited entry. With A=1 inherited and A changed to 2,
    // only A=2 is passed on.
    for (const EnvChange& change : changes) replaced = replaced || change.name == name;
    if (!replaced) env.push_back(text);
  }
  for (const EnvChange& change : changes) {
    if (!change.unset) env.push_back(change.name + "=" + change.value);
  }
  return env;
}

}  // namespace

pid_t SpawnProgram(const std::vector<std::string>& argv, const std::vector<EnvChange>& env,
                   const std::vector<FdMapping>& fds, std::string* error) {
  if (argv.empty()) {
    *error = "no program";
    return -1;
  }
  const std::vector<std::string> env_texts = ChildEnvironment(env);
  std::vector<char*> args, envp;
  // These pointers refer to the strings' own storage, so argv and env_texts must stay unchanged
  // until the exec.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (const std::string& entry : env_texts) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    return -1;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + strerror(errno);
    close(status_pipe[0]);
    close(status_pipe[1]);
    return -1;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    // A blocked mask and an ignored SIGPIPE, which RunProgram sets in the parent, would both
    // survive the exec.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    for (const FdMapping& fd : fds) {
      if (fd.parent_fd == fd.child_fd) {
        // dup2 onto the same number changes nothing, so close-on-exec is cleared by hand;
        // otherwise the exec would close the descriptor.
        fcntl(fd.child_fd, F_SETFD, 0);
      } else if (dup2(fd.parent_fd, fd.child_fd) < 0) {
        const int code = errno;
        (void)!write(status_pipe[1], &code, sizeof(code));
        _exit(127);
      }
    }
    execve(args[0], args.data(), envp.data());
    const int code = errno;
    (void)!write(status_pipe[1], &code, sizeof(code));
    // _exit skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  // While the parent held this end, the read below could not see end of file.
  close(status_pipe[1]);
  int code = 0;
  ssize_t n;
  do {
    n = read(status_pipe[0], &code, sizeof(code));
  } while (n < 0 && errno == EINTR);
  close(status_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof(code))) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *error = "cannot run " + argv[0] + ": " + strerror(code);
    return -1;
  }
  return pid;
}

}  // namespace kalotest
