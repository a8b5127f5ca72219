// Pure text work: no system calls. nsswitch.conf's comments run from '#' to the end of a line, so a
// line's sources are what stands before it; Samba's are whole lines starting with '#' or ';'.
#include "etc_edits.h"

#include <ctype.h>

#include <algorithm>

#include "pam_session_edits.h"
#include "vsftpd_edit.h"

namespace kalosystem {

namespace {

constexpr char kNsswitch[] = "nsswitch.conf";
constexpr char kSmbConf[] = "samba/smb.conf";
constexpr char kSource[] = "extrausers";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// The index of the first line that configures database, or -1. *colon is where its ':' stands.
long NsswitchLine(const ConfigLines& config, const std::string& database, size_t* colon) {
  for (size_t i = 0; i < config.lines.size(); ++i) {
    const std::string& line = config.lines[i];
    const std::string content = line.substr(0, line.find('#'));
    const size_t at = content.find(':');
    if (at == std::string::npos) continue;
    if (Lower(Trimmed(content.substr(0, at))) != database) continue;
    *colon = at;
    return static_cast<long>(i);
  }
  return -1;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = text.find_first_not_of(" \t\r", at)) != std::string::npos) {
    const size_t end = text.find_first_of(" \t\r", at);
    words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return words;
}

bool NsswitchInPlace(const ConfigLines& config, const std::string& key, std::string* detail) {
  size_t colon = 0;
  const long index = NsswitchLine(config, key, &colon);
  if (index < 0) {
    *detail = "no " + key + " line";
    return false;
  }
  const std::string& line = config.lines[static_cast<size_t>(index)];
  const std::string sources = line.substr(
      colon + 1, line.find('#') == std::string::npos ? std::string::npos : line.find('#') - colon - 1);
  *detail = key + ":" + (sources.empty() ? "" : " " + Trimmed(sources));
  for (const std::string& word : Words(sources)) {
    if (word == kSource) return true;
  }
  return false;
}

// The end of the actions ("[NOTFOUND=return]") that follow a source ending at end, before limit.
size_t PastActions(const std::string& line, size_t end, size_t limit) {
  for (;;) {
    const size_t next = line.find_first_not_of(" \t", end);
    if (next == std::string::npos || next >= limit || line[next] != '[') return end;
    const size_t closing = line.find(']', next);
    if (closing == std::string::npos || closing >= limit) return end;
    end = closing + 1;
  }
}

// The line with extrausers after "files" or "compat" (the machine's own accounts) and the actions that
// follow it ("[NOTFOUND=return]"), else after the line's last source, so the machine's own source always
// answers first. A '\r' ends the line as a comment does: a file written on another system keeps it.
std::string WithExtrausers(const std::string& line, size_t colon) {
  const size_t limit = std::min(line.find_first_of("#\r", colon + 1), line.size());
  size_t at = colon + 1, insert = std::string::npos, last_end = std::string::npos;
  while (at < limit) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos || at >= limit) break;
    size_t end = line.find_first_of(" \t", at);
    if (end == std::string::npos || end > limit) end = limit;
    last_end = end;
    if (line.compare(at, end - at, "files") == 0 || line.compare(at, end - at, "compat") == 0) {
      // Its actions belong to it.
      insert = PastActions(line, end, limit);
      break;
    }
    at = end;
  }
  if (insert == std::string::npos) insert = last_end;
  if (insert != std::string::npos) return line.substr(0, insert) + " " + kSource + line.substr(insert);
  // No source at all: glibc's default, the files, then ours.
  const std::string rest = line.substr(limit);
  return line.substr(0, limit) + (limit > colon + 1 ? "" : " ") + "files " + kSource +
         (!rest.empty() && rest[0] == '#' ? " " : "") + rest;
}

bool NsswitchApply(ConfigLines* config, const std::string& key, bool* has_replaced, std::string* replaced) {
  size_t colon = 0;
  const long index = NsswitchLine(*config, key, &colon);
  *has_replaced = index >= 0;
  if (index < 0) {
    InsertBlock(config, config->lines.size(), key, {key + ": files " + kSource});
    return true;
  }
  const size_t at = static_cast<size_t>(index);
  *replaced = config->lines[at];
  const std::string line = WithExtrausers(*replaced, colon);
  config->lines.erase(config->lines.begin() + index);
  InsertBlock(config, at, key, {line});
  return true;
}

