// The temporary root the handler fuzzers run on: users, a connection log and a session file with its
// access-time files, made once per process; the files a handler may change are put back before each
// input, so that every input meets the same root.
#pragma once

#include <string>
#include <vector>

namespace kalofuzz {

struct LoggedConnection {
  unsigned int pid;
  const char* who;
  const char* from;
  int type;
};

// The service connections of the root's connection log.
const std::vector<LoggedConnection>& LoggedConnections();

// Makes the root (aborts when it cannot).
void MakeHandlerRoot();

// Puts the session file, its access-time files and the user database back as they were made.
void ResetHandlerRoot();

// The session file's path and the content it was made with.
const std::string& SessionFilePath();
const std::string& SessionFileContent();

// The current bytes of the user database, to tell whether a handler changed it.
std::string UserDatabaseBytes();

}  // namespace kalofuzz
