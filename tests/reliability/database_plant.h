// Databases as a crashed writer leaves them: a writer process that dies (SIGKILL) in the middle of a
// transaction whose pages already reached the file, so a hot journal is left beside it. Also rows put
// in directly, as another program would, and SQLite's own consistency check.
#pragma once

#include <string>

namespace kalorel {

// Runs sql on the database at path, directly. Returns false with SQLite's message in *error.
bool SqlOn(const std::string& path, const std::string& sql, std::string* error);

// A child process opens path with a one-page cache (so the changes spill into the file before any
// commit), begins a transaction, runs sql and kills itself. True when it died so and left a hot
// journal behind; else false with the reason in *error. The caller must have no threads.
bool DieInsideTransaction(const std::string& path, const std::string& sql, std::string* error);

// The answer of PRAGMA integrity_check ("ok" for a sound file), or the failure to open it.
std::string IntegrityCheck(const std::string& path);

// True when path is a journal that SQLite rolls back: it begins with the journal magic, which SQLite
// writes only once the journal is on disk, just before the database file is changed.
bool IsHotJournal(const std::string& path);

// The size of the file at path, -1 when it does not exist.
long long FileSize(const std::string& path);

}  // namespace kalorel
