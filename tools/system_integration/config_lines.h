// A configuration file as lines, and the blocks kalo-system writes into it. Each block is framed by
// "# kalo-system begin KEY" and "# kalo-system end KEY", a comment in every file it edits, so it is
// found again wherever the administrator's own edits have moved it.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace kalosystem {

struct ConfigLines {
  std::vector<std::string> lines;  // without their '\n'; a '\r' stays part of the line
  bool final_newline = true;       // whether the last line ended with '\n'

  static ConfigLines Parse(const std::string& bytes);
  std::string Join() const;
};

std::string BlockBegin(const std::string& key);
std::string BlockEnd(const std::string& key);

// The lines [begin, end] of key's block, markers included. False when there is none.
bool FindBlock(const ConfigLines& config, const std::string& key, size_t* begin, size_t* end);
// The keys of every block, in file order.
std::vector<std::string> BlockKeys(const ConfigLines& config);

// Whether every marker pairs up: each begin is closed by the end of its key before any other marker, no
// end stands alone and no key has two blocks. False with *problem saying where ("line 7: ...").
bool MarkersPaired(const ConfigLines& config, std::string* problem);

// Inserts key's block holding body before line at.
void InsertBlock(ConfigLines* config, size_t at, const std::string& key,
                 const std::vector<std::string>& body);

// A line's text with leading and trailing blanks taken off.
std::string Trimmed(const std::string& line);

}  // namespace kalosystem
