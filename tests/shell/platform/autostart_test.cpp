/*
 * Checks the login autostart entry. program_path turns the /proc/self/exe link text into a usable
 * program path, entry_text builds the eight-line desktop entry with the name, the path and the
 * arguments escaped for a key file and for Exec quoting, and entry_path, enable, is_enabled and
 * disable manage the file under HOME's .config/autostart. The fixture gives each test its own HOME
 * and a separate XDG_CONFIG_HOME, so the file can be shown to ignore the latter.
 */
#include "autostart.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "result.h"

namespace platform::autostart {
namespace {

TEST(AutostartProgram, PathWithoutTheDeletedMark) {
  // Used when no file exists at the link path, so a trailing deleted mark is always stripped.
  const auto nothing_exists = [](const std::string&) { return false; };
  const struct {
    const char* link;
    bool link_exists;
    const char* path;
  } cases[] = {
      {"/usr/bin/tessik-notes", false, "/usr/bin/tessik-notes"},
      {"/usr/bin/tessik-notes (deleted)", false, "/usr/bin/tessik-notes"},
      {"/opt/My App/tessik-notes (deleted)", false, "/opt/My App/tessik-notes"},
      // A file really called so is kept as it is.
      {"/tmp/odd (deleted)", true, "/tmp/odd (deleted)"},
      {" (deleted)", false, " (deleted)"},
      {"/usr/bin/tessik-notes (deleted) (deleted)", false, "/usr/bin/tessik-notes (deleted)"},
  };
  for (const auto& c : cases) {
    // Reports a file only at the exact link text, as when a program really has that name.
    const auto exists = [&](const std::string& p) { return c.link_exists && p == c.link; };
    EXPECT_EQ(program_path(c.link, c.link_exists ? std::function<bool(const std::string&)>(exists)
                                                 : nothing_exists),
              c.path)
        << c.link;
  }
}

TEST(AutostartText, EightLinesAsTheDesktopExpects) {
  EXPECT_EQ(entry_text("Tessik Notes", "/usr/bin/tessik-notes", {"--hidden"}),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Tessik Notes\n"
            "Comment=Tessik Notes startup script\n"
            "Exec=/usr/bin/tessik-notes --hidden\n"
            "StartupNotify=false\n"
            "Terminal=false");
}

std::string exec_line(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Exec=", 0) == 0) return line.substr(5);
  return "";
}

// The desktop reads Exec as a key-file string, drops "%%" to "%", then splits it into
// arguments by the quoting rules; every awkward path must come back whole.
TEST(AutostartText, ExecLineGivesBackThePathAndArguments) {
  struct Case {
    const char* name;
    std::string path;
    // nullptr means only the round trip below is checked, not the exact Exec text.
    const char* exec;  // the Exec value as written, when it matters
  } cases[] = {
      {"plain", "/opt/tessik/tessik-notes", "/opt/tessik/tessik-notes --hidden"},
      {"space", "/home/ann/My Apps/tessik-notes", "\"/home/ann/My Apps/tessik-notes\" --hidden"},
      {"semicolon", "/tmp/a;rm -rf ~/x", "\"/tmp/a;rm -rf ~/x\" --hidden"},
      {"dollar and backtick", "/tmp/$HOME/`id`", "\"/tmp/\\\\$HOME/\\\\`id\\\\`\" --hidden"},
      {"double quote", "/tmp/say \"hi\"/bin", nullptr},
      {"backslash", "/tmp/back\\slash", "\"/tmp/back\\\\\\\\slash\" --hidden"},
      {"single quote", "/tmp/it's/bin", nullptr},
      {"percent", "/tmp/100%u/bin", "/tmp/100%%u/bin --hidden"},
      {"newline", "/tmp/new\nline", nullptr},
      {"tab", "/tmp/a\tb", nullptr},
      {"parentheses and glob", "/tmp/(x)*?#|&<>", nullptr},
  };
  // Each path must survive the desktop's three decoding steps and come back as the first argument.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = entry_text("Tessik Notes", c.path, {"--hidden"});
    if (c.exec) {
      EXPECT_EQ(exec_line(text), c.exec);
    }
    // Every value stays on its own line: eight lines, whatever the path holds.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);

    g_autoptr(GKeyFile) file = g_key_file_new();
    g_autoptr(GError) err = nullptr;
    ASSERT_TRUE(g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, &err))
        << err->message;
    g_autofree char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &err);
    ASSERT_NE(exec, nullptr);
    std::string expanded;
    for (const char* p = exec; *p; ++p) {
      // A percent pair becomes a single percent; p[1] is readable because p[0] was a percent, not
      // the terminator.
      if (p[0] == '%' && p[1] == '%') ++p;
      expanded += *p;
    }
    int argc = 0;
    g_auto(GStrv) argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(expanded.c_str(), &argc, &argv, &err)) << err->message;
    // Exactly two arguments prove the path was not split at any space, tab or newline.
    ASSERT_EQ(argc, 2);
    EXPECT_EQ(argv[0], c.path);
    EXPECT_STREQ(argv[1], "--hidden");
  }
}

