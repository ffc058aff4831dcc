/*
 * Checks write_whole_file, which saves a byte vector to a path and returns a platform::Status
 * whose error reads as the system text followed by "(os error N)". Each test works in a fresh
 * folder, and the fixture's names() lists its entries afterwards, so any temporary file left
 * behind by a save, success or failure, shows up as an extra name. Cases cover replacing,
 * permissions, partial writes, read-only folders, symbolic links and names at the length limit.
 * One helper repeats a save in a child process stripped of root's permission overrides, so the
 * permission cases hold under root too.
 */
#include "save_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using shell::write_whole_file;

// Each test writes into a fresh folder of its own and checks what the folder holds afterwards,
// so a temporary file left behind shows.
class WriteWholeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/save-file-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }

  void TearDown() override {
    // One test leaves the folder at 0555; restoring write permission first lets rm -rf delete its
    // entries.
    chmod(dir_.c_str(), 0755);
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Sorted so the expected lists can be written in alphabetical order whatever order readdir
  // returns.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    DIR* d = opendir(dir_.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static void write(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  static std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
  }

  std::string dir_;
};

TEST_F(WriteWholeFile, EveryByteLandsInANewFile) {
  std::vector<uint8_t> all;
  // 3000 rounds of all 256 byte values make 768000 bytes, so every value, including zero and
  // newline, must come back unchanged.
  for (int round = 0; round < 3000; ++round) {
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
  }
  platform::Status st = write_whole_file(path("out.bin"), all);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(read(path("out.bin")), std::string(all.begin(), all.end()));
  EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
}

