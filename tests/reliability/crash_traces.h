// What a writer killed in the middle of a rewrite can leave beside the session file, and the clock of
// the kill moments. A rewrite writes a temporary file "." + name + ".XXXXXX" in the file's folder and
// renames it over the file; a kill before the rename leaves the temporary file behind.
#pragma once

#include <string>
#include <vector>

namespace kalorel {

// The monotonic clock in microseconds.
long long NowUs();

// Sleeps us microseconds: the wait before a kill at a chosen moment, which is that moment itself and
// no wait for anything.
void PauseUs(long long us);

// The names of the temporary files of rewrites of folder/base that were left behind.
std::vector<std::string> StrayFiles(const std::string& folder, const std::string& base);

// True when every stray is a regular file no wider than mode 0600; else false with its name in *bad.
bool StraysArePrivate(const std::string& folder, const std::vector<std::string>& strays, std::string* bad);

}  // namespace kalorel
