// The reading side of the syslog capture.
#include "syslog_capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#ifndef KALO_SYSLOG_SHIM
#error "KALO_SYSLOG_SHIM must name the preloaded capture library"
#endif

namespace kalotest {

// Hands out the environment that makes a child append its log messages to one file, and reads that
// file back as levels and texts. The object keeps just the path: every query parses the file anew
// and so sees what has been written up to then. Env() has to be applied when the program starts,
// since the loader reads LD_PRELOAD at that point.
SyslogCapture::SyslogCapture(const std::string& folder) : path_(folder + "/syslog.capture") {}

std::vector<EnvChange> SyslogCapture::Env() const {
  std::string preload = KALO_SYSLOG_SHIM;
  const char* existing = getenv("LD_PRELOAD");
  // Libraries already preloaded are kept behind the shim, so the shim's syslog is found first.
  if (existing != nullptr && existing[0] != '\0') preload += std::string(":") + existing;
  // A sanitizer runtime linked as a shared library insists on coming first; the shim does not
  // intercept anything it needs, so that check may be waived.
  std::string asan = "verify_asan_link_order=0";
  const char* asan_existing = getenv("ASAN_OPTIONS");
  if (asan_existing != nullptr && asan_existing[0] != '\0') asan = std::string(asan_existing) + ":" + asan;
  return {{"LD_PRELOAD", preload}, {"KALO_SYSLOG_CAPTURE", path_}, {"ASAN_OPTIONS", asan}};
}

std::vector<LogMessage> SyslogCapture::Messages() const {
  std::vector<LogMessage> messages;
  FILE* in = fopen(path_.c_str(), "re");
  // A program that logged nothing leaves no file, which counts as no messages.
  if (in == nullptr) return messages;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&line, &capacity, in)) > 0) {
    std::string text(line, static_cast<size_t>(length));
    if (text.back() == '\n') text.pop_back();
    // Only the first space splits: "3 disk is full" gives level 3 and "disk is full".
    const size_t space = text.find(' ');
    if (space == std::string::npos) continue;
    messages.push_back(LogMessage{atoi(text.substr(0, space).c_str()), text.substr(space + 1)});
  }
  free(line);
  fclose(in);
  return messages;
}

bool SyslogCapture::Contains(const std::string& fragment) const {
  for (const LogMessage& message : Messages()) {
    if (message.text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::string SyslogCapture::Dump() const {
  std::string text;
  for (const LogMessage& message : Messages()) {
    text += std::to_string(message.level) + " " + message.text + "\n";
  }
  return text;
}

// The shim opens the path with O_CREAT for each message, so the next one starts a new file.
void SyslogCapture::Clear() const { unlink(path_.c_str()); }

}  // namespace kalotest
