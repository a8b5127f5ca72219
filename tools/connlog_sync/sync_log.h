// The sync's messages to the system log, at error level, led by the source file and line. Texts that
// come from a source (a report's keys, a path) go through LogText first, so no report can forge lines
// or terminal sequences in the log.
#pragma once

#include <syslog.h>

#include <string>

#define KALO_SYNC_LOG(format, ...) syslog(LOG_ERR, "%s:%d " format, __FILE_NAME__, __LINE__, ##__VA_ARGS__)

namespace kalosync {

// text with every byte outside printable ASCII as '?', cut to 300 bytes; for the log and the terminal.
std::string LogText(const std::string& text);

}  // namespace kalosync
