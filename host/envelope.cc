// Envelope writing. jsoncpp orders object members by name, which would put "data" before "success";
// the envelope's own members are therefore written by hand around the jsoncpp text of the data.
#include "host/envelope.h"

#include <stdio.h>

#include <cmath>

#include "host/api_host.h"

namespace kalohost {

namespace {

// The code point of the UTF-8 sequence at *s, moving *s to its last byte; U+FFFD for a sequence that is
// cut short, too long for its value or a surrogate, as jsoncpp's writer reads it.
unsigned int NextCodePoint(const char** s, const char* end) {
  constexpr unsigned int kReplacement = 0xFFFD;
  const char* p = *s;
  const unsigned int first = static_cast<unsigned char>(p[0]);
  auto follow = [p](int i) { return static_cast<unsigned int>(static_cast<unsigned char>(p[i])) & 0x3F; };
  if (first < 0x80) return first;
  if (first < 0xE0) {
    if (end - p < 2) return kReplacement;
    const unsigned int point = ((first & 0x1F) << 6) | follow(1);
    *s += 1;
    return point < 0x80 ? kReplacement : point;
  }
  if (first < 0xF0) {
    if (end - p < 3) return kReplacement;
    const unsigned int point = ((first & 0x0F) << 12) | (follow(1) << 6) | follow(2);
    *s += 2;
    if (point >= 0xD800 && point <= 0xDFFF) return kReplacement;
    return point < 0x800 ? kReplacement : point;
  }
  if (first < 0xF8) {
    if (end - p < 4) return kReplacement;
    const unsigned int point = ((first & 0x07) << 18) | (follow(1) << 12) | (follow(2) << 6) | follow(3);
    *s += 3;
    return point < 0x10000 ? kReplacement : point;
  }
  return kReplacement;
}

void AppendEscape(unsigned int unit, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  const char text[6] = {'\\',
                        'u',
                        kHex[(unit >> 12) & 0xF],
                        kHex[(unit >> 8) & 0xF],
                        kHex[(unit >> 4) & 0xF],
                        kHex[unit & 0xF]};
  out->append(text, sizeof text);
}

void AppendQuoted(const char* text, size_t size, std::string* out) {
  out->push_back('"');
  const char* end = text + size;
  const char* plain = text;  // the start of the bytes still to copy as they are
  for (const char* c = text; c != end; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') continue;
    out->append(plain, c);
    switch (byte) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default: {
        unsigned int point = NextCodePoint(&c, end);
        if (point < 0x10000) {
          AppendEscape(point, out);
        } else {
          point -= 0x10000;
          AppendEscape(0xD800 + ((point >> 10) & 0x3FF), out);
          AppendEscape(0xDC00 + (point & 0x3FF), out);
        }
      }
    }
    plain = c + 1;
  }
  out->append(plain, end);
  out->push_back('"');
}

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
        AppendQuoted(begin, static_cast<size_t>(end - begin), out);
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
        AppendQuoted(name, static_cast<size_t>(name_end - name), out);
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
