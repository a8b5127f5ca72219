// The layout of a data root that root serves: everything belongs to root, and the web user's group
// reads only what the listing and the Activity view need.
//   ROOT 0750 root:WEB   etc/ 0700 root:root   var/ 2750 root:WEB   var/cgi-state/ 0700
//   run/ 2750 root:WEB   run/lock/ 2750   run/sessions.access.time/ 0700   run/pam-sessions/ 0700
//   run/sessions 0640 (made empty when missing); files of a folder its group reads 0640, else 0600.
// Nothing is ever reached through a symbolic link: each folder is opened below the one before it with
// O_NOFOLLOW, and a link or another kind of file where a folder or the session file belongs is refused
// by name, the thing it points to left alone.
#pragma once

#include <sys/types.h>

#include <string>

namespace kalorootd {

// Opens the folder at path (absolute, or relative to the working folder) from "/" one name at a
// time, refusing a link at any step and a folder on the way that someone else than root owns or may
// write to (a sticky folder such as /tmp excepted). With create, a missing last folder is made 0700.
// Returns the descriptor, or -1 with the reason in *error.
int OpenTrustedFolder(const std::string& path, bool create, std::string* error);

// Makes or repairs the layout of root (an existing folder) for web_gid, the web user's group. False with the
// reason in *error; what was repaired before the refusal stays repaired.
bool PrepareRoot(const std::string& root, gid_t web_gid, std::string* error);

}  // namespace kalorootd
