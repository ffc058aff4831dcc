#include "modes.h"

#include "files.h"
#include "perfect_hash.h"
#include "source_writer.h"

#include <brotli/encode.h>
#include <glib.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>

namespace generator {
namespace {

namespace fs = std::filesystem;

struct InputFile {
  std::string path;  // "/" + the path under the folder, with "/" separators
  fs::path file;
  std::string content;
  std::string stream;  // Brotli
};

platform::Result<std::vector<InputFile>> list_files(const std::string& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return platform::error("not a folder: " + dir);
  fs::path root = fs::path(dir).lexically_normal();
  if (!root.has_filename()) root = root.parent_path();

  std::vector<InputFile> files;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  const fs::recursive_directory_iterator end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    InputFile f;
    f.file = it->path();
    f.path = "/" + f.file.lexically_relative(root).generic_string();
    files.push_back(std::move(f));
  }
  if (ec) return platform::error("cannot list " + dir + ": " + ec.message());
  if (files.empty()) return platform::error("no files under " + dir);
  std::sort(files.begin(), files.end(),
            [](const InputFile& a, const InputFile& b) { return a.path < b.path; });
  return files;
}

// A 256 KiB window. The decoder's ring buffer is as large as the window (or the file, if
// smaller), and every request makes a fresh one: with the default 4 MiB window a large file's
// ring buffer alone is over a megabyte, and the heap churn of allocating it per request made
// serving half as fast as the brotli tool. The smaller window costs about one per cent in size.
constexpr int kWindowBits = 18;

bool compress(const std::string& in, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) return false;
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, kWindowBits, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

// Each file is compressed on its own, so the files share out over the cores; the result is
// the same whatever the order of work.
platform::Status compress_all(std::vector<InputFile>& files) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    for (std::size_t i; (i = next++) < files.size();) {
      if (!compress(files[i].content, files[i].stream)) failed = true;
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < std::min<std::size_t>(cores, files.size()); ++t)
    workers.emplace_back(work);
  work();
  for (std::thread& w : workers) w.join();
  if (failed) return platform::error("the Brotli encoder failed");
  return platform::Status::success();
}

// "'sha256-" + standard Base64 (with padding) of the SHA-256 digest + "'".
std::string script_hash(const std::string& content) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(content.data()),
                    static_cast<gssize>(content.size()));
  guint8 digest[32];
  gsize digest_size = sizeof digest;
  g_checksum_get_digest(sum, digest, &digest_size);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, digest_size);
  std::string text = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return text;
}

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string view_of(const std::string& text) {
  return "{" + string_literal(text) + ", " + std::to_string(text.size()) + "}";
}

std::string span_of(const std::string& array, std::size_t count) {
  return count == 0 ? "{nullptr, 0}" : "{" + array + ", " + std::to_string(count) + "}";
}

std::string hex64(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%016llxULL", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

platform::Result<std::string> asset_table_source(const std::string& dir,
                                                 const std::string& symbol) {
  auto listed = list_files(dir);
  if (!listed) return platform::error(listed.error());
  std::vector<InputFile>& files = *listed;
  for (InputFile& f : files) {
    auto content = read_file(f.file.string());
    if (!content) return platform::error(content.error());
    f.content = std::move(*content);
  }
  if (auto done = compress_all(files); !done) return platform::error(done.error());

  std::vector<std::string> paths;
  for (const InputFile& f : files) paths.push_back(f.path);
  auto placed = build_perfect_hash(paths);
  if (!placed) return platform::error(placed.error());
  const PerfectHash& hash = *placed;

  std::vector<std::size_t> in_slot(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) in_slot[hash.slots[i]] = i;
  const bool has_page = std::binary_search(paths.begin(), paths.end(), std::string("/index.html"));

  const std::string& s = symbol;
  std::string out;
  out += "// Generated by asset_gen: the embedded asset table. Do not edit.\n";
  out += "#include <cstdint>\n\n#include \"assets.h\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += "const uint8_t " + s + "_stream_" + std::to_string(i) + "[" +
           std::to_string(files[i].stream.size() + 1) + "] =\n    " +
           string_literal(files[i].stream) + ";\n";
  }

  out += "\nconst platform::AssetEntry " + s + "_entries[] = {\n";
  for (std::size_t slot = 0; slot < files.size(); ++slot) {
    const std::size_t i = in_slot[slot];
    out += "    {" + view_of(files[i].path) + ", {" + s + "_stream_" + std::to_string(i) + ", " +
           std::to_string(files[i].stream.size()) + "}},\n";
  }
  out += "};\n\nconst platform::Displacement " + s + "_displacements[] = {\n";
  for (const auto& [d, e] : hash.displacements) {
    out += "    {" + std::to_string(d) + "u, " + std::to_string(e) + "u},\n";
  }
  out += "};\n";

  std::size_t script_count = 0;
  std::string scripts;
  for (const InputFile& f : files) {
    if (!ends_with(f.path, ".js")) continue;
    scripts += "    {platform::PolicyHashKind::script, " + view_of(script_hash(f.content)) + "},\n";
    ++script_count;
  }
  if (script_count > 0) {
    out += "\nconst platform::PolicyHash " + s + "_script_hashes[] = {\n" + scripts + "};\n";
  }
  if (has_page) {
    // The page has no hashes of its own beyond the scripts'; one entry needs one pair.
    out += "\nconst platform::PageHashes " + s + "_pages[] = {\n    {" + view_of("/index.html") +
           ", {nullptr, 0}},\n};\n";
    out += "\nconst platform::Displacement " + s + "_page_displacements[] = {{0u, 0u}};\n";
  }

  out += "\n}  // namespace\n\n";
  out += "extern const platform::AssetTable " + s + ";\n";
  out += "const platform::AssetTable " + s + " = {\n";
  out += "    " + span_of(s + "_entries", files.size()) + ",\n";
  out += "    " + hex64(hash.key) + ",\n";
  out += "    " + span_of(s + "_displacements", hash.displacements.size()) + ",\n";
  out += "    " + span_of(s + "_script_hashes", script_count) + ",\n";
  out += "    {" + hex64(hash.key) + ", " + span_of(s + "_page_displacements", has_page ? 1 : 0) +
         ", " + span_of(s + "_pages", has_page ? 1 : 0) + "},\n";
  out += "};\n";
  return out;
}

}  // namespace generator
