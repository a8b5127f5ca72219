// The service's listening Unix socket: one it binds itself at a path, or the one systemd passes.
#pragma once

#include <sys/types.h>

#include <string>

namespace kalorootd {

// Binds and listens at path: its folder must belong to root and be writable by nobody else; a stale
// socket at path is removed, anything else there refused. The socket gets mode 0660 and group gid.
// Returns the descriptor, or -1 with the reason in *error.
int BindServiceSocket(const std::string& path, gid_t gid, std::string* error);

// The socket systemd passed (LISTEN_PID this process, LISTEN_FDS 1, descriptor 3, a listening Unix
// stream socket); the variables are removed. -1 with the reason in *error.
int SystemdServiceSocket(std::string* error);

}  // namespace kalorootd
