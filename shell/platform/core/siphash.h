#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// A 128-bit SipHash output: h1 is its first eight bytes read little-endian, h2 the last eight.
struct Hash128 {
  uint64_t h1 = 0;
  uint64_t h2 = 0;
};

// SipHash-1-3 with 128-bit output, keyed with (k0, k1). Pure; any thread.
Hash128 siphash13_128(uint64_t k0, uint64_t k1, std::string_view bytes);

// The same function with the round counts as parameters, so that the published 2-4 vectors can
// check it; siphash13_128 is this with (1, 3).
Hash128 siphash_128(int compression_rounds, int finalization_rounds, uint64_t k0, uint64_t k1,
                    std::string_view bytes);

// The three 32-bit parts of a path's hash that place it in a perfect-hash table. The table
// generator and the shell's lookup both place paths only through these functions, so the two
// cannot disagree.
struct PathHash {
  uint32_t a = 0;  // upper half of h1: picks the displacement pair
  uint32_t b = 0;  // lower half of h1
  uint32_t c = 0;  // lower half of h2
};

// Hashes the path's bytes (no length prefix, no terminator) keyed with k0 = 0, k1 = key.
PathHash hash_path(uint64_t key, std::string_view path);

// Index of the displacement pair for a hash; pair_count must not be zero.
inline std::size_t displacement_index(const PathHash& h, std::size_t pair_count) {
  return h.a % pair_count;
}

// The slot of a hash under the displacement pair (d, e): (e + b * d + c) modulo 2^32, then
// modulo slot_count, which must not be zero.
inline std::size_t slot_index(const PathHash& h, uint32_t d, uint32_t e, std::size_t slot_count) {
  const uint32_t mixed = e + h.b * d + h.c;  // unsigned, so it wraps modulo 2^32
  return mixed % slot_count;
}

}  // namespace platform
