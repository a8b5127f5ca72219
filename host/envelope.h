// The one-line answer envelope that every front end writes: {"success":true,"data":...} or
// {"success":false,"error":{"code":N}}, members in that order.
#pragma once

#include <json/value.h>

#include <string>

#include "host/host_response.h"

namespace kalohost {

// The envelope of the response's last answer, without a line end. A response with no answer is
// written as error 100.
std::string FormatEnvelope(const HostResponse& response);

// One-line JSON text of a value: no indentation, non-ASCII escaped so the text is valid JSON even when
// a value holds bytes that are no UTF-8.
std::string WriteCompactJson(const Json::Value& value);
// The same text appended to out.
void AppendCompactJson(const Json::Value& value, std::string* out);

}  // namespace kalohost
