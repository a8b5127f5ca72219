// The history's table, with cells measured in terminal columns as the connections' table is. Times are
// local time texts, as the connection log writes them.
#include "tools/kaloctl/history_command.h"

#include <limits.h>
#include <stdio.h>
#include <time.h>

#include <string>
#include <vector>

#include "conn_types.h"
#include "host/envelope.h"
#include "kalo/kalo_history.h"
#include "kalo/kalo_sys_admin.h"
#include "tool_common.h"
#include "tools/kaloctl/display_width.h"

namespace kaloctl {

namespace {

// Parses the history's own options, queries the history with them and prints the result in one
// write. Parse fills Options through SetOption, HistoryCommand narrows the query to what the
// caller may see, and KALOHistoryList hands each row to AddRow. AddRow collects every row both as
// table cells and as a JSON item, and only after the listing does --json decide which of the two
// is printed. A usage error or a failed listing therefore leaves stdout empty.
constexpr char kProgram[] = "kaloctl";
constexpr int kExitOk = 0, kExitRefused = 1, kExitUsage = 2;
// Table indexes each row up to this count without checking its size, so the titles here and the
// cells in AddRow have to change together with it.
constexpr size_t kColumns = 8;
const char* const kTitles[kColumns] = {"PID",    "START",   "END",      "ACCOUNT",
                                       "CLIENT", "SERVICE", "RESOURCE", "ENDED"};

// The defaults of since and until are the ends of their type, so a bound that is not given
// excludes no time.
struct Options {
  std::string filter, user;
  int type = -1;
  long long since = LLONG_MIN, until = LLONG_MAX;
  int limit = INT_MAX;
  bool json = false;
};

// Seconds since the epoch, or a local time text "YYYY/MM/DD HH:MM:SS".
bool ParseTime(const std::string& text, long long* value) {
  if (kalotools::IsTimeText(text)) {
    struct tm tm = {};
    if (sscanf(text.c_str(), "%4d/%2d/%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
               &tm.tm_min, &tm.tm_sec) != 6)
      return false;
    // struct tm counts years from 1900 and months from 0: 2024/03/05 becomes year 124, month 2.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // A negative value lets mktime work out whether daylight saving time applies at that local
    // time; 0 would shift summer times by the saving.
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1)) return false;
    *value = t;
    return true;
  }
  // Eighteen digits at most keep std::stoll from throwing: 999999999999999999 still fits a long
  // long, while some 19-digit numbers do not. Signs and spaces are refused as well.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *value = std::stoll(text);
  return true;
}

// SetOption takes a name it has no branch of its own for as a time, and as --until unless it is
// --since. An option added here therefore needs its branch there.
bool TakesValue(const std::string& arg) {
  return arg == "--filter" || arg == "--type" || arg == "--since" || arg == "--until" || arg == "--user" ||
         arg == "--limit";
}

// One option that takes a value; a usage error when the value does not fit it.
int SetOption(const std::string& arg, const std::string& value, Options* options) {
  unsigned int limit = 0;
  if (arg == "--filter") {
    options->filter = value;
  } else if (arg == "--user") {
    if (value.empty()) return kalotools::UsageError(kProgram, "--user needs a name");
    options->user = value;
  } else if (arg == "--type") {
    if (!kalotools::ParseConnType(value, &options->type))
      return kalotools::UsageError(kProgram, "unknown type " + ForTerminal(value).text);
  } else if (arg == "--limit") {
    // The upper bound protects the cast to int below: 2147483648 fits the unsigned value but not
    // the int.
    if (!kalotools::ParseUnsigned(value, &limit) || limit == 0 || limit > INT_MAX)
      return kalotools::UsageError(kProgram, "--limit needs a number from 1");
    options->limit = static_cast<int>(limit);
  } else if (!ParseTime(value, arg == "--since" ? &options->since : &options->until)) {
    return kalotools::UsageError(kProgram, arg + " needs seconds since the epoch or YYYY/MM/DD HH:MM:SS");
  }
  return kExitOk;
}

// The argument after a value option is taken as it stands, even if it looks like an option:
// "--filter --json" searches for "--json". A repeated option overwrites its earlier value, and the
// first error ends the parsing.
int Parse(int argc, char** argv, int index, Options* options) {
  for (; index < argc; ++index) {
    const std::string arg = argv[index];
    if (arg == "--json") {
      options->json = true;
      continue;
    }
    if (!TakesValue(arg))
      return kalotools::UsageError(kProgram, "unexpected argument " + ForTerminal(arg).text);
    if (index + 1 >= argc) return kalotools::UsageError(kProgram, arg + " needs a value");
    const std::string value = argv[++index];
    const int status = SetOption(arg, value, options);
    if (status != kExitOk) return status;
  }
  return kExitOk;
}

// A time that cannot be written as text shows as its number of seconds, so the cell is not left
// empty.
std::string TimeText(long long t) {
  char text[KALO_TIME_TEXT_SIZE];
  return KALOTimeText(static_cast<time_t>(t), text, sizeof text) == 0 ? text : std::to_string(t);
}

