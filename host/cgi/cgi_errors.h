// The error codes that entry.cgi answers with itself (see kalo/answer_codes.h). kErrorFailed as the
// modules use it: login or logout failed since the user database or the session file was unusable.
#pragma once

#include "kalo/answer_codes.h"

namespace kalocgi {

using KALO::kErrorAccountDisabled;
using KALO::kErrorBadToken;
using KALO::kErrorFailed;
using KALO::kErrorInternal;
using KALO::kErrorLoginFailed;
using KALO::kErrorNeedsPost;
using KALO::kErrorNoSession;
using KALO::kErrorNoSuchMethod;

}  // namespace kalocgi
