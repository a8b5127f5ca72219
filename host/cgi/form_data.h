// Form parameters in the application/x-www-form-urlencoded form of a query string or a POST body:
// name=value pairs joined by '&', with '+' for a blank and %XX escapes. Anything doubtful (a bad or NUL
// escape, a pair without a name, a name given twice) refuses the whole form rather than guessing.
#pragma once

#include <map>
#include <string>

namespace kalocgi {

using FormFields = std::map<std::string, std::string>;

enum class FormStatus {
  kOk,
  kBadEscape,  // a '%' not followed by two hex digits, or an escaped NUL
  kNoName,     // a pair with an empty name
  kDuplicate,  // a name that is already in fields
};

// Adds the pairs of text to fields. On any status but kOk, fields may hold some of the pairs.
FormStatus ParseFormData(const std::string& text, FormFields* fields);

// True when the media type of a CONTENT_TYPE value is application/x-www-form-urlencoded (case
// ignored, parameters such as charset allowed).
bool IsFormContentType(const std::string& content_type);

}  // namespace kalocgi
