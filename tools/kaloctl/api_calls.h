// kaloctl's calls of the module through the host library, exactly as kalo-webapi makes them, as a
// named user of the database.
#pragma once

#include <json/value.h>

#include <map>
#include <string>

#include "host/api_host.h"
#include "kalo/call_rules.h"

namespace kaloctl {

constexpr const char* kApi = kalo::kConnectionApi;
constexpr int kApiVersion = 1;

// A user of the database as the calls see them.
struct Caller {
  std::string name;
  bool is_admin = false;
};

// The answer of one call: success with its data, or the error code (the host's or the module's).
struct Answer {
  bool success = false;
  int error_code = 0;
  Json::Value data;
};

class ApiCalls {
 public:
  // Loads the modules of the build's or the install's module folder. False, with *error, when the
  // folder cannot be read or none serves the API.
  bool Load(std::string* error);

  // Calls method of the API as caller, with params as a front end would pass them.
  Answer Call(const Caller& caller, const std::string& method,
              const std::map<std::string, Json::Value>& params) const;

  // Every item of "list" (or "list_by_user" of caller's own, with by_user), in the API's order: one
  // call without a limit, which is all pages at once. False with *error when the call failed.
  bool ListItems(const Caller& caller, bool by_user, const std::map<std::string, Json::Value>& params,
                 Json::Value* items, std::string* error) const;

 private:
  kalohost::ApiHost host_;
};

// "the call failed with error N" with the meaning of the codes people meet.
std::string DescribeError(const std::string& what, int code);

}  // namespace kaloctl
