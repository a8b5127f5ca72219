// The order of the checks: cookie form, session line and access-time file, idle time, client address,
// user record. Only the last step marks the session as used, so a refused call never keeps a session
// alive.
#include "host/cgi/caller.h"

#include "host/cgi/cookie.h"
#include "host/cgi/root_service_calls.h"
#include "host/host_log.h"
#include "host/user_rights.h"
#include "kalo/kalo_sys.h"

namespace kalocgi {

CallerStatus CheckSession(const std::string& id, const std::string& client, const CgiSettings& settings,
                          const SessionStore& store, Caller* caller) {
  WebSession session;
  switch (store.Find(id, settings.idle_timeout_seconds, &session)) {
    case SessionLookup::kFound:
      break;
    case SessionLookup::kExpired:
      store.RemoveIfIdle(id, settings.idle_timeout_seconds);
      return CallerStatus::kNoSession;
    case SessionLookup::kNone:
      return CallerStatus::kNoSession;
    case SessionLookup::kFailed:
      return CallerStatus::kFailed;
  }
  // A cookie taken to another machine is of no use there.
  if (session.client != client) return CallerStatus::kNoSession;

  bool is_admin = false;
  switch (kalohost::LookUpRights(session.user, &is_admin)) {
    case kalohost::UserRights::kEnabled:
      break;
    case kalohost::UserRights::kDisabled:
    case kalohost::UserRights::kNoUser:
      return CallerStatus::kNoSession;
    case kalohost::UserRights::kFailed:
      KALO_HOST_LOG("Fail to read the user database (error %d)", ORVEXErrGet());
      return CallerStatus::kFailed;
  }
  if (!store.Touch(id)) return CallerStatus::kNoSession;

  caller->session = std::move(session);
  caller->is_admin = is_admin;
  return CallerStatus::kOk;
}

CallerStatus AuthenticateCaller(const CgiInput& input, const CgiSettings& settings, const SessionStore& store,
                                Caller* caller) {
  std::string id;
  // Only the cookie name of the request's scheme counts: over HTTPS a plain "id" could come from anywhere.
  if (!input.has_cookie || !FindCookie(input.cookie, SessionCookieName(input.https), &id))
    return CallerStatus::kNoSession;
  if (KALORootServiceInUse()) return ServiceCheckSession(id, input.remote_addr, caller);
  return CheckSession(id, input.remote_addr, settings, store, caller);
}

}  // namespace kalocgi
