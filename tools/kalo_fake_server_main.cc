// kalo-fake-server: stands in for a service's server process (smbd, sshd, ...) in the demo and in tests
// that end real processes. It takes the given process name and command line, reports ready, and then
// only waits to be signalled, or for its lifetime to run out.
//
//   kalo-fake-server --name NAME [--ignore-term] [--cmdline "WORD ..."] [--ready-fd N] [--lifetime SECONDS]
//
// The command line's words (separated by spaces) become the process's arguments: the program runs
// itself again with them, carrying its settings in the environment. Ready means writing the process ID
// and a line feed to descriptor N, or to standard output without --ready-fd; only after the name,
// the command line and the SIGTERM disposition are in place.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_common.h"

extern char** environ;

namespace {

using kalotools::kExitOk;
using kalotools::kExitRefused;
using kalotools::kExitUsage;

constexpr char kProgram[] = "kalo-fake-server";
const kalotools::ProgramInfo kInfo = {
    kProgram,
    "Usage: kalo-fake-server --name NAME [--ignore-term] [--cmdline \"WORD ...\"] [--ready-fd N]\n"
    "                        [--lifetime SECONDS]\n"
    "Stand in for a service's server process, for the demo and for tests that end processes: take the\n"
    "name and command line, report ready, then wait to be signalled.\n"
    "\n"
    "Options:\n"
    "  --name NAME         the process name (at most 15 bytes), e.g. smbd\n"
    "  --ignore-term       ignore SIGTERM, so only SIGKILL ends it\n"
    "  --cmdline \"WORD ...\" the process's command line, words split at spaces\n"
    "  --ready-fd N        report ready (the process ID and a line feed) on descriptor N instead of\n"
    "                      standard output\n"
    "  --lifetime SECONDS  exit by itself after that long (default: never)\n"
    "  -h, --help          print this help and exit\n"
    "  --version           print the version and exit\n"
    "\n"
    "Exit status: 0 its lifetime ran out, 1 it could not start, 2 usage error.\n",
    {"--name", "--cmdline", "--ready-fd", "--lifetime"},
};
// The kernel keeps at most 15 bytes of a process name.
constexpr size_t kMaxNameLength = 15;

// Settings carried across the run with the new command line.
constexpr char kEnvStage[] = "KALO_FAKE_SERVER_STAGE";
constexpr char kEnvName[] = "KALO_FAKE_SERVER_NAME";
constexpr char kEnvIgnoreTerm[] = "KALO_FAKE_SERVER_IGNORE_TERM";
constexpr char kEnvReadyFd[] = "KALO_FAKE_SERVER_READY_FD";
constexpr char kEnvLifetime[] = "KALO_FAKE_SERVER_LIFETIME";

struct Settings {
  std::string name;
  bool ignore_term = false;
  bool has_cmdline = false;
  std::vector<std::string> cmdline;
  int ready_fd = -1;
  unsigned int lifetime = 0;  // seconds, 0 for none
};

int Usage(const std::string& message) { return kalotools::UsageError(kProgram, message); }

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

// One of the options with a value, --name, --cmdline, --ready-fd or --lifetime; false with *error
// when the value does not fit it.
bool SetOption(const std::string& arg, const std::string& value, Settings* settings, std::string* error) {
  unsigned int number = 0;
  if (arg == "--name") {
    if (value.empty() || value.size() > kMaxNameLength) {
      *error = "--name must be 1 to 15 bytes";
      return false;
    }
    settings->name = value;
  } else if (arg == "--cmdline") {
    settings->cmdline = SplitWords(value);
    if (settings->cmdline.empty()) {
      *error = "--cmdline needs at least one word";
      return false;
    }
    settings->has_cmdline = true;
  } else if (arg == "--ready-fd") {
    if (!kalotools::ParseUnsigned(value, &number) || number > 65535 ||
        fcntl(static_cast<int>(number), F_GETFD) < 0) {
      *error = "--ready-fd needs an open descriptor";
      return false;
    }
    settings->ready_fd = static_cast<int>(number);
  } else {
    if (!kalotools::ParseUnsigned(value, &number) || number == 0) {
      *error = "--lifetime needs a number of seconds above 0";
      return false;
    }
    settings->lifetime = number;
  }
  return true;
}

bool ParseArgs(int argc, char** argv, Settings* settings, std::string* error) {
  bool has_name = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ignore-term") {
      settings->ignore_term = true;
      continue;
    }
    if (arg != "--name" && arg != "--cmdline" && arg != "--ready-fd" && arg != "--lifetime") {
      *error = "unknown argument " + arg;
      return false;
    }
    if (i + 1 >= argc) {
      *error = arg + " needs a value";
      return false;
    }
    if (!SetOption(arg, argv[++i], settings, error)) return false;
    has_name = has_name || arg == "--name";
  }
  if (!has_name) {
    *error = "--name is required";
    return false;
  }
  return true;
}

