// Reads /proc/PID/fd (links "socket:[INODE]") and /proc/PID/net/tcp and tcp6, whose addresses are the
// kernel's 32-bit words printed in hexadecimal in the machine's own byte order.
#include "afp_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

namespace kalosync {

namespace {

// 64 << 20 is 67108864 bytes. A longer table is dropped whole by ReadText, not cut in the middle
// of a line.
constexpr size_t kMaxTableBytes = 64 << 20;

// Reads exactly eight digits starting at the given position, upper case only, as the kernel prints
// them. On failure *word is left alone.
bool HexWord(const std::string& text, size_t at, uint32_t* word) {
  if (at + 8 > text.size()) return false;
  uint32_t value = 0;
  for (size_t i = at; i < at + 8; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    // Eight digits of four bits fill the 32 bits exactly, so nothing is shifted out.
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  *word = value;
  return true;
}

// "0100007F:1F90" or 32 hex digits and the port: the address as text and the port.
bool Endpoint(const std::string& text, std::string* address, unsigned* port) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || text.size() - colon - 1 != 4) return false;
  uint32_t port_word = 0;
  // The port has four digits, so zeros pad it to a full word: "1F90" becomes "00001F90", which is
  // 8080. It is printed as a plain number and needs no byte swap.
  if (!HexWord("0000" + text.substr(colon + 1), 0, &port_word)) return false;
  *port = port_word;
  char out[INET6_ADDRSTRLEN];
  if (colon == 8) {
    struct in_addr v4;
    // The word goes in unswapped. On a little-endian machine "0100007F" is stored as the bytes 7F
    // 00 00 01, which is the network order inet_ntop expects.
    if (!HexWord(text, 0, &v4.s_addr)) return false;
    if (inet_ntop(AF_INET, &v4, out, sizeof(out)) == nullptr) return false;
  } else if (colon == 32) {
    struct in6_addr v6;
    for (int i = 0; i < 4; ++i) {
      uint32_t word;
      if (!HexWord(text, static_cast<size_t>(i) * 8, &word)) return false;
      memcpy(&v6.s6_addr[i * 4], &word, 4);
    }
    // An IPv4 client of an IPv6 socket is listed in tcp6 with a mapped address. It is turned into
    // plain dotted form, so it reads the same as one from the tcp table.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      struct in_addr v4;
      memcpy(&v4.s_addr, &v6.s6_addr[12], 4);
      if (inet_ntop(AF_INET, &v4, out, sizeof(out)) == nullptr) return false;
    } else if (inet_ntop(AF_INET6, &v6, out, sizeof(out)) == nullptr) {
      return false;
    }
  } else {
    return false;
  }
  *address = out;
  return true;
}

// Reads in blocks until the end because files under /proc do not report their real size. The last
// read comes up short and sets the fail state, but gcount still gives its bytes. A file that
// cannot be opened gives an empty text.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buffer[65536];
  while (in && text.size() <= kMaxTableBytes) {
    in.read(buffer, sizeof(buffer));
    text.append(buffer, static_cast<size_t>(in.gcount()));
  }
  return text.size() <= kMaxTableBytes ? text : std::string();
}

}  // namespace

std::vector<TcpSocket> ParseTcpTable(const std::string& text) {
  std::vector<TcpSocket> sockets;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // The queue pair and the timer pair are each joined by a colon and count as one field, which
    // makes the inode the tenth. Shorter lines are skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode)) {
      continue;
    }
    TcpSocket socket;
    std::string local_address;
    char* end = nullptr;
    socket.state = static_cast<int>(strtol(state.c_str(), &end, 16));
    if (*end != '\0' || state.empty()) continue;
    socket.inode = strtoull(inode.c_str(), &end, 10);
    // Inode 0 marks an entry that no open descriptor refers to, such as a connection in TIME_WAIT,
    // so it could never be matched to a process.
    if (*end != '\0' || inode.empty() || socket.inode == 0) continue;
    unsigned remote_port = 0;
    if (!Endpoint(local, &local_address, &socket.local_port) ||
        !Endpoint(remote, &socket.remote, &remote_port)) {
      continue;
    }
    sockets.push_back(std::move(socket));
  }
  return sockets;
}

// The tables are read once, through the listener's own /proc entry so that they show its network
// namespace. PeerOf searches this snapshot, so a connection made later is not found without a new
// object.
AfpPeers::AfpPeers(const std::string& proc, pid_t listener) : proc_(proc) {
  const std::string net = proc_ + "/" + std::to_string(listener) + "/net/";
  sockets_ = ParseTcpTable(ReadText(net + "tcp"));
  const std::vector<TcpSocket> v6 = ParseTcpTable(ReadText(net + "tcp6"));
  sockets_.insert(sockets_.end(), v6.begin(), v6.end());
  const std::vector<unsigned long long> inodes = SocketInodes(listener);
  for (const TcpSocket& socket : sockets_) {
    // State 10, printed as 0A, is a listening socket. The inode check keeps the ports this process
    // holds and leaves out those of other services in the same table.
    if (socket.state == 10 && std::find(inodes.begin(), inodes.end(), socket.inode) != inodes.end()) {
      listening_ports_.push_back(socket.local_port);
    }
  }
}

// A session process may also hold outgoing connections, for instance to a directory server. Only
// an established socket, state 1, whose local port is one of the listening ports counts as the
// client. The result is empty when there is none, and AfpRows then drops the session.
std::string AfpPeers::PeerOf(pid_t session) const {
  const std::vector<unsigned long long> inodes = SocketInodes(session);
  for (const TcpSocket& socket : sockets_) {
    if (socket.state != 1 || std::find(inodes.begin(), inodes.end(), socket.inode) == inodes.end()) continue;
    if (std::find(listening_ports_.begin(), listening_ports_.end(), socket.local_port) !=
        listening_ports_.end()) {
      return socket.remote;
    }
  }
  return std::string();
}

std::vector<unsigned long long> AfpPeers::SocketInodes(pid_t pid) const {
  std::vector<unsigned long long> inodes;
  const std::string dir = proc_ + "/" + std::to_string(pid) + "/fd";
  std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(dir.c_str()), closedir);
  // The process may have ended or be unreadable. The empty list then makes PeerOf find no client.
  if (folder == nullptr) return inodes;
  while (const struct dirent* entry = readdir(folder.get())) {
    if (entry->d_name[0] == '.') continue;
    char target[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for it. A descriptor closed since
    // readdir gives -1 and is skipped.
    const ssize_t length = readlink((dir + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    unsigned long long inode = 0;
    char close = 0;
    // Two conversions and the closing bracket are required: "socket:[123]" gives 123, while links
    // to files and pipes do not match.
    if (sscanf(target, "socket:[%llu%c", &inode, &close) == 2 && close == ']') inodes.push_back(inode);
  }
  return inodes;
}

}  // namespace kalosync
