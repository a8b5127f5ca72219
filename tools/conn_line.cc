// Reading and writing the JSON line form of connection records. Reading is strict (no comments, no
// trailing text, no duplicate keys) so that a damaged line is refused rather than half taken.
#include "conn_line.h"

#include <json/writer.h>

#include <cstring>

#include "conn_types.h"
#include "tool_common.h"

namespace kalotools {

namespace {

// A text member; a missing one gives fallback when one is allowed.
bool TakeText(const Json::Value& object, const char* key, const std::string* fallback, std::string* out,
              std::string* error) {
  // find returns null for a missing key and, unlike operator[] on a non-const value, adds nothing
  // to the object.
  const Json::Value* value = object.find(key, key + std::strlen(key));
  if (value == nullptr) {
    if (fallback == nullptr) {
      *error = std::string("missing \"") + key + "\"";
      return false;
    }
    *out = *fallback;
    return true;
  }
  // An explicit null is a member that is present, so it is refused here and does not get the
  // fallback.
  if (!value->isString()) {
    *error = std::string("\"") + key + "\" must be a string";
    return false;
  }
  *out = value->asString();
  // The library keeps C strings; a NUL would silently cut the text.
  if (out->find('\0') != std::string::npos) {
    *error = std::string("\"") + key + "\" holds a NUL character";
    return false;
  }
  return true;
}

// jsoncpp's quoting escapes every non-ASCII character, so the line is valid JSON whatever bytes a
// service logged.
std::string Quoted(const char* text) { return Json::valueToQuotedString(text); }

}  // namespace

ConnLineParser::ConnLineParser() {
  Json::CharReaderBuilder builder;
  // strictMode replaces the settings, a stack limit among them, so the limit below has to be set
  // after it.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["stackLimit"] = 64;
  reader_.reset(builder.newCharReader());
}

// The checks stop at the first problem, and *error names that one alone. *out is filled as the
// checks go on, so after a false return it may hold part of a record and must not be used.
bool ConnLineParser::Parse(const std::string& line, const std::string& default_time, ConnLine* out,
                           std::string* error) {
  Json::Value object;
  std::string reason;
  bool parsed = false;
  // jsoncpp throws when the stack limit is passed instead of returning false. parsed then stays
  // false and the error path below handles both.
  try {
    parsed = reader_->parse(line.data(), line.data() + line.size(), &object, &reason);
  } catch (...) {
    reason = "nested too deeply";
  }
  if (!parsed) {
    // The library's messages can span several lines and only the first is kept. Without a line
    // break end is npos, and substr takes the whole text.
    const size_t end = reason.find('\n');
    *error = "not valid JSON: " + reason.substr(0, end);
    return false;
  }
  // Strict mode accepts an array at the top level too, so a line such as [] gets this far.
  if (!object.isObject()) {
    *error = "not a JSON object";
    return false;
  }
  static const char* const kKnown[] = {"pid", "time", "from", "who", "descr", "type"};
  for (auto it = object.begin(); it != object.end(); ++it) {
    const char* end = nullptr;
    const char* name = it.memberName(&end);
    bool known = false;
    for (const char* key : kKnown) {
      // A member name may contain a NUL, so length and bytes are compared. A plain C string
      // comparison would take "pid" followed by a NUL and more text for "pid".
      known = known || (std::strlen(key) == static_cast<size_t>(end - name) &&
                        std::memcmp(key, name, end - name) == 0);
    }
    if (!known) {
      *error = "unknown member \"" + std::string(name, end) + "\"";
      return false;
    }
  }
  if (!object.isMember("pid")) {
    *error = "missing \"pid\"";
    return false;
  }
  const Json::Value& pid = object["pid"];
  // isUInt alone would also accept a real number with a whole value, so 4711.0 is stopped by its
  // type. -1 and 4294967296 have an integer type and are stopped by the range.
  if ((pid.type() != Json::intValue && pid.type() != Json::uintValue) || !pid.isUInt()) {
    *error = "\"pid\" must be a whole number of 0 to 4294967295";
    return false;
  }
  out->pid = pid.asUInt();
  const std::string empty;
  if (!TakeText(object, "time", &default_time, &out->time, error) ||
      !TakeText(object, "from", nullptr, &out->from, error) ||
      !TakeText(object, "who", nullptr, &out->who, error) ||
      !TakeText(object, "descr", &empty, &out->descr, error)) {
    return false;
  }
  // This runs after the fallback is applied, so a badly formed default_time is refused as well.
  if (!IsTimeText(out->time)) {
    *error = "\"time\" must have the form YYYY/MM/DD HH:MM:SS";
    return false;
  }
  if (!object.isMember("type")) {
    *error = "missing \"type\"";
    return false;
  }
  const Json::Value& type = object["type"];
  bool type_ok = false;
  // A string may be a table name or decimal digits. Both the string and the number form allow
  // codes from 0 to 2147483647, whether or not the table names them.
  if (type.isString()) {
    type_ok = ParseConnType(type.asString(), &out->type);
  } else if ((type.type() == Json::intValue || type.type() == Json::uintValue) && type.isInt() &&
             type.asInt() >= 0) {
    out->type = type.asInt();
    type_ok = true;
  }
  if (!type_ok) {
    *error = "\"type\" must be a type name or a code";
    return false;
  }
  return true;
}

// A null text is written as an empty string, so every line has all six members.
std::string FormatConnLine(const KALO_CURCONN& record) {
  auto text = [](const char* value) { return Quoted(value != nullptr ? value : ""); };
  const char* type_name = ConnTypeName(record.type);
  std::string line = "{\"pid\":" + std::to_string(record.pid);
  line += ",\"time\":" + text(record.time);
  line += ",\"from\":" + text(record.from);
  line += ",\"who\":" + text(record.who);
  line += ",\"descr\":" + text(record.descr);
  line += ",\"type\":" + (type_name != nullptr ? Quoted(type_name) : std::to_string(record.type));
  line += "}";
  return line;
}

}  // namespace kalotools
