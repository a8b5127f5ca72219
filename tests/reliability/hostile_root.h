// The roots of the hostile-input cases. A template is made once: a jail folder holding the data root
// (users, a connection log with entries of awkward PIDs and markup, web sessions of admin and bob made
// by real logins, more sessions written directly) and bait files outside the root. Each case then gets
// a copy of the jail, a fake smbd of its own listed in the copy's connection log, the damage it asks
// for, and snapshots to tell afterwards what changed inside and outside the root.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "cgi_runner.h"
#include "fake_server.h"
#include "folder_tree.h"
#include "temp_root.h"

namespace kalorel {

enum class Damage {
  kNone,
  kConnlogEmpty,      // a file of 0 bytes
  kConnlogTruncated,  // the first half of the database
  kConnlogBinary,     // random bytes
  kConnlogFolder,     // a folder in its place
  kSessionsEmpty,
  kSessionsTruncated,  // the last line cut in two
  kSessionsBinary,     // a line of bytes that is no text
  kSessionsFolder,
  kSessionsCraftedIds,  // mallory's sessions with ids that name paths outside the access-time folder
  kSessionsNulId,       // mallory's session whose id holds U+0000 and is alice's id up to it
};

// The client address of the sessions of the template's bob and alice, and the bystander's address.
constexpr char kWebClient[] = "192.0.2.7";
constexpr char kBystanderClient[] = "192.0.2.9";
// The address of the connection log's entries with awkward PIDs.
constexpr char kPidClient[] = "192.0.2.1";
// The web client of mallory's crafted sessions.
constexpr char kMalloryClient[] = "192.0.2.66";

class HostileTemplate {
 public:
  // Makes the jail; false with the reason in *error.
  bool Build(std::string* error);

  const std::string& jail() const { return jail_.path(); }
  // The sessions of the real logins, valid in every copy (from 127.0.0.1).
  const CgiLogin& admin() const { return admin_; }
  const CgiLogin& bob() const { return bob_; }

 private:
  kalotest::TempRoot jail_;
  CgiLogin admin_;
  CgiLogin bob_;
};

// The jail of one case at a time: each Reset lays it out afresh at the same path, so a web server
// started on its root serves case after case.
class CaseJail {
 public:
  // Copies the template over whatever the last case left, starts a bystander and lists it (for a call
  // that may signal), applies the damage and takes the snapshots.
  bool Reset(const HostileTemplate& from, Damage damage, bool with_bystander, std::string* error);

  // The data root of the case.
  std::string root() const { return jail_.Path("root"); }
  // The folder for a web server's state, outside the snapshots.
  std::string server_state() const { return jail_.Path("server"); }
  // The case's bystander, null without one; TakeBystander hands it over for a check at the end.
  kalotest::FakeServer* bystander() { return bystander_.get(); }
  std::unique_ptr<kalotest::FakeServer> TakeBystander() { return std::move(bystander_); }

  // What changed outside the root (times included), "" when nothing.
  std::string OutsideChanges() const;
  // What changed inside the root, leaving out what every call may change (the audit log, lock files,
  // the times of access-time files) and, when these are given, the session file and the access-time
  // files (checked by the caller), the user database, and the history of a call that ends connections.
  std::string InsideChanges(bool sessions_may_change, bool users_may_change, bool ends_may_change) const;
  // The session lines before the call.
  const std::string& sessions_before() const { return sessions_before_; }
  std::string sessions_now() const { return jail_.ReadFile("root/run/sessions"); }
  // True when the session id, a plain file name, has its access-time file.
  bool HasAccessFile(const std::string& id) const;

 private:
  kalotest::TempRoot jail_;
  std::unique_ptr<kalotest::FakeServer> bystander_;
  TreeSnapshot outside_before_;
  TreeSnapshot inside_before_;
  std::string sessions_before_;
};

}  // namespace kalorel
