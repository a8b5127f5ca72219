// Strict JSON reading of parameter texts. jsoncpp's strict mode is used with one change: any value
// may stand at the root, so that limit=5 is the number 5 and users=["bob"] an array.
#include "host/param_value.h"

#include <json/reader.h>

#include <memory>

namespace kalohost {

namespace {

std::unique_ptr<Json::CharReader> MakeReader() {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["strictRoot"] = false;
  // Deep nesting is recursion in the reader; well below what the stack takes.
  builder["stackLimit"] = 256;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

}  // namespace

Json::Value ParseParamValue(const std::string& text) {
  thread_local const std::unique_ptr<Json::CharReader> reader = MakeReader();
  Json::Value value;
  std::string errors;
  bool parsed = false;
  // The reader throws when the nesting limit is passed; that text is no usable JSON either.
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  } catch (...) {
    parsed = false;
  }
  if (!parsed) return Json::Value(text);
  return value;
}

}  // namespace kalohost