// What AddRow gathers through its void pointer. The first row of table is the titles, put there
// before the listing starts; items holds connections alone.
struct Rows {
  std::vector<std::vector<TerminalText>> table;
  Json::Value items{Json::arrayValue};
};

void AddRow(const KALO_HISTORY_ROW* row, void* arg) {
  Rows* rows = static_cast<Rows*>(arg);
  const char* how_name = KALOHistoryHowName(row->how);
  const std::string how = how_name != nullptr ? how_name : "gone";
  const std::string type = KALOConnTypeName(row->type);
  Json::Value item(Json::objectValue);
  // The JSON item keeps the raw values: texts unescaped, times in seconds, and the pid also for
  // web sessions, where the table shows "-".
  item["who"] = row->who;
  item["from"] = row->from;
  item["type"] = type;
  item["descr"] = row->descr;
  item["pid"] = static_cast<Json::UInt>(row->pid);
  item["start"] = static_cast<Json::Int64>(row->start);
  item["end"] = static_cast<Json::Int64>(row->end);
  item["how"] = how;
  item["by"] = row->by;
  rows->items.append(item);
  // With how "kicked" and by "admin" the cell reads "kicked by admin"; an empty by leaves how
  // alone.
  const std::string ended = row->by[0] != '\0' ? how + " by " + row->by : how;
  rows->table.push_back({ForTerminal(row->type == KALO_CONN_HTTP ? "-" : std::to_string(row->pid)),
                         ForTerminal(TimeText(row->start)), ForTerminal(TimeText(row->end)),
                         ForTerminal(row->who), ForTerminal(row->from), ForTerminal(type),
                         ForTerminal(row->descr), ForTerminal(ended)});
}

std::string Table(const std::vector<std::vector<TerminalText>>& rows, long long total) {
  size_t widths[kColumns] = {0};
  for (const auto& row : rows) {
    for (size_t i = 0; i < kColumns; ++i) widths[i] = std::max(widths[i], row[i].width);
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line(widths[0] - row[0].width, ' ');
    line += row[0].text;
    for (size_t i = 1; i < kColumns; ++i) {
      line += "  " + row[i].text;
      if (i + 1 < kColumns) line.append(widths[i] - row[i].width, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  // The titles are not a connection. Without their row this unsigned subtraction would wrap for an
  // empty history.
  const size_t shown = rows.size() - 1;
  out += "\n" + std::to_string(shown) + (shown == 1 ? " ended connection" : " ended connections");
  // One row shown out of a total of 7 ends as "1 ended connection of 7."
  if (static_cast<long long>(shown) < total) out += " of " + std::to_string(total);
  return out + ".\n";
}

}  // namespace

int HistoryCommand(int argc, char** argv, int index, const Caller& caller) {
  Options options;
  const int parsed = Parse(argc, argv, index, &options);
  if (parsed != kExitOk) return parsed;
  if (!caller.is_admin && !options.user.empty() && options.user != caller.name) {
    return kalotools::Message(kProgram, kExitRefused,
                              ForTerminal(caller.name).text +
                                  " is not an administrator; only their own "
                                  "history is open to them");
  }
  KALO_HISTORY_QUERY query;
  KALOHistoryQueryInit(&query);
  query.limit = options.limit;
  // The query points into options and caller rather than owning its texts, so both must outlive
  // the listing.
  query.filter = options.filter.c_str();
  query.type = options.type;
  query.since = options.since;
  query.until = options.until;
  // Someone who is no administrator is held to their own name even without --user; the check above
  // only turns a request for another name into a refusal instead of silently answering with their
  // own rows.
  if (!caller.is_admin) {
    query.user = caller.name.c_str();
  } else if (!options.user.empty()) {
    query.user = options.user.c_str();
  }
  Rows rows;
  rows.table.push_back({});
  for (const char* title : kTitles) rows.table.back().push_back(ForTerminal(title));
  long long total = 0;
  if (KALOHistoryList(&query, AddRow, &rows, &total) < 0) {
    // An invalid argument is put down to the search text and exits as a usage error; any other
    // failure counts as refused by the data.
    const bool bad_filter = ORVEXErrGet() == ORVEX_ERR_INVALID;
    return kalotools::Message(
        kProgram, bad_filter ? kExitUsage : kExitRefused,
        bad_filter ? "the search text is too long or not UTF-8"
                   : "the history cannot be read (error " + std::to_string(ORVEXErrGet()) + ")");
  }
  const std::string out =
      options.json ? kalohost::WriteCompactJson(rows.items) + "\n" : Table(rows.table, total);
  // stdout is buffered, so a full disk or closed pipe may show only at the flush; both results
  // decide the exit code.
  return fwrite(out.data(), 1, out.size(), stdout) == out.size() && fflush(stdout) == 0 ? kExitOk
                                                                                        : kExitRefused;
}

}  // namespace kaloctl
