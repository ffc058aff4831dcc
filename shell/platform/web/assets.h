#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

// A view of a constant array, such as the generated table's data. Owns nothing.
template <class T>
struct Span {
  const T* items = nullptr;
  std::size_t count = 0;

  const T* begin() const { return items; }
  const T* end() const { return items + count; }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const T& operator[](std::size_t i) const { return items[i]; }
};

// One embedded file: its address path at the app's own origin ("/index.html") and its
// content as one Brotli stream.
struct AssetEntry {
  std::string_view path;
  Span<uint8_t> data;
};

enum class PolicyHashKind { script, style };

// One source for the page policy: "'sha256-" + Base64 of the file's SHA-256 + "'".
struct PolicyHash {
  PolicyHashKind kind = PolicyHashKind::script;
  std::string_view text;
};

// One displacement pair of a perfect hash.
struct Displacement {
  uint32_t d = 0;
  uint32_t e = 0;
};

// The extra policy hashes of one page.
struct PageHashes {
  std::string_view path;
  Span<PolicyHash> hashes;
};

// Page path to its extra hashes, itself a perfect-hash map.
struct PageHashMap {
  uint64_t key = 0;
  Span<Displacement> displacements;
  Span<PageHashes> entries;  // in slot order
};

// The embedded client, generated at build time by asset_gen. Constant data in the program's
// read-only segment: it is addressed in place and never copied, and any thread may read it.
struct AssetTable {
  Span<AssetEntry> entries;  // in slot order of the perfect hash
  uint64_t key = 0;
  Span<Displacement> displacements;
  Span<PolicyHash> script_hashes;  // one per .js file
  PageHashMap page_hashes;
};

// The decompressed content of `path` ("/assets/x.js", with its leading "/"), in a new buffer
// the caller owns. Nothing when the table holds no such path or its stream does not
// decompress. Decompresses on every call; nothing is cached. Any thread.
std::optional<std::vector<uint8_t>> lookup_asset(const AssetTable& table, std::string_view path);

// Every entry's path and compressed stream, in slot order. Points into the table.
Span<AssetEntry> list_assets(const AssetTable& table);

// The table's script hashes in their order, then the page's own list from the page hashes
// (nothing more for a page the map lacks).
std::vector<PolicyHash> policy_hashes(const AssetTable& table, std::string_view page_path);

}  // namespace platform
