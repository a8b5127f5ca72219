// Keyed lines: the reader, and the atomic rewrite that keeps every other byte, the mode and the old file
// when it fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kalo/kalo_sys.h"
#include "temp_root.h"

namespace {

class KeyedFileTest : public ::testing::Test {
 protected:
  static size_t FilesIn(const std::string& dir) {
    auto entries = std::filesystem::directory_iterator(dir);
    return static_cast<size_t>(std::distance(begin(entries), end(entries)));
  }
  TempRoot root_;
};

TEST_F(KeyedFileTest, GetLineFindsTheFirstLineThatBeginsWithTheKey) {
  std::string path = root_.Write("f", "Name:\tsmbd\nState:\tS\r\nx Name: no\nName:\tsecond\nUid:\t0 0 0 0");
  static const struct {
    const char* key;
    int size;
    int result;
    const char* text;
  } cases[] = {
      {"Name:", 64, 1, "Name:\tsmbd"},
      {"State:", 64, 2, "State:\tS"},  // the line end, CR included, is dropped
      {"Uid:", 64, 5, "Uid:\t0 0 0 0"},
      {"Name:", 5, 1, "Name"},  // cut to the buffer
      {"Missing:", 64, 0, ""},
      {"Name: no", 64, 0, ""},  // only at the start of a line
  };
  for (const auto& c : cases) {
    char buffer[64] = "junk";
    EXPECT_EQ(ORVEXFileGetLine(path.c_str(), c.key, buffer, c.size, 2), c.result) << c.key;
    EXPECT_STREQ(buffer, c.text) << c.key;
  }
  char buffer[64];
  EXPECT_LT(ORVEXFileGetLine(root_.Path("none").c_str(), "Name:", buffer, 64, 2), 0);
  EXPECT_LT(ORVEXFileGetLine(root_.path().c_str(), "Name:", buffer, 64, 2), 0);  // a folder
  EXPECT_GE(ORVEXFileGetLine("/proc/self/status", "Name:", buffer, 64, 2), 1);   // size 0 in stat
  EXPECT_EQ(std::string(buffer, 5), "Name:");
}

TEST_F(KeyedFileTest, RemovingKeepsEveryOtherByte) {
  const std::string before =
      "\"keep1\":{}\r\n\"gone\":{\"a\":1}\n\x01\xFF binary \xC3 line\n\n\"gone\":{\"b\":2}\n\"keep2\":{} no "
      "end";
  std::string path = root_.Write("run/sessions", before);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  struct stat old_st;
  ASSERT_EQ(stat(path.c_str(), &old_st), 0);
  EXPECT_EQ(ORVEXFileSetLine(path.c_str(), "\"gone\"", nullptr, 0), 2);
  EXPECT_EQ(TempRoot::Read(path), "\"keep1\":{}\r\n\x01\xFF binary \xC3 line\n\n\"keep2\":{} no end");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(st.st_ino, old_st.st_ino);        // replaced by rename, not written in place
  EXPECT_EQ(FilesIn(root_.Path("run")), 1u);  // no temporary left
  EXPECT_EQ(ORVEXFileSetLine(path.c_str(), "\"gone\"", nullptr, 0), 0);
}

TEST_F(KeyedFileTest, SettingReplacesOrAppends) {
  std::string path = root_.Write("conf", "a=1\nb=2\na=3\nc=4");
  EXPECT_EQ(ORVEXFileSetLine(path.c_str(), "a=", "9", 0), 2);
  EXPECT_EQ(TempRoot::Read(path), "a=9\nb=2\na=9\nc=4");
  EXPECT_EQ(ORVEXFileSetLine(path.c_str(), "d=", "5", 0), 1);
  EXPECT_EQ(TempRoot::Read(path), "a=9\nb=2\na=9\nc=4\nd=5\n");
}

TEST_F(KeyedFileTest, AMissingFile) {
  std::string path = root_.Path("absent");
  EXPECT_EQ(ORVEXFileSetLine(path.c_str(), "k", nullptr, 0), 0);  // nothing to remove
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(ORVEXFileSetLine(path.c_str(), "k=", "v", 0), 1);
  EXPECT_EQ(TempRoot::Read(path), "k=v\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(KeyedFileTest, ALinkOrAFileOfAnotherKindIsRefusedAndItsTargetUntouched) {
  // A FIFO that is opened for reading waits for a writer: the alarm fails the test instead of hanging it.
  alarm(120);
  std::string target = root_.Write("real", "x=1\ny=2\n");
  static const struct {
    const char* label;
    const char* link_to;  // a symbolic link to this, or a FIFO when null
  } cases[] = {
      {"link to a file", "real"},
      {"link to /dev/zero", "/dev/zero"},
      {"dangling link", "gone"},
      {"FIFO", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = root_.Path("state");
    std::filesystem::remove(path);
    if (c.link_to != nullptr) {
      std::filesystem::create_symlink(c.link_to[0] == '/' ? c.link_to : root_.Path(c.link_to), path);
    } else {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    char line[64];
    EXPECT_EQ(ORVEXFileGetLine(path.c_str(), "x=", line, sizeof(line), 0), -1);
    EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_INVALID);
    EXPECT_EQ(ORVEXFileSetLine(path.c_str(), "x=", nullptr, 0), -1);
    EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_INVALID);
    EXPECT_EQ(ORVEXFileSetLine(path.c_str(), "z=", "3", 0), -1);
    EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_INVALID);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(c.link_to != nullptr, S_ISLNK(st.st_mode));
    EXPECT_EQ(TempRoot::Read(target), "x=1\ny=2\n");
    EXPECT_FALSE(std::filesystem::exists(root_.Path("gone")));
  }
  // A link in place of the file's folder is refused too.
  std::filesystem::create_directories(root_.Path("folder"));
  std::filesystem::create_directory_symlink(root_.Path("folder"), root_.Path("linked"));
  EXPECT_EQ(ORVEXFileSetLine(root_.Path("linked/f").c_str(), "z=", "3", 0), -1);
  EXPECT_FALSE(std::filesystem::exists(root_.Path("folder/f")));
  alarm(0);
}

TEST_F(KeyedFileTest, AFileOverTheStateFileBoundIsRefusedWhole) {
  // Sparse: 64 MiB and one byte of which only the first line is stored.
  std::string path = root_.Write("big", "x=1\n");
  const off_t bound = 64 << 20;
  ASSERT_EQ(truncate(path.c_str(), bound + 1), 0);
  char line[64];
  EXPECT_EQ(ORVEXFileGetLine(path.c_str(), "x=", line, sizeof(line), 0), -1);
  EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_INVALID);
  EXPECT_EQ(ORVEXFileSetLine(path.c_str(), "x=", "2", 0), -1);
  EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_INVALID);
  EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(bound + 1));
  EXPECT_EQ(FilesIn(root_.path()), 1u);  // no temporary file left
  // At the bound it is still read.
  ASSERT_EQ(truncate(path.c_str(), bound), 0);
  EXPECT_EQ(ORVEXFileGetLine(path.c_str(), "x=", line, sizeof(line), 0), 1);
  EXPECT_STREQ(line, "x=1");
}

