// Internal: the library's calls that go to the root service (users, processes, web sessions) ask it
// through these, so that every verb is sent, read and turned into the library's errors the same way.
#pragma once

#include <json-c/json.h>

namespace kalosys {

// Owns one json-c object and puts it when it goes.
struct JsonHeld {
  json_object* object = nullptr;
  JsonHeld() = default;
  explicit JsonHeld(json_object* held) : object(held) {}
  ~JsonHeld() { json_object_put(object); }
  JsonHeld(const JsonHeld&) = delete;
  JsonHeld& operator=(const JsonHeld&) = delete;
};

// Sends request (an object; the caller's session is added) and stores the answer object in
// answer->object. Returns 0 when the service answered code 0; otherwise -1 with the error set from the
// answer's code (120 the last administrator, 121 no such user, 117 and the rest a failure) or from the
// transport, and the refusal logged.
int AskRootService(const char* verb, json_object* request, JsonHeld* answer);

// The library's error code for a service answer code other than 0.
int ServiceAnswerError(int code);

}  // namespace kalosys
