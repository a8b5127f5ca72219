// The line form is the one the host documents: "<id>":{"user":...,"client":...,"login_time":...,
// "seq":...,"agent":...}; a line wrapped in braces is one JSON object.
#include "session_lines.h"

#include <json/reader.h>
#include <json/value.h>

#include <memory>

namespace kalorel {

// The padding depends only on position, so the same tag and n give the same id every time: "s" and
// 7 give "s-7-" followed by "efgh" and so on, up to 43 characters.
std::string SessionId(const std::string& tag, int n) {
  std::string id = tag + "-" + std::to_string(n) + "-";
  while (id.size() < 43) id += static_cast<char>('a' + id.size() % 26);
  // Cuts only when the tag is long. The tag must leave room for the number, or different n would
  // give the same id.
  return id.substr(0, 43);
}

std::vector<std::string> SplitLines(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    // One past the newline, so "a\nb" gives "a\n" and "b", and joining the pieces restores the
    // content. Content ending in a newline adds no empty last piece.
    end = end == std::string::npos ? content.size() : end + 1;
    lines.push_back(content.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::string IdOfLine(const std::string& line) {
  if (line.empty() || line[0] != '"') return std::string();
  const size_t end = line.find('"', 1);
  return end == std::string::npos ? std::string() : line.substr(1, end - 1);
}

bool ParseSessionLine(const std::string& line, SessionRecord* record) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string text = line;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  text = "{" + text + "}";
  Json::Value value;
  std::string errors;
  // Exactly one member is required, so two sessions run together on a line do not pass as one.
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors) || !value.isObject() ||
      value.size() != 1) {
    return false;
  }
  const std::string id = value.getMemberNames()[0];
  const Json::Value& fields = value[id];
  // The object check comes first because members may be looked up by name only in an object. A
  // missing member reads as null and fails its type check, and the record stays unchanged.
  if (!fields.isObject() || !fields["user"].isString() || !fields["client"].isString() ||
      !fields["seq"].isUInt()) {
    return false;
  }
  record->id = id;
  record->user = fields["user"].asString();
  record->client = fields["client"].asString();
  record->seq = fields["seq"].asUInt();
  return true;
}

}  // namespace kalorel
