// The web API host as a module sees it: a request to read, a response to set, and the method table the
// host walks after loading the module. Abstract classes only, so a module links no host code.
#pragma once

#include <json/value.h>

#include <string>

// Symbols the host or a tool may look up in a module's shared library.
#define KALO_EXPORT __attribute__((visibility("default")))

namespace KALO {

// Checks a parameter's value; the module always passes none.
typedef bool (*APIValidator)(const Json::Value& value);

// A parameter's value, held for one read. Get gives the value, or the default when the request carries
// no usable value of the holder's type.
template <typename T>
class APIParameter {
 public:
  APIParameter() = default;
  explicit APIParameter(const T& value) : value_(value), present_(true) {}

  T Get(const T& default_value) const { return present_ ? value_ : default_value; }

 private:
  T value_{};
  bool present_ = false;
};

// One request, owned by the host and borrowed by a handler for one call.
class APIRequest {
 public:
  virtual ~APIRequest() = default;

  // A parameter of the named type; one of another JSON type reads as absent. The module passes
  // necessity 0 and no validator.
  virtual APIParameter<std::string> GetAndCheckString(const std::string& name, int necessity,
                                                      APIValidator validator) const = 0;
  virtual APIParameter<int> GetAndCheckInt(const std::string& name, int necessity,
                                           APIValidator validator) const = 0;
  virtual APIParameter<Json::Value> GetAndCheckArray(const std::string& name, int necessity,
                                                     APIValidator validator) const = 0;

  // True when the request carries the parameter, whatever its type.
  virtual bool HasParam(const std::string& name) const = 0;

  // True when the logged-in user is an administrator.
  virtual bool IsAdmin() const = 0;
  // True when the server runs in demonstration mode.
  virtual bool IsDemoMode() const = 0;
  // The logged-in user's name; may be empty.
  virtual std::string GetLoginUserName() const = 0;
  // The path of the web server's session file; may be empty when the host has none.
  virtual std::string GetSessionFilePath() const = 0;
};

// One answer, owned by the host and borrowed by a handler for one call.
class APIResponse {
 public:
  virtual ~APIResponse() = default;

  // The host answers success with data (null for methods without data).
  virtual void SetSuccess(const Json::Value& data) = 0;
  // The host answers with the error code; detail is null in this module.
  virtual void SetError(int code, const Json::Value& detail) = 0;
  // True when the host only writes the answer out as compact JSON: the handler may then give its data
  // as that text already written (SetSuccessText), with no tree in between.
  virtual bool TakesText() const = 0;
  // The host answers success with data written as compact JSON text, the bytes the host's own writer
  // gives for the same tree (kalo/json_text.h for strings). Only when TakesText().
  virtual void SetSuccessText(std::string data) = 0;
  // With false the host writes no answer of its own: what the handler writes to standard output is the
  // whole HTTP response.
  virtual void SetEnableOutput(bool enable) = 0;
};

typedef void (*APIHandler)(APIRequest* request, APIResponse* response);

// One row of a module's method table; the table ends with a row whose fields are all zero.
struct APIDescriptor {
  const char* api;
  int version;
  const char* method;
  APIHandler handler;
};

}  // namespace KALO

// The entry every module exports; the host looks it up with dlsym.
extern "C" const KALO::APIDescriptor* GetAPITable();
typedef const KALO::APIDescriptor* (*GetAPITableFunc)();
