// Session ids of the host's form and a session file read back into its lines, for tests that check
// byte for byte which sessions a file still holds (the lines themselves come from session_line.h).
#pragma once

#include <string>
#include <vector>

namespace kalorel {

// A session id of the host's form (43 characters of [A-Za-z0-9_-]), told apart by tag and n.
std::string SessionId(const std::string& tag, int n);

// The lines of content, each with its line end (a last line without one is kept as it is).
std::vector<std::string> SplitLines(const std::string& content);

// The id of a session line: the text between its first two double quotes, or "" when there is none.
std::string IdOfLine(const std::string& line);

// A session line's members, read with a strict JSON reader; false when the line is no record.
struct SessionRecord {
  std::string id;
  std::string user;
  std::string client;
  unsigned int seq = 0;
};
bool ParseSessionLine(const std::string& line, SessionRecord* record);

}  // namespace kalorel
