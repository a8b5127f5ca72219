// The request flow of entry.cgi. Modules are loaded from webapi/ beside the system library, as the
// build and an install lay them out, once a process. Rights are looked up on every call; demonstration
// mode is off.
#include "host/cgi/entry_call.h"

#include <limits.h>
#include <unistd.h>

#include <string>

#include "host/api_host.h"
#include "host/audit_params.h"
#include "host/cgi/admin_apis.h"
#include "host/cgi/audit_log.h"
#include "host/cgi/audit_summary.h"
#include "host/cgi/auth_api.h"
#include "host/cgi/caller.h"
#include "host/cgi/cgi_errors.h"
#include "host/cgi/cgi_input.h"
#include "host/cgi/cgi_output.h"
#include "host/cgi/cgi_settings.h"
#include "host/cgi/cookie.h"
#include "host/cgi/form_data.h"
#include "host/cgi/random_text.h"
#include "host/cgi/root_service_calls.h"
#include "host/cgi/session_store.h"
#include "host/host_log.h"
#include "kalo/call_rules.h"
#include "kalo/kalo_sys.h"
#include "kalo/kalo_sys_admin.h"
#include "kalo/root_service.h"

namespace kalocgi {

namespace {

struct CallName {
  std::string api;
  int version = 0;
  std::string method;
};

// A version is a plain positive decimal number.
bool ParseVersion(const std::string& text, int* version) {
  if (text.empty() || text.size() > 6 || text[0] == '0') return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *version = value;
  return true;
}

// The query string's pairs, and for POST the form body's. False for a request that cannot be read.
bool ReadParams(const CgiInput& input, FormFields* params) {
  if (ParseFormData(input.query_string, params) != FormStatus::kOk) return false;
  if (!IsPost(input) || input.body.empty()) return true;
  return IsFormContentType(input.content_type) && ParseFormData(input.body, params) == FormStatus::kOk;
}

bool ReadCallName(const FormFields& params, CallName* name) {
  const auto api = params.find("api");
  const auto version = params.find("version");
  const auto method = params.find("method");
  if (api == params.end() || version == params.end() || method == params.end()) return false;
  name->api = api->second;
  name->method = method->second;
  return !name->api.empty() && !name->method.empty() && ParseVersion(version->second, &name->version);
}

bool IsLoginCall(const CallName& name) {
  return name.api == kalo::kAuthApi && name.version == 1 && name.method == "login";
}

bool IsAuthMethod(const CallName& name) {
  return name.api == kalo::kAuthApi && name.version == 1 &&
         (name.method == "login" || name.method == "logout" || name.method == "info");
}

// The root service's caller for the calls of one request, cleared however the call ends, so that a
// long-lived process never sends one request's session with the next.
class ServiceCaller {
 public:
  ServiceCaller(const std::string& id, const std::string& client) {
    KALORootServiceSetCaller(id.c_str(), client.c_str());
  }
  ~ServiceCaller() { KALORootServiceSetCaller(nullptr, nullptr); }
  ServiceCaller(const ServiceCaller&) = delete;
  ServiceCaller& operator=(const ServiceCaller&) = delete;
};

class EntryCall {
 public:
  EntryCall(InputStatus status, const CgiInput& input, ModuleHost* modules, const AnswerSink& sink,
            LoginAdmit admit, const OutputTaken& taken)
      : status_(status),
        input_(input),
        modules_(modules),
        sink_(sink),
        taken_(taken),
        admit_(admit),
        settings_(ReadCgiSettings()),
        root_(KALORootDir()),
        store_(SessionStore::ForRoot(root_)) {
    if (taken_) answer_.response.OnOutputTaken(taken_);
  }

  void Serve();
  // The code of the answer written: 0 for success, kErrorInternal when a handler wrote its own.
  int code() const { return host_output_ ? kalohost::AnswerCode(answer_.response) : 0; }

