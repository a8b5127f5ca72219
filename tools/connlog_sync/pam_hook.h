// kalo-connlog pam-session: the same report as the PAM module (tools/pam_module/), for a service that
// runs it through pam_exec in its session phase. It reads PAM_TYPE, PAM_SERVICE, PAM_USER, PAM_RHOST
// and PAM_TTY from its environment, records the session of its parent (the service's process that
// called PAM) on open_session and forgets it on close_session, then stores the PAM sessions at once.
// It always exits 0: a session it cannot or need not record is left out (and logged), never refused.
// vsftpd cannot take it: a child that ends in its session phase upsets its own child handling.
#pragma once

namespace kalosync {

int PamSessionCommand(int argc, int index);

}  // namespace kalosync
