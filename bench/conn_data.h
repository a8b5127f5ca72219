// Realistic connection-log data for the benchmarks and bench/compare: users (some with a domain part,
// some with non-ASCII names), client addresses, shares, time texts, several rows per server process,
// NFS rows that share one server process, and a session file of web sessions. The same seed gives the
// same rows on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kalo/kalo_sys.h"

namespace kalobench {

// One connection-log row with its own texts.
struct ConnRow {
  unsigned int pid = 0;
  std::string time;
  std::string from;
  std::string who;
  std::string descr;
  int type = 0;
};

struct DataOptions {
  size_t rows = 100000;
  uint64_t seed = 20261222;
  // Percentage of users and shares whose names are not ASCII.
  int non_ascii_percent = 8;
};

// Exactly options.rows rows in time order, as the services append them: the rows of one process are
// spread among those of the others.
std::vector<ConnRow> MakeConnRows(const DataOptions& options);

// Records pointing into rows, for the library's writer calls; valid while rows lives unchanged.
std::vector<KALO_CURCONN> AsRecords(std::vector<ConnRow>& rows);

// The import line of a row for kalo-connlog, no line end.
std::string ImportLine(const ConnRow& row);

// A session file of count web sessions (ids of 40 characters), one line each, line ends included.
std::string MakeSessionFile(size_t count, uint64_t seed);

// The key of session index in a MakeSessionFile file and the user and client it was given.
struct WebSessionInfo {
  std::string id;
  std::string user;
  std::string client;
};
std::vector<WebSessionInfo> SessionInfos(size_t count, uint64_t seed);

}  // namespace kalobench
