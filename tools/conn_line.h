// One connection log record as a JSON line, the form kalo-connlog imports and lists:
//   {"pid":4711,"time":"2026/12/22 09:15:02","from":"192.0.2.9","who":"bob","descr":"projects","type":"CIFS"}
#pragma once

#include <json/reader.h>

#include <memory>
#include <string>

#include "kalo/kalo_sys.h"

namespace kalotools {

// A record with its own texts, kept until the whole import is stored.
struct ConnLine {
  unsigned int pid = 0;
  std::string time;
  std::string from;
  std::string who;
  std::string descr;
  int type = 0;
};

class ConnLineParser {
 public:
  ConnLineParser();

  // Reads one line. "pid", "from", "who" and "type" are required; "time" defaults to default_time and
  // "descr" to empty; any other member is refused. Returns false with the reason in *error.
  bool Parse(const std::string& line, const std::string& default_time, ConnLine* out, std::string* error);

 private:
  std::unique_ptr<Json::CharReader> reader_;
};

// The JSON line of a record (no line end), members in the order above; the type as its name, or as
// a number when the table has none.
std::string FormatConnLine(const KALO_CURCONN& record);

}  // namespace kalotools
