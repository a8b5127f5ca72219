// end_processes and end_web_sessions with the module's own rules and termination: a requested row is
// acted on only when a fresh read of the connection log holds the same pid, user, address and type
// (KeepLiveConnections), and its process only when its name serves the row's type, held by a pidfd
// from the check to the last signal (KickSDKSessions). Session lines go as KickHttpSessions takes
// them out.
#include <syslog.h>

#include <vector>

#include "host/cgi/cgi_errors.h"
#include "host/cgi/session_store.h"
#include "host/host_request.h"
#include "kalo/kalo_history.h"
#include "kalo/kalo_sys.h"
#include "kalo/kalo_sys_admin.h"
#include "methods/kick_rules.h"
#include "session/session.h"
#include "sources/service_sessions.h"
#include "termination/process_termination.h"
#include "termination/web_session_store.h"
#include "verbs.h"

namespace kalorootd {

namespace {

// The request's rows that can name a connection, each with its place in the request.
struct Requested {
  SessionList list;
  std::vector<size_t> index;
};

Requested ReadRows(const Json::Value& rows) {
  Requested requested;
  for (Json::ArrayIndex i = 0; i < rows.size(); ++i) {
    Json::Value one(Json::arrayValue);
    one.append(rows[i]);
    SessionList row = RequestedServiceConnections(one);
    if (row.empty()) continue;
    requested.list.push_back(row.front());
    requested.index.push_back(i);
  }
  return requested;
}

// Drops the rows the live log does not hold, with their places. KeepLiveConnections keeps the order
// and drops every row of one key alike, so the kept rows are matched in order.
void KeepLive(Requested* requested, const SessionList& live) {
  SessionList kept = requested->list;
  KeepLiveConnections(kept, live);
  TakeLiveTexts(kept, live);
  std::vector<size_t> index;
  auto next = kept.begin();
  size_t at = 0;
  for (const Session& row : requested->list) {
    if (next != kept.end() && EqualityKey(*next) == EqualityKey(row)) {
      index.push_back(requested->index[at]);
      ++next;
    }
    ++at;
  }
  requested->list = std::move(kept);
  requested->index = std::move(index);
}

// The request's "how" for the history, kicked when absent. Only why the connections end comes from the
// request; who ended them is the checked session's.
bool ReadHow(const Json::Value& request, int* how) {
  const Json::Value* asked = Member(request, "how");
  if (asked == nullptr) return true;
  if (!asked->isInt() || (asked->asInt() != KALO_HISTORY_KICKED && asked->asInt() != KALO_HISTORY_DISABLED))
    return false;
  *how = asked->asInt();
  return true;
}

}  // namespace

void ServeEndProcesses(const ServiceContext&, const Json::Value& request, const kalocgi::Caller* caller,
                       Json::Value* answer) {
  const Json::Value* rows = Member(request, "rows");
  if (rows == nullptr || !rows->isArray()) return AnswerCode(answer, kCodeBadRequest);
  int how = KALO_HISTORY_KICKED;
  if (!ReadHow(request, &how)) return AnswerCode(answer, kCodeBadRequest);

  Requested requested = ReadRows(*rows);
  if (!requested.list.empty()) {
    SessionList live;
    if (!GetSDKSessions(live)) return AnswerCode(answer, kalocgi::kErrorFailed);
    KeepLive(&requested, live);
  }
  KALOAuditTakeEnded();  // this request's count starts at 0
  std::vector<unsigned int> pids;
  for (const Session& row : requested.list) pids.push_back(row.type == "NFS" ? 0 : row.pid);
  if (!requested.list.empty()) KickSDKSessions(requested.list, how, caller->session.user);
  Json::Value gone(Json::arrayValue);
  for (Json::ArrayIndex i = 0; i < rows->size(); ++i) gone.append(false);
  size_t at = 0;
  for (const Session& row : requested.list) {
    // KickSDKSessions sets pid 0 for each row whose process went during its wait.
    if (row.pid == 0) {
      gone[static_cast<Json::ArrayIndex>(requested.index[at])] = true;
      // The wait returns as the process ends, before a feeder can see it gone: its rows go now, so
      // the page's next listing no longer shows what was ended. Not NFS: its rows share nfsd's pid.
      if (pids[at] != 0 && KALOCurConnRemove(pids[at]) < 0) {
        syslog(LOG_ERR, "kalo-rootd: the rows of ended process %u stay (error %d)", pids[at], ORVEXErrGet());
      }
    }
    ++at;
  }
  AnswerCode(answer, kCodeDone);
  (*answer)["gone"] = gone;
  (*answer)["ended"] = KALOAuditTakeEnded();
}

void ServeEndWebSessions(const ServiceContext& context, const Json::Value& request,
                         const kalocgi::Caller* caller, Json::Value* answer) {
  const Json::Value* ids = Member(request, "ids");
  if (ids == nullptr || !ids->isArray()) return AnswerCode(answer, kCodeBadRequest);
  HttpKickSession kick;
  if (!ReadHow(request, &kick.history_how)) return AnswerCode(answer, kCodeBadRequest);
  for (const Json::Value& id : *ids) {
    if (!id.isString()) return AnswerCode(answer, kCodeBadRequest);
    kick.session_ids.push_back(id.asString());
  }
  kalohost::CallContext call;
  call.user = caller->session.user;  // who ended them, for the history
  call.session_file = kalocgi::SessionStore::ForRoot(context.root).session_file();
  kalohost::HostRequest host_request(call);
  KALOAuditTakeEnded();
  const bool removed_all = KickHttpSessions(&host_request, HttpKickSessionList{kick});
  const int removed = KALOAuditTakeEnded();
  AnswerCode(answer, removed_all ? kCodeDone : kalocgi::kErrorFailed);
  (*answer)["removed"] = removed;
}

}  // namespace kalorootd
