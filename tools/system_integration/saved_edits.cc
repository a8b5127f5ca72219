// JSON through jsoncpp; no system calls.
#include "saved_edits.h"

#include <json/json.h>

#include <memory>

namespace kalosystem {

namespace {

// Converts the record of edits to JSON text and back. The two directions mirror each other: Parse
// demands each member Serialize writes, with the same type, so a newly required member would make
// records saved earlier fail to parse. Replaced lines pass through Hex on the way out and Unhex on
// the way back, while file names and block keys stay plain strings. Parse fills its result as it
// goes, so after false the result may be half filled.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that byte 0xe9 gives the indexes 14 and 9; a negative char would index before the
  // table.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Takes lower case digits only, as Hex writes them: "e9" becomes 14 * 16 + 9 = 233. Empty text is
// valid and gives an empty line, so a replaced blank line survives.
bool Unhex(const std::string& hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    *bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

}  // namespace

std::string SavedEdits::Serialize() const {
  Json::Value root(Json::objectValue);
  root["etc"] = etc;
  // Set explicitly so that a record without files still carries an empty object here instead of
  // lacking the member.
  root["files"] = Json::Value(Json::objectValue);
  for (const auto& file : files) {
    Json::Value entry(Json::objectValue);
    entry["created"] = file.second.created;
    entry["final_newline_added"] = file.second.final_newline_added;
    entry["replaced"] = Json::Value(Json::objectValue);
    for (const auto& line : file.second.replaced) entry["replaced"][line.first] = Hex(line.second);
    entry["added"] = Json::Value(Json::arrayValue);
    for (const std::string& key : file.second.added) entry["added"].append(key);
    root["files"][file.first] = entry;
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = " ";
  return Json::writeString(writer, root) + "\n";
}

bool SavedEdits::Parse(const std::string& text, SavedEdits* saved) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
    return false;
  // A missing member reads as null, which is not a string, so absence and a wrong type are refused
  // by the same test.
  if (!root["etc"].isString() || !root["files"].isObject()) return false;
  *saved = SavedEdits();
  saved->etc = root["etc"].asString();
  for (const std::string& name : root["files"].getMemberNames()) {
    const Json::Value& entry = root["files"][name];
    if (!entry.isObject() || !entry["created"].isBool() || !entry["final_newline_added"].isBool() ||
        !entry["replaced"].isObject() || !entry["added"].isArray()) {
      return false;
    }
    SavedFile& file = saved->files[name];
    file.created = entry["created"].asBool();
    file.final_newline_added = entry["final_newline_added"].asBool();
    for (const std::string& key : entry["replaced"].getMemberNames()) {
      // Unhex writes straight into the map entry, which is created before the text is known to be
      // valid.
      if (!entry["replaced"][key].isString() ||
          !Unhex(entry["replaced"][key].asString(), &file.replaced[key]))
        return false;
    }
    for (const Json::Value& key : entry["added"]) {
      if (!key.isString()) return false;
      file.added.insert(key.asString());
    }
  }
  return true;
}

}  // namespace kalosystem
