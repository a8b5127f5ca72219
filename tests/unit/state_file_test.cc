// The one opener of state files: a regular file opens (without O_NONBLOCK left on, its status stored);
// a link, a FIFO, a device and a folder are refused at once, each with its errno, and O_CREAT never
// makes a file through a link.
#include "kalo/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "temp_root.h"

namespace {

// Runs kalo::OpenStateFile against real objects planted in a temporary folder and checks the
// descriptor, errno and stored status. The first test is a table: PlantAt puts one kind of object
// at the name "state", the opener is called on it, and the row's error decides whether the refusal
// checks or the success checks run. The other two tests cover a device reached without a link and
// a name resolved against a folder descriptor.
enum class Plant { kRegular, kNone, kLinkToRegular, kLinkToNone, kFifo, kFolder, kLinkToDevice };

bool PlantAt(const kalotest::TempRoot& root, const std::string& name, Plant plant) {
  const std::string path = root.Path(name);
  switch (plant) {
    case Plant::kRegular:
      return root.WriteFile(name, "line\n", 0600);
    case Plant::kNone:
      return true;
    case Plant::kLinkToRegular:
      return root.WriteFile("target", "secret\n", 0600) &&
             symlink(root.Path("target").c_str(), path.c_str()) == 0;
    case Plant::kLinkToNone:
      return symlink(root.Path("made-through-link").c_str(), path.c_str()) == 0;
    case Plant::kFifo:
      return mkfifo(path.c_str(), 0600) == 0;
    case Plant::kFolder:
      return root.MakeFolder(name);
    case Plant::kLinkToDevice:
      return symlink("/dev/zero", path.c_str()) == 0;
  }
  return false;
}

TEST(StateFileTest, OpensOnlyARegularFileAndSaysWhyNot) {
  // No row may hang. A plain read-only open of a FIFO without a writer blocks, and a folder opens
  // read-only without error, so EINVAL and EISDIR need more than a bare open(). ENXIO is what a
  // non-blocking write-only open gives on a FIFO that has no reader.
  static const struct {
    const char* label;
    Plant plant;
    int flags;
    int error;  // 0: opened
  } cases[] = {
      {"regular file", Plant::kRegular, O_RDONLY, 0},
      {"regular file for append", Plant::kRegular, O_WRONLY | O_APPEND, 0},
      {"missing file", Plant::kNone, O_RDONLY, ENOENT},
      {"missing file made", Plant::kNone, O_RDWR | O_CREAT, 0},
      {"link to a regular file", Plant::kLinkToRegular, O_RDONLY, ELOOP},
      {"link to a regular file, O_CREAT", Plant::kLinkToRegular, O_RDWR | O_CREAT, ELOOP},
      {"dangling link, O_CREAT", Plant::kLinkToNone, O_WRONLY | O_CREAT, ELOOP},
      {"FIFO without a writer", Plant::kFifo, O_RDONLY, EINVAL},
      {"FIFO for writing", Plant::kFifo, O_WRONLY, ENXIO},
      {"folder", Plant::kFolder, O_RDONLY, EISDIR},
      {"link to /dev/zero", Plant::kLinkToDevice, O_RDONLY, ELOOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    kalotest::TempRoot root(kalotest::TempRoot::Folders::kNone);
    ASSERT_TRUE(root.ok());
    ASSERT_TRUE(PlantAt(root, "state", c.plant));
    struct stat st = {};
    // Cleared so that an errno left by the planting cannot pass for the opener's.
    errno = 0;
    const int fd = kalo::OpenStateFile(AT_FDCWD, root.Path("state").c_str(), c.flags, 0600, &st);
    if (c.error != 0) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
      // Only the dangling link could bring this file about: O_CREAT without O_EXCL normally
      // follows such a link and creates its target.
      EXPECT_NE(access(root.Path("made-through-link").c_str(), F_OK), 0);
      if (fd >= 0) close(fd);
      continue;
    }
    ASSERT_GE(fd, 0) << errno;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    // No row passes O_CLOEXEC, so the opener has to add it by itself.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
  }
}

TEST(StateFileTest, RefusesADeviceOpenedByItsOwnName) {
  errno = 0;
  EXPECT_EQ(kalo::OpenStateFile(AT_FDCWD, "/dev/null", O_RDONLY), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(StateFileTest, OpensRelativeToAFolder) {
  kalotest::TempRoot root(kalotest::TempRoot::Folders::kNone);
  ASSERT_TRUE(root.ok() && root.MakeFolder("run") && root.WriteFile("run/sessions", "abc", 0600));
  const int dir_fd = open(root.Path("run").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  struct stat st = {};
  const int fd = kalo::OpenStateFile(dir_fd, "sessions", O_RDONLY, 0, &st);
  EXPECT_GE(fd, 0);
  // The three bytes of "abc"; the zeroed st would still say 0 if the status were not stored.
  EXPECT_EQ(st.st_size, 3);
  if (fd >= 0) close(fd);
  close(dir_fd);
}

}  // namespace
