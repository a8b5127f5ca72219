// Fuzzes the session-file record reader and parser (KaloCgiJsonRecordInit, KaloCgiJsonRecordParse) as
// the web session store drives them: the input is cut into lines as fgets into a 641-byte buffer cuts
// them, every line goes through the same record handle, and the handle is released once at the end.
// A line the reader takes must parse, with and without the optional outputs, into texts it owns.
#include <json-c/json.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz_root.h"
#include "kalo/kalo_sys.h"

namespace {

constexpr size_t kLineBuffer = 641;

void CheckLine(json_object** record, const std::string& line) {
  const int taken = KaloCgiJsonRecordInit(record, line.c_str());
  if (taken == 0) {
    if (*record != nullptr) kalofuzz::Fail("a refused line left a record");
    return;
  }
  if (taken != 1 || *record == nullptr) kalofuzz::Fail("an accepted line gave no record");
  const char *from = nullptr, *user = nullptr, *id = nullptr;
  if (KaloCgiJsonRecordParse(*record, &from, &user, &id, nullptr, nullptr) != 1) {
    kalofuzz::Fail("an accepted line does not parse");
  }
  if (from == nullptr || user == nullptr || id == nullptr) kalofuzz::Fail("a parsed text is null");
  // Reading every byte lets the sanitizers see a text that is not the record's or not terminated.
  volatile size_t lengths = strlen(from) + strlen(user) + strlen(id);
  (void)lengths;
  const char *time = nullptr, *agent = nullptr;
  if (KaloCgiJsonRecordParse(*record, &from, &user, &id, &time, &agent) == 1) {
    if (time == nullptr || agent == nullptr) kalofuzz::Fail("an optional text is null");
    lengths = strlen(time) + strlen(agent);
  }
  if (KaloCgiJsonRecordParse(*record, nullptr, &user, &id, nullptr, nullptr) != 0) {
    kalofuzz::Fail("a parse without its first output succeeded");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  json_object* record = nullptr;
  size_t start = 0;
  while (start < size) {
    // fgets stops after a line end or when the buffer is full; a NUL inside ends the C text early.
    size_t end = start;
    while (end < size && end - start < kLineBuffer - 1 && text[end] != '\n') ++end;
    if (end < size && text[end] == '\n' && end - start < kLineBuffer - 1) ++end;
    CheckLine(&record, std::string(text + start, end - start));
    start = end;
  }
  if (KaloCgiJsonRecordInit(nullptr, "") != 0) kalofuzz::Fail("a null handle was taken");
  json_object_put(record);
  return 0;
}
