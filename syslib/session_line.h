// Internal: a reader of session lines in the form the host writes them, which takes a line of the
// session file in one pass and without an allocation of its own. It only ever says "this is the
// record" for a line that json-c reads as the same record; anything past the plain form is left to
// the json-c reader (ParseSessionLine), which stays the judge of every other line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string_view>

namespace kalosys {

// The fields of a plain session line. The texts live in the reader's buffer until its next Read.
struct PlainSessionLine {
  std::string_view id;
  std::string_view user;
  std::string_view client;
  std::string_view agent;  // empty when absent
  bool has_login_time = false;
  bool has_seq = false;
  bool has_agent = false;
  int64_t login_time = 0;
  int64_t seq = 0;
};

class PlainSessionLineReader {
 public:
  PlainSessionLineReader() = default;
  ~PlainSessionLineReader() { delete[] buffer_; }
  PlainSessionLineReader(const PlainSessionLineReader&) = delete;
  PlainSessionLineReader& operator=(const PlainSessionLineReader&) = delete;

  // Reads line (a trailing line end included or not). True with fields filled when the line is a
  // record in the plain form: no blank space, the members "user" and "client" as strings, "login_time"
  // and "seq" as integers of at most 18 digits, "agent" as a string, each at most once and no other,
  // texts of valid UTF-8 and escapes other than one of U+0000. False when the line is anything else,
  // which says nothing of whether it is a record.
  bool Read(const char* line, size_t size, PlainSessionLine* fields);

 private:
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace kalosys
