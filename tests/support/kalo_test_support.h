// Everything the integration tests share, in one include.
#pragma once

#include "fake_server.h"
#include "programs.h"
#include "run_program.h"
#include "session_line.h"
#include "spawn.h"
#include "syslog_capture.h"
#include "temp_root.h"
