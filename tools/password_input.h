// Reads a new password from a stream and turns it into the stored hash at once, so the clear text
// lives only in a buffer that is wiped afterwards.
#pragma once

#include <stdio.h>

#include <string>

namespace kalotools {

// Reads the password (all input up to end of file, one trailing line end dropped) and stores its
// hash in *hash. Refuses an empty password. Returns false with the reason in *error.
bool ReadPasswordHash(FILE* in, std::string* hash, std::string* error);

// Reads the password the same way into a buffer the caller wipes (WipePassword), for library calls
// that need the clear text (Samba keeps its own hash of it).
bool ReadPassword(FILE* in, std::string* password, std::string* error);
void WipePassword(std::string* password);

}  // namespace kalotools
