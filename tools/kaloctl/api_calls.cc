// The caller's context is the one kalo-webapi builds: the name and admin flag from the user database,
// the root's run/sessions as the session file.
#include "tools/kaloctl/api_calls.h"

#include "kalo/answer_codes.h"
#include "kalo/kalo_sys_admin.h"

namespace kaloctl {

// Loads the modules into one host, runs calls on it under the caller's name and rights, and
// reduces each response to an Answer. The host is the shared state: Load fills it, while Call and
// ListItems use it, so Load has to succeed first. ListItems goes through Call and words its
// failures with DescribeError.
bool ApiCalls::Load(std::string* error) {
  std::string folder;
  if (!kalohost::DefaultModuleFolder(&folder)) {
    *error = "cannot find the folder of this program";
    return false;
  }
  if (!host_.LoadModules(folder)) {
    *error = "cannot read the module folder " + folder;
    return false;
  }
  // A folder can be readable and still hold no module for this API; looking up "list" here reports
  // that before the first call.
  if (host_.Find(kApi, kApiVersion, "list") == nullptr) {
    *error = std::string("no module in ") + folder + " serves " + kApi;
    return false;
  }
  return true;
}

Answer ApiCalls::Call(const Caller& caller, const std::string& method,
                      const std::map<std::string, Json::Value>& params) const {
  kalohost::CallContext context;
  context.user = caller.name;
  context.is_admin = caller.is_admin;
  context.session_file = std::string(KALORootDir()) + "/run/sessions";
  kalohost::HostRequest request(context);
  for (const auto& param : params) request.SetParam(param.first, param.second);
  kalohost::HostResponse response;
  host_.Call(kApi, kApiVersion, method, &request, &response);
  kalohost::FlushOutput();
  Answer answer;
  answer.success = response.state() == kalohost::HostResponse::State::kSuccess;
  answer.error_code = answer.success ? 0 : response.error_code();
  answer.data = response.data();
  return answer;
}

bool ApiCalls::ListItems(const Caller& caller, bool by_user, const std::map<std::string, Json::Value>& params,
                         Json::Value* items, std::string* error) const {
  const Answer answer = Call(caller, by_user ? "list_by_user" : "list", params);
  // A success without an array of items is reported as an internal error. On either failure items
  // stays untouched.
  if (!answer.success || !answer.data["items"].isArray()) {
    *error =
        DescribeError("listing the connections", answer.success ? KALO::kErrorInternal : answer.error_code);
    return false;
  }
  *items = answer.data["items"];
  return true;
}

std::string DescribeError(const std::string& what, int code) {
  std::string text = what + " failed (error " + std::to_string(code);
  // Code 105 gives "(error 105: not an administrator)"; a code without a text here shows its
  // number alone.
  if (code == 105) text += ": not an administrator";
  if (code == 117) text += ": the connection log, the user database or the session file was unusable";
  return text + ")";
}

}  // namespace kaloctl
