// The actions confirm their effect as a person would: list, act, list again and compare. A process
// that was signalled leaves its rows in the connection log until something prunes them, so a kick
// or a disable prunes the log (kalo-connlog prune's call) before it lists again.
#include "tools/kaloctl/actions.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "host/envelope.h"
#include "kalo/call_rules.h"
#include "kalo/kalo_sys_admin.h"
#include "syslib/details/conn_details.h"
#include "tools/conn_types.h"
#include "tools/kaloctl/conn_table.h"
#include "tools/kaloctl/display_width.h"
#include "tools/tool_audit.h"
#include "tools/tool_common.h"

namespace kaloctl {

namespace {

constexpr char kProgram[] = "kaloctl";

// The audit line of a call of the module: the caller acted on the parameter, when the table of calls
// shows it, with what the module ended, when the table counts it. False (told on stderr) when the line
// could not be written.
bool Audit(const Caller& caller, const char* method, const char* param, const Json::Value& value,
           const Answer& answer, int ended) {
  // Stays an empty object when the table does not list param for this method, so the line then
  // records the call without its target.
  Json::Value asked(Json::objectValue);
  for (const std::string& shown : kalo::AuditedParams(kApi, method)) {
    if (shown == param) asked[param] = value;
  }
  // Passing -1 for a method that the table does not count keeps it apart from a counted method
  // that ended 0 connections.
  return kalotools::AuditToolAction("kaloctl", method, asked, answer.success ? 0 : answer.error_code,
                                    kalo::EndsConnections(kApi, method) ? ended : -1, caller.name);
}

// Hands back kExitRefused, so a caller can report and leave in one return, or store the code and
// go on with the remaining work.
int Refused(const std::string& message) {
  return kalotools::Message(kProgram, kalotools::kExitRefused, message);
}

// A value that is not a string shows as empty text, since asString would throw on an array or
// object.
std::string Shown(const Json::Value& value) {
  return ForTerminal(value.isString() ? value.asString() : "").text;
}

int Print(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stdout);
  // Flushing here rather than at exit lets an output error that the flush meets change the exit
  // code.
  return fflush(stdout) == 0 ? kalotools::kExitOk : Refused("cannot write the answer");
}

// "4711 (CIFS, bob from 192.0.2.9)"
std::string DescribeProcess(const Json::Value& row) {
  return std::to_string(row["pid"].asUInt()) + " (" + Shown(row["type"]) + ", " + Shown(row["who"]) +
         " from " + Shown(row["from"]) + ")";
}

// Two rows are one connection when these four fields agree; other fields may differ between two
// listings. PickProcessConnections copies the same four, and the lists must stay in step: a field
// compared here but not copied there would be null on one side, and a surviving connection would
// be reported as ended.
bool SameConnection(const Json::Value& a, const Json::Value& b) {
  for (const char* name : {"pid", "who", "from", "type"}) {
    if (a[name] != b[name]) return false;
  }
  return true;
}

bool Listed(const Json::Value& items, const Json::Value& row) {
  for (const Json::Value& item : items) {
    if (SameConnection(item, row)) return true;
  }
  return false;
}

// Splits the listing in two: web sessions are kicked through "http_conn" by who and from, the
// other rows through "service_conn" by process.
bool IsWebSession(const Json::Value& row) { return row["type"].asString() == kWebSessionType; }

// The number of listed connections of name, by "list_by_user"'s rule; -1 when the list failed.
long long ConnectionsOf(const ApiCalls& api, const std::string& name) {
  Json::Value items;
  std::string error;
  // Asks as the named user without administrator rights, whoever runs the tool, so the counts
  // before and after a disable follow one rule.
  if (!api.ListItems(Caller{name, false}, true, {}, &items, &error)) return -1;
  return static_cast<long long>(items.size());
}

// Drops the log's rows of processes that are gone (kalo-connlog prune), so that listing again shows
// what the action ended. Refuses with a message and kExitRefused when it failed.
int PruneEndedProcesses() {
  if (KALOCurConnPrune() >= 0) return kalotools::kExitOk;
  return Refused("pruning the connection log failed (error " + std::to_string(ORVEXErrGet()) + ")");
}

// Stops at the first name that cannot be read or found. Its message promises that nothing was
// changed, so it must run before the action, as DisableUsers does.
bool KnownUsers(const std::vector<std::string>& names, std::string* error) {
  for (const std::string& name : names) {
    KALO_USER* record = nullptr;
    if (KALOUserGet(name.c_str(), &record) < 0) {
      *error = "reading the user database failed (error " + std::to_string(ORVEXErrGet()) + ")";
      return false;
    }
    if (record == nullptr) {
      *error = "unknown user " + ForTerminal(name).text + "; nothing was changed";
      return false;
    }
    // The lookup hands over a record that has to be freed; here its existence is all that matters.
    KALOUserFree(record);
  }
  return true;
}

// Adds "idle_seconds" to each item: seconds, or null where its service does not say.
bool AddIdleTimes(Json::Value* items, std::string* error) {
  kalo::ConnDetailsReader reader;
  if (!reader.Load(error)) return false;
  // One clock reading serves the whole list, so the idle times of different rows can be compared.
  const long long now = time(nullptr);
  for (Json::Value& item : *items) {
    kalo::ConnKey key;
    // A row whose type ParseConnType does not accept is left as it is, without an "idle_seconds"
    // member.
    if (!item.isObject() || !kalotools::ParseConnType(item["type"].asString(), &key.type)) continue;
    key.pid = item["pid"].isUInt() ? item["pid"].asUInt() : 0;
    key.who = item["who"].asString();
    key.from = item["from"].asString();
    item["idle_seconds"] = reader.IdleSeconds(key, now);
  }
  return true;
}

}  // namespace

