// kalo-connlog: writes and reads the connection log through the system library's writer calls, as a
// service would. Import stores all its lines in one transaction, so a bad line stores nothing.
//
//   kalo-connlog [--root DIR] add --pid N --type TYPE --user NAME --from ADDR [--descr TEXT] [--time TEXT]
//   kalo-connlog [--root DIR] remove --pid N
//   kalo-connlog [--root DIR] import [FILE|-]
//   kalo-connlog [--root DIR] list
//   kalo-connlog [--root DIR] prune
//   kalo-connlog [--root DIR] sync | watch   (connlog_sync/: the machine's own servers)
//   kalo-connlog [--root DIR] pam-session    (pam_exec's session hook, see connlog_sync/pam_hook.h)
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "conn_line.h"
#include "conn_types.h"
#include "connlog_sync/pam_hook.h"
#include "connlog_sync/sync_command.h"
#include "kalo/kalo_sys_admin.h"
#include "tool_common.h"

namespace {

// The current local time in the log's time form.
std::string NowTimeText() {
  char text[KALO_TIME_TEXT_SIZE];
  // A time that cannot be converted comes back as an empty string, not as an error. Add puts it
  // through the same IsTimeText check as a typed --time, while Import hands it to the line parser
  // as it is.
  return KALOTimeText(time(nullptr), text, sizeof text) == 0 ? text : std::string();
}

using kalotools::kExitOk;
using kalotools::kExitRefused;
using kalotools::kExitUsage;

constexpr char kProgram[] = "kalo-connlog";
const kalotools::ProgramInfo kInfo = {
    kProgram,
    "Usage: kalo-connlog [--root DIR] COMMAND [ARGUMENTS]\n"
    "Write and read the connection log of a data root, as a service would.\n"
    "\n"
    "Commands:\n"
    "  add --pid N --type TYPE --user NAME --from ADDR [--descr TEXT] [--time TEXT]\n"
    "                  store one connection; TYPE is CIFS, AFP, FTP, TELNET, HTTP/HTTPS, SSH,\n"
    "                  LOGIN, NFS, SFTP or a type code; --time YYYY/MM/DD HH:MM:SS defaults to now\n"
    "  remove --pid N  remove the connections of a process\n"
    "  import [FILE|-] store JSON lines (standard input without FILE), all or none\n"
    "  list            print the log as JSON lines, the form import reads\n"
    "  prune           drop the connections whose process is gone\n"
    "  sync            feed the log once from utmp, smbstatus --json and the NFS server\n"
    "  watch           feed the log as sync does, until ended\n"
    "  pam-session     record or forget one session from pam_exec's environment (PAM_TYPE,\n"
    "                  PAM_SERVICE, PAM_USER, PAM_RHOST, PAM_TTY); always exits 0\n"
    "\n"
    "Options:\n"
    "  --root DIR      the data root (default: $KALO_ROOT, else /var/lib/kalo)\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "Environment: KALO_ROOT; for sync and watch KALO_UTMP, KALO_SMBSTATUS, KALO_NFSD_CLIENTS,\n"
    "KALO_SAMBA_LOCK_DIR, KALO_GANESHA_IDLE_SECONDS (default 600), KALO_GANESHA_BUS,\n"
    "KALO_AFPSTATS_BUS (netatalk's bus socket; unset: no AFP feeder).\n"
    "Exit status: 0 done, 1 refused by the data (bad value, failed store), 2 usage error.\n",
    {"--root", "--pid", "--type", "--user", "--from", "--descr", "--time"},
};

int Usage(const std::string& message) { return kalotools::UsageError(kProgram, message); }

int Refused(const std::string& message) { return kalotools::Message(kProgram, kExitRefused, message); }

// Reads the library's last error, so call it straight after the failed call, before another
// library call can replace that error. The number is printed in decimal, where the sync pass logs
// it in hex: 0x10 there is 16 here.
int LibraryFailure(const char* what) {
  return Refused(std::string(what) + " failed (error " + std::to_string(ORVEXErrGet()) + ")");
}

// Options of the form --name VALUE, each at most once and only from allowed. Returns false with a
// usage message in *error.
bool ParseOptions(int argc, char** argv, int index, const std::vector<std::string>& allowed,
                  std::map<std::string, std::string>* options, std::string* error) {
  // Walks the arguments in pairs: the body steps index onto the value and the loop header steps
  // past it. index is a copy, so the caller's position does not move.
  for (; index < argc; ++index) {
    const std::string name = argv[index];
    bool known = false;
    for (const std::string& option : allowed) known = known || option == name;
    if (!known) {
      *error = "unexpected argument " + name;
      return false;
    }
    if (index + 1 >= argc) {
      *error = name + " needs a value";
      return false;
    }
    // emplace keeps the first value and reports false for a name already present, so "--pid 12
    // --pid 13" is an error rather than a silent choice of either.
    if (!options->emplace(name, argv[++index]).second) {
      *error = name + " given twice";
      return false;
    }
  }
  return true;
}

bool ParsePid(const std::string& text, unsigned int* pid, std::string* error) {
  if (!kalotools::ParseUnsigned(text, pid)) {
    *error = "bad --pid value '" + text + "': expected a process ID";
    return false;
  }
  return true;
}

int Add(int argc, char** argv, int index) {
  std::map<std::string, std::string> options;
  std::string error;
  if (!ParseOptions(argc, argv, index, {"--pid", "--type", "--user", "--from", "--descr", "--time"}, &options,
                    &error)) {
    return Usage(error);
  }
  // Only presence is checked here; an option given with an empty value passes.
  for (const char* required : {"--pid", "--type", "--user", "--from"}) {
    if (options.count(required) == 0) return Usage(std::string(required) + " is required");
  }
  unsigned int pid = 0;
  // A malformed value is refused with exit status 1, unlike a missing or unknown option, which is
  // a usage error with status 2.
  if (!ParsePid(options["--pid"], &pid, &error)) return Refused(error);
  int type = 0;
  if (!kalotools::ParseConnType(options["--type"], &type)) {
    return Refused("unknown type '" + options["--type"] + "'");
  }
  std::string time = options.count("--time") ? options["--time"] : NowTimeText();
  if (!kalotools::IsTimeText(time)) return Refused("bad --time '" + time + "': expected YYYY/MM/DD HH:MM:SS");
  // Looking up an absent --descr creates an empty entry, so descr is an empty string and the
  // record below still gets a pointer to a terminated text, not null.
  std::string from = options["--from"], who = options["--user"], descr = options["--descr"];
  // The record borrows the buffers of these local strings. They must stay alive and unchanged
  // until the library call returns.
  KALO_CURCONN record = {pid, &time[0], &from[0], &who[0], &descr[0], type};
  if (KALOCurConnAdd(&record) < 0) return LibraryFailure("storing the connection");
  return kExitOk;
}

int Remove(int argc, char** argv, int index) {
  std::map<std::string, std::string> options;
  std::string error;
  if (!ParseOptions(argc, argv, index, {"--pid"}, &options, &error)) return Usage(error);
  if (options.count("--pid") == 0) return Usage("--pid is required");
  unsigned int pid = 0;
  if (!ParsePid(options["--pid"], &pid, &error)) return Refused(error);
  if (KALOCurConnRemove(pid) < 0) return LibraryFailure("removing the connections");
  return kExitOk;
}

// Goes by the length, not by a terminator, so a line holding a NUL byte is not blank and reaches
// the parser. A length of 0 counts as blank.
bool IsBlank(const char* line, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n') return false;
  }
  return true;
}

