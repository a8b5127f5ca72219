// Internal: what the session file's writers need to know of the CGI critical section.
#pragma once

#include <time.h>

namespace kalosys {

// True when this process holds the session file's section, with the moment it took it (on the clock
// the kernel stamps file times with) in *taken.
bool SessionSectionTakenAt(struct timespec* taken);

}  // namespace kalosys
