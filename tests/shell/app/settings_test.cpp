/*
 * Checks the tray settings: parse_settings reads JSON text strictly and reports told_about_tray,
 * write_settings_json produces the exact text that is saved, settings_path picks the file from
 * XDG_CONFIG_HOME, HOME or the user database, and load_settings and save_settings read and write
 * that file. Env saves each variable before its first change and puts it back when destroyed, so
 * tests may alter the environment freely. Every unreadable, odd or invalid input reads as false,
 * and failed saves are dropped without an error.
 */
#include "settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace {

using shell::parse_settings;

::testing::AssertionResult has_text(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\" does not hold \"" << part << "\"";
}

// Wraps inner in the given number of brackets, for example nest(2, "") gives [[]].
std::string nest(int levels, const std::string& inner) {
  return std::string(static_cast<size_t>(levels), '[') + inner +
         std::string(static_cast<size_t>(levels), ']');
}

TEST(SettingsRead, FileTexts) {
  const struct {
    const char* name;
    std::string text;
    // The expected value of told_about_tray after parsing the text.
    bool told;
  } cases[] = {
      {"the file this program writes", "{\n  \"told_about_tray\": true\n}", true},
      {"false", "{\"told_about_tray\":false}", false},
      {"white space around", " \t\r\n{ \"told_about_tray\" : true }\n\n", true},
      {"escaped key", "{\"told\\u005fabout_tray\":true}", true},
      {"other members skipped",
       "{\"theme\":\"dark\",\"n\":-1.5e3,\"deep\":[{\"a\":[1,{\"b\":null}]},[]],"
       "\"told_about_tray\":true,\"x\":{}}",
       true},
      {"key missing", "{\"other\":true}", false},
      {"empty object", "{}", false},
      {"array of true", "[true]", true},
      {"empty array", "[]", false},
      {"array of two booleans", "[true,true]", false},
      {"array of a string", "[\"true\"]", false},
      {"duplicate key", "{\"told_about_tray\":true,\"told_about_tray\":true}", false},
      {"duplicate key written escaped", "{\"told_about_tray\":true,\"told_about_tra\\u0079\":true}",
       false},
      {"string value", "{\"told_about_tray\":\"true\"}", false},
      {"null value", "{\"told_about_tray\":null}", false},
      {"number value", "{\"told_about_tray\":1}", false},
      {"text after the brace", "{\"told_about_tray\":true}x", false},
      {"second value after the brace", "{\"told_about_tray\":true}{}", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"told_about_tray\":true}", false},
      {"invalid UTF-8 in another member", "{\"told_about_tray\":true,\"a\":\"\xC3\"}", false},
      {"invalid UTF-8 after the record", "{\"told_about_tray\":true} \xFF", false},
      {"invalid member skipped over", "{\"told_about_tray\":true,\"a\":01}", false},
      {"unclosed", "{\"told_about_tray\":true", false},
      {"trailing comma", "{\"told_about_tray\":true,}", false},
      {"bare boolean", "true", false},
      {"empty text", "", false},
      {"127 levels", "{\"told_about_tray\":true,\"a\":" + nest(126, "") + "}", true},
      {"128 levels", "{\"told_about_tray\":true,\"a\":" + nest(127, "") + "}", false},
  };
  // Together the cases show the rules: the whole text must be valid JSON and UTF-8 with no
  // byte-order mark, keys compare after unescaping so a repeated key rejects the object, the value
  // must be a literal true, and a root array counts only when it holds exactly one true.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_settings(c.text).told_about_tray, c.told) << c.name;
  }
}

TEST(SettingsWrite, TrueIsExactlyTwentyNineBytes) {
  std::string out;
  shell::write_settings_json(true, out);
  EXPECT_EQ(out, "{\n  \"told_about_tray\": true\n}");
  // 29 bytes: the braces, two newlines, two spaces, the 17-byte quoted key, a colon, a space and
  // the four letters of true.
  EXPECT_EQ(out.size(), 29u);
  std::string off;
  shell::write_settings_json(false, off);
  EXPECT_EQ(off, "{\n  \"told_about_tray\": false\n}");
  EXPECT_TRUE(parse_settings(out).told_about_tray);
}