// Runs this program again with the wanted command line; returns only on failure.
void ExecWithCmdline(const Settings& settings) {
  setenv(kEnvStage, "2", 1);
  setenv(kEnvName, settings.name.c_str(), 1);
  setenv(kEnvIgnoreTerm, settings.ignore_term ? "1" : "0", 1);
  setenv(kEnvReadyFd, std::to_string(settings.ready_fd).c_str(), 1);
  setenv(kEnvLifetime, std::to_string(settings.lifetime).c_str(), 1);
  if (settings.ready_fd >= 0) {
    const int flags = fcntl(settings.ready_fd, F_GETFD);
    if (flags >= 0) fcntl(settings.ready_fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  std::vector<char*> args;
  for (const std::string& word : settings.cmdline) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  execve("/proc/self/exe", args.data(), environ);
}

// The settings of the second run, taken out of the environment again.
bool TakeEnvSettings(Settings* settings) {
  const char* name = getenv(kEnvName);
  const char* ignore_term = getenv(kEnvIgnoreTerm);
  const char* ready_fd = getenv(kEnvReadyFd);
  const char* lifetime = getenv(kEnvLifetime);
  if (name == nullptr || ignore_term == nullptr || ready_fd == nullptr || lifetime == nullptr) return false;
  settings->name = name;
  settings->ignore_term = strcmp(ignore_term, "1") == 0;
  settings->ready_fd = atoi(ready_fd);
  unsigned int seconds = 0;
  if (!kalotools::ParseUnsigned(lifetime, &seconds)) return false;
  settings->lifetime = seconds;
  for (const char* key : {kEnvStage, kEnvName, kEnvIgnoreTerm, kEnvReadyFd, kEnvLifetime}) unsetenv(key);
  return !settings->name.empty() && settings->name.size() <= kMaxNameLength;
}

bool ReportReady(int fd) {
  const std::string line = std::to_string(getpid()) + "\n";
  const int out = fd >= 0 ? fd : STDOUT_FILENO;
  if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
  // Nothing more is written: let go of the channel so a reader waiting for its end (a shell's $(...))
  // is not held up for the fake's whole life.
  if (fd >= 0) {
    close(fd);
  } else {
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
      dup2(null_fd, STDOUT_FILENO);
      close(null_fd);
    }
  }
  return true;
}

[[noreturn]] void WaitForEnd(unsigned int lifetime) {
  if (lifetime == 0) {
    for (;;) pause();
  }
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += lifetime;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
  _exit(kExitOk);
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  const char* stage = getenv(kEnvStage);
  if (stage != nullptr && strcmp(stage, "2") == 0) {
    if (!TakeEnvSettings(&settings)) return kalotools::Message(kProgram, kExitRefused, "bad settings");
  } else {
    // Only here: the second stage's arguments are the command line it was given.
    int code = kExitOk;
    if (kalotools::AnswerHelpOrVersion(kInfo, argc, argv, &code)) return code;
    std::string error;
    if (!ParseArgs(argc, argv, &settings, &error)) return Usage(error);
    if (settings.has_cmdline) {
      ExecWithCmdline(settings);
      return kalotools::Message(kProgram, kExitRefused,
                                std::string("cannot run with the new command line: ") + strerror(errno));
    }
  }

  // Descriptors inherited from the starter (a shell's pipes) would keep its readers waiting for the
  // fake's whole life.
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != settings.ready_fd) close(fd);
  }

  // A starter may have left signals blocked or ignored; the fake must react as a server would.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGTERM, settings.ignore_term ? SIG_IGN : SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  if (prctl(PR_SET_NAME, settings.name.c_str(), 0, 0, 0) != 0) {
    return kalotools::Message(kProgram, kExitRefused, std::string("cannot set the name: ") + strerror(errno));
  }
  if (!ReportReady(settings.ready_fd)) {
    return kalotools::Message(kProgram, kExitRefused, "cannot report ready");
  }
  WaitForEnd(settings.lifetime);
}
