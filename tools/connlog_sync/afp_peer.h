// The client of an AFP session, told by its afpd's socket: afpstats names none. The session's TCP
// connection is the established socket of that process whose local port is one the listening afpd
// listens on (a session also holds a connection of its own to the CNID server).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kalosync {

struct TcpSocket {
  unsigned long long inode = 0;
  int state = 0;  // as the kernel numbers it: 1 established, 10 listening
  unsigned local_port = 0;
  std::string remote;  // the peer's address, an IPv4-mapped IPv6 address as IPv4
};

// Parses /proc/net/tcp or tcp6's text; lines that do not read are left out.
std::vector<TcpSocket> ParseTcpTable(const std::string& text);

class AfpPeers {
 public:
  // Reads the TCP tables of listener's network namespace and the ports it listens on, under proc
  // ("/proc" on the machine).
  AfpPeers(const std::string& proc, pid_t listener);
  // The client address of session's connection, empty when it has none (its client went away).
  std::string PeerOf(pid_t session) const;

 private:
  std::vector<unsigned long long> SocketInodes(pid_t pid) const;

  std::string proc_;
  std::vector<TcpSocket> sockets_;
  std::vector<unsigned> listening_ports_;
};

}  // namespace kalosync
