// Helpers every harness shares: a data root of the system library for the fuzzer process (a new
// folder under $TMPDIR, named in KALO_ROOT before the first call into the library, removed when the
// process exits), file writing, and the abort that reports a broken expectation as a crash.
#pragma once

#include <string>

namespace kalofuzz {

// The root's path, made on the first call with its run/, var/ and etc/ folders. Aborts when it
// cannot be made, since no input could run without it.
const std::string& FuzzRoot();

// The path of relative under the root.
std::string RootPath(const std::string& relative);

// Replaces the file at path by bytes, through a temporary file and rename. False on failure.
bool WriteFile(const std::string& path, const std::string& bytes);

// Reads the whole file at path into *bytes. False when it cannot be read.
bool ReadFile(const std::string& path, std::string* bytes);

// Prints the message and aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kalofuzz
