/*
 * Whole-file read and write helpers for the generator that report failure as a platform error
 * carrying the errno text instead of throwing. Each FILE is held by a unique_ptr whose deleter
 * calls fclose, so every early return closes it.
 */
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace generator {
namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// Reads errno as it is now, so callers must call it before any other library call can overwrite
// errno.
std::string why() { return std::strerror(errno); }

}  // namespace

platform::Result<std::string> read_file(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return platform::error("cannot open " + path + ": " + why());
  std::string content;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) content.append(buffer, n);
  if (std::ferror(f.get())) return platform::error("cannot read " + path + ": " + why());
  return content;
}

platform::Status write_file(const std::string& path, const std::string& content) {
  const std::string temp = path + ".tmp";
  File f(std::fopen(temp.c_str(), "wb"));
  if (!f) return platform::error("cannot create " + temp + ": " + why());
  const bool written = std::fwrite(content.data(), 1, content.size(), f.get()) == content.size();
  // release() stops the deleter from closing the file a second time, and fclose's result is
  // checked because buffered data can fail to reach the file here.
  const bool closed = std::fclose(f.release()) == 0;
  if (!written || !closed) {
    // Saved before remove, which may change errno.
    const std::string reason = why();
    std::remove(temp.c_str());
    return platform::error("cannot write " + temp + ": " + reason);
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string reason = why();
    std::remove(temp.c_str());
    return platform::error("cannot rename " + temp + " to " + path + ": " + reason);
  }
  return platform::Status::success();
}

}  // namespace generator
