// The table of hostile-input cases: what each case sends, on which damaged root, by whom, what it
// must answer through kalo-webapi and over HTTP, and what it may end or change.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "hostile_root.h"

namespace kalorel {

typedef std::vector<std::pair<std::string, std::string>> Params;

// The answer code of a case that one way cannot carry (the command line takes no NUL byte and at most
// 128 KiB in one argument).
constexpr int kNotThisWay = -100;
// The answer code of a report ("download" writes the file itself).
constexpr int kReport = 0;

struct HostileCase {
  std::string label;
  std::string method;
  Params params;  // texts as a client sends them; "$PID" stands for the bystander's PID
  int cli = 0;
  int http = 0;
  Damage damage = Damage::kNone;
  std::string caller = "admin";
  bool ends_bystander = false;
  std::string ends_user;    // the web sessions of this user may end...
  std::string ends_client;  // ...from this client, or from any when empty
  bool disables = false;    // the user database may change
  std::string never_in_answer;

  HostileCase& Codes(int by_cli, int by_http) {
    cli = by_cli;
    http = by_http;
    return *this;
  }
  HostileCase& Damaged(Damage what) {
    damage = what;
    return *this;
  }
  HostileCase& By(const std::string& user) {
    caller = user;
    return *this;
  }
  HostileCase& EndsBystander() {
    ends_bystander = true;
    return *this;
  }
  HostileCase& EndsSessions(const std::string& user, const std::string& client) {
    ends_user = user;
    ends_client = client;
    return *this;
  }
  HostileCase& Disables() {
    disables = true;
    return *this;
  }
  HostileCase& Never(const std::string& text) {
    never_in_answer = text;
    return *this;
  }
};

// Every case; http chooses the sizes of the huge arrays (the command line holds fewer).
std::vector<HostileCase> AllHostileCases(bool http);

}  // namespace kalorel