int Import(int argc, char** argv, int index) {
  if (argc - index > 1) return Usage("import takes at most one file");
  const std::string source = index < argc ? argv[index] : "-";
  // "-" means standard input whether typed or defaulted; a file of that name can be given as
  // "./-".
  FILE* in = source == "-" ? stdin : fopen(source.c_str(), "re");
  if (in == nullptr) return Refused("cannot open " + source + ": " + strerror(errno));

  // All texts go into one arena and are pointed at only once reading is done, so a million lines
  // cost a few allocations rather than millions.
  struct Offsets {
    // Positions in the arena, not pointers, because an append may move the arena's buffer and
    // leave earlier pointers dangling.
    size_t time, from, who, descr;
  };
  std::string arena;
  std::vector<KALO_CURCONN> records;
  std::vector<Offsets> offsets;
  kalotools::ConnLineParser parser;
  kalotools::ConnLine entry;
  // Taken once, so all lines of an import are parsed against the same current time.
  const std::string now = NowTimeText();
  auto keep = [&arena](const std::string& text) {
    const size_t at = arena.size();
    arena.append(text.c_str(), text.size() + 1);
    return at;
  };

  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length = 0;
  long line_number = 0;
  std::string error;
  while ((length = getline(&line, &capacity, in)) >= 0) {
    // Counted before blank lines are skipped, so the number in an error message matches the line
    // in the input.
    ++line_number;
    if (IsBlank(line, static_cast<size_t>(length))) continue;
    // The check after the loop tells a bad line from the end of input by error alone, so Parse has
    // to fill it whenever it returns false.
    if (!parser.Parse(std::string(line, static_cast<size_t>(length)), now, &entry, &error)) break;
    records.push_back(KALO_CURCONN{entry.pid, nullptr, nullptr, nullptr, nullptr, entry.type});
    offsets.push_back(Offsets{keep(entry.time), keep(entry.from), keep(entry.who), keep(entry.descr)});
  }
  // getline returns -1 both at the end of input and on a read error; only the stream's error flag
  // tells them apart, and it must be read before fclose.
  const bool read_failed = ferror(in) != 0;
  free(line);
  if (in != stdin) fclose(in);
  if (!error.empty()) return Refused(source + ": line " + std::to_string(line_number) + ": " + error);
  if (read_failed) return Refused("cannot read " + source);
  // Empty or wholly blank input is a success and never reaches the library.
  if (records.empty()) return kExitOk;
  // The library takes the count as an int, so 2147483647 records is the most the cast below can
  // carry.
  if (records.size() > 0x7fffffff) return Refused("too many lines");

  // The arena no longer grows from here on, so pointers into it stay valid through the store.
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].time = &arena[offsets[i].time];
    records[i].from = &arena[offsets[i].from];
    records[i].who = &arena[offsets[i].who];
    records[i].descr = &arena[offsets[i].descr];
  }
  if (KALOCurConnAddList(records.data(), static_cast<int>(records.size())) < 0) {
    return LibraryFailure("storing the connections");
  }
  return kExitOk;
}

