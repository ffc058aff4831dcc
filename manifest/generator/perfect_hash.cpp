#include "perfect_hash.h"

#include "siphash.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace generator {
namespace {

constexpr int kKeysToTry = 10000;

// splitmix64: a fixed sequence of well-mixed candidate keys.
uint64_t next_key(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::optional<PerfectHash> try_key(uint64_t key, const std::vector<std::string>& paths) {
  const std::size_t n = paths.size();
  const std::size_t m = displacement_count(n);
  std::vector<platform::PathHash> hashes;
  hashes.reserve(n);
  for (const std::string& p : paths) hashes.push_back(platform::hash_path(key, p));

  std::vector<std::vector<std::size_t>> buckets(m);
  for (std::size_t i = 0; i < n; ++i) {
    buckets[platform::displacement_index(hashes[i], m)].push_back(i);
  }
  // Largest buckets first, while the table is still empty; ties by index for determinism.
  std::vector<std::size_t> order(m);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return buckets[x].size() > buckets[y].size();
  });

  PerfectHash out;
  out.key = key;
  out.displacements.assign(m, {0, 0});
  out.slots.assign(n, 0);
  std::vector<bool> taken(n, false);
  // Slots claimed by the pair under trial carry the trial's number, so a clash within one
  // bucket is seen without clearing anything between trials.
  std::vector<uint64_t> trial_of(n, 0);
  uint64_t trial = 0;
  std::vector<std::size_t> placed;

  for (std::size_t b : order) {
    const std::vector<std::size_t>& items = buckets[b];
    if (items.empty()) break;  // sorted, so the rest are empty too
    bool found = false;
    for (uint32_t d = 0; d < n && !found; ++d) {
      for (uint32_t e = 0; e < n && !found; ++e) {
        ++trial;
        placed.clear();
        bool fits = true;
        for (std::size_t i : items) {
          const std::size_t slot = platform::slot_index(hashes[i], d, e, n);
          if (taken[slot] || trial_of[slot] == trial) {
            fits = false;
            break;
          }
          trial_of[slot] = trial;
          placed.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t k = 0; k < items.size(); ++k) {
          taken[placed[k]] = true;
          out.slots[items[k]] = placed[k];
        }
        out.displacements[b] = {d, e};
        found = true;
      }
    }
    if (!found) return std::nullopt;
  }
  return out;
}

}  // namespace

std::size_t displacement_count(std::size_t path_count) { return (path_count + 4) / 5; }

platform::Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& paths) {
  uint64_t state = 0x7e551c0a55e7ab1eULL;
  for (int attempt = 0; attempt < kKeysToTry; ++attempt) {
    if (std::optional<PerfectHash> found = try_key(next_key(state), paths)) return *found;
  }
  return platform::error("no hash key places these " + std::to_string(paths.size()) +
                         " paths in distinct slots (are some paths repeated?)");
}

}  // namespace generator