int ListConnections(const ApiCalls& api, const Caller& caller, const ListOptions& options) {
  std::map<std::string, Json::Value> params;
  params["sort_by"] = options.sort_by;
  params["sort_direction"] = options.reverse ? "ASC" : "DESC";
  // The filter is dropped without a message when listing by user.
  if (!options.by_user && !options.filter.empty()) params["filter"] = options.filter;
  // Listing by user takes on that user's identity, and administrator rights survive only for the
  // caller's own name. With administrator alice calling, user "alice" gives {alice, true} and user
  // "bob" gives {bob, false}.
  const Caller as =
      options.by_user ? Caller{options.user, caller.is_admin && options.user == caller.name} : caller;
  Json::Value items;
  std::string error;
  if (!api.ListItems(as, options.by_user, params, &items, &error)) return Refused(error);
  // Failing to load the idle times refuses the whole listing instead of printing it without them.
  if (options.idle && !AddIdleTimes(&items, &error)) return Refused(error);
  return Print(options.json ? kalohost::WriteCompactJson(items) + "\n"
                            : FormatConnTable(items, options.idle));
}

namespace {

// The listed service connections of the processes, as "kick_connection" names them; a process with
// none listed or with connections that cannot be ended is refused, said on stderr.
int PickProcessConnections(const Json::Value& before, const std::vector<unsigned int>& pids,
                           Json::Value* service_conn) {
  // A refusal is remembered but does not stop the loop, so the other processes are still picked.
  // With pids 10 and 99, where 10 has two endable rows and 99 none, both rows of 10 are appended
  // and the result is kExitRefused.
  int code = kalotools::kExitOk;
  for (const unsigned int pid : pids) {
    bool found = false;
    for (const Json::Value& row : before) {
      if (IsWebSession(row) || row["pid"].asUInt() != pid) continue;
      // Set before the check below, so a process whose connections cannot be ended is not also
      // reported as having none listed.
      found = true;
      if (!row["can_be_kicked"].asBool()) {
        code = Refused("process " + DescribeProcess(row) + ": such connections cannot be ended");
        continue;
      }
      Json::Value element(Json::objectValue);
      for (const char* name : {"pid", "who", "from", "type"}) element[name] = row[name];
      service_conn->append(element);
    }
    if (!found) code = Refused("no connection of process " + std::to_string(pid) + " is listed");
  }
  return code;
}

}  // namespace

