// The details of the current connections that the connection log's feeder keeps beside the log, for
// the details view and the idle times: a JSON object in var/conn-details.json under the root, written
// whole (temporary file, fsync, rename) by kalo-connlog's sync and watch, 0640 in a root laid out for
// the web server's group, so entry.cgi reads it and never runs smbstatus or reads /proc itself.
//
//   {"written": seconds since the epoch of the pass that wrote it,
//    "smb": {"<pid>": {"sessions":[{"user","dialect","encryption":{"cipher","degree"},"signing":{..}}],
//                      "files":[{"path","share_path","name","opened_at","access","sharemode","oplock",
//                                "lease","locks":[{"type","flavour","start","size"}]}]}},
//    "nfs": {"<client address>": {"versions":["NFSv4.2"],"last_activity": seconds since the epoch}},
//    "terminals": {"<pid>": {"processes":[{"pid","command"}]}},
//    "web": {"<login counter>": last access, seconds since the epoch}}
//
// A section whose source could not be read keeps what the previous pass wrote; members a source does
// not tell are missing. The watcher rewrites "web" alone whenever a session's access time changes.
#pragma once

namespace kalo {

constexpr char kConnDetailsFile[] = "/var/conn-details.json";

}  // namespace kalo