TEST(AutostartText, NameCannotStartALineOfItsOwn) {
  // The newline inside the name is escaped as \n, so the name cannot add an Exec line of its own.
  std::string text = entry_text("Notes\nExec=/bin/evil", "/bin/app", {});
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
  EXPECT_NE(text.find("Name=Notes\\nExec=/bin/evil\n"), std::string::npos);
  EXPECT_EQ(exec_line(text), "/bin/app");
  // An empty argument becomes "" and one with a space is quoted, so each stays one argument.
  EXPECT_EQ(exec_line(entry_text("N", "/bin/app", {"", "a b"})), "/bin/app \"\" \"a b\"");
}

// A HOME of its own and an XDG_CONFIG_HOME elsewhere, both restored afterwards.
class AutostartFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = g_dir_make_tmp("autostart-test-XXXXXX", nullptr);
    ASSERT_NE(root_, nullptr);
    home_ = std::string(root_) + "/home";
    config_ = std::string(root_) + "/config";
    // An unset variable leaves its slot empty, and restore then unsets it again.
    save("HOME", old_home_);
    save("XDG_CONFIG_HOME", old_config_);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  void TearDown() override {
    restore("HOME", old_home_);
    restore("XDG_CONFIG_HOME", old_config_);
    g_autofree char* cmd = g_strdup_printf("rm -rf '%s'", root_);
    ignore(system(cmd));
    g_free(root_);
  }
  static void save(const char* name, std::optional<std::string>& slot) {
    const char* v = getenv(name);
    if (v) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot)
      setenv(name, slot->c_str(), 1);
    else
      unsetenv(name);
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  char* root_ = nullptr;
  std::string home_, config_;
  std::optional<std::string> old_home_, old_config_;
  // The same name and arguments used by every test in this fixture.
  Config config{"Tessik Notes", {"--hidden"}};
};

TEST_F(AutostartFiles, EnableWritesUnderHomeWhateverXdgConfigHomeSays) {
  auto path = entry_path(config);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, home_ + "/.config/autostart/Tessik Notes.desktop");
  // value() is called directly because, with no file yet, the check is expected to succeed with
  // false.
  EXPECT_FALSE(is_enabled(config).value());

  ASSERT_TRUE(enable(config).ok());
  EXPECT_TRUE(is_enabled(config).value());
  // enable writes the running program's own path, so the expected text uses the test binary's
  // link.
  g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
  EXPECT_EQ(read(*path), entry_text("Tessik Notes", exe, {"--hidden"}));
  EXPECT_FALSE(g_file_test((config_ + "/autostart").c_str(), G_FILE_TEST_EXISTS));

  // An old or foreign file is replaced whole.
  std::ofstream(*path) << "[Desktop Entry]\nExec=/old/path --shown\nHidden=true\n";
  ASSERT_TRUE(enable(config).ok());
  EXPECT_EQ(read(*path), entry_text("Tessik Notes", exe, {"--hidden"}));

  ASSERT_TRUE(disable(config).ok());
  EXPECT_FALSE(is_enabled(config).value());
  EXPECT_FALSE(g_file_test(path->c_str(), G_FILE_TEST_EXISTS));
  // Removing an entry that is already gone still succeeds.
  EXPECT_TRUE(disable(config).ok()) << "disabling twice is still disabled";
}

TEST_F(AutostartFiles, FailuresAreReportedNotHidden) {
  // A file where the autostart folder should be: nothing can be written under it.
  ASSERT_EQ(g_mkdir_with_parents((home_ + "/.config").c_str(), 0700), 0);
  std::ofstream(home_ + "/.config/autostart") << "not a folder";
  Status s = enable(config);
  EXPECT_FALSE(s.ok());
  auto enabled = is_enabled(config);
  // Either outcome is allowed when the folder path is a plain file: an error, or a report that
  // autostart is off.
  EXPECT_TRUE(!enabled.ok() || !*enabled);

  // Empty names, dot names and anything holding a slash are refused before any path is built.
  for (const char* bad : {"", ".", "..", "../evil", "a/b"}) {
    Config c{bad, {}};
    EXPECT_FALSE(entry_path(c).ok()) << bad;
    EXPECT_FALSE(enable(c).ok()) << bad;
  }
}

TEST_F(AutostartFiles, HomeFallsBackToTheUserDatabase) {
  unsetenv("HOME");
  auto path = entry_path(config);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path->rfind("/.config/autostart/Tessik Notes.desktop"),
            path->size() - std::string("/.config/autostart/Tessik Notes.desktop").size());
  // With HOME unset the path comes from the user database, so the test's own home must not appear.
  EXPECT_EQ(path->find(home_), std::string::npos);
}

}  // namespace
}  // namespace platform::autostart
