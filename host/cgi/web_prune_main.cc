// kalo-web-prune: the periodic clean-up beside the web server (scripts/run calls it every 2 s). Ends the
// web sessions idle for longer than KALO_SESSION_IDLE_SECONDS, with their access-time files, and writes
// the audit summary lines of minutes that are over.
//
//   kalo-web-prune [--root DIR]
// Exit codes: 0 done, 1 the session file or the state database failed, 2 usage.
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "audit_summary.h"
#include "cgi_settings.h"
#include "kalo/kalo_sys_admin.h"
#include "session_store.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--root") == 0 && argv[2][0] != '\0') {
    if (setenv("KALO_ROOT", argv[2], 1) != 0) return 1;
  } else if (argc != 1) {
    fprintf(stderr, "usage: kalo-web-prune [--root DIR]\n");
    return 2;
  }
  const std::string root = KALORootDir();
  const kalocgi::CgiSettings settings = kalocgi::ReadCgiSettings();
  const long long ended = kalocgi::SessionStore::ForRoot(root).RemoveIdle(settings.idle_timeout_seconds);
  const bool flushed = kalocgi::FlushAuditSummaries(root);
  if (ended < 0) fprintf(stderr, "kalo-web-prune: cannot prune the web sessions of %s\n", root.c_str());
  if (!flushed) fprintf(stderr, "kalo-web-prune: cannot write the audit summaries of %s\n", root.c_str());
  return ended >= 0 && flushed ? 0 : 1;
}
