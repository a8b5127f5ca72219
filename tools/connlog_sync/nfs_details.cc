// The file is written as a new name beside the old, synced, and renamed over it, all relative to the run
// folder's descriptor, so a reader sees the old or the new file and a link planted in the folder's place
// is refused rather than followed.
#include "nfs_details.h"

#include <errno.h>
#include <fcntl.h>
#include <json/json.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "feed.h"

namespace kalosync {

std::string NfsDetailsPath(const std::string& run_dir, const std::string& source) {
  return run_dir + "/nfs-clients." + source;
}

Json::Value NfsDetailsJson(const std::vector<NfsClientDetails>& details) {
  Json::Value clients(Json::objectValue);
  for (const NfsClientDetails& known : details) {
    Json::Value& client = clients[known.from];
    Json::Value& versions = client["versions"];
    if (!versions.isArray()) versions = Json::Value(Json::arrayValue);
    for (const std::string& version : known.versions) versions.append(version);
    if (known.last_call != 0) client["last_activity"] = static_cast<Json::Int64>(known.last_call);
  }
  return clients;
}

std::string NfsDetailsText(const std::vector<NfsClientDetails>& details) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  std::string text;
  for (const NfsClientDetails& client : details) {
    Json::Value line(Json::objectValue);
    line["from"] = client.from;
    line["versions"] = Json::Value(Json::arrayValue);
    for (const std::string& version : client.versions) line["versions"].append(version);
    line["last_call"] = client.last_call != 0 ? LocalTimeText(client.last_call) : std::string();
    text += Json::writeString(builder, line) + "\n";
  }
  return text;
}

int WriteNfsDetails(const std::string& run_dir, const std::string& source,
                    const std::vector<NfsClientDetails>& details, std::string* error) {
  const int dir_fd = open(run_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) {
    if (errno == ENOENT) return 0;
    *error = "cannot open " + run_dir + ": " +
             (errno == ELOOP || errno == ENOTDIR ? "no folder (a link?)" : strerror(errno));
    return -1;
  }
  struct stat st;
  if (fstat(dir_fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(dir_fd);
    *error = run_dir + " is not owned by us or others may write to it: refused";
    return -1;
  }
  const mode_t mode = (st.st_mode & S_ISGID) != 0 ? 0640 : 0600;
  const std::string name = "nfs-clients." + source;
  const std::string temp = name + ".new";
  const std::string text = NfsDetailsText(details);
  // A ".new" left by a pass that died is taken away first, so the file is always one made here.
  unlinkat(dir_fd, temp.c_str(), 0);
  const int fd = openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    *error = "cannot write " + run_dir + "/" + temp + ": " + strerror(errno);
    close(dir_fd);
    return -1;
  }
  bool ok = fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    *error = "cannot write " + run_dir + "/" + name + ": " + strerror(errno);
    unlinkat(dir_fd, temp.c_str(), 0);
    close(dir_fd);
    return -1;
  }
  close(dir_fd);
  return 1;
}

}  // namespace kalosync
