// What install changed, kept in the root (etc/integration.saved, 0600, JSON) so that uninstall gives
// back exactly the lines its blocks replaced. Replaced lines are stored as hexadecimal text, so any
// byte survives the JSON form.
#pragma once

#include <map>
#include <set>
#include <string>

namespace kalosystem {

struct SavedFile {
  bool created = false;                         // install made the file; uninstall removes it once empty
  bool final_newline_added = false;             // install ended the file's last line to append a block
  std::map<std::string, std::string> replaced;  // block key -> the line it took the place of
  std::set<std::string> added;                  // keys of blocks that took no line's place
};

struct SavedEdits {
  std::string etc;  // the etc folder install worked on
  std::map<std::string, SavedFile> files;

  std::string Serialize() const;
  // False when text is no such record.
  static bool Parse(const std::string& text, SavedEdits* saved);
};

}  // namespace kalosystem