TEST_F(KeyedFileTest, BadArgumentsChangeNothing) {
  std::string path = root_.Write("f", "a=1\n");
  static const struct {
    const char* name;
    const char* key;
    const char* value;
    int mode;
  } cases[] = {
      {"empty key", "", nullptr, 0},
      {"key with a line feed", "a=1\nb", nullptr, 0},
      {"value with a line feed", "a=", "2\nb=3", 0},
      {"unknown mode", "a=", nullptr, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ORVEXFileSetLine(path.c_str(), c.key, c.value, c.mode), -1) << c.name;
    EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_INVALID) << c.name;
  }
  EXPECT_EQ(ORVEXFileSetLine(root_.path().c_str(), "a=", nullptr, 0), -1);  // a folder
  EXPECT_EQ(TempRoot::Read(path), "a=1\n");
}

// Caps the size of files this process writes, so the rewrite's write fails (as root, which permissions
// do not stop); restored on leaving.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit cap = {bytes, old_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~FileSizeCap() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  struct rlimit old_;
  sighandler_t old_handler_;
};

TEST_F(KeyedFileTest, AFailingRewriteLeavesTheOldFile) {
  std::string before = "drop=1\n" + std::string(8192, 'x') + "\n";
  std::string path = root_.Write("run/sessions", before);
  int result;
  {
    FileSizeCap cap(4096);
    result = ORVEXFileSetLine(path.c_str(), "drop=", nullptr, 0);
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(ORVEXErrGet(), ORVEX_ERR_IO);
  EXPECT_EQ(TempRoot::Read(path), before);
  EXPECT_EQ(FilesIn(root_.Path("run")), 1u);  // the temporary was removed
}

}  // namespace
