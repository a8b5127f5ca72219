// The login API that entry.cgi serves itself, "KALO.API.Auth" version 1:
//   "login"  (POST, no session): "account" and "passwd" -> {"token","user","is_admin"} and the cookie;
//   "logout" (POST with the token): ends the caller's session -> null, and drops the cookie;
//   "info"   (session): {"user","is_admin","token"}, so a reloaded page picks its session up again.
// A wrong password, an unknown account and a disabled account give the same answer (400) after the
// same least time.
#pragma once

#include <string>

#include "caller.h"
#include "cgi_input.h"
#include "cgi_output.h"
#include "cgi_settings.h"
#include "form_data.h"
#include "session_store.h"

namespace kalocgi {

// Logs the account in. On success *logged_in is the user's name; otherwise it is left empty.
void AuthLogin(const CgiInput& input, const FormFields& params, const CgiSettings& settings,
               SessionStore* store, HostAnswer* answer, std::string* logged_in);

void AuthLogout(const CgiInput& input, const Caller& caller, const SessionStore& store, HostAnswer* answer);

void AuthInfo(const Caller& caller, HostAnswer* answer);

// The text of a login parameter: a JSON string's value (the page JSON-encodes every parameter), else
// the text as sent, so a password such as 1234 stays the text it was typed as.
std::string LoginText(const FormFields& params, const std::string& name);

// True for an account name worth looking up: 1 to 64 bytes, no control character and no '/'.
bool IsPlausibleAccount(const std::string& account);

}  // namespace kalocgi
