// The settings' defaults: the C library's login-records file, smbstatus on PATH, the nfsd file
// system's client list and Debian's Samba lock directory.
#include "sync_settings.h"

#include <paths.h>
#include <stdlib.h>

#include "kalo/kalo_sys_admin.h"
#include "pam_sessions.h"

namespace kalosync {

namespace {

std::string Setting(const char* name, const char* fallback) {
  const char* value = getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

}  // namespace

std::string PamSessionDir() { return PamSessionDirOf(KALORootDir()); }

SyncSettings SyncSettings::FromEnvironment() {
  SyncSettings settings;
  settings.utmp_path = Setting("KALO_UTMP", _PATH_UTMP);
  settings.smbstatus = Setting("KALO_SMBSTATUS", "smbstatus");
  settings.nfsd_clients = Setting("KALO_NFSD_CLIENTS", "/proc/fs/nfsd/clients");
  settings.samba_lock_dir = Setting("KALO_SAMBA_LOCK_DIR", "/run/samba");
  settings.pam_sessions = PamSessionDir();
  // netatalk's session report is off unless asked for: Debian 12 has no netatalk.
  settings.afpstats_bus = Setting("KALO_AFPSTATS_BUS", "");
  return settings;
}

}  // namespace kalosync
