// A pseudo-terminal of the test's own whose last input lies a given time back, for the idle times that
// the sources read from a terminal's access time.
#pragma once

#include <string>

namespace kalotest {

class IdleTerminal {
 public:
  // Opens the terminal and sets its access time seconds_idle seconds before now; ok() tells whether
  // all of that worked.
  explicit IdleTerminal(long long seconds_idle);
  ~IdleTerminal();
  IdleTerminal(const IdleTerminal&) = delete;
  IdleTerminal& operator=(const IdleTerminal&) = delete;

  bool ok() const { return ok_; }
  // Its name below /dev, as a login record names it ("pts/3").
  const std::string& tty() const { return tty_; }

 private:
  int master_ = -1;
  bool ok_ = false;
  std::string tty_;
};

}  // namespace kalotest
