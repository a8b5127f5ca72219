// The browser and system names are found by the tokens their User-Agent texts carry. The order of the
// tables matters: Edge and Opera also say "Chrome/", Chrome also says "Safari/", Android also says
// "Linux".
#include "host/cgi/agent_text.h"

namespace kalocgi {

namespace {

struct Token {
  const char* marker;
  const char* name;
};

constexpr Token kBrowsers[] = {
    {"Edg/", "Edge"},      {"EdgA/", "Edge"},       {"EdgiOS/", "Edge"},   {"OPR/", "Opera"},
    {"Opera", "Opera"},    {"Firefox/", "Firefox"}, {"FxiOS/", "Firefox"}, {"Chromium/", "Chromium"},
    {"Chrome/", "Chrome"}, {"CriOS/", "Chrome"},    {"Safari/", "Safari"}, {"curl/", "curl"},
    {"Wget/", "Wget"},
};

constexpr Token kSystems[] = {
    {"Android", "Android"}, {"iPhone", "iOS"},      {"iPad", "iOS"},
    {"iPod", "iOS"},        {"Windows", "Windows"}, {"Macintosh", "macOS"},
    {"Mac OS X", "macOS"},  {"CrOS", "ChromeOS"},   {"Linux", "Linux"},
};

template <size_t N>
const char* FindName(const std::string& user_agent, const Token (&table)[N]) {
  for (const Token& token : table) {
    if (user_agent.find(token.marker) != std::string::npos) return token.name;
  }
  return nullptr;
}

}  // namespace

std::string AgentText(const std::string& user_agent) {
  const char* browser = FindName(user_agent, kBrowsers);
  const char* system = FindName(user_agent, kSystems);
  if (browser != nullptr && system != nullptr) return std::string(browser) + " on " + system;
  if (browser != nullptr) return browser;
  if (system != nullptr) return std::string("Browser on ") + system;
  return "Unknown";
}

}  // namespace kalocgi
