// Internal: password checks against crypt hashes, for the user database.
#pragma once

namespace kalosys {

// Returns 1 when password hashes to hash, 0 when it does not, -1 with the error set when hash is no
// setting that libcrypt accepts. The comparison takes the same time wherever the texts differ.
int PasswordMatches(const char* hash, const char* password);

// Spends the time of one check against a throwaway hash, so that an unknown user answers as slowly as a
// wrong password.
void PasswordBurnTime(const char* password);

}  // namespace kalosys
