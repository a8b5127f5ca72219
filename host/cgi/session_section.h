// The CGI critical section around the session file, held for the life of the object. Every program that
// changes the session file or its access-time folder takes it, the module's session store included.
#pragma once

namespace kalocgi {

class SessionSection {
 public:
  // Takes the section, waiting at most the library's bound (60 s, less when the root caps it).
  SessionSection();
  ~SessionSection();
  SessionSection(const SessionSection&) = delete;
  SessionSection& operator=(const SessionSection&) = delete;

  bool held() const { return handle_ >= 0; }

 private:
  int handle_ = -1;
};

}  // namespace kalocgi
