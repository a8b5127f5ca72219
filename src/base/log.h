// Every diagnostic of the module goes to the system log at error level, led by the source file's name
// and the line of the call.
#pragma once

#include <syslog.h>

#define KALO_LOG(format, ...) syslog(LOG_ERR, "%s:%d " format, __FILE_NAME__, __LINE__, ##__VA_ARGS__)
