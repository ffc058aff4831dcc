/*
 * Checks generator::build_perfect_hash against the lookup arithmetic in platform: hash_path with
 * the built key, then displacement_index to pick a pair, then slot_index to place the path among n
 * slots. sample_paths makes names from i * 7919 % 10007. Since 10007 is prime and does not divide
 * 7919, these stay distinct for every n up to 10007.
 */
#include "perfect_hash.h"

#include "siphash.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> sample_paths(std::size_t n) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < n; ++i) {
    paths.push_back("/assets/module-" + std::to_string(i * 7919 % 10007) + ".js");
  }
  return paths;
}

// Every path must land, through the same arithmetic the shell's lookup uses, on the slot the
// builder gave it, and no two on the same slot.
TEST(PerfectHash, PlacesEveryPathInItsOwnSlot) {
  // Sizes run from 1 to 1000 paths, including 5 and 6 on either side of the first pair boundary.
  for (std::size_t n : {1u, 2u, 4u, 5u, 6u, 43u, 44u, 200u, 1000u}) {
    const auto paths = sample_paths(n);
    auto built = generator::build_perfect_hash(paths);
    ASSERT_TRUE(built.ok()) << built.error();
    const generator::PerfectHash& h = *built;
    ASSERT_EQ(h.displacements.size(), (n + 4) / 5) << n << " paths";
    std::set<std::size_t> used;
    for (std::size_t i = 0; i < n; ++i) {
      const platform::PathHash ph = platform::hash_path(h.key, paths[i]);
      const auto& [d, e] =
          h.displacements[platform::displacement_index(ph, h.displacements.size())];
      const std::size_t slot = platform::slot_index(ph, d, e, n);
      EXPECT_EQ(slot, h.slots[i]) << paths[i];
      // insert returns false for a slot already taken, so any collision fails here.
      EXPECT_TRUE(used.insert(slot).second) << "slot " << slot << " twice among " << n;
    }
  }
}

TEST(PerfectHash, DisplacementCountIsOnePerFivePathsRoundedUp) {
  // Zero paths need zero pairs, and otherwise n / 5 is rounded up, so 43 gives 9.
  EXPECT_EQ(generator::displacement_count(0), 0u);
  EXPECT_EQ(generator::displacement_count(1), 1u);
  EXPECT_EQ(generator::displacement_count(5), 1u);
  EXPECT_EQ(generator::displacement_count(6), 2u);
  EXPECT_EQ(generator::displacement_count(43), 9u);
}

// Building twice from the same paths must give the same key, pairs and slots.
TEST(PerfectHash, SamePathsGiveTheSameTable) {
  const auto paths = sample_paths(43);
  auto a = generator::build_perfect_hash(paths);
  auto b = generator::build_perfect_hash(paths);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->key, b->key);
  EXPECT_EQ(a->displacements, b->displacements);
  EXPECT_EQ(a->slots, b->slots);
}

TEST(PerfectHash, RepeatedPathsAreAnErrorNotALoop) {
  // A repeated path can never get a slot of its own, so the builder must report it instead of
  // searching without end.
  auto built = generator::build_perfect_hash({"/index.html", "/index.html"});
  ASSERT_FALSE(built.ok());
  EXPECT_NE(built.error().find("repeated"), std::string::npos) << built.error();
}

}  // namespace
