// The settings' defaults: the C library's login-records file, smbstatus on PATH, the nfsd file
// system's client list, Debian's Samba lock directory, the system bus for nfs-ganesha, whose clients
// count as gone after ten quiet minutes (it keeps every client it has seen).
#include "sync_settings.h"

#include <errno.h>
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

// A whole number of seconds from 1 to a year; anything else keeps the default.
long long Seconds(const char* name, long long fallback) {
  const char* value = getenv(name);
  if (value == nullptr || value[0] < '0' || value[0] > '9') return fallback;
  char* end = nullptr;
  errno = 0;
  const long long seconds = strtoll(value, &end, 10);
  if (errno != 0 || *end != '\0' || seconds < 1 || seconds > 366LL * 86400) return fallback;
  return seconds;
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
  settings.ganesha_bus = Setting("KALO_GANESHA_BUS", "");
  settings.ganesha_idle_seconds = Seconds("KALO_GANESHA_IDLE_SECONDS", settings.ganesha_idle_seconds);
  // netatalk's session report is off unless asked for: Debian 12 has no netatalk.
  settings.afpstats_bus = Setting("KALO_AFPSTATS_BUS", "");
  return settings;
}

}  // namespace kalosync
