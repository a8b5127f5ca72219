// Fuzzes the web login log reader, KALOCgiLoginUserCurrentLog, on a session file written from the
// input in a temporary root. A read that succeeds must give one well-formed web record per line, and
// each line must then be one that the session store's record reader takes too, with the same user and
// client, so that a session that is listed can also be ended.
#include <json-c/json.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_root.h"
#include "kalo/kalo_sys.h"

namespace {

// The session store reads with fgets into 641 bytes; longer lines it cannot take whole.
constexpr size_t kStoreLineSize = 640;

std::string* session_file = nullptr;

// The lines of the file as the reader counts them: the text after the last line end is a line only
// when it is not empty.
std::vector<std::string> Lines(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool IsTimeText(const char* text) {
  static const char kForm[] = "dddd/dd/dd dd:dd:dd";
  if (text[0] == '\0') return true;  // a record without a login time
  if (strlen(text) != sizeof kForm - 1) return false;
  for (size_t i = 0; kForm[i] != '\0'; ++i) {
    if (kForm[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != kForm[i]) return false;
  }
  return true;
}

void CheckAgainstStore(const std::string& line, const KALO_CURCONN& record) {
  if (line.size() + 1 > kStoreLineSize || line.find('\0') != std::string::npos) return;
  json_object* object = nullptr;
  const char *from = nullptr, *user = nullptr, *id = nullptr;
  if (KaloCgiJsonRecordInit(&object, (line + "\n").c_str()) != 1 ||
      KaloCgiJsonRecordParse(object, &from, &user, &id, nullptr, nullptr) != 1) {
    kalofuzz::Fail("a listed session line is refused by the record reader: %s", line.c_str());
  }
  if (strcmp(from, record.from) != 0 || strcmp(user, record.who) != 0) {
    kalofuzz::Fail("the record reader and the login log disagree on: %s", line.c_str());
  }
  json_object_put(object);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  session_file = new std::string(kalofuzz::RootPath("run/sessions"));
  KALO_CURCONN* records = reinterpret_cast<KALO_CURCONN*>(1);
  if (KALOCgiLoginUserCurrentLog(session_file->c_str(), &records) != 0 || records != nullptr) {
    kalofuzz::Fail("a missing session file is not an empty log");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  if (!kalofuzz::WriteFile(*session_file, content)) kalofuzz::Fail("cannot write the session file");
  KALO_CURCONN* records = nullptr;
  const int count = KALOCgiLoginUserCurrentLog(session_file->c_str(), &records);
  const std::vector<std::string> lines = Lines(content);
  if (count < 0) {
    if (records != nullptr) kalofuzz::Fail("a failed read left records");
  } else {
    if (static_cast<size_t>(count) != lines.size()) {
      kalofuzz::Fail("%d records for %zu lines", count, lines.size());
    }
    if ((count == 0) != (records == nullptr)) kalofuzz::Fail("records and count disagree");
    for (int i = 0; i < count; ++i) {
      const KALO_CURCONN& record = records[i];
      if (record.type != KALO_CONN_HTTP) kalofuzz::Fail("record %d has type %d", i, record.type);
      if (record.time == nullptr || record.from == nullptr || record.who == nullptr ||
          record.descr == nullptr) {
        kalofuzz::Fail("record %d has a null text", i);
      }
      if (!IsTimeText(record.time)) kalofuzz::Fail("record %d has the time \"%s\"", i, record.time);
      volatile size_t lengths = strlen(record.from) + strlen(record.who) + strlen(record.descr);
      (void)lengths;
      CheckAgainstStore(lines[static_cast<size_t>(i)], record);
    }
  }
  free(records);
  return 0;
}
