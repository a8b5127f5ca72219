// The real servers the login and session tests start for one account: sshd, vsftpd and smbd, each on
// a port of 127.0.0.1 with its files and log under the test's root. Each Start* is a gtest helper:
// call it under ASSERT_NO_FATAL_FAILURE; on return *server runs and accepts connections.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "run_program.h"
#include "server_process.h"
#include "temp_root.h"

namespace synctest {

// Where Debian installs the servers and the clients the tests log in with.
constexpr char kSshd[] = "/usr/sbin/sshd";
constexpr char kSsh[] = "/usr/bin/ssh";
constexpr char kSftp[] = "/usr/bin/sftp";
constexpr char kSshKeygen[] = "/usr/bin/ssh-keygen";
constexpr char kSshpass[] = "/usr/bin/sshpass";
constexpr char kVsftpd[] = "/usr/sbin/vsftpd";
constexpr char kCurl[] = "/usr/bin/curl";
constexpr char kPamtester[] = "/usr/bin/pamtester";
constexpr char kSmbd[] = "/usr/sbin/smbd";
constexpr char kSmbclient[] = "/usr/bin/smbclient";
constexpr char kSmbstatus[] = "/usr/bin/smbstatus";

struct SshdOptions {
  bool use_pam = true;
  bool password_authentication = false;
  // The command of the sftp Subsystem.
  std::string sftp_subsystem = "internal-sftp";
};

// Makes sshd's privilege-separation folder when the machine has none, root's host_key and client_key (its
// public half the only authorized key) and sshd_config for user alone, then starts sshd on a free port
// (*port), logging to sshd.log.
void StartSshd(const kalotest::TempRoot& root, const std::string& user, const SshdOptions& options, int* port,
               std::unique_ptr<ServerProcess>* server);

// sshd records a terminal login, which the sync reads, only in a login-records file that exists (some
// containers have none): makes an empty one, owned by group utmp, where it is missing.
void MakeLoginRecordsFile();

// Runs the ssh client argv (ssh, sftp, scp) through sshpass with password and input on its standard
// input, at most a minute.
kalotest::RunResult RunWithPassword(std::vector<std::string> argv, const std::string& password,
                                    const std::string& input = "");

struct VsftpdOptions {
  bool write_enable = false;
};

// Writes root's vsftpd.conf for local accounts through PAM ("vsftpd" service) and starts vsftpd on a
// free port (*port), logging to vsftpd.log.
void StartVsftpd(const kalotest::TempRoot& root, const VsftpdOptions& options, int* port,
                 std::unique_ptr<ServerProcess>* server);

// Starts smbd with config (a file whose "smb ports" is port), logging to root's smbd.log.
void StartSmbd(const kalotest::TempRoot& root, const std::string& config, int port,
               std::unique_ptr<ServerProcess>* server);

}  // namespace synctest
