// vsftpd runs the PAM session phase, and so the session hook, only with session_support=YES; the edit
// turns it on in vsftpd.conf as a block. A setting that turned it off is the line the block replaces.
#pragma once

#include "etc_edits.h"

namespace kalosystem {

// The edit of vsftpd.conf.
Edit VsftpdSessionSupportEdit();

}  // namespace kalosystem
