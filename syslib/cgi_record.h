// Internal: the session-file line parser that the record reader and the web login log share, so that
// both judge a line the same way.
#pragma once

#include <stddef.h>

struct json_object;

namespace kalosys {

// The parts of a session record; the texts and objects belong to the record.
struct SessionFields {
  const char* id;  // the member's key, as json-c decoded it
  const char* user;
  const char* client;
  json_object* login_time;  // null when absent
  json_object* seq;         // null when absent
  json_object* agent;       // null when absent
};

// Parses one line of the session file (line end included or not) as `{` + line + `}`. Returns the new
// record object, owned by the caller, or null when the line is no valid record: not exactly one member,
// a member whose value is no object with the strings "user" and "client", or a line holding U+0000.
json_object* ParseSessionLine(const char* line, size_t size);

// Fills fields from a record object. Returns false when the object is not shaped as a record.
bool GetSessionFields(json_object* record, SessionFields* fields);

}  // namespace kalosys
