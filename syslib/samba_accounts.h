// Internal: Samba's own account store, changed through its tools (pdbedit, smbpasswd) as the settings
// name them.
#pragma once

#include <string>

#include "integration_settings.h"

namespace kalosys {

// Adds name with password (never empty). Returns 0, or -1 with the error set.
int SambaAdd(const IntegrationSettings& settings, const std::string& name, const std::string& password);
// Sets the password of an existing account.
int SambaSetPassword(const IntegrationSettings& settings, const std::string& name,
                     const std::string& password);
// Sets or clears the account's disabled flag.
int SambaSetDisabled(const IntegrationSettings& settings, const std::string& name, bool disabled);
// Returns 1 when the account exists, 0 when the tool says it does not, -1 when the tool cannot run.
int SambaExists(const IntegrationSettings& settings, const std::string& name);
// Deletes the account.
int SambaRemove(const IntegrationSettings& settings, const std::string& name);

// A password nobody knows, for an account whose user has none (its Samba account stays disabled).
int SambaRandomPassword(std::string* password);

}  // namespace kalosys
