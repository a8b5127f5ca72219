// The short agent text of a web session ("Firefox on Linux"), made from the browser's User-Agent. Only
// names of a fixed list are ever used, so a session line stays short and holds no text of the client's.
#pragma once

#include <string>

namespace kalocgi {

// "<browser> on <system>", "<browser>", "Browser on <system>" or "Unknown"; at most 24 bytes.
std::string AgentText(const std::string& user_agent);

}  // namespace kalocgi
