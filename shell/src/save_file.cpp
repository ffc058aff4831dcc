#include "save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "command_args.h"
#include "dialogs.h"
#include "lib.h"
#include "tasks.h"
#include "windows.h"

namespace shell {
namespace {

// Read from /proc: setting umask to read it would race with other threads creating files.
mode_t current_umask() {
  FILE* f = std::fopen("/proc/self/status", "r");
  mode_t mask = 022;
  if (!f) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned value;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value);
      break;
    }
  }
  std::fclose(f);
  return mask;
}

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links to the file they name, even one that does not exist yet; gives up
// after as many links as the kernel follows.
std::string resolve_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return path;
    target.resize(static_cast<size_t>(n));
    path = target.front() == '/' ? target : folder_of(path) + "/" + target;
  }
  return path;
}

platform::Status write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return platform::error(os_error_text(errno));
    if (n == 0) return platform::error("failed to write whole buffer");
    done += static_cast<size_t>(n);
  }
  return platform::Status::success();
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The main window the dialog belongs to, when it is there. Main thread.
GtkWindow* main_window() {
  WebKitWebView* view = platform::view_of_window(kMainLabel);
  if (!view) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

}  // namespace

std::string save_start_folder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads && is_folder(downloads)) return downloads;
  const std::string home = g_get_home_dir();
  if (is_folder(home + "/Downloads")) return home + "/Downloads";
  return home;
}

platform::Status write_whole_file(const std::string& chosen, const std::vector<uint8_t>& bytes) {
  // A chosen link is saved through: its target gets the bytes and the link stays.
  const std::string path = resolve_links(chosen);
  struct stat old {};
  const bool exists = stat(path.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return platform::error(os_error_text(EISDIR));

  // A short name: the chosen one may already be close to the 255-byte limit.
  std::string temp = folder_of(path) + "/.tessik-save-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    const int err = errno;
    // No temporary file can be made in this folder (read-only, or not ours): a file that is
    // there and writable is rewritten in place instead.
    if (exists && (err == EACCES || err == EPERM || err == EROFS)) {
      int direct = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
      if (direct < 0) return platform::error(os_error_text(errno));
      platform::Status written = write_all(direct, bytes);
      if (close(direct) != 0 && written.ok()) return platform::error(os_error_text(errno));
      return written;
    }
    return platform::error(os_error_text(err));
  }
  auto fail = [&](int err) {
    close(fd);
    unlink(temp.c_str());
    return platform::Status(platform::error(os_error_text(err)));
  };
  // The replacement keeps what the user had: the old file's mode and, where we may, its owner.
  const mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~current_umask());
  if (exists) platform::ignore(fchown(fd, old.st_uid, old.st_gid));
  if (fchmod(fd, mode) != 0) return fail(errno);
  platform::Status written = write_all(fd, bytes);
  if (!written) {
    close(fd);
    unlink(temp.c_str());
    return written;
  }
  if (fsync(fd) != 0) return fail(errno);
  if (close(fd) != 0) {
    int err = errno;
    unlink(temp.c_str());
    return platform::error(os_error_text(err));
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(temp.c_str());
    return platform::error(os_error_text(err));
  }
  return platform::Status::success();
}

void save_file(const platform::bridge::Call& call) {
  if (call.bytes_payload) return call.respond.fail(bytes_payload_error(call.command, "name"));
  auto name = read_text_arg(call.args, call.command, "name");
  if (!name) return call.respond.fail(name.error());
  auto bytes = read_bytes_arg(call.args, call.command, "bytes");
  if (!bytes) return call.respond.fail(bytes.error());

  std::string suggested = clean_file_name(*name);
  auto [tx, rx] = platform::Channel<platform::dialogs::SaveAnswer>::make();
  platform::post_to_main([suggested, tx = std::move(tx)]() mutable {
    // Not the working folder, which for a program started from the desktop is HOME.
    platform::dialogs::SavePlace place{save_start_folder(), main_window()};
    platform::dialogs::ask_save_path(suggested, place,
                                     [tx = std::move(tx)](platform::dialogs::SaveAnswer a) mutable {
                                       tx.send(std::move(a));
                                     });
  });
  auto answer = rx.recv();
  if (!answer) return call.respond.fail("the save dialog closed without an answer");
  if (!answer->ok()) return call.respond.fail(answer->error());
  if (!answer->value()) return call.respond.succeed("null");  // cancelled

  platform::Status written = write_whole_file(*answer->value(), *bytes);
  if (!written) return call.respond.fail(written.error());
  call.respond.succeed("null");
}

}  // namespace shell
