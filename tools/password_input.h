// Reads a new password from a stream and turns it into the stored hash at once, so the clear text
// lives only in a buffer that is wiped afterwards.
#pragma once

#include <stdio.h>

#include <string>

namespace kalotools {

// Reads the password (all input up to end of file, one trailing line end dropped) and stores its
// hash in *hash. Refuses an empty password. Returns false with the reason in *error.
bool ReadPasswordHash(FILE* in, std::string* hash, std::string* error);

}  // namespace kalotools
