// Pure checks: no system calls.
#include "pam_session_check.h"

#include <string.h>

#include "kalo/conn_types.h"
#include "kalo/kalo_sys.h"

namespace kalosync {

namespace {

constexpr size_t kMaxUserBytes = 32;  // the longest account name
constexpr size_t kMaxHostBytes = 255;
constexpr size_t kMaxTtyBytes = 64;
constexpr char kNotSession[] = "not a session phase";
constexpr char kNotFollowed[] = "a service that is not followed";

bool IsTrail(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xbf) {
  return c >= low && c <= high;
}

// The length of the UTF-8 sequence at text[at], or, when it is ill-formed, minus the length of its
// maximal subpart (the lead byte and the trail bytes that could still have followed it), which stands
// for one U+FFFD.
int Utf8Sequence(const std::string& text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  int trails = 0;
  unsigned char low = 0x80, high = 0xbf;  // the second byte's bounds
  if (lead >= 0xc2 && lead <= 0xdf) {
    trails = 1;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    trails = 2;
    if (lead == 0xe0) low = 0xa0;   // no overlong form
    if (lead == 0xed) high = 0x9f;  // no surrogate
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    trails = 3;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
  } else {
    return -1;
  }
  int length = 1;
  for (int i = 0; i < trails; ++i) {
    if (at + length >= text.size()) return -length;
    const unsigned char c = static_cast<unsigned char>(text[at + length]);
    if (!(i == 0 ? IsTrail(c, low, high) : IsTrail(c))) return -length;
    ++length;
  }
  return length;
}

}  // namespace

std::string StoredText(const std::string& text, size_t max_bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    std::string unit;
    if (c < 0x20 || c == 0x7f) {
      unit = {'\\', 'x', digits[c >> 4], digits[c & 15]};
      at += 1;
    } else {
      const int length = Utf8Sequence(text, at);
      unit = length > 0 ? text.substr(at, static_cast<size_t>(length)) : "\xef\xbf\xbd";
      at += static_cast<size_t>(length > 0 ? length : -length);
    }
    // Cut where a whole character or escape ends.
    if (out.size() + unit.size() > max_bytes) break;
    out += unit;
  }
  return out;
}

int PamServiceType(const std::string& service) {
  static const struct {
    const char* service;
    int type;
  } kServices[] = {
      {"sshd", KALO_CONN_SSH},    {"vsftpd", KALO_CONN_FTP},    {"ftp", KALO_CONN_FTP},
      {"proftpd", KALO_CONN_FTP}, {"pure-ftpd", KALO_CONN_FTP}, {"login", KALO_CONN_LOGIN},
  };
  for (const auto& entry : kServices) {
    if (service == entry.service) return entry.type;
  }
  return 0;
}

std::string CheckPamSession(const char* type, const char* service, const char* user, const char* rhost,
                            const char* tty, PamSessionInput* input) {
  if (type == nullptr) return "no PAM_TYPE";
  const std::string phase = type;
  if (phase != "open_session" && phase != "close_session") return kNotSession;
  input->open = phase == "open_session";
  if (service == nullptr) return "no PAM_SERVICE";
  input->service = service;
  if (PamServiceType(input->service) == 0) return kNotFollowed;
  if (user == nullptr || user[0] == '\0') return "no PAM_USER";
  if (strchr(user, '/') != nullptr) return "a user name that is no account name";
  // Whatever else the client sent is listed as it is stored, so the session can still be ended.
  input->user = StoredText(user, kMaxUserBytes);
  input->rhost = StoredText(rhost != nullptr ? rhost : "", kMaxHostBytes);
  std::string terminal = tty != nullptr ? tty : "";
  if (terminal.compare(0, 5, "/dev/") == 0) terminal = terminal.substr(5);
  input->tty = StoredText(terminal, kMaxTtyBytes);
  return std::string();
}

bool ServerNameFits(int type, const std::string& name) {
  // A console login has no server of its own to tell by name.
  const kalo::ConnType* served = kalo::ConnTypeOfCode(type);
  return served == nullptr || served->server_name == nullptr ||
         name.find(served->server_name) != std::string::npos;
}

bool IsNotOurs(const std::string& reason) { return reason == kNotSession || reason == kNotFollowed; }

}  // namespace kalosync
