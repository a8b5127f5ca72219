// Pure checks: no system calls.
#include "pam_session_check.h"

#include "kalo/kalo_sys.h"

namespace kalosync {

namespace {

constexpr size_t kMaxUserBytes = 32;  // the longest account name
constexpr size_t kMaxHostBytes = 255;
constexpr size_t kMaxTtyBytes = 64;
constexpr char kNotSession[] = "not a session phase";
constexpr char kNotFollowed[] = "a service that is not followed";

bool Printable(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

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
  input->user = user;
  if (input->user.size() > kMaxUserBytes || !Printable(input->user) ||
      input->user.find('/') != std::string::npos) {
    return "a user name that is no account name";
  }
  input->rhost = rhost != nullptr ? rhost : "";
  if (input->rhost.size() > kMaxHostBytes || !Printable(input->rhost))
    return "a client address out of bounds";
  input->tty = tty != nullptr ? tty : "";
  if (input->tty.compare(0, 5, "/dev/") == 0) input->tty = input->tty.substr(5);
  if (input->tty.size() > kMaxTtyBytes || !Printable(input->tty)) return "a terminal name out of bounds";
  return std::string();
}

bool ServerNameFits(int type, const std::string& name) {
  if (type == KALO_CONN_SSH) return name.find("sshd") != std::string::npos;
  if (type == KALO_CONN_FTP) return name.find("ftpd") != std::string::npos;
  return true;
}

bool IsNotOurs(const std::string& reason) { return reason == kNotSession || reason == kNotFollowed; }

}  // namespace kalosync