// Lists, picks the rows to end, calls the module, audits, prunes and lists again. The second
// listing, not the module's answer, decides what is printed as ended; a failure on the way is kept
// in code.
int KickProcesses(const ApiCalls& api, const Caller& caller, const std::vector<unsigned int>& pids) {
  Json::Value before, after;
  std::string error;
  if (!api.ListItems(caller, false, {}, &before, &error)) return Refused(error);
  Json::Value service_conn(Json::arrayValue);
  int code = PickProcessConnections(before, pids, &service_conn);
  // With nothing to end, neither the module is called nor an audit line written; code already
  // holds the refusals of the picking.
  if (service_conn.empty()) return code;

  // The count taken here is discarded, so that the one taken after the call covers this call
  // alone.
  KALOAuditTakeEnded();
  const Answer answer = api.Call(caller, "kick_connection", {{"service_conn", service_conn}});
  if (!Audit(caller, "kick_connection", "service_conn", service_conn, answer, KALOAuditTakeEnded())) {
    code = kalotools::kExitRefused;
  }
  // No return here: a failed call may still have ended some connections, and the listing below
  // shows which.
  if (!answer.success) code = Refused(DescribeError("ending the connections", answer.error_code));
  // Must come before the second listing, or rows left by ended processes would be reported as
  // still there.
  if (PruneEndedProcesses() != kalotools::kExitOk) code = kalotools::kExitRefused;
  if (!api.ListItems(caller, false, {}, &after, &error)) return Refused(error);
  std::string out;
  for (const Json::Value& element : service_conn) {
    if (Listed(after, element)) {
      out += "Still there: process " + DescribeProcess(element) + ".\n";
      code = kalotools::kExitRefused;
    } else {
      out += "Ended: process " + DescribeProcess(element) + ".\n";
    }
  }
  const int printed = Print(out);
  // An earlier refusal wins over a successful print, so a partly successful kick still exits with
  // kExitRefused.
  return code != kalotools::kExitOk ? code : printed;
}

int KickWebSessions(const ApiCalls& api, const Caller& caller, const std::vector<WebTarget>& targets) {
  Json::Value before, after;
  std::string error;
  if (!api.ListItems(caller, false, {}, &before, &error)) return Refused(error);
  // Several sessions can share one user and address, so web sessions are compared by number rather
  // than row by row as processes are.
  auto count = [](const Json::Value& items, const WebTarget& target) {
    size_t sessions = 0;
    for (const Json::Value& row : items) {
      if (IsWebSession(row) && row["who"].asString() == target.who && row["from"].asString() == target.from) {
        ++sessions;
      }
    }
    return sessions;
  };
  int code = kalotools::kExitOk;
  Json::Value http_conn(Json::arrayValue);
  std::vector<WebTarget> asked;
  for (const WebTarget& target : targets) {
    if (count(before, target) == 0) {
      code = Refused("no web session of " + ForTerminal(target.who).text + " from " +
                     ForTerminal(target.from).text + " is listed");
      continue;
    }
    Json::Value element(Json::objectValue);
    element["who"] = target.who;
    element["from"] = target.from;
    http_conn.append(element);
    // Keeps the accepted targets for the report, which leaves out those already refused above.
    asked.push_back(target);
  }
  if (asked.empty()) return code;

  KALOAuditTakeEnded();
  const Answer answer = api.Call(caller, "kick_connection", {{"http_conn", http_conn}});
  if (!Audit(caller, "kick_connection", "http_conn", http_conn, answer, KALOAuditTakeEnded())) {
    code = kalotools::kExitRefused;
  }
  if (!answer.success) code = Refused(DescribeError("ending the web sessions", answer.error_code));
  if (!api.ListItems(caller, false, {}, &after, &error)) return Refused(error);
  std::string out;
  for (const WebTarget& target : asked) {
    const std::string whom = ForTerminal(target.who).text + " from " + ForTerminal(target.from).text;
    const size_t had = count(before, target), left = count(after, target);
    // The counts are unsigned, so a plain subtraction would wrap if a new session began in
    // between. With 1 before and 2 after, ended is 0 and the report says 2 are still there.
    const size_t ended = had > left ? had - left : 0;
    if (ended > 0) out += "Ended: " + std::to_string(ended) + " web session(s) of " + whom + ".\n";
    if (left > 0) {
      out += "Still there: " + std::to_string(left) + " web session(s) of " + whom + ".\n";
      code = kalotools::kExitRefused;
    }
  }
  const int printed = Print(out);
  return code != kalotools::kExitOk ? code : printed;
}

