// The caller's rights, read afresh from the user database on every call, so that a user disabled or
// made an administrator a moment ago is seen as such at once. The one lookup the command line, the
// CGI session check and the login share.
#pragma once

#include <string>

namespace kalohost {

enum class UserRights {
  kEnabled,   // an enabled account; *is_admin is set
  kDisabled,  // a disabled account; *is_admin is set
  kNoUser,    // no such account
  kFailed,    // the user database could not be read; the library's last error tells why
};

UserRights LookUpRights(const std::string& name, bool* is_admin);

}  // namespace kalohost
