// Envelope writing. jsoncpp orders object members by name, which would put "data" before "success";
// the envelope's own members are therefore written by hand around the jsoncpp text of the data.
#include "host/envelope.h"

#include <stdio.h>

#include <cmath>

#include "host/api_host.h"
#include "kalo/json_text.h"

namespace kalohost {

namespace {

// A double as jsoncpp writes it: 17 significant digits, ".0" added to a whole number, no locale.
void AppendReal(double value, std::string* out) {
  if (!std::isfinite(value)) {
    out->append(std::isnan(value) ? "null" : value < 0 ? "-1e+9999" : "1e+9999");
    return;
  }
  char text[40];
  const int size = snprintf(text, sizeof text, "%.17g", value);
  std::string number(text, size > 0 ? static_cast<size_t>(size) : 0);
  for (char& c : number) {
    if (c == ',') c = '.';
  }
  if (number.find('.') == std::string::npos && number.find('e') == std::string::npos) number += ".0";
  out->append(number);
}

void AppendValue(const Json::Value& value, std::string* out) {
  switch (value.type()) {
    case Json::nullValue:
      out->append("null");
      break;
    case Json::intValue:
      out->append(std::to_string(value.asLargestInt()));
      break;
    case Json::uintValue:
      out->append(std::to_string(value.asLargestUInt()));
      break;
    case Json::realValue:
      AppendReal(value.asDouble(), out);
      break;
    case Json::booleanValue:
      out->append(value.asBool() ? "true" : "false");
      break;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (value.getString(&begin, &end)) {
        kalo::AppendJsonString(begin, static_cast<size_t>(end - begin), out);
      } else {
        out->append("\"\"");
      }
      break;
    }
    case Json::arrayValue: {
      out->push_back('[');
      const Json::ArrayIndex size = value.size();
      for (Json::ArrayIndex i = 0; i < size; ++i) {
        if (i > 0) out->push_back(',');
        AppendValue(value[i], out);
      }
      out->push_back(']');
      break;
    }
    case Json::objectValue: {
      // The members in the tree's own order, which is jsoncpp's order of names.
      out->push_back('{');
      bool first = true;
      for (auto member = value.begin(); member != value.end(); ++member) {
        if (!first) out->push_back(',');
        first = false;
        const char* name_end = nullptr;
        const char* name = member.memberName(&name_end);
        kalo::AppendJsonString(name, static_cast<size_t>(name_end - name), out);
        out->push_back(':');
        AppendValue(*member, out);
      }
      out->push_back('}');
      break;
    }
  }
}

}  // namespace

// Written straight into one string: the same bytes as jsoncpp's stream writer with no indentation and
// non-ASCII escaped, without its stream and per-value strings.
void AppendCompactJson(const Json::Value& value, std::string* out) { AppendValue(value, out); }

std::string WriteCompactJson(const Json::Value& value) {
  std::string text;
  AppendValue(value, &text);
  return text;
}

std::string FormatEnvelope(const HostResponse& response) {
  switch (response.state()) {
    case HostResponse::State::kSuccess: {
      std::string text = "{\"success\":true,\"data\":";
      if (response.keeps_text()) {
        text += response.data_text();
      } else {
        AppendCompactJson(response.data(), &text);
      }
      return text + "}";
    }
    case HostResponse::State::kError:
      return "{\"success\":false,\"error\":{\"code\":" + std::to_string(response.error_code()) + "}}";
    case HostResponse::State::kNone:
      break;
  }
  return "{\"success\":false,\"error\":{\"code\":" + std::to_string(kErrorInternal) + "}}";
}

}  // namespace kalohost
