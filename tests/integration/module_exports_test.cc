// The module as the host sees it: the names in its dynamic symbol table that it defines are the method
// table, its lookup, the five handlers, the demo hook and the string bundle, and nothing else.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "kalo_test_support.h"

namespace {

// The defined global and weak names of a 64-bit ELF file's .dynsym; false when it cannot be read.
bool DefinedDynamicNames(const std::string& path, std::set<std::string>* names) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr header;
  if (file.size() < sizeof header) return false;
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    return false;
  const auto section = [&](size_t index, Elf64_Shdr* out) {
    const size_t at = header.e_shoff + index * sizeof(Elf64_Shdr);
    if (index >= header.e_shnum || at + sizeof *out > file.size()) return false;
    std::memcpy(out, file.data() + at, sizeof *out);
    return true;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr dynsym, strings;
    if (!section(i, &dynsym) || dynsym.sh_type != SHT_DYNSYM) continue;
    if (!section(dynsym.sh_link, &strings) || dynsym.sh_offset + dynsym.sh_size > file.size()) return false;
    for (size_t at = dynsym.sh_offset; at + sizeof(Elf64_Sym) <= dynsym.sh_offset + dynsym.sh_size;
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, file.data() + at, sizeof symbol);
      const unsigned binding = ELF64_ST_BIND(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || binding == STB_LOCAL) continue;
      if (strings.sh_offset + symbol.st_name >= file.size()) return false;
      names->insert(file.data() + strings.sh_offset + symbol.st_name);
    }
    return true;
  }
  return false;
}

TEST(ModuleExportsTest, TheModuleDefinesOnlyWhatTheHostLooksFor) {
  const std::string module = kalotest::BuildDir() + "/lib/webapi/libwebapi-CurrentConnection.so";
  std::set<std::string> names;
  ASSERT_TRUE(DefinedDynamicNames(module, &names)) << module;
  const std::set<std::string> expected = {
      "gTable",
      "GetAPITable",
      "set_demo_mode",
      "strbundle",
      "CurrentConnectionEnum",
      "CurrentConnectionEnumByUser",
      "CurrentConnectionKickConnection",
      "CurrentConnectionDisableUser",
      "CurrentConnectionDownload",
  };
  EXPECT_EQ(expected, names);
}

}  // namespace
