// A user record as one JSON line: {"name":"bob","admin":false,"disabled":true}.
#pragma once

#include <string>

#include "kalo/kalo_sys.h"

namespace kalotools {

std::string FormatUserLine(const KALO_USER& user);

}  // namespace kalotools
