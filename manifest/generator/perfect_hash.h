#pragma once

#include "result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace generator {

// A perfect hash over a set of paths: every path gets its own slot, and the shell's lookup
// finds it with one hash, one pair read and one comparison.
struct PerfectHash {
  uint64_t key = 0;
  std::vector<std::pair<uint32_t, uint32_t>> displacements;  // (d, e)
  std::vector<std::size_t> slots;                            // slots[i]: the slot of paths[i]
};

// One displacement pair per five paths, rounded up (nine for 43 paths).
std::size_t displacement_count(std::size_t path_count);

// Chooses a key and displacement pairs that place every path in a slot of its own. The keys
// are tried in a fixed order, so the same paths always give the same table. Fails only when
// no key of that order works, which duplicate paths would cause.
platform::Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& paths);

}  // namespace generator
