/*
 * Computes a keyed 128-bit SipHash over a byte string and derives from it the three 32-bit parts
 * that place a path in a perfect-hash table. siphash_128 absorbs the input as little-endian 8-byte
 * words and folds the tail and the length into one last word. It then runs two finalizations, one
 * for each output half. The fixed-round wrapper and hash_path only choose round counts and keys.
 */
#include "siphash.h"

namespace platform {
namespace {

struct SipState {
  uint64_t v0, v1, v2, v3;
};

// Called only with the constant shifts 13, 16, 17, 21 and 32, so both shift amounts stay between 1
// and 63.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(SipState& s) {
  s.v0 += s.v1;
  s.v1 = rotl(s.v1, 13);
  s.v1 ^= s.v0;
  s.v0 = rotl(s.v0, 32);
  s.v2 += s.v3;
  s.v3 = rotl(s.v3, 16);
  s.v3 ^= s.v2;
  s.v0 += s.v3;
  s.v3 = rotl(s.v3, 21);
  s.v3 ^= s.v0;
  s.v2 += s.v1;
  s.v1 = rotl(s.v1, 17);
  s.v1 ^= s.v2;
  s.v2 = rotl(s.v2, 32);
}

inline uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

Hash128 siphash_128(int compression_rounds, int finalization_rounds, uint64_t k0, uint64_t k1,
                    std::string_view bytes) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;  // the 128-bit variant's domain separation

  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  // With 13 bytes, whole is 8: one full word goes through the loop and bytes 8 to 12 go into the
  // final word.
  const std::size_t whole = size - size % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    const uint64_t m = load_le64(p + i);
    s.v3 ^= m;
    for (int r = 0; r < compression_rounds; ++r) sip_round(s);
    s.v0 ^= m;
  }
  // The top byte carries the length modulo 256, and the tail bytes fill the low bytes in order;
  // for 13 bytes that is 0x0D on top with five data bytes below it.
  uint64_t last = static_cast<uint64_t>(size & 0xff) << 56;
  for (std::size_t i = whole; i < size; ++i)
    last |= static_cast<uint64_t>(p[i]) << (8 * (i - whole));
  s.v3 ^= last;
  for (int r = 0; r < compression_rounds; ++r) sip_round(s);
  s.v0 ^= last;

  Hash128 out;
  s.v2 ^= 0xee;
  for (int r = 0; r < finalization_rounds; ++r) sip_round(s);
  out.h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  // Sets the second finalization apart from the first, so h2 is not a repeat of h1.
  s.v1 ^= 0xdd;
  for (int r = 0; r < finalization_rounds; ++r) sip_round(s);
  out.h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return out;
}

Hash128 siphash13_128(uint64_t k0, uint64_t k1, std::string_view bytes) {
  return siphash_128(1, 3, k0, k1, bytes);
}

PathHash hash_path(uint64_t key, std::string_view path) {
  // The upper half of h2 is not used by the table.
  const Hash128 h = siphash13_128(0, key, path);
  return PathHash{static_cast<uint32_t>(h.h1 >> 32), static_cast<uint32_t>(h.h1),
                  static_cast<uint32_t>(h.h2)};
}

}  // namespace platform
