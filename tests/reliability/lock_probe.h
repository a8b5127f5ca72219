// Looking at the CGI critical section from outside: whether its lock files under a root's run/lock/
// are free, and whether a process has one of them open (it then holds or waits for the section).
#pragma once

#include <sys/types.h>

#include <string>

namespace kalorel {

// True when no lock file under root/run/lock is locked; *busy then names none. Takes each free lock
// for a moment with a non-blocking flock, so it never waits.
bool SectionLocksFree(const std::string& root, std::string* busy);

// True when process pid has a file under root/run/lock open.
bool HasLockFileOpen(pid_t pid, const std::string& root);

// The number of processes, pid except, that have a file under root/run/lock open.
int ProcessesWithLockFileOpen(const std::string& root, pid_t except);

}  // namespace kalorel