bool IsSection(const std::string& text) { return !text.empty() && text[0] == '['; }
bool IsComment(const std::string& text) { return text.empty() || text[0] == '#' || text[0] == ';'; }

std::string SectionName(const std::string& text) {
  const size_t closing = text.find(']');
  return Lower(Trimmed(text.substr(1, closing == std::string::npos ? std::string::npos : closing - 1)));
}

std::string Normalized(const std::string& name) {
  std::string out;
  for (char c : Lower(name)) {
    if (c != ' ' && c != '\t') out += c;
  }
  return out;
}

bool IsYes(const std::string& value) {
  const std::string v = Lower(value);
  return v == "yes" || v == "true" || v == "1" || v == "on";
}

bool SambaInPlace(const ConfigLines& config, const std::string&, std::string* detail) {
  std::string obey, backend;
  for (const auto& parameter : SambaGlobals(config)) {
    if (parameter.first == "obeypamrestrictions") obey = parameter.second;
    if (parameter.first == "passdbbackend") backend = parameter.second;
  }
  *detail = "obey pam restrictions = " + (obey.empty() ? std::string("no (default)") : obey) +
            ", passdb backend = " + (backend.empty() ? std::string("(default)") : backend);
  return IsYes(obey) && !backend.empty();
}

bool SambaApply(ConfigLines* config, const std::string& key, bool* has_replaced, std::string*) {
  *has_replaced = false;
  std::string obey, backend;
  for (const auto& parameter : SambaGlobals(*config)) {
    if (parameter.first == "obeypamrestrictions") obey = parameter.second;
    if (parameter.first == "passdbbackend") backend = parameter.second;
  }
  std::vector<std::string> body;
  // Samba takes the last setting of a parameter, so the block at the section's end wins over an earlier
  // line, which stays as the administrator wrote it.
  if (!IsYes(obey)) body.push_back("   obey pam restrictions = yes");
  if (backend.empty()) body.push_back("   passdb backend = tdbsam");
  if (body.empty()) return true;
  long global = -1;
  for (size_t i = 0; i < config->lines.size(); ++i) {
    const std::string text = Trimmed(config->lines[i]);
    if (IsSection(text) && SectionName(text) == "global") {
      global = static_cast<long>(i);
      break;
    }
  }
  if (global < 0) {
    body.insert(body.begin(), "[global]");
    InsertBlock(config, 0, key, body);
    return true;
  }
  size_t end = static_cast<size_t>(global) + 1;
  while (end < config->lines.size() && !IsSection(Trimmed(config->lines[end]))) ++end;
  // Comments just before the next section belong to it.
  if (end < config->lines.size()) {
    while (end > static_cast<size_t>(global) + 1 && IsComment(Trimmed(config->lines[end - 1]))) --end;
  }
  InsertBlock(config, end, key, body);
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SambaGlobals(const ConfigLines& config) {
  std::vector<std::pair<std::string, std::string>> parameters;
  bool global = true, continued = false;
  for (const std::string& line : config.lines) {
    const std::string text = Trimmed(line);
    const bool was_continued = continued;
    continued = !text.empty() && text.back() == '\\';
    if (was_continued) continue;
    if (IsSection(text)) {
      global = SectionName(text) == "global";
      continue;
    }
    if (!global || IsComment(text)) continue;
    const size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    parameters.emplace_back(Normalized(text.substr(0, equals)), Trimmed(text.substr(equals + 1)));
  }
  return parameters;
}

const std::vector<Edit>& AllEdits() {
  static const std::vector<Edit> edits = {
      {kNsswitch, "passwd", NsswitchInPlace, NsswitchApply},
      {kNsswitch, "group", NsswitchInPlace, NsswitchApply},
      {kNsswitch, "shadow", NsswitchInPlace, NsswitchApply},
      {kSmbConf, "global", SambaInPlace, SambaApply},
  };
  static const std::vector<Edit> all = [] {
    std::vector<Edit> list = edits;
    list.push_back(VsftpdSessionSupportEdit());
    for (const Edit& edit : PamSessionEdits()) list.push_back(edit);
    return list;
  }();
  return all;
}

}  // namespace kalosystem
