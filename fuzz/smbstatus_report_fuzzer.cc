// Fuzzes the reader of Samba's status report with what it keeps beyond the rows. A report read must
// give details keyed by decimal process IDs, each with arrays of sessions and of at most the bounded
// number of files, and every kept text free of NUL; a refused one gives no row.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "smb_details.h"
#include "smbstatus_report.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

void CheckTexts(const Json::Value& value) {
  if (value.isString()) Check(value.asString().find('\0') == std::string::npos);
  if (value.isArray() || value.isObject()) {
    for (const Json::Value& member : value) CheckTexts(member);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string report(reinterpret_cast<const char*>(data), size);
  const kalosync::FeedResult result = kalosync::ParseSmbStatusReport(report);
  if (result.status != kalosync::FeedStatus::kRead) {
    Check(result.rows.empty());
    return 0;
  }
  Check(result.details.isObject());
  for (const std::string& pid : result.details.getMemberNames()) {
    Check(!pid.empty() && pid.size() <= 10 && pid[0] != '0' &&
          pid.find_first_not_of("0123456789") == std::string::npos);
    const Json::Value& process = result.details[pid];
    Check(process["sessions"].isArray() && process["files"].isArray());
    Check(process["files"].size() <= kalosync::kMaxSmbFilesPerProcess);
    for (const Json::Value& file : process["files"]) {
      Check(file["locks"].isArray() && file["locks"].size() <= kalosync::kMaxSmbLocksPerFile);
    }
    CheckTexts(process);
  }
  return 0;
}
