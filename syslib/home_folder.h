// Internal: the users' homes, made as useradd -m makes them, by a root process below folders that a
// less privileged user may have prepared. Nothing here follows a symbolic link or touches a name that
// is not a folder it made. It needs nothing else of the library, so kalo-system checks the base with it
// too.
#pragma once

#include <sys/types.h>

#include <string>

namespace kalosys {

// Opens base for making homes in, making the folders of it that are missing (0755). Every folder from /
// down is opened relative to the one above without following a link and must belong to root (or the
// running user) and be writable by nobody else; a sticky folder above may be, when the next folder is
// such a one. Returns a descriptor, or -errno with the reason, naming the folder, in *problem.
int OpenHomeBase(const std::string& base, std::string* problem);

// Makes name below the base's descriptor: a folder 0700 with the regular files of skel (empty: none)
// copied in, owned by uid:gid. An existing folder is left as it is; a link or anything else at the name
// is refused (-EEXIST) and left alone. Returns 0, or -errno with the reason in *problem.
int MakeHomeAt(int base_fd, const std::string& base, const std::string& name, uid_t uid, gid_t gid,
               const std::string& skel, std::string* problem);

}  // namespace kalosys
