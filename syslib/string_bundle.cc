// Localised texts from share/strings/<lang>/strings, an ini file of `[section]` headers and
// `key="text"` lines (# and ; start comments). The language is $KALO_LANG (letters, digits, '_' and '-'
// only, else enu), falling back to enu when that language has no file. The file is looked for under the
// root first, then beside the library itself (found with dladdr): <its folder>/../share in the build,
// <its folder>/KALO_SHARE_FROM_LIBRARY in an install (/usr/lib/kalo -> /usr/share/kalo), so a build or
// an install works with an empty root. Uses the whole-file reader and dladdr.
// Left out: escapes inside texts (the text is what stands between the first and the last quote) and
// keys outside any section.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "file_io.h"
#include "kalo/kalo_sys.h"
#include "root.h"

namespace {

using SectionTexts = std::map<std::string, std::map<std::string, std::string>>;  // section -> key -> text

std::string Trim(const std::string& s) {
  size_t begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return std::string();
  size_t end = s.find_last_not_of(" \t\r");
  return s.substr(begin, end - begin + 1);
}

std::string Language() {
  const char* lang = getenv("KALO_LANG");
  if (lang == nullptr || lang[0] == '\0' || strlen(lang) > 32) return "enu";
  for (const char* p = lang; *p != '\0'; ++p) {
    bool ok = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_' ||
              *p == '-';
    if (!ok) return "enu";
  }
  return lang;
}

// The build's share folder beside the library, then the install's, or none when they cannot be told.
std::vector<std::string> LibraryShareDirs() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&LibraryShareDirs), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string lib = info.dli_fname;
  size_t slash = lib.find_last_of('/');
  if (slash == std::string::npos) return {};
  std::string folder = lib.substr(0, slash);
  std::vector<std::string> dirs = {folder + "/../share"};
#ifdef KALO_SHARE_FROM_LIBRARY
  dirs.push_back(folder + "/" KALO_SHARE_FROM_LIBRARY);
#endif
  return dirs;
}

// Reads the first strings file that exists. Returns false when there is none.
bool ReadStrings(std::string* content) {
  std::vector<std::string> langs = {Language()};
  if (langs[0] != "enu") langs.push_back("enu");
  std::vector<std::string> shares = {kalosys::RootPath("share")};
  for (const std::string& dir : LibraryShareDirs()) shares.push_back(dir);
  for (const std::string& lang : langs) {
    for (const std::string& share : shares) {
      std::string path = share + "/strings/" + lang + "/strings";
      if (kalosys::ReadWholeFile(path.c_str(), content) == 1) return true;
    }
  }
  return false;
}

// Fills the sections that texts already names; others are skipped.
void Parse(const std::string& content, SectionTexts* texts) {
  std::map<std::string, std::string>* section = nullptr;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = Trim(content.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      std::string name = close == std::string::npos ? "" : Trim(line.substr(1, close - 1));
      auto it = texts->find(name);
      section = it != texts->end() ? &it->second : nullptr;
      continue;
    }
    size_t eq = line.find('=');
    if (section == nullptr || eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    section->emplace(key, value);  // the first definition of a key wins
  }
}

}  // namespace

struct StringBundle::Impl {
  std::vector<std::string> sections;  // in the caller's order
  SectionTexts texts;
  std::mutex interned_mutex;
  std::set<std::string> interned;  // defaults and keys handed out
};

StringBundle::StringBundle(const char* s1, const char* s2, const char* s3, const char* s4, const char* s5,
                           const char* s6)
    : impl_(new Impl) {
  for (const char* s : {s1, s2, s3, s4, s5, s6}) {
    if (s == nullptr) continue;
    impl_->sections.push_back(s);
    impl_->texts[s];
  }
  std::string content;
  if (ReadStrings(&content)) Parse(content, &impl_->texts);
}

StringBundle::~StringBundle() { delete impl_; }

const char* StringBundle::Text(const char* key, const char* def) {
  if (key == nullptr) key = "";
  for (const std::string& name : impl_->sections) {
    const std::map<std::string, std::string>& section = impl_->texts.at(name);
    auto it = section.find(key);
    if (it != section.end()) return it->second.c_str();
  }
  // Keep a copy, so the text lives as long as the bundle whatever the caller's string does.
  std::string fallback = (def != nullptr && def[0] != '\0') ? def : key;
  std::lock_guard<std::mutex> lock(impl_->interned_mutex);
  return impl_->interned.insert(fallback).first->c_str();
}