 private:
  // Answers with an error code of the host's own.
  void Refuse(int code) {
    AnswerError(&answer_, code);
    Finish();
  }
  // Writes the audit line when the call changes state, then the host's answer.
  void Finish();
  // The login, which needs POST but no session; answered and audited.
  void ServeLogin();
  // The loaded module's host that serves the call; false, answered, when none does.
  bool FindModuleCall(const kalohost::ApiHost** host);
  // The caller's session; false, answered, when there is none.
  bool Authenticate();
  // A call that changes state must come by POST with the session's token; false, answered, if not.
  bool CameByPostWithToken();
  void ServeModuleCall(const kalohost::ApiHost& host);

  const InputStatus status_;
  const CgiInput& input_;
  ModuleHost* const modules_;
  const AnswerSink& sink_;
  const OutputTaken& taken_;
  const LoginAdmit admit_;
  const CgiSettings settings_;
  const std::string root_;
  SessionStore store_;
  FormFields params_;
  CallName name_;
  bool changes_state_ = false;
  Caller caller_;
  std::string audit_caller_;  // empty for a call without a valid session
  Json::Value locked_out_;
  HostAnswer answer_;
  bool host_output_ = true;  // false once a handler has written the response itself
};

void EntryCall::Serve() {
  if (status_ != InputStatus::kOk || !ReadParams(input_, &params_) || !ReadCallName(params_, &name_)) {
    return Refuse(kErrorNoSuchMethod);
  }
  if (IsLoginCall(name_)) return ServeLogin();

  const kalohost::ApiHost* host = nullptr;
  const bool admin_api = IsAdminApiCall(name_.api, name_.version, name_.method);
  if (!IsAuthMethod(name_) && !admin_api && !FindModuleCall(&host)) return;
  // Only a call that exists can change anything; from here on every refusal of one is audited.
  changes_state_ = !kalo::IsReadOnlyCall(name_.api, name_.method);
  if (!Authenticate() || !CameByPostWithToken()) return;

  if (name_.method == "logout" && name_.api == kalo::kAuthApi) {
    AuthLogout(input_, caller_, settings_, store_, &answer_);
  } else if (name_.method == "info" && name_.api == kalo::kAuthApi) {
    AuthInfo(caller_, &answer_);
  } else {
    // The steps that the library leaves to the root service go there with this caller's session.
    const ServiceCaller service_caller(caller_.session.id, input_.remote_addr);
    if (admin_api) {
      ServeAdminApi(name_.api, name_.method, params_, caller_, root_, &answer_);
    } else {
      ServeModuleCall(*host);
    }
  }
  Finish();
}

void EntryCall::ServeLogin() {
  changes_state_ = true;
  if (!IsPost(input_)) return Refuse(kErrorNeedsPost);
  // No password is checked, so the answer of a wrong one tells nothing, and it comes at once.
  if (admit_ == LoginAdmit::kTooMany) return Refuse(kErrorLoginFailed);
  LoginOutcome outcome;
  AuthLogin(input_, params_, settings_, root_, &store_, &answer_, &outcome);
  audit_caller_ = outcome.user;
  locked_out_ = outcome.locked_out;
  Finish();
}

bool EntryCall::FindModuleCall(const kalohost::ApiHost** host) {
  *host = modules_ != nullptr ? modules_->Get() : nullptr;
  if (*host == nullptr) {
    Refuse(kErrorInternal);
    return false;
  }
  if ((*host)->Find(name_.api, name_.version, name_.method) == nullptr) {
    Refuse(kErrorNoSuchMethod);
    return false;
  }
  return true;
}

bool EntryCall::Authenticate() {
  switch (AuthenticateCaller(input_, settings_, store_, &caller_)) {
    case CallerStatus::kOk:
      audit_caller_ = caller_.session.user;
      return true;
    case CallerStatus::kNoSession:
      // A cookie that names no session is of no further use to the browser.
      if (input_.has_cookie) answer_.set_cookies.push_back(ExpiredSessionCookie(input_.https));
      Refuse(kErrorNoSession);
      return false;
    case CallerStatus::kFailed:
      break;
  }
  Refuse(kErrorInternal);
  return false;
}

bool EntryCall::CameByPostWithToken() {
  if (!changes_state_) return true;
  if (!IsPost(input_)) {
    Refuse(kErrorNeedsPost);
    return false;
  }
  if (!input_.has_token || !ConstantTimeEqual(input_.token, caller_.session.token)) {
    Refuse(kErrorBadToken);
    return false;
  }
  return true;
}

void EntryCall::ServeModuleCall(const kalohost::ApiHost& host) {
  kalohost::CallContext context;
  context.user = caller_.session.user;
  context.is_admin = caller_.is_admin;
  context.demo = false;
  context.session_file = store_.session_file();
  kalohost::HostRequest request(context);
  for (const auto& param : params_) {
    if (param.first == "api" || param.first == "version" || param.first == "method") continue;
    request.SetParam(param.first, kalohost::ParseParamValue(param.second));
  }
  KALOAuditTakeEnded();  // the call's own count of ended connections starts at 0
  host.Call(name_.api, name_.version, name_.method, &request, &answer_.response);
  host_output_ = answer_.response.output_enabled();
}

void EntryCall::Finish() {
  if (changes_state_) {
    AuditEntry entry;
    entry.caller = audit_caller_;
    entry.client = input_.remote_addr;
    entry.api = name_.api;
    entry.method = name_.method;
    entry.asked = kalohost::AuditParams(params_, kalo::AuditedParams(name_.api, name_.method));
    entry.code = host_output_ ? kalohost::AnswerCode(answer_.response) : 0;
    entry.locked_out = locked_out_;
    entry.ended = kalo::EndsConnections(name_.api, name_.method) ? KALOAuditTakeEnded() : -1;
    if (KALORootServiceInUse()) {
      ServiceAudit(entry);
    } else {
      AuditCall(root_, entry);
    }
  }
  if (host_output_ && sink_) {
    sink_(JsonAnswerText(answer_.response, answer_.set_cookies));
  } else if (host_output_) {
    WriteJsonAnswer(answer_.response, answer_.set_cookies);
  } else {
    kalohost::FlushOutput();
  }
}

}  // namespace

ModuleHost::ModuleHost() = default;
ModuleHost::~ModuleHost() = default;

const kalohost::ApiHost* ModuleHost::Get() {
  if (host_ != nullptr) return host_.get();
  auto host = std::make_unique<kalohost::ApiHost>();
  std::string folder;
  if (!kalohost::DefaultModuleFolder(&folder) || !host->LoadModules(folder)) {
    KALO_HOST_LOG("Fail to read the module folder");
    return nullptr;
  }
  host_ = std::move(host);
  return host_.get();
}

void ServeCgiRequest() {
  ProcessRequestSource source;
  ModuleHost modules;
  ServeRequest(&source, &modules);
}

void ServeRequest(RequestSource* source, ModuleHost* modules) {
  CgiInput input;
  InputStatus status = InputStatus::kShortBody;
  try {
    status = ReadCgiInput(source, &input);
  } catch (...) {
    KALO_HOST_LOG("request failed with an exception");
  }
  ServeReadRequest(status, input, modules, AnswerSink(), LoginAdmit::kGoOn);
}

bool IsLoginRequest(InputStatus status, const CgiInput& input) {
  try {
    FormFields params;
    CallName name;
    return status == InputStatus::kOk && ReadParams(input, &params) && ReadCallName(params, &name) &&
           IsLoginCall(name);
  } catch (...) {
    return false;
  }
}

int ServeReadRequest(InputStatus status, const CgiInput& input, ModuleHost* modules, const AnswerSink& sink,
                     LoginAdmit admit, const OutputTaken& taken) {
  // A long-lived process serves many requests on this thread: no error of one is seen by the next.
  ORVEXErrSetEx(ORVEX_ERR_NONE, nullptr, 0);
  try {
    EntryCall call(status, input, modules, sink, admit, taken);
    call.Serve();
    return call.code();
  } catch (...) {
    // Nothing of the call may escape as a crash; the answer may be lost, but never half a file.
    KALO_HOST_LOG("request failed with an exception");
    kalohost::HostResponse response;
    response.SetError(kErrorInternal, Json::Value());
    if (sink) {
      sink(JsonAnswerText(response, {}));
    } else {
      WriteJsonAnswer(response, {});
    }
    return kErrorInternal;
  }
}

}  // namespace kalocgi
