// Where the sync finds its sources. Each has a default for a Debian machine and an environment
// setting, so tests and other layouts can point a feeder at a file, folder or program of their own.
#pragma once

#include <string>

namespace kalosync {

struct SyncSettings {
  std::string utmp_path;       // KALO_UTMP: the login-records file
  std::string smbstatus;       // KALO_SMBSTATUS: Samba's status program, a name on PATH or a path
  std::string nfsd_clients;    // KALO_NFSD_CLIENTS: the kernel NFS server's client folders
  std::string samba_lock_dir;  // KALO_SAMBA_LOCK_DIR: where smbd keeps its session tables (watch only)
  std::string pam_sessions;    // the root's run/pam-sessions, where kalo-connlog pam-session writes
  std::string
      ganesha_bus;  // KALO_GANESHA_BUS: the D-Bus address where nfs-ganesha is, empty for the system bus
  long long ganesha_idle_seconds = 600;  // KALO_GANESHA_IDLE_SECONDS: a client quiet longer is not listed
  std::string afpstats_bus;  // KALO_AFPSTATS_BUS: the D-Bus socket netatalk's afpstats is on; empty: off

  static SyncSettings FromEnvironment();
};

// The session folder of the library's root (KALORootDir).
std::string PamSessionDir();

}  // namespace kalosync