int List(int argc, int index) {
  if (index < argc) return Usage("list takes no arguments");
  KALO_CURCONN* records = nullptr;
  const int count = KALOCurConnGet(&records);
  if (count < 0) return LibraryFailure("reading the connection log");
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += kalotools::FormatConnLine(records[i]);
    out += '\n';
  }
  // The array belongs to the caller; by now each record has been formatted into out.
  free(records);
  fwrite(out.data(), 1, out.size(), stdout);
  if (fflush(stdout) != 0) return Refused("cannot write the list");
  return kExitOk;
}

int Prune(int argc, int index) {
  if (index < argc) return Usage("prune takes no arguments");
  if (KALOCurConnPrune() < 0) return LibraryFailure("pruning the connection log");
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  int code = kExitOk;
  if (kalotools::AnswerHelpOrVersion(kInfo, argc, argv, &code)) return code;
  int index = 1;
  std::string error;
  // --root is taken only ahead of the command: after it, ParseOptions rejects the name because no
  // command lists it as allowed.
  if (!kalotools::TakeRootOption(argc, argv, &index, &error)) return Usage(error);
  if (index >= argc) return Usage("a command is required");
  const std::string command = argv[index++];
  // Commands that store connections may start a root in an existing folder; the others need its data.
  const bool stores = command == "add" || command == "import" || command == "sync" || command == "watch";
  const bool reads = command == "remove" || command == "list" || command == "prune";
  const kalotools::RootUse use = stores ? kalotools::RootUse::kCreate : kalotools::RootUse::kRead;
  // pam-session is in neither group, so it skips this check and its exit status 2. An unknown
  // command skips it too and gets the usage error at the end.
  if ((stores || reads) && !kalotools::DataRootUsable(kProgram, KALORootDir(), use)) return kExitUsage;
  if (command == "add") return Add(argc, argv, index);
  if (command == "remove") return Remove(argc, argv, index);
  if (command == "import") return Import(argc, argv, index);
  if (command == "list") return List(argc, index);
  if (command == "prune") return Prune(argc, index);
  if (command == "sync") return kalosync::SyncCommand(argc, index);
  if (command == "watch") return kalosync::WatchCommand(argc, index);
  if (command == "pam-session") return kalosync::PamSessionCommand(argc, index);
  return Usage("unknown command " + command);
}
