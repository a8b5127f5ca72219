// Which names and ids a user may have as an account of the machine. Reads passwd and group with plain
// file reads (file_io), since NSS would also answer with the exported users themselves. The name rule is
// the portable one of POSIX user names plus what useradd refuses: [A-Za-z0-9._-], no leading '-', not
// only digits (chown would take it for a uid), not "." or "..", at most 32 bytes.
#include "account_name.h"

#include <stdlib.h>
#include <string.h>

#include "err.h"
#include "file_io.h"
#include "integration_settings.h"

namespace kalosys {

namespace {

constexpr size_t kAccountNameMax = KALO_USER_NAME_MAX;

// Adds the name (first field) and id (third field) of every line of an /etc/passwd-like file.
int ReadIdFile(const std::string& path, MachineAccounts* machine, bool groups) {
  std::string text;
  if (ReadWholeFile(path.c_str(), &text) < 0) return -1;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t first = line.find(':');
    if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-' || first == std::string::npos) {
      continue;
    }
    machine->names.insert(line.substr(0, first));
    const size_t second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const size_t third = line.find(':', second + 1);
    const std::string id =
        line.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
    char* stop = nullptr;
    const unsigned long value = strtoul(id.c_str(), &stop, 10);
    if (id.empty() || *stop != '\0' || value > 0xffffffffUL) continue;
    machine->ids.insert(static_cast<unsigned>(value));
    if (groups) machine->groups.emplace(line.substr(0, first), static_cast<unsigned>(value));
  }
  return 0;
}

}  // namespace

int ReadMachineAccounts(const std::string& etc_dir, MachineAccounts* machine) {
  *machine = MachineAccounts();
  if (ReadIdFile(etc_dir + "/passwd", machine, false) != 0) return -1;
  return ReadIdFile(etc_dir + "/group", machine, true);
}

int AccountNameForm(const char* name) {
  const size_t length = strlen(name);
  if (length == 0) return KALO_ACCOUNT_NAME_EMPTY;
  if (length > kAccountNameMax) return KALO_ACCOUNT_NAME_TOO_LONG;
  bool digits_only = true;
  for (size_t i = 0; i < length; ++i) {
    const char c = name[i];
    const bool digit = c >= '0' && c <= '9';
    if (!digit && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '.' && c != '_' && c != '-') {
      return KALO_ACCOUNT_NAME_BAD_CHARACTER;
    }
    digits_only = digits_only && digit;
  }
  if (name[0] == '-') return KALO_ACCOUNT_NAME_LEADING_DASH;
  if (digits_only || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return KALO_ACCOUNT_NAME_RESERVED;
  return KALO_ACCOUNT_NAME_OK;
}

}  // namespace kalosys

extern "C" int KALOAccountNameCheck(const char* name) {
  if (name == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  return kalosys::NoThrow([&]() -> int {
    const int form = kalosys::AccountNameForm(name);
    if (form != KALO_ACCOUNT_NAME_OK) return form;
    kalosys::IntegrationSettings settings;
    kalosys::MachineAccounts machine;
    if (kalosys::ReadIntegrationSettings(&settings) != 0) return -1;
    // A root of its own may name a user like a machine account: nothing of it reaches the machine.
    if (!settings.integrated) return KALO_ACCOUNT_NAME_OK;
    if (kalosys::ReadMachineAccounts(settings.etc_dir, &machine) != 0) return -1;
    return machine.names.count(name) != 0 ? KALO_ACCOUNT_NAME_ON_MACHINE : KALO_ACCOUNT_NAME_OK;
  });
}
