// Samba's status report as a feed. The program's exit code matters: a report cut short by a failing
// program is not a report.
#include "smb_feed.h"

#include "report_program.h"
#include "smbstatus_report.h"

namespace kalosync {

FeedResult ReadSmbStatus(const std::string& program, int timeout_ms) {
  const std::string path = FindProgram(program);
  if (path.empty()) return Absent();
  ProgramOutput output = RunReportProgram(path, {"--json"}, kMaxSmbStatusBytes, timeout_ms);
  if (output.status == ProgramOutput::kNotFound) return Absent();
  if (output.status != ProgramOutput::kDone) return Malformed(output.error);
  if (output.exit_code != 0) {
    return Malformed(path + " --json failed (exit " + std::to_string(output.exit_code) + ")");
  }
  return ParseSmbStatusReport(output.out);
}

}  // namespace kalosync
