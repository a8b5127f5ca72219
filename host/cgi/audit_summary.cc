// One row of unaudited_calls per address and minute: calls counts the calls after the first. Rows of a
// minute that is over are written out and dropped in the same transaction that reads them; a count whose
// line could not be written moves to unwritten_summaries and is written by a later run.
#include "host/cgi/audit_summary.h"

#include <errno.h>
#include <stdio.h>
#include <time.h>

#include <vector>

#include "host/cgi/cgi_state_db.h"
#include "host/host_log.h"
#include "kalo/kalo_sys_admin.h"

namespace kalocgi {

namespace {

constexpr char kOtherClients[] = "other";

std::string MinuteText(long long minute) {
  const time_t at = static_cast<time_t>(minute * 60);
  struct tm local;
  char text[32] = "";
  if (localtime_r(&at, &local) != nullptr) strftime(text, sizeof(text), "%Y/%m/%d %H:%M", &local);
  return text;
}

struct Summary {
  std::string client;
  long long minute = 0;
  long long calls = 0;
};

bool ReadSummaries(StateQuery* query, std::vector<Summary>* summaries) {
  while (query->Step()) summaries->push_back({query->Text(0), query->Number(1), query->Number(2)});
  return query->ok();
}

bool WriteSummary(const std::string& root, const Summary& summary) {
  if (KALOAuditWriteSummary(summary.client.c_str(), MinuteText(summary.minute).c_str(), summary.calls) == 0)
    return true;
  const int error = ORVEXErrGet();
  KALO_HOST_LOG("Fail to write an audit summary line to %s/var/audit.log (error %d)", root.c_str(), error);
  fprintf(stderr, "%s: cannot write an audit summary line to %s/var/audit.log (error %d)\n",
          program_invocation_short_name, root.c_str(), error);
  return false;
}

// *lost is set when a summary line could not be written; that is logged as an error to the system log
// and to stderr (the web server's error log, or the terminal of kalo-web-prune). Its count is kept in
// unwritten_summaries, whose rows go first the next time; unaudited_calls keeps one row per address, so
// it cannot hold an old minute beside the current one.
bool FlushBefore(const StateDb& db, const std::string& root, long long minute, bool* lost) {
  std::vector<Summary> held, done;
  StateQuery read_held(db, "SELECT client, minute, calls FROM unwritten_summaries ORDER BY minute");
  StateQuery read_done(db,
                       "SELECT client, minute, calls FROM unaudited_calls WHERE minute < ?1 AND calls > 0");
  read_done.Bind(1, minute);
  if (!ReadSummaries(&read_held, &held) || !ReadSummaries(&read_done, &done)) return false;
  bool ok = true;
  for (const Summary& summary : held) {
    // The log still refuses lines: the rest waits for the next time rather than fail one by one.
    if (*lost || !WriteSummary(root, summary)) {
      *lost = true;
      continue;
    }
    StateQuery drop(db, "DELETE FROM unwritten_summaries WHERE client = ?1 AND minute = ?2");
    drop.Bind(1, summary.client).Bind(2, summary.minute).Step();
    ok = ok && drop.ok();
  }
  for (const Summary& summary : done) {
    if (!*lost && WriteSummary(root, summary)) continue;
    *lost = true;
    StateQuery keep(db,
                    "INSERT INTO unwritten_summaries(client, minute, calls) VALUES(?1, ?2, ?3)"
                    " ON CONFLICT(client, minute) DO UPDATE SET calls = calls + excluded.calls");
    keep.Bind(1, summary.client).Bind(2, summary.minute).Bind(3, summary.calls).Step();
    ok = ok && keep.ok();
  }
  StateQuery drop(db, "DELETE FROM unaudited_calls WHERE minute < ?1");
  drop.Bind(1, minute).Step();
  return ok && drop.ok();
}

// Counts the call of client in minute. *first is true when it is the first of its address.
bool Count(const StateDb& db, const std::string& client, long long minute, bool* first) {
  StateQuery seen(db, "SELECT count(*), sum(client = ?1) FROM unaudited_calls WHERE minute = ?2");
  seen.Bind(1, client).Bind(2, minute);
  if (!seen.Step()) return false;
  const long long clients = seen.Number(0);
  const bool known = seen.Number(1) > 0;
  *first = !known && clients < kMaxClientsPerMinute;
  const std::string counted = known || *first ? client : kOtherClients;
  StateQuery add(db,
                 "INSERT INTO unaudited_calls(client, minute, calls) VALUES(?1, ?2, ?3)"
                 " ON CONFLICT(client) DO UPDATE SET calls = calls + 1");
  add.Bind(1, counted).Bind(2, minute).Bind(3, *first ? 0LL : 1LL).Step();
  return add.ok();
}

}  // namespace

bool AuditWithoutSession(const std::string& root, const AuditEntry& entry) {
  const long long minute = static_cast<long long>(time(nullptr)) / 60;
  bool first = false;
  {
    StateDb db(root);
    bool lost = false;
    if (db.Begin() && FlushBefore(db, root, minute, &lost) && Count(db, entry.client, minute, &first) &&
        db.Commit()) {
      return !first || WriteAudit(entry);
    }
  }
  KALO_HOST_LOG("Fail to count a call without a session");
  WriteAudit(entry);
  return false;
}

bool AuditCall(const std::string& root, const AuditEntry& entry) {
  // Anyone can make calls without a session, so they are counted rather than each written out; a
  // lock-out is always written.
  if (entry.caller.empty() && entry.locked_out.isNull()) return AuditWithoutSession(root, entry);
  return WriteAudit(entry);
}

bool FlushAuditSummaries(const std::string& root) {
  StateDb db(root);
  bool lost = false;
  if (db.Begin() && FlushBefore(db, root, static_cast<long long>(time(nullptr)) / 60, &lost) && db.Commit())
    return !lost;
  KALO_HOST_LOG("Fail to write the audit summaries");
  return false;
}

}  // namespace kalocgi
