// Pure text work: no system calls. vsftpd reads "name=value" lines with nothing around the '=', takes
// lines starting with '#' as comments and the last setting of a name as the one in force; a boolean is
// YES, TRUE or 1 in any case.
#include "vsftpd_edit.h"

#include <ctype.h>

namespace kalosystem {

namespace {

constexpr char kVsftpdConf[] = "vsftpd.conf";
constexpr char kSetting[] = "session_support";
constexpr char kTurnedOn[] = "session_support=YES";

// The index of the line in force for session_support, or -1.
long LastSetting(const ConfigLines& config) {
  const std::string prefix = std::string(kSetting) + "=";
  long last = -1;
  for (size_t i = 0; i < config.lines.size(); ++i) {
    if (config.lines[i].compare(0, prefix.size(), prefix) == 0) last = static_cast<long>(i);
  }
  return last;
}

bool IsOn(const std::string& line) {
  std::string value = line.substr(line.find('=') + 1);
  for (char& c : value) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return value == "YES" || value == "TRUE" || value == "1";
}

bool InPlace(const ConfigLines& config, const std::string&, std::string* detail) {
  const long index = LastSetting(config);
  if (index < 0) {
    *detail = "not set, vsftpd's default is NO";
    return false;
  }
  const std::string& line = config.lines[static_cast<size_t>(index)];
  *detail = line;
  return IsOn(line);
}

bool Apply(ConfigLines* config, const std::string& key, bool* has_replaced, std::string* replaced) {
  const long index = LastSetting(*config);
  *has_replaced = index >= 0;
  if (index < 0) {
    InsertBlock(config, config->lines.size(), key, {kTurnedOn});
    return true;
  }
  *replaced = config->lines[static_cast<size_t>(index)];
  config->lines.erase(config->lines.begin() + index);
  InsertBlock(config, static_cast<size_t>(index), key, {kTurnedOn});
  return true;
}

}  // namespace

Edit VsftpdSessionSupportEdit() { return {kVsftpdConf, kSetting, InPlace, Apply}; }

}  // namespace kalosystem