// Sets or clears environment variables for one test and puts them back afterwards.
class Env {
 public:
  void set(const char* name, const char* value) {
    // Only the first set of a name records the old value, so later sets never overwrite the value
    // restored at the end.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // A variable that was unset is stored as nullopt and is unset again on restore, not set to
      // empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Restores each recorded variable to its value from before the first set.
  ~Env() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(SettingsPath, FollowsXdgThenHome) {
  const struct {
    const char* name;
    const char* xdg;
    const char* home;
    const char* path;
  } cases[] = {
      {"XDG_CONFIG_HOME", "/x/conf", "/home/u", "/x/conf/uk.tessik.notes/settings.json"},
      {"XDG_CONFIG_HOME with a slash at the end", "/x/conf/", "/home/u",
       "/x/conf/uk.tessik.notes/settings.json"},
      {"relative XDG_CONFIG_HOME ignored", "conf", "/home/u",
       "/home/u/.config/uk.tessik.notes/settings.json"},
      {"empty XDG_CONFIG_HOME ignored", "", "/home/u",
       "/home/u/.config/uk.tessik.notes/settings.json"},
      {"no XDG_CONFIG_HOME", nullptr, "/home/u", "/home/u/.config/uk.tessik.notes/settings.json"},
      {"home at the root", nullptr, "/", "/.config/uk.tessik.notes/settings.json"},
  };
  for (const auto& c : cases) {
    Env env;
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    // value_or turns a missing path into a marker that can never match an expected path.
    EXPECT_EQ(shell::settings_path("uk.tessik.notes").value_or("(none)"), c.path) << c.name;
  }
}

TEST(SettingsPath, EmptyHomeFallsBackToTheUserDatabase) {
  Env env;
  env.set("XDG_CONFIG_HOME", nullptr);
  env.set("HOME", "");
  std::optional<std::string> path = shell::settings_path("uk.tessik.notes");
  ASSERT_TRUE(path.has_value());
  // The user database home is unknown here, so only an absolute path with the expected ending is
  // checked.
  EXPECT_EQ(path->front(), '/');
  EXPECT_NE(path->find("/.config/uk.tessik.notes/settings.json"), std::string::npos);
}

class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/settings-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Cleanup failure is ignored so a leftover folder never fails a test that passed.
  void TearDown() override { ignore_result(std::system(("rm -rf '" + dir_ + "'").c_str())); }
  static void ignore_result(int) {}

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  // Declared in the fixture so each test's environment changes are undone when the fixture is
  // destroyed.
  Env env_;
};

TEST_F(SettingsFiles, SaveCreatesTheDirectoriesAndTheExactFile) {
  std::string base = dir_ + "/a/b";  // two missing ancestors
  env_.set("XDG_CONFIG_HOME", base.c_str());
  // Loading before any file exists gives the default false.
  EXPECT_FALSE(shell::load_settings("uk.tessik.notes").told_about_tray);

  shell::save_settings("uk.tessik.notes", true);
  std::string path = base + "/uk.tessik.notes/settings.json";
  EXPECT_EQ(read(path), "{\n  \"told_about_tray\": true\n}");
  EXPECT_TRUE(shell::load_settings("uk.tessik.notes").told_about_tray);

  // The umask in force decides the file's mode; the folder is the owner's alone.
  mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // A mask of 022, for example, gives 0666 & ~022, which is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  ASSERT_EQ(stat((base + "/uk.tessik.notes").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsFiles, SaveTightensAnOpenFolder) {
  env_.set("XDG_CONFIG_HOME", dir_.c_str());
  const std::string app_dir = dir_ + "/uk.tessik.notes";
  ASSERT_EQ(mkdir(app_dir.c_str(), 0755), 0);
  // mkdir's mode is reduced by the umask, so chmod sets 0755 exactly before the save must narrow
  // it to 0700.
  ASSERT_EQ(chmod(app_dir.c_str(), 0755), 0);
  shell::save_settings("uk.tessik.notes", true);
  struct stat st {};
  ASSERT_EQ(stat(app_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsFiles, OnlyASmallRegularFileIsRead) {
  env_.set("XDG_CONFIG_HOME", dir_.c_str());
  const std::string app_dir = dir_ + "/uk.tessik.notes";
  const std::string path = app_dir + "/settings.json";
  ASSERT_EQ(mkdir(app_dir.c_str(), 0700), 0);

  // A FIFO with no writer would block a plain open for ever.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(shell::load_settings("uk.tessik.notes").told_about_tray);
  ASSERT_EQ(unlink(path.c_str()), 0);

  // Valid, but padded past the cap.
  std::string big = "{\"told_about_tray\":true}";
  // The valid record plus kMaxSettingsBytes spaces is always over the cap, so the size alone makes
  // it unreadable.
  big += std::string(static_cast<size_t>(shell::kMaxSettingsBytes), ' ');
  std::ofstream(path) << big;
  EXPECT_FALSE(shell::load_settings("uk.tessik.notes").told_about_tray);

  // The same record with 100 spaces is under the cap and reads as true, showing the limit and not
  // the padding caused the default.
  std::ofstream(path, std::ios::trunc) << "{\"told_about_tray\":true}" << std::string(100, ' ');
  EXPECT_TRUE(shell::load_settings("uk.tessik.notes").told_about_tray);

  // A link to a regular file is followed; a link to a FIFO is not read.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir_ + "/fifo").c_str(), path.c_str()), 0);
  EXPECT_FALSE(shell::load_settings("uk.tessik.notes").told_about_tray);
}

TEST_F(SettingsFiles, SaveOverwritesALongerFileInPlace) {
  env_.set("XDG_CONFIG_HOME", dir_.c_str());
  std::string path = dir_ + "/uk.tessik.notes/settings.json";
  ASSERT_EQ(mkdir((dir_ + "/uk.tessik.notes").c_str(), 0700), 0);
  std::ofstream(path) << "{\"told_about_tray\": false, \"padding\": \"" << std::string(100, 'x')
                      << "\"}";
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  shell::save_settings("uk.tessik.notes", true);
  EXPECT_EQ(read(path), "{\n  \"told_about_tray\": true\n}");
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // Equal inode numbers show the file was rewritten through its existing entry rather than
  // replaced by a new file.
  EXPECT_EQ(before.st_ino, after.st_ino);  // same file, not a replacement
}

TEST_F(SettingsFiles, UnreadableOrInvalidFilesGiveTheDefault) {
  env_.set("XDG_CONFIG_HOME", dir_.c_str());
  std::string app_dir = dir_ + "/uk.tessik.notes";
  ASSERT_EQ(mkdir(app_dir.c_str(), 0700), 0);
  // A directory where the file should be cannot be read.
  ASSERT_EQ(mkdir((app_dir + "/settings.json").c_str(), 0700), 0);
  EXPECT_FALSE(shell::load_settings("uk.tessik.notes").told_about_tray);
  ASSERT_EQ(rmdir((app_dir + "/settings.json").c_str()), 0);

  // Text after the closing brace makes the file invalid even though its record says true.
  std::ofstream(app_dir + "/settings.json") << "{\"told_about_tray\": true} // note";
  EXPECT_FALSE(shell::load_settings("uk.tessik.notes").told_about_tray);
  // Reading never repairs the file.
  EXPECT_EQ(read(app_dir + "/settings.json"), "{\"told_about_tray\": true} // note");
}

TEST_F(SettingsFiles, SaveIntoAnUnwritablePlaceIsDropped) {
  // A plain file where the configuration directory should be: neither mkdir nor the write can
  // succeed, even for root, which permission bits would not stop.
  std::string blocker = dir_ + "/not-a-dir";
  std::ofstream(blocker) << "x";
  env_.set("XDG_CONFIG_HOME", blocker.c_str());
  // save_settings returns nothing; the unchanged blocker and the default on reload are the only
  // signs it failed.
  shell::save_settings("uk.tessik.notes", true);
  EXPECT_EQ(read(blocker), "x");
  EXPECT_FALSE(shell::load_settings("uk.tessik.notes").told_about_tray);
}

TEST_F(SettingsFiles, WriteFileReportsTheSystemError) {
  // write_file passes the system's message through, for EISDIR and for ENOENT from a missing
  // parent.
  EXPECT_TRUE(has_text(shell::write_file(dir_, "x").error(), "Is a directory"));
  EXPECT_TRUE(has_text(shell::write_file(dir_ + "/missing/f", "x").error(), "No such file or directory"));
  std::string path = dir_ + "/f";
  // An embedded zero byte is written, so the length, not a terminator, sets the size; empty text
  // then truncates the file.
  ASSERT_TRUE(shell::write_file(path, std::string("a\0b", 3)).ok());
  EXPECT_EQ(read(path), std::string("a\0b", 3));
  ASSERT_TRUE(shell::write_file(path, "").ok());
  EXPECT_EQ(read(path), "");
}

TEST(SettingsWriteFile, ReportsAFullDevice) {
  // /dev/full takes the open but refuses every byte.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  platform::Status status = shell::write_file("/dev/full", "abc");
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(has_text(status.error(), "No space left on device"));
}

}  // namespace
