// Pure text work: no system calls.
#include "config_lines.h"

#include <map>

namespace kalosystem {

namespace {
// The trailing space counts: a trimmed line cannot end in a blank, so one that matches the prefix
// holds a non-empty key.
constexpr char kBeginPrefix[] = "# kalo-system begin ";
constexpr char kEndPrefix[] = "# kalo-system end ";
}  // namespace

// Splits so that Join gives the same bytes back: "a\nb" becomes a, b with final_newline false,
// while "a\n\n" becomes a and an empty line with it left true. Empty input gives no lines, which
// Join turns into an empty string again.
ConfigLines ConfigLines::Parse(const std::string& bytes) {
  ConfigLines config;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t newline = bytes.find('\n', start);
    if (newline == std::string::npos) {
      config.lines.push_back(bytes.substr(start));
      config.final_newline = false;
      break;
    }
    config.lines.push_back(bytes.substr(start, newline - start));
    start = newline + 1;
  }
  return config;
}

std::string ConfigLines::Join() const {
  std::string bytes;
  for (size_t i = 0; i < lines.size(); ++i) {
    bytes += lines[i];
    if (i + 1 < lines.size() || final_newline) bytes += '\n';
  }
  return bytes;
}

std::string BlockBegin(const std::string& key) { return kBeginPrefix + key; }
std::string BlockEnd(const std::string& key) { return kEndPrefix + key; }

// Compares whole trimmed lines, so a search for "pass" does not stop at the block of "passwd". The
// indexes count from 0 and are set only on success.
bool FindBlock(const ConfigLines& config, const std::string& key, size_t* begin, size_t* end) {
  const std::string open = BlockBegin(key), close = BlockEnd(key);
  for (size_t i = 0; i < config.lines.size(); ++i) {
    if (Trimmed(config.lines[i]) != open) continue;
    for (size_t j = i + 1; j < config.lines.size(); ++j) {
      if (Trimmed(config.lines[j]) == close) {
        *begin = i;
        *end = j;
        return true;
      }
    }
    // The first begin marker of the key decides: without an end below it, no later begin is tried.
    return false;
  }
  return false;
}

std::vector<std::string> BlockKeys(const ConfigLines& config) {
  std::vector<std::string> keys;
  const std::string prefix = kBeginPrefix;
  for (const std::string& line : config.lines) {
    const std::string text = Trimmed(line);
    if (text.compare(0, prefix.size(), prefix) == 0) keys.push_back(text.substr(prefix.size()));
  }
  return keys;
}

// One pass with at most one block open. An empty open_key means none is, which works because a
// matched marker's key is never empty.
bool MarkersPaired(const ConfigLines& config, std::string* problem) {
  const std::string begin_prefix = kBeginPrefix, end_prefix = kEndPrefix;
  std::string open_key;
  size_t open_line = 0;
  std::map<std::string, size_t> closed;  // key -> line of its begin
  for (size_t i = 0; i < config.lines.size(); ++i) {
    const std::string text = Trimmed(config.lines[i]);
    const std::string at = "line " + std::to_string(i + 1) + ": ";
    const bool begins = text.compare(0, begin_prefix.size(), begin_prefix) == 0;
    const bool ends = text.compare(0, end_prefix.size(), end_prefix) == 0;
    if (!begins && !ends) continue;
    const std::string key = text.substr(begins ? begin_prefix.size() : end_prefix.size());
    if (!open_key.empty()) {
      if (begins || key != open_key) {
        *problem = "line " + std::to_string(open_line + 1) + ": the block " + open_key +
                   " has no end marker before line " + std::to_string(i + 1) + " (\"" + text + "\")";
        return false;
      }
      closed[key] = open_line;
      open_key.clear();
      continue;
    }
    if (ends) {
      *problem = at + "\"" + text + "\" has no begin marker before it";
      return false;
    }
    const auto earlier = closed.find(key);
    if (earlier != closed.end()) {
      *problem = at + "a second block " + key + " (the first begins at line " +
                 std::to_string(earlier->second + 1) + ")";
      return false;
    }
    open_key = key;
    open_line = i;
  }
  if (!open_key.empty()) {
    *problem = "line " + std::to_string(open_line + 1) + ": the block " + open_key + " has no end marker";
    return false;
  }
  return true;
}

// at may run from 0 to lines.size(), which appends. Lines from at on move down by body.size() + 2,
// so indexes found earlier are stale afterwards. final_newline stays as it was.
void InsertBlock(ConfigLines* config, size_t at, const std::string& key,
                 const std::vector<std::string>& body) {
  std::vector<std::string> block = {BlockBegin(key)};
  block.insert(block.end(), body.begin(), body.end());
  block.push_back(BlockEnd(key));
  config->lines.insert(config->lines.begin() + static_cast<long>(at), block.begin(), block.end());
}

std::string Trimmed(const std::string& line) {
  const char* blanks = " \t\r";
  const size_t first = line.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  // The last non-blank exists because the first was found. For " x\r" both are index 1, so the
  // length is 1.
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

}  // namespace kalosystem
