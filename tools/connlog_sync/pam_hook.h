// kalo-connlog pam-session: the hook that pam_exec runs in a service's session phase. It reads
// PAM_TYPE, PAM_SERVICE, PAM_USER, PAM_RHOST and PAM_TTY from its environment, records the session of
// its parent (the service's process that called PAM) on open_session and forgets it on close_session,
// then stores the PAM sessions at once. It always exits 0: a session it cannot or need not record is
// left out (and logged), never refused.
#pragma once

#include <string>

namespace kalosync {

// Why the environment gives no session to record, empty when it does. *session holds the fields.
struct PamHookInput {
  bool open = false;  // open_session, else close_session
  std::string service, user, rhost, tty;
};
std::string CheckPamEnvironment(PamHookInput* input);

int PamSessionCommand(int argc, int index);

}  // namespace kalosync
