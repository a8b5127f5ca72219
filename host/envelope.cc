// Envelope writing. jsoncpp orders object members by name, which would put "data" before "success";
// the envelope's own members are therefore written by hand around the jsoncpp text of the data.
#include "host/envelope.h"

#include <json/writer.h>

#include <memory>
#include <sstream>

#include "host/api_host.h"

namespace kalohost {

std::string WriteCompactJson(const Json::Value& value) {
  thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    builder["emitUTF8"] = false;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  std::ostringstream out;
  writer->write(value, &out);
  return out.str();
}

std::string FormatEnvelope(const HostResponse& response) {
  switch (response.state()) {
    case HostResponse::State::kSuccess:
      return "{\"success\":true,\"data\":" + WriteCompactJson(response.data()) + "}";
    case HostResponse::State::kError:
      return "{\"success\":false,\"error\":{\"code\":" + std::to_string(response.error_code()) + "}}";
    case HostResponse::State::kNone:
      break;
  }
  return "{\"success\":false,\"error\":{\"code\":" + std::to_string(kErrorInternal) + "}}";
}

}  // namespace kalohost
