// The session hook kalo-system adds to the PAM files of sshd, vsftpd and the console login: a line
// "session optional /PATH/pam_kalo_session.so root=ROOT", so each of their sessions is reported to the
// root's connection log as it opens and closes. "optional": a failing hook never fails a login.
#pragma once

#include <string>
#include <vector>

#include "etc_edits.h"

namespace kalosystem {

// Sets the root the hook reports to and the module's path. Returns false with the reason when either
// holds a character a PAM line cannot carry (a blank, '#', '[', ']').
bool SetPamSessionHook(const std::string& root, const std::string& module, std::string* error);

// The module as built beside the running program: ../lib/kalo/pam_kalo_session.so.
std::string ModuleBesideSelf();

// Where the package installs the module: the multiarch security folder of the build's install prefix.
std::string InstalledModule();

// The module the hook names: the build's beside the program, else the installed one; empty when
// neither is a regular file.
std::string FindModule();

// The modules the lines of the hook's block name, in file order.
std::vector<std::string> HookModules(const ConfigLines& config);

// The hook's line as set.
std::string PamSessionLine();

// The edits of the three PAM files.
std::vector<Edit> PamSessionEdits();

}  // namespace kalosystem