TEST_F(WriteWholeFile, EmptyBytesGiveAnEmptyFile) {
  platform::Status st = write_whole_file(path("empty"), {});
  ASSERT_TRUE(st.ok()) << st.error();
  struct stat info {};
  ASSERT_EQ(stat(path("empty").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(names(), std::vector<std::string>{"empty"});
}

TEST_F(WriteWholeFile, AnExistingFileIsReplacedWhole) {
  write(path("notes.txt"), "an older and much longer content than the new one");
  platform::Status st = write_whole_file(path("notes.txt"), bytes("new"));
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(read(path("notes.txt")), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"notes.txt"});
}

TEST_F(WriteWholeFile, PermissionsAreReadWriteForAllLessTheMask) {
  // A temporary file starts private (0600); the saved file must not keep that.
  mode_t old = umask(027);
  platform::Status st = write_whole_file(path("shared.txt"), bytes("x"));
  umask(old);
  ASSERT_TRUE(st.ok()) << st.error();
  struct stat info {};
  ASSERT_EQ(stat(path("shared.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(WriteWholeFile, AWriteThatStopsPartWayKeepsTheOldFileAndNoTemporary) {
  write(path("kept.txt"), "old");
  // The file-size limit makes the kernel refuse bytes past the first 16, as a full disk would.
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the test
  // process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 16;
  // Only the soft limit is lowered, so setrlimit can raise it again afterwards without privilege.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  platform::Status st = write_whole_file(path("kept.txt"), std::vector<uint8_t>(4096, 'n'));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(st.ok());
  // Error 27 is EFBIG; the old content and the absence of any other name show the failed save left
  // no trace.
  EXPECT_EQ(st.error(), "File too large (os error 27)");
  EXPECT_EQ(read(path("kept.txt")), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"kept.txt"});
}

TEST_F(WriteWholeFile, FailuresGiveTheSystemTextAndNumber) {
  write(path("a-file"), "not a folder");
  ASSERT_EQ(mkdir(path("a-folder").c_str(), 0755), 0);
  const struct {
    const char* name;
    std::string target;
    std::string error;
  } cases[] = {
      {"missing folder", path("gone/out.txt"), "No such file or directory (os error 2)"},
      {"folder is a file", path("a-file/out.txt"), "Not a directory (os error 20)"},
      {"target is a folder", path("a-folder"), "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    platform::Status st = write_whole_file(c.target, bytes("data"));
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error(), c.error) << c.name;
  }
  EXPECT_EQ(read(path("a-file")), "not a folder");
  // After all three failures the folder holds only what the test made itself.
  EXPECT_EQ(names(), (std::vector<std::string>{"a-file", "a-folder"}));
}

// Runs write_whole_file in a child process without the rights that let root write anywhere
// (dropped from its effective set only), and returns its error text, or "ok".
std::string write_without_override(const std::string& target, const std::vector<uint8_t>& data) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // Version 3 headers with pid 0 address the calling process, and the data spans
    // _LINUX_CAPABILITY_U32S_3 words.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    // If capget fails the child carries on with its rights unchanged; if capset fails it exits
    // with status 2.
    if (syscall(SYS_capget, &header, caps) == 0) {
      // These three capabilities all sit in the first 32-bit word, so only caps[0] needs clearing.
      caps[0].effective &=
          ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
      if (syscall(SYS_capset, &header, caps) != 0) _exit(2);
    }
    platform::Status st = write_whole_file(target, data);
    std::string text = st.ok() ? "ok" : st.error();
    ssize_t written = ::write(fds[1], text.data(), text.size());
    // Exit status 3 marks a short write to the pipe, so the parent can tell it from a genuine
    // result.
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  // The parent closes its copy of the write end so the read loop sees end of file once the child
  // exits.
  close(fds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Any abnormal exit, including status 2 or 3, is reported with whatever text did arrive.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed: " + text;
  return text;
}

TEST_F(WriteWholeFile, AReadOnlyFolderTakesOnlyWritableFilesInPlace) {
  write(path("kept.txt"), "an old and longer text");
  write(path("locked.txt"), "old");
  ASSERT_EQ(chmod(path("locked.txt").c_str(), 0444), 0);
  // The folder refuses new entries, so a new file and a read-only file both fail with EACCES (13).
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  EXPECT_EQ(write_without_override(path("new.txt"), bytes("new")),
            "Permission denied (os error 13)");
  EXPECT_EQ(write_without_override(path("locked.txt"), bytes("new")),
            "Permission denied (os error 13)");
  EXPECT_EQ(read(path("locked.txt")), "old");
  // No temporary file can be made here, but the file itself is writable.
  EXPECT_EQ(write_without_override(path("kept.txt"), bytes("new")), "ok");
  EXPECT_EQ(read(path("kept.txt")), "new");
  EXPECT_EQ(names(), (std::vector<std::string>{"kept.txt", "locked.txt"}));
}

// Each mode, including the execute bits of 0755, must survive a replacement, unlike a new file,
// which takes 0666 less the mask.
TEST_F(WriteWholeFile, AReplacedFileKeepsItsMode) {
  for (mode_t mode : {0600u, 0640u, 0755u}) {
    write(path("private.txt"), "old");
    ASSERT_EQ(chmod(path("private.txt").c_str(), mode), 0);
    platform::Status st = write_whole_file(path("private.txt"), bytes("new"));
    ASSERT_TRUE(st.ok()) << st.error();
    struct stat info {};
    ASSERT_EQ(stat(path("private.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(read(path("private.txt")), "new");
  }
  EXPECT_EQ(names(), std::vector<std::string>{"private.txt"});
}

TEST_F(WriteWholeFile, AChosenLinkWritesItsTarget) {
  ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
  write(path("real/target.txt"), "old");
  // A relative target, resolved from the link's own folder, then a link to that link, and a link
  // to a file that does not yet exist.
  ASSERT_EQ(symlink("real/target.txt", path("relative-link").c_str()), 0);
  ASSERT_EQ(symlink(path("relative-link").c_str(), path("link-to-link").c_str()), 0);
  ASSERT_EQ(symlink("real/not-yet.txt", path("dangling").c_str()), 0);

  for (const char* name : {"relative-link", "link-to-link"}) {
    platform::Status st = write_whole_file(path(name), bytes(name));
    ASSERT_TRUE(st.ok()) << st.error();
    struct stat info {};
    ASSERT_EQ(lstat(path(name).c_str(), &info), 0);
    // The links must remain links: the save writes through them to the file they name.
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << name << " was replaced by a plain file";
    EXPECT_EQ(read(path("real/target.txt")), name);
  }
  platform::Status st = write_whole_file(path("dangling"), bytes("first"));
  ASSERT_TRUE(st.ok()) << st.error();
  // A dangling link is followed too, so the save creates the file it points at.
  EXPECT_EQ(read(path("real/not-yet.txt")), "first");
  EXPECT_EQ(names(), (std::vector<std::string>{"dangling", "link-to-link", "real",
                                               "relative-link"}));
}

TEST_F(WriteWholeFile, NamesUpToTheLimitCanBeSaved) {
  // 255 bytes is the usual longest file name on Linux; names near it must still save.
  for (size_t length : {200u, 248u, 255u}) {
    const std::string name(length, 'n');
    write(path(name), "old");
    platform::Status st = write_whole_file(path(name), bytes("new"));
    ASSERT_TRUE(st.ok()) << length << ": " << st.error();
    EXPECT_EQ(read(path(name)), "new");
    // Each file is removed so the final check can prove that no temporary was left for any length.
    ASSERT_EQ(unlink(path(name).c_str()), 0);
  }
  EXPECT_TRUE(names().empty());
}

}  // namespace
