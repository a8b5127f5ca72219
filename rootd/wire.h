// One request and one answer on a connected socket: a JSON object text and a line feed each way, the
// request at most kMaxRequest bytes.
#pragma once

#include <string>

namespace kalorootd {

constexpr size_t kMaxRequest = 1 << 20;

enum class ReadStatus {
  kOk,
  kTooLarge,  // no line feed within kMaxRequest bytes
  kBroken,    // the peer sent nothing whole: it closed early, or the read timed out or failed
};

// Reads up to the first line feed (a request that ends at the end of the stream counts too).
ReadStatus ReadRequest(int fd, std::string* request);

// Writes answer and a line feed. False when the peer is gone or the write timed out.
bool WriteAnswer(int fd, const std::string& answer);

}  // namespace kalorootd
