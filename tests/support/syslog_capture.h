// Reading the system log messages of programs a test runs. The programs are started with the
// environment changes of Env(), which preload a small library that appends each message to a file
// of the capture instead of sending it to the system log.
#pragma once

#include <string>
#include <vector>

#include "spawn.h"

namespace kalotest {

struct LogMessage {
  int level;         // LOG_ERR is 3
  std::string text;  // the formatted message
};

class SyslogCapture {
 public:
  // Keeps the messages in a file of folder (e.g. a TempRoot's path).
  explicit SyslogCapture(const std::string& folder);

  // The environment changes that send a program's messages here.
  std::vector<EnvChange> Env() const;
  // The messages so far, in the order they were written.
  std::vector<LogMessage> Messages() const;
  // True when a message contains fragment.
  bool Contains(const std::string& fragment) const;
  // All messages as text, one a line, for failure output.
  std::string Dump() const;
  // Forgets the messages so far.
  void Clear() const;

 private:
  std::string path_;
};

}  // namespace kalotest
