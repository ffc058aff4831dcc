#include "assets.h"

#include "siphash.h"

#include <brotli/decode.h>
#include <memory>

namespace platform {
namespace {

// The slot a path would occupy, or nothing for an empty table. The caller still compares the
// path: a path outside the table lands on some slot too.
template <class Entry>
const Entry* find_slot(uint64_t key, Span<Displacement> displacements, Span<Entry> entries,
                       std::string_view path) {
  if (entries.empty() || displacements.empty()) return nullptr;
  const PathHash h = hash_path(key, path);
  const Displacement& pair = displacements[displacement_index(h, displacements.size())];
  const Entry& entry = entries[slot_index(h, pair.d, pair.e, entries.size())];
  return entry.path == path ? &entry : nullptr;
}

struct DecoderFree {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// Decompresses one whole stream. Nothing when it is corrupt, truncated or followed by stray
// bytes. The decoder's own output is appended as it comes, so no byte of the buffer is written
// twice and reserved pages that the content does not reach are never touched.
std::optional<std::vector<uint8_t>> brotli_decompress(Span<uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(stream.size() * 4);  // text shrinks about fourfold; more grows the buffer
  std::size_t avail_in = stream.size();
  const uint8_t* next_in = stream.items;
  for (;;) {
    std::size_t avail_out = 0;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in,
                                                                &avail_out, nullptr, nullptr);
    std::size_t size = 0;
    const uint8_t* chunk = BrotliDecoderTakeOutput(decoder.get(), &size);
    out.insert(out.end(), chunk, chunk + size);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return std::nullopt;  // stray bytes after the stream
      return out;
    }
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;  // corrupt or cut short
  }
}

}  // namespace

std::optional<std::vector<uint8_t>> lookup_asset(const AssetTable& table, std::string_view path) {
  const AssetEntry* entry = find_slot(table.key, table.displacements, table.entries, path);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->data);
}

Span<AssetEntry> list_assets(const AssetTable& table) { return table.entries; }

std::vector<PolicyHash> policy_hashes(const AssetTable& table, std::string_view page_path) {
  std::vector<PolicyHash> hashes(table.script_hashes.begin(), table.script_hashes.end());
  const PageHashMap& pages = table.page_hashes;
  if (const PageHashes* page =
          find_slot(pages.key, pages.displacements, pages.entries, page_path)) {
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  }
  return hashes;
}

}  // namespace platform
