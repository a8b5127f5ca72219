// What kalo-system changes in the etc folder, as edits of a file's lines: extrausers in nsswitch.conf's
// passwd, group and shadow lines, Samba's global options, vsftpd's session_support (vsftpd_edit.h) and
// the session hook of the PAM files (pam_session_edits.h). Each edit says whether it is already in
// place (by the file's meaning, whoever wrote it) and, when not, writes its block.
#pragma once

#include <string>
#include <vector>

#include "config_lines.h"

namespace kalosystem {

struct Edit {
  std::string file;  // relative to the etc folder
  std::string key;   // the block's key, unique in the file
  // Whether the edit holds now; *detail says what was found.
  bool (*in_place)(const ConfigLines& config, const std::string& key, std::string* detail);
  // Writes the block. On true *replaced holds the one line the block took the place of, if any.
  bool (*apply)(ConfigLines* config, const std::string& key, bool* has_replaced, std::string* replaced);
};

// Every edit, in the order install makes them.
const std::vector<Edit>& AllEdits();

// The parameter lines of Samba's global section as (normalized name, value), in file order.
std::vector<std::pair<std::string, std::string>> SambaGlobals(const ConfigLines& config);

}  // namespace kalosystem
