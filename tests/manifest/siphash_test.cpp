/*
 * Checks the SipHash functions against fixed vectors, then checks the helpers built on them.
 * Inputs come from message, which yields the bytes 0, 1, ..., n-1. Results are compared as text
 * through hex_of, so each expected string is h1 and then h2, each written lowest byte first. The
 * path-hash and slot tests pin hash_path, slot_index and displacement_index to the arithmetic
 * their results are defined by, not to vectors.
 */
#include "siphash.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <string>

namespace {

constexpr uint64_t kK0 = 0x0706050403020100ULL;  // the reference key 00 01 .. 0f
constexpr uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

// Byte i is i itself, so a length of 3 gives 00 01 02; the tested lengths stay below 64, well
// inside one byte.
std::string message(std::size_t n) {
  std::string m;
  for (std::size_t i = 0; i < n; ++i) m.push_back(static_cast<char>(i));
  return m;
}

// Each half is written lowest byte first, so an h1 of 0x0100 begins the string with "0001".
std::string hex_of(const platform::Hash128& h) {
  std::string out;
  for (uint64_t half : {h.h1, h.h2}) {
    for (int i = 0; i < 8; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>((half >> (8 * i)) & 0xff));
      out += b;
    }
  }
  return out;
}

// The reference implementation's 128-bit vectors: key 00..0f, message 00 01 .. n-1. The lengths
// cover the empty message, a partial block, exactly one block, and several blocks.
TEST(SipHash, MatchesThe24ReferenceVectors) {
  const struct {
    std::size_t length;
    const char* hex;
  } cases[] = {
      {0, "a3817f04ba25a8e66df67214c7550293"},  {1, "da87c1d86b99af44347659119b22fc45"},
      {7, "a1f1ebbed8dbc153c0b84aa61ff08239"},  {8, "3b62a9ba6258f5610f83e264f31497b4"},
      {15, "5493e99933b0a8117e08ec0f97cfc3d9"}, {16, "6ee2a4ca67b054bbfd3315bf85230577"},
      {63, "5150d1772f50834a503e069a973fbd7c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_of(platform::siphash_128(2, 4, kK0, kK1, message(c.length))), c.hex)
        << "a message of " << c.length << " bytes";
  }
}

TEST(SipHash, OneThreeMatchesItsPublishedVector) {
  EXPECT_EQ(hex_of(platform::siphash13_128(kK0, kK1, "")), "e77ebcb22788a5befd62db6add303001");
}

TEST(SipHash, PathHashSplitsTheOutputIntoItsThreeParts) {
  const std::string path = "/assets/index-Bx7kQ2Lm.js";
  const platform::Hash128 h = platform::siphash13_128(0, 0x1234, path);
  const platform::PathHash p = platform::hash_path(0x1234, path);
  // hash_path runs siphash13_128 with k0 zero and the given value as k1, then splits the result: a
  // is the high 32 bits of h1, b the low 32 bits of h1, and c the low 32 bits of h2.
  EXPECT_EQ(p.a, static_cast<uint32_t>(h.h1 >> 32));
  EXPECT_EQ(p.b, static_cast<uint32_t>(h.h1));
  EXPECT_EQ(p.c, static_cast<uint32_t>(h.h2));
}

TEST(SipHash, SlotArithmeticWrapsAtThirtyTwoBits) {
  const platform::PathHash h{7, 0xffffffffu, 0x10u};
  // e + b*d + c = 3 + 0xffffffff*2 + 0x10 = 0x2_0000_0011 -> 0x11 after wrapping.
  EXPECT_EQ(platform::slot_index(h, 2, 3, 1000), 0x11u % 1000);
  EXPECT_EQ(platform::displacement_index(h, 5), 2u);
}

}  // namespace
