// What one feeder of the sync hands back: the live connections it saw in its source, each with its own
// texts, or why it saw nothing (its source is absent, or malformed and so not to be trusted).
#pragma once

#include <json/value.h>
#include <time.h>

#include <string>
#include <vector>

namespace kalosync {

struct ConnRow {
  unsigned int pid = 0;  // serving process, 0 for none
  std::string time;      // "YYYY/MM/DD HH:MM:SS", local time
  std::string from;      // client address
  std::string who;       // user name
  std::string descr;     // terminal, share, protocol version
  int type = 0;          // type code of the connection log
};

enum class FeedStatus {
  kRead,       // rows hold every live connection of the source
  kAbsent,     // the source does not exist here: no connections of its kind
  kMalformed,  // the source could not be trusted; error says why and its earlier rows stay
};

struct FeedResult {
  FeedStatus status = FeedStatus::kRead;
  std::vector<ConnRow> rows;
  std::string error;
  // Connections whose process went without the source saying they closed (a crash), known by their
  // start, user and client: the history records them as gone rather than closed.
  std::vector<ConnRow> vanished;
  // What the source tells of its connections beyond the rows (SMB sessions and open files, NFS
  // clients' versions and activity), kept by the pass for the details of a connection; null for none.
  Json::Value details;
};

FeedResult Absent();
FeedResult Malformed(const std::string& error);

// t as a time text of the log, or an empty text when it cannot be converted.
std::string LocalTimeText(time_t t);

}  // namespace kalosync
