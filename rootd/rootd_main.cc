// kalo-rootd: the root service of the web server. It prepares the data root's layout, then serves the
// privileged steps of the unprivileged web process on a Unix socket (see kalo/root_service.h).
//
//   kalo-rootd [--root DIR] [--socket PATH] [--web-user NAME] [--prepare]
//
// Exit codes as every tool's: 0 done, 1 the machine refuses (not root, a link in the root, no such
// web user, no socket), 2 a usage error.
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "accept_loop.h"
#include "cli/program.h"
#include "host/cgi/cgi_settings.h"
#include "host/cgi/login_slots.h"
#include "kalo/kalo_sys_admin.h"
#include "listen_socket.h"
#include "root_layout.h"
#include "service_options.h"
#include "verbs.h"

namespace {

using kalotools::kExitOk;
using kalotools::kExitRefused;

constexpr char kProgram[] = "kalo-rootd";

const char kHelp[] =
    "Usage: kalo-rootd [--root DIR] [--socket PATH] [--web-user NAME] [--prepare]\n"
    "The root service of the web server: logs web users in, checks and ends their sessions, ends the\n"
    "processes of listed connections, stores accounts as disabled or enabled and writes audit lines,\n"
    "for the web user's entry.cgi, which asks over a Unix socket. At start it lays the data root out.\n"
    "\n"
    "Options:\n"
    "  --root DIR       the data root, an existing folder (default: $KALO_ROOT, else /var/lib/kalo)\n"
    "  --socket PATH    listen at PATH, in a folder of root's alone (default: the socket systemd passes)\n"
    "  --web-user NAME  the one user besides root that may connect (default: www-data)\n"
    "  --prepare        make or repair the data root's layout, owners and modes, and exit\n"
    "  -h, --help       print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "Environment: KALO_ROOT, KALO_SESSION_IDLE_SECONDS, KALO_LOGIN_FAIL_MS, KALO_LOGIN_FAILURES,\n"
    "KALO_LOGIN_LOCKOUT_SECONDS.\n"
    "Exit status: 0 done or stopped, 1 refused (not root, no such web user, a link in the data root,\n"
    "no socket), 2 usage error or no data root.\n";

int Refuse(const std::string& message) {
  syslog(LOG_ERR, "kalo-rootd: %s", message.c_str());
  return kalotools::Message(kProgram, kExitRefused, message);
}

}  // namespace

int main(int argc, char** argv) {
  const kalotools::ProgramInfo info = {kProgram, kHelp, {"--root", "--socket", "--web-user"}};
  int code = kExitOk;
  if (kalotools::AnswerHelpOrVersion(info, argc, argv, &code)) return code;
  kalorootd::ServiceOptions options;
  std::string error;
  if (!kalorootd::ParseServiceOptions(argc, argv, &options, &error))
    return kalotools::UsageError(kProgram, error);
  if (!options.root.empty()) setenv("KALO_ROOT", options.root.c_str(), 1);
  openlog(kProgram, LOG_PID, LOG_DAEMON);
  const std::string root = KALORootDir();
  if (!kalotools::DataRootUsable(kProgram, root, kalotools::RootUse::kCreate)) return kalotools::kExitUsage;

  if (geteuid() != 0) return Refuse("must run as root");
  const struct passwd* web = getpwnam(options.web_user.c_str());
  if (web == nullptr) return Refuse("no such web user: " + options.web_user);
  if (web->pw_uid == 0) return Refuse("the web user must not be root");
  const uid_t web_uid = web->pw_uid;
  const gid_t web_gid = web->pw_gid;

  kalorootd::ServiceContext context;
  context.root = root;
  if (!kalotools::DataRootUsable(kProgram, context.root, kalotools::RootUse::kCreate))
    return kalotools::kExitUsage;
  context.settings = kalocgi::ReadCgiSettings();
  if (!kalorootd::PrepareRoot(context.root, web_gid, &error)) return Refuse(error);
  // A change of accounts killed before it finished (a crash, a power cut) is set right before any call,
  // and by the package's --prepare.
  if (KALOAccountsReconcile() < 0) {
    syslog(LOG_ERR,
           "kalo-rootd: the machine's accounts could not be brought in line with users.db (error %d)",
           ORVEXErrGet());
  }
  // A log an older version wrote is folded here, by root, so the web server reads its folded rows
  // (the web server never writes the log); until then it folds the records itself.
  if (KALOCurConnFoldLog() < 0) {
    syslog(LOG_ERR, "kalo-rootd: the connection log could not be folded (error %d)", ORVEXErrGet());
  }
  if (options.prepare_only) return kExitOk;

  const int listen_fd = options.socket_path.empty()
                            ? kalorootd::SystemdServiceSocket(&error)
                            : kalorootd::BindServiceSocket(options.socket_path, web_gid, &error);
  if (listen_fd < 0) return Refuse(error);
  // Logins wait out their failure delay in a child each: fewer of them than children at once, so that
  // the session check of every other call always finds a child.
  const long long logins = std::min<long long>(context.settings.logins_at_once, kalorootd::kMaxLoginChildren);
  context.login_slots = kalocgi::LoginSlots::Make(
      static_cast<int>(logins), static_cast<int>(context.settings.logins_per_address), true);
  if (context.login_slots == nullptr) return Refuse("cannot map the table of logins in progress");
  const int result = kalorootd::RunAcceptLoop(listen_fd, web_uid, context);
  // A socket of its own goes with the service; systemd's stays for the next start.
  if (!options.socket_path.empty()) unlink(options.socket_path.c_str());
  return result;
}
