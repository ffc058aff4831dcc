#include "save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "command_args.h"
#include "dialogs.h"
#include "tasks.h"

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

std::string name_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

platform::Status write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string temp = folder_of(path) + "/." + name_of(path) + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return platform::error(os_error_text(errno));
  auto fail = [&](std::string text) {
    close(fd);
    unlink(temp.c_str());
    return platform::Status(platform::error(std::move(text)));
  };
  if (fchmod(fd, 0666 & ~current_umask()) != 0) return fail(os_error_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) return fail("failed to write whole buffer");
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail(os_error_text(errno));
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
    platform::dialogs::ask_save_path(suggested, [tx = std::move(tx)](platform::dialogs::SaveAnswer a) mutable {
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
