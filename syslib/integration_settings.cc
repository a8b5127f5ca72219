// The root's etc/integration: "name=value" lines, '#' comments, unknown names ignored. Uses
// lstat, open, fstat and read (through file_io); it refuses a file that is a link, not a regular file,
// owned by another user or writable by group or others, since its values are programs run as root.
#include "integration_settings.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "err.h"
#include "file_io.h"
#include "root.h"

namespace kalosys {

namespace {

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  const size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// An absolute path without control characters, ':' (it goes into passwd lines) or "..".
bool AcceptablePath(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find("/..") != std::string::npos) return false;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f || c == ':') return false;
  }
  return true;
}

int SetPath(const std::string& value, std::string* out) {
  if (!AcceptablePath(value)) return KALO_FAIL(ORVEX_ERR_INVALID);
  *out = value;
  return 0;
}

int Apply(const std::string& name, const std::string& value, IntegrationSettings* settings) {
  if (name == "samba") {
    if (value != "yes" && value != "no") return KALO_FAIL(ORVEX_ERR_INVALID);
    settings->samba = value == "yes";
    return 0;
  }
  if (name == "extrausers_dir") return SetPath(value, &settings->extrausers_dir);
  if (name == "pdbedit") return SetPath(value, &settings->pdbedit);
  if (name == "smbpasswd") return SetPath(value, &settings->smbpasswd);
  if (name == "home_base") return SetPath(value, &settings->home_base);
  if (name == "shell") return SetPath(value, &settings->shell);
  if (name == "etc_dir") return SetPath(value, &settings->etc_dir);
  return 0;
}

}  // namespace

int ReadIntegrationSettings(IntegrationSettings* settings) {
  *settings = IntegrationSettings();
  const std::string path = RootPath("etc/integration");
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : KALO_FAIL_ERRNO(errno);
  if (!S_ISREG(st.st_mode)) return KALO_FAIL(ORVEX_ERR_INVALID);
  std::string text;
  const int read = ReadWholeFile(path.c_str(), &text, &st);
  if (read < 0) return -1;
  if (read == 0) return 0;  // removed in between: an uninstall
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
    return KALO_FAIL(ORVEX_ERR_INVALID);
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return KALO_FAIL(ORVEX_ERR_INVALID);
    if (Apply(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)), settings) != 0) return -1;
  }
  settings->integrated = true;
  return 0;
}

}  // namespace kalosys
