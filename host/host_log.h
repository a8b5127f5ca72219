// Diagnostics of the web API host go to the system log at error level, led by the source file's name
// and the line of the call, in the same form as the modules' messages.
#pragma once

#include <syslog.h>

#define KALO_HOST_LOG(format, ...) syslog(LOG_ERR, "%s:%d " format, __FILE_NAME__, __LINE__, ##__VA_ARGS__)
