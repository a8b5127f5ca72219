// What a handler writes to standard output (the report, or a host answer) while fn runs, read back from a
// temporary file that stands in for fd 1 meanwhile.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace kalotest {

inline std::string CaptureStdout(const std::function<void()>& fn) {
  std::fflush(stdout);
  FILE* capture = std::tmpfile();
  EXPECT_NE(capture, nullptr);
  if (capture == nullptr) return std::string();
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(capture), STDOUT_FILENO);
  fn();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out;
  std::rewind(capture);
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0) out.append(buffer, n);
  std::fclose(capture);
  return out;
}

}  // namespace kalotest
