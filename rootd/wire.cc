// The socket's own timeouts (SO_RCVTIMEO, SO_SNDTIMEO, set by the accept loop) bound every read and
// write; send uses MSG_NOSIGNAL, so a peer that went cannot end the process.
#include "wire.h"

#include <errno.h>
#include <sys/socket.h>

namespace kalorootd {

ReadStatus ReadRequest(int fd, std::string* request) {
  request->clear();
  char buffer[16384];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadStatus::kBroken;
    if (n == 0) return request->empty() ? ReadStatus::kBroken : ReadStatus::kOk;
    const size_t old_size = request->size();
    request->append(buffer, static_cast<size_t>(n));
    const size_t end = request->find('\n', old_size);
    if (end != std::string::npos) {
      if (end > kMaxRequest) return ReadStatus::kTooLarge;
      request->resize(end);
      return ReadStatus::kOk;
    }
    if (request->size() > kMaxRequest) return ReadStatus::kTooLarge;
  }
}

bool WriteAnswer(int fd, const std::string& answer) {
  const std::string line = answer + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace kalorootd
