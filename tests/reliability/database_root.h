// A root whose databases are big enough that a write takes a while: the users admin (an administrator)
// and bob made with kalo-user, kUserRows more put in directly, and kConnRows connections from a few
// dead processes, so that writers killed at random moments often die inside a transaction.
#pragma once

#include <string>

#include "temp_root.h"

namespace kalorel {

constexpr int kUserRows = 300;  // named u000 ... u299
constexpr int kConnRows = 2000;
constexpr int kFirstDeadPid = 3000000;  // the connections' pids, kFirstDeadPid + i % kDeadPids
constexpr int kDeadPids = 50;

std::string DbPassword(const std::string& user);

// Fills root as above. Returns false with the reason in *error.
bool MakeBusyRoot(const kalotest::TempRoot& root, std::string* error);

// Writes an import file of count connections of bob from the dead processes to path.
bool WriteImportFile(const std::string& path, int count);

}  // namespace kalorel
