// A web API module for the host's tests, "KALO.Test.Host" version 1: each method shows one thing the
// host must do with a handler (report parameters and caller, pass an error on, survive a throw, keep
// the last of two answers, answer for a handler that set none, stay out of a handler's own output).
#include <json/value.h>
#include <stdio.h>

#include <iostream>
#include <stdexcept>
#include <string>

#include "kalo/kalo_webapi.h"

namespace {

// A holder's value, or null when the request gave none of its type: asked with two defaults, an
// absent value shows as each default in turn.
template <typename T>
Json::Value ValueOf(const KALO::APIParameter<T>& param, const T& one, const T& other) {
  const T first = param.Get(one);
  const T second = param.Get(other);
  if (first == one && second == other) return Json::Value();
  return Json::Value(first);
}

void Echo(KALO::APIRequest* request, KALO::APIResponse* response) {
  Json::Value data(Json::objectValue);
  data["has"] = request->HasParam("p");
  data["string"] = ValueOf<std::string>(request->GetAndCheckString("p", 0, nullptr), "a", "b");
  data["int"] = ValueOf<int>(request->GetAndCheckInt("p", 0, nullptr), 1, 2);
  const Json::Value array_one(Json::arrayValue);
  const Json::Value array_other(Json::objectValue);
  data["array"] = ValueOf<Json::Value>(request->GetAndCheckArray("p", 0, nullptr), array_one, array_other);
  response->SetSuccess(data);
}

void WhoAmI(KALO::APIRequest* request, KALO::APIResponse* response) {
  Json::Value data(Json::objectValue);
  data["user"] = request->GetLoginUserName();
  data["admin"] = request->IsAdmin();
  data["demo"] = request->IsDemoMode();
  data["session_file"] = request->GetSessionFilePath();
  response->SetSuccess(data);
}

void Fail(KALO::APIRequest* request, KALO::APIResponse* response) {
  response->SetError(request->GetAndCheckInt("code", 0, nullptr).Get(117), Json::Value());
}

void Throw(KALO::APIRequest* request, KALO::APIResponse* response) {
  response->SetSuccess(Json::Value("set before the throw"));
  if (request->GetAndCheckString("kind", 0, nullptr).Get("std") == "int") throw 42;
  // jsoncpp throws too when a handler misreads a value; that must end the same way.
  if (request->GetAndCheckString("kind", 0, nullptr).Get("std") == "json") {
    Json::Value text("not a number");
    (void)text.asInt();
  }
  throw std::runtime_error("handler failure");
}

void Twice(KALO::APIRequest*, KALO::APIResponse* response) {
  response->SetSuccess(Json::Value("first"));
  response->SetError(117, Json::Value());
}

void Silent(KALO::APIRequest*, KALO::APIResponse*) {}

void Null(KALO::APIRequest*, KALO::APIResponse* response) { response->SetSuccess(Json::Value()); }

void Raw(KALO::APIRequest* request, KALO::APIResponse* response) {
  response->SetEnableOutput(false);
  const std::string text = request->GetAndCheckString("text", 0, nullptr).Get("");
  // Both stdio and iostreams, unflushed: the host must flush them in order.
  printf("Content-Type: text/plain\r\n\r\n%s", text.c_str());
  std::cout << "|tail";
}

const KALO::APIDescriptor kTable[] = {
    {"KALO.Test.Host", 1, "echo", Echo},     {"KALO.Test.Host", 1, "whoami", WhoAmI},
    {"KALO.Test.Host", 1, "fail", Fail},     {"KALO.Test.Host", 1, "throw", Throw},
    {"KALO.Test.Host", 1, "twice", Twice},   {"KALO.Test.Host", 1, "silent", Silent},
    {"KALO.Test.Host", 1, "null", Null},     {"KALO.Test.Host", 1, "raw", Raw},
    {"KALO.Test.Host", 2, "whoami", WhoAmI}, {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const KALO::APIDescriptor* GetAPITable() { return kTable; }
