// Decodes the whole asset table the way the shell serves it: lookup_asset per path, a new
// buffer per call, nothing cached.
//
//   bench_assets dump DIR      writes every entry's stream to DIR/NNN.br
//   bench_assets decode ROUNDS decodes every entry ROUNDS times

#include "assets.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern const platform::AssetTable bench_asset_table;

namespace {

int dump(const std::string& dir) {
  std::size_t index = 0, compressed = 0, decompressed = 0;
  for (const platform::AssetEntry& e : platform::list_assets(bench_asset_table)) {
    char name[32];
    std::snprintf(name, sizeof name, "/%03zu.br", index++);
    std::FILE* f = std::fopen((dir + name).c_str(), "wb");
    if (!f || std::fwrite(e.data.items, 1, e.data.size(), f) != e.data.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s%s\n", dir.c_str(), name);
      return 1;
    }
    compressed += e.data.size();
    auto content = platform::lookup_asset(bench_asset_table, e.path);
    if (!content) {
      std::fprintf(stderr, "%.*s does not decode\n", static_cast<int>(e.path.size()),
                   e.path.data());
      return 1;
    }
    decompressed += content->size();
  }
  std::printf("entries %zu compressed %zu decompressed %zu\n", index, compressed, decompressed);
  return 0;
}

int decode(long rounds) {
  std::size_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long r = 0; r < rounds; ++r) {
    for (const platform::AssetEntry& e : platform::list_assets(bench_asset_table)) {
      auto content = platform::lookup_asset(bench_asset_table, e.path);
      if (!content) return 1;
      total += content->size();
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("bytes %zu seconds %.6f\n", total, took.count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "dump") return dump(argv[2]);
  if (mode == "decode") return decode(std::atol(argv[2]));
  std::fprintf(stderr, "usage: bench_assets dump DIR | decode ROUNDS\n");
  return 2;
}
