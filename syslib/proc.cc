// Process command lines. Uses the whole-file reader on /proc/<pid>/cmdline, whose arguments are
// separated by NULs; the NULs are read as blanks, so a text matches whether it spans separate arguments
// or one argument that a server rewrote with blanks (e.g. "sshd: alice internal-sftp"). Left out: the
// flags argument has no defined bits (anything but 0 is refused), and a process whose command line is
// empty (a kernel thread, a zombie) contains no non-empty text.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "err.h"
#include "file_io.h"

extern "C" int ORVEXProcCmdlineHasStr(int pid, int flags, const char* text) {
  if (pid <= 0 || flags != 0 || text == nullptr) return KALO_FAIL(ORVEX_ERR_INVALID);
  char path[32];
  snprintf(path, sizeof(path), "/proc/%d/cmdline", pid);
  return kalosys::NoThrow([&] {
    std::string cmdline;
    int read = kalosys::ReadWholeFile(path, &cmdline);
    if (read == 0) return KALO_FAIL(ORVEX_ERR_IO);
    if (read < 0) return -1;
    while (!cmdline.empty() && cmdline.back() == '\0') cmdline.pop_back();
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    return cmdline.find(text) != std::string::npos ? 1 : 0;
  });
}