// Both checks on the names come before the call, so one bad name stops the whole request. The
// report then pairs names[i] with before[i], which relies on both keeping the same order.
int DisableUsers(const ApiCalls& api, const Caller& caller, const std::vector<std::string>& names) {
  std::string error;
  for (const std::string& name : names) {
    // The method drops the caller's own name silently; a person should hear why nothing happened.
    if (name == caller.name) return Refused("you cannot disable yourself (" + ForTerminal(name).text + ")");
  }
  if (!KnownUsers(names, &error)) return Refused(error);
  std::vector<long long> before;
  for (const std::string& name : names) before.push_back(ConnectionsOf(api, name));

  Json::Value users(Json::arrayValue);
  for (const std::string& name : names) users.append(name);
  KALOAuditTakeEnded();
  const Answer answer = api.Call(caller, "disable_user", {{"users", users}});
  // Written before the answer is examined, so a disable that the module refused leaves its line
  // too.
  const bool audited = Audit(caller, "disable_user", "users", users, answer, KALOAuditTakeEnded());
  if (!answer.success) {
    return Refused(DescribeError("disabling", answer.error_code) +
                   "; nothing was changed unless the user database says otherwise (the last enabled "
                   "administrator is never disabled)");
  }
  int code = kalotools::ExitAfterAudit(PruneEndedProcesses(), audited);
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    const long long left = ConnectionsOf(api, names[i]);
    out += "Disabled " + ForTerminal(names[i]).text;
    // Either count is -1 when its listing failed; the line then says just that the user was
    // disabled, with no figures.
    if (before[i] >= 0 && left >= 0) {
      // Connections opened meanwhile could make the difference negative, so it is cut at 0. With 3
      // before and 1 left the line reads "ended 2 connection(s), 1 still there", and the exit code
      // becomes kExitRefused.
      out += "; ended " + std::to_string(before[i] - left < 0 ? 0 : before[i] - left) + " connection(s)";
      if (left > 0) {
        out += ", " + std::to_string(left) + " still there";
        code = kalotools::kExitRefused;
      }
    }
    out += ".\n";
  }
  const int printed = Print(out);
  return code != kalotools::kExitOk ? code : printed;
}

// Goes to the user database directly instead of through the module. All records are loaded and
// changed in memory first, so an unknown name ends the call before anything is stored.
int EnableUsers(const Caller& caller, const std::vector<std::string>& names) {
  std::vector<KALO_USER*> records;
  std::vector<char*> keys;
  auto release = [&records]() {
    for (KALO_USER* record : records) KALOUserFree(record);
  };
  for (const std::string& name : names) {
    KALO_USER* record = nullptr;
    if (KALOUserGet(name.c_str(), &record) < 0) {
      release();
      return Refused("reading the user database failed (error " + std::to_string(ORVEXErrGet()) + ")");
    }
    if (record == nullptr) {
      release();
      return Refused("unknown user " + ForTerminal(name).text + "; nothing was changed");
    }
    record->disabled = 0;
    // From here release frees the record; the returns above come before this, so they never hand
    // it a null.
    records.push_back(record);
    // The key points into the caller's string without a copy, so names must stay unchanged until
    // the store returns.
    keys.push_back(const_cast<char*>(name.c_str()));
  }
  // One store for all, so that either every user is enabled or none.
  ORVEX_MRESULT* result = ORVEXMResultAlloc();
  const int stored = KALOUserSet(keys.data(), records.data(), static_cast<int>(records.size()), &result);
  // Read before the frees below, which might alter the last error. On failure a non-zero code in
  // the result replaces it.
  int error = ORVEXErrGet();
  if (stored < 0 && result != nullptr && result->error_code != 0) error = result->error_code;
  ORVEXMResultFree(result);
  release();
  Json::Value asked(Json::objectValue);
  for (const std::string& name : names) asked["users"].append(name);
  // Failed stores are audited as well, with their error code; -1 because enabling has no ended
  // connections to count.
  const bool audited =
      kalotools::AuditToolAction("kaloctl", "enable", asked, stored < 0 ? error : 0, -1, caller.name);
  if (stored < 0)
    return Refused("enabling failed (error " + std::to_string(error) + "); nothing was changed");
  std::string out;
  for (const std::string& name : names) out += "Enabled " + ForTerminal(name).text + ".\n";
  return kalotools::ExitAfterAudit(Print(out), audited);
}

}  // namespace kaloctl
