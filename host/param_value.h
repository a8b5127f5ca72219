// How a parameter's text becomes its value: JSON when the whole text is one strict JSON value (a
// number, string, array, object, true, false or null), otherwise the text itself as a string.
#pragma once

#include <json/value.h>

#include <string>

namespace kalohost {

// Never fails: text that is no JSON value, has anything after the value, holds comments or duplicate
// keys, or nests too deeply is taken as a plain string.
Json::Value ParseParamValue(const std::string& text);

}  // namespace kalohost
