// Login checks the password with libcrypt through the user database (an unknown account is hashed
// against a throwaway setting, so it costs the same), then pads every failure to the same least time
// with clock_nanosleep on the monotonic clock. LoginGuard counts the attempt before the check and
// refuses a locked-out one without it.
#include "host/cgi/auth_api.h"

#include <arpa/inet.h>
#include <errno.h>
#include <time.h>

#include "host/cgi/agent_text.h"
#include "host/cgi/cgi_errors.h"
#include "host/cgi/cookie.h"
#include "host/cgi/login_guard.h"
#include "host/cgi/root_service_calls.h"
#include "host/host_log.h"
#include "host/param_value.h"
#include "host/user_rights.h"
#include "kalo/kalo_sys.h"
#include "kalo/kalo_sys_admin.h"

namespace kalocgi {

namespace {

constexpr size_t kMaxPassword = 1024;

struct timespec Deadline(long long delay_ms) {
  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_sec += static_cast<time_t>(delay_ms / 1000);
  at.tv_nsec += static_cast<long>(delay_ms % 1000) * 1000000L;
  if (at.tv_nsec >= 1000000000L) {
    at.tv_sec += 1;
    at.tv_nsec -= 1000000000L;
  }
  return at;
}

void WaitUntil(const struct timespec& at) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

bool IsAddress(const std::string& text) {
  unsigned char buffer[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

enum class LoginCheck { kAllowed, kRefused, kDisabled, kFailed };

// kDisabled only for an account whose password matched, so that a stranger learns nothing of which
// accounts exist. *is_admin is set on kAllowed.
LoginCheck CheckLogin(const std::string& account, const std::string& password, bool* is_admin) {
  const bool plausible = IsPlausibleAccount(account) && password.size() <= kMaxPassword;
  // An implausible request is still hashed, as an unknown account, so it takes as long as any other.
  const int matches =
      KALOUserCheckPassword(plausible ? account.c_str() : "", password.substr(0, kMaxPassword).c_str());
  if (matches < 0) {
    KALO_HOST_LOG("Fail to check a password (error %d)", ORVEXErrGet());
    return LoginCheck::kFailed;
  }
  if (matches == 0 || !plausible) return LoginCheck::kRefused;
  switch (kalohost::LookUpRights(account, is_admin)) {
    case kalohost::UserRights::kEnabled:
      return LoginCheck::kAllowed;
    case kalohost::UserRights::kDisabled:
      return LoginCheck::kDisabled;
    case kalohost::UserRights::kNoUser:
      return LoginCheck::kRefused;
    case kalohost::UserRights::kFailed:
      break;
  }
  KALO_HOST_LOG("Fail to read the user database (error %d)", ORVEXErrGet());
  return LoginCheck::kFailed;
}

}  // namespace

std::string LoginText(const FormFields& params, const std::string& name) {
  const auto it = params.find(name);
  if (it == params.end()) return std::string();
  const Json::Value value = kalohost::ParseParamValue(it->second);
  return value.isString() ? value.asString() : it->second;
}

bool IsPlausibleAccount(const std::string& account) {
  if (account.empty() || account.size() > KALO_USER_NAME_MAX) return false;
  for (unsigned char c : account) {
    if (c < 0x20 || c == 0x7f || c == '/') return false;
  }
  return true;
}

void RunLogin(const LoginRequest& request, const CgiSettings& settings, const std::string& root,
              SessionStore* store, LoginResult* result) {
  *result = LoginResult();
  const struct timespec fail_deadline = Deadline(settings.login_fail_ms);
  LoginGuard guard(root, settings);
  const LoginAdmission admission = guard.Admit(request.account, request.client);
  if (admission != LoginAdmission::kAdmitted) {
    WaitUntil(fail_deadline);
    result->code = admission == LoginAdmission::kRefused ? kErrorLoginFailed : kErrorFailed;
    return;
  }
  bool is_admin = false;
  const LoginCheck check = CheckLogin(request.account, request.password, &is_admin);
  if (check != LoginCheck::kAllowed) {
    // A disabled account counts as a failure too: its answer must not open a way round the limit.
    if (check != LoginCheck::kFailed) result->locked_out = guard.Failed();
    WaitUntil(fail_deadline);
    result->code = check == LoginCheck::kFailed     ? kErrorFailed
                   : check == LoginCheck::kDisabled ? kErrorAccountDisabled
                                                    : kErrorLoginFailed;
    return;
  }
  guard.Succeeded();
  if (!IsAddress(request.client)) {
    KALO_HOST_LOG("REMOTE_ADDR is no address");
    result->code = kErrorInternal;
    return;
  }
  // Stale sessions go before the new one is added, so the file the login rewrites stays small.
  store->RemoveIdle(settings.idle_timeout_seconds);
  if (!store->Create(request.account, request.client, AgentText(request.agent), &result->session)) {
    result->code = kErrorFailed;
    return;
  }
  result->is_admin = is_admin;
}

bool RunLogout(const std::string& id, const CgiSettings& settings, const SessionStore& store) {
  if (!store.Remove(id)) return false;
  store.RemoveIdle(settings.idle_timeout_seconds);
  return true;
}

void AuthLogin(const CgiInput& input, const FormFields& params, const CgiSettings& settings,
               const std::string& root, SessionStore* store, HostAnswer* answer, LoginOutcome* outcome) {
  *outcome = LoginOutcome();
  LoginRequest request;
  request.account = LoginText(params, "account");
  request.password = LoginText(params, "passwd");
  request.client = input.remote_addr;
  request.agent = input.user_agent;
  LoginResult result;
  if (KALORootServiceInUse()) {
    ServiceLogin(request, &result);
  } else {
    RunLogin(request, settings, root, store, &result);
  }
  outcome->locked_out = result.locked_out;
  if (result.code != 0) {
    AnswerError(answer, result.code);
    return;
  }
  Json::Value data(Json::objectValue);
  data["token"] = result.session.token;
  data["user"] = result.session.user;
  data["is_admin"] = result.is_admin;
  answer->response.SetSuccess(data);
  answer->set_cookies.push_back(SessionCookie(result.session.id, input.https));
  outcome->user = request.account;
}

void AuthLogout(const CgiInput& input, const Caller& caller, const CgiSettings& settings,
                const SessionStore& store, HostAnswer* answer) {
  const bool ended = KALORootServiceInUse() ? ServiceLogout(caller.session.id, input.remote_addr) == 0
                                            : RunLogout(caller.session.id, settings, store);
  if (!ended) {
    AnswerError(answer, kErrorFailed);
    return;
  }
  answer->response.SetSuccess(Json::Value());
  answer->set_cookies.push_back(ExpiredSessionCookie(input.https));
}

void AuthInfo(const Caller& caller, HostAnswer* answer) {
  Json::Value data(Json::objectValue);
  data["user"] = caller.session.user;
  data["is_admin"] = caller.is_admin;
  data["token"] = caller.session.token;
  answer->response.SetSuccess(data);
}

}  // namespace kalocgi
