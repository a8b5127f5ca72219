// kalo-web-prune: the periodic clean-up beside the web server (scripts/run calls it every 2 s). Ends the
// web sessions idle for longer than KALO_SESSION_IDLE_SECONDS, with their access-time files, and writes
// the audit summary lines of minutes that are over.
//
//   kalo-web-prune [--root DIR]
// Exit codes: 0 done, 1 the session file or the state database failed, 2 usage.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "cli/program.h"
#include "host/cgi/audit_summary.h"
#include "host/cgi/cgi_settings.h"
#include "host/cgi/session_store.h"
#include "kalo/kalo_sys_admin.h"

namespace {

constexpr char kProgram[] = "kalo-web-prune";
const kalotools::ProgramInfo kInfo = {
    kProgram,
    "Usage: kalo-web-prune [--root DIR]\n"
    "End the web sessions idle for longer than KALO_SESSION_IDLE_SECONDS, with their access-time\n"
    "files, and write the audit summary lines of the minutes that are over. Run every 2 seconds\n"
    "beside the web server.\n"
    "\n"
    "Options:\n"
    "  --root DIR      the data root (default: $KALO_ROOT, else /var/lib/kalo)\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "Environment: KALO_ROOT, KALO_SESSION_IDLE_SECONDS (default 900).\n"
    "Exit status: 0 done, 1 the session file or the state database failed, 2 usage error.\n",
    {"--root"},
};

}  // namespace

int main(int argc, char** argv) {
  int code = kalotools::kExitOk;
  if (kalotools::AnswerHelpOrVersion(kInfo, argc, argv, &code)) return code;
  int index = 1;
  std::string error;
  if (!kalotools::TakeRootOption(argc, argv, &index, &error)) return kalotools::UsageError(kProgram, error);
  if (index < argc) return kalotools::UsageError(kProgram, std::string("unexpected argument ") + argv[index]);
  const std::string root = KALORootDir();
  if (!kalotools::DataRootUsable(kProgram, root, kalotools::RootUse::kRead)) return kalotools::kExitUsage;
  const kalocgi::CgiSettings settings = kalocgi::ReadCgiSettings();
  const long long ended = kalocgi::SessionStore::ForRoot(root).RemoveIdle(settings.idle_timeout_seconds);
  const bool flushed = kalocgi::FlushAuditSummaries(root);
  if (ended < 0) fprintf(stderr, "kalo-web-prune: cannot prune the web sessions of %s\n", root.c_str());
  if (!flushed) fprintf(stderr, "kalo-web-prune: cannot write the audit summaries of %s\n", root.c_str());
  return ended >= 0 && flushed ? 0 : 1;
}
