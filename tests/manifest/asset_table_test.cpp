/*
 * Checks the generated test_asset_table against the fixture folder it was built from.
 * fixture_paths lists the folder's files as rooted, sorted keys, and each test compares that list
 * with what lookup_asset, list_assets and policy_hashes return. Lookups go by exact key bytes and
 * yield decoded content, so the tests also try near-miss keys and, through one_entry_table, broken
 * streams placed in a single-slot table. sha256_source recomputes the script hashes with GLib so
 * they can be compared with the table's own.
 */
#include "assets.h"
#include "fixture.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Walks kDir recursively and turns each regular file into its table key: the path relative to
// kDir, with forward slashes and a leading "/", so kDir/img/mark.svg becomes "/img/mark.svg".
// Directories are skipped, and sorting makes the result independent of the iterator's order.
std::vector<std::string> fixture_paths() {
  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(fixture::kDir)) {
    if (e.is_regular_file()) {
      paths.push_back("/" + e.path().lexically_relative(fixture::kDir).generic_string());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Builds a policy source from a SHA-256 digest: the 32 digest bytes become 44 base64 characters
// wrapped as 'sha256-...' in single quotes, 53 characters in all.
std::string sha256_source(const std::string& content) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(content.data()), content.size());
  guint8 digest[32];
  gsize size = sizeof digest;
  // size starts as the buffer capacity and GLib writes the digest length back into it.
  g_checksum_get_digest(sum, digest, &size);
  g_checksum_free(sum);
  // The base64 text is allocated by GLib, so it is copied into a std::string before g_free
  // releases it.
  gchar* b64 = g_base64_encode(digest, size);
  std::string text = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return text;
}

TEST(AssetTable, EveryFileIsFoundWithItsExactContent) {
  const auto paths = fixture_paths();
  // Counts are compared first so that an extra table entry cannot hide behind every fixture file
  // being found.
  ASSERT_EQ(paths.size(), test_asset_table.entries.size());
  for (const std::string& path : paths) {
    auto content = platform::lookup_asset(test_asset_table, path);
    ASSERT_TRUE(content.has_value()) << path;
    EXPECT_EQ(fixture::text(*content), fixture::file(path)) << path;
  }
}

TEST(AssetTable, ListIsEveryEntryInSlotOrder) {
  const platform::Span<platform::AssetEntry> listed = platform::list_assets(test_asset_table);
  std::set<std::string> listed_paths;
  for (const platform::AssetEntry& e : listed) {
    listed_paths.emplace(e.path);
    EXPECT_FALSE(e.data.empty()) << e.path;
  }
  const auto paths = fixture_paths();
  EXPECT_EQ(listed_paths, std::set<std::string>(paths.begin(), paths.end()));
  // The set above would fold a path listed twice into one, so comparing sizes catches that case.
  EXPECT_EQ(listed.size(), paths.size());
  // One displacement pair per five entries, rounded up: 43 files would give (43 + 4) / 5 = 9.
  EXPECT_EQ(test_asset_table.displacements.size(), (paths.size() + 4) / 5);
}

TEST(AssetTable, PathsOutsideTheTableFindNothing) {
  // Keys are exact bytes with their leading "/": no case folding, no normalisation.
  const std::string outside[] = {
      "",
      "/",
      "index.html",
      "/INDEX.HTML",
      "/index.html/",
      "/index.htm",
      std::string("/index.html\0", 12),
      "/assets",
      "/assets/index-Bx7kQ2Lm.js.map",
      "/assets/missing-0000.js",
      "//index.html",
      "/img/../index.html",
      std::string(5000, 'x'),
  };
  // Each of these keys hashes to some slot, so they find nothing only if the lookup also checks
  // the stored path byte for byte.
  for (const std::string& path : outside) {
    EXPECT_FALSE(platform::lookup_asset(test_asset_table, path).has_value()) << path;
  }
}

TEST(AssetTable, ScriptHashesAreOnePerScriptFile) {
  std::multiset<std::string> expected;
  for (const std::string& path : fixture_paths()) {
    // The size check keeps the three-byte compare inside the string. Only a literal ".js" ending
    // counts, so ".mjs" and ".js.map" names do not.
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0) {
      expected.insert(sha256_source(fixture::file(path)));
    }
  }
  // Multisets keep duplicates, so two scripts with identical content must appear as two equal
  // hashes.
  std::multiset<std::string> listed;
  for (const platform::PolicyHash& h : test_asset_table.script_hashes) {
    EXPECT_EQ(h.kind, platform::PolicyHashKind::script);
    // 53 = 8 for 'sha256- + 44 base64 characters for the 32-byte digest + 1 closing quote.
    EXPECT_EQ(h.text.size(), 53u) << h.text;
    listed.emplace(h.text);
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(expected.size(), 4u);  // the fixture's four .js files
}

TEST(AssetTable, PolicyHashesAreTheScriptsThenThePagesOwn) {
  std::vector<std::string> scripts;
  for (const platform::PolicyHash& h : test_asset_table.script_hashes) scripts.emplace_back(h.text);
  // Every page, a path with no per-page entry and the empty path all get exactly the table's
  // script hashes in table order, because the one per-page entry is empty.
  for (const char* page : {"/index.html", "/nonce.html", "/not-a-page.html", ""}) {
    std::vector<std::string> got;
    for (const platform::PolicyHash& h : platform::policy_hashes(test_asset_table, page)) {
      got.emplace_back(h.text);
    }
    EXPECT_EQ(got, scripts) << page;
  }
  ASSERT_EQ(test_asset_table.page_hashes.entries.size(), 1u);
  EXPECT_EQ(test_asset_table.page_hashes.entries[0].path, "/index.html");
  EXPECT_TRUE(test_asset_table.page_hashes.entries[0].hashes.empty());
}

// Hand-made one-slot tables: with one entry and one pair every path hashes to slot 0.
const platform::Displacement kOnePair[] = {{0, 0}};

// The returned spans point at the caller's entry and at the static kOnePair, so the entry must
// outlive the table.
platform::AssetTable one_entry_table(const platform::AssetEntry* entry) {
  platform::AssetTable t;
  t.entries = {entry, 1};
  t.key = 42;
  t.displacements = {kOnePair, 1};
  return t;
}

TEST(AssetTable, StreamsThatDoNotDecompressCountAsAbsent) {
  auto index_entry =
      std::find_if(test_asset_table.entries.begin(), test_asset_table.entries.end(),
                   [](const platform::AssetEntry& e) { return e.path == "/index.html"; });
  ASSERT_NE(index_entry, test_asset_table.entries.end());
  const platform::Span<uint8_t> good = index_entry->data;
  std::vector<uint8_t> with_tail(good.begin(), good.end());
  // A zero byte after a complete stream must still make the lookup fail.
  with_tail.push_back(0);
  const uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};

  const struct {
    const char* name;
    platform::Span<uint8_t> stream;
    bool found;
  } cases[] = {
      {"the good stream", good, true},
      {"cut short", {good.items, good.size() - 1}, false},
      {"stray byte after the end", {with_tail.data(), with_tail.size()}, false},
      {"garbage", {garbage, sizeof garbage}, false},
      {"empty", {nullptr, 0}, false},
  };
  // Each case changes only the stored bytes under the real /index.html key, so a miss can come
  // only from decoding, not from hashing or key comparison.
  for (const auto& c : cases) {
    const platform::AssetEntry entry{"/index.html", c.stream};
    const platform::AssetTable table = one_entry_table(&entry);
    EXPECT_EQ(platform::lookup_asset(table, "/index.html").has_value(), c.found) << c.name;
  }
}

TEST(AssetTable, AnEmptyTableFindsNothing) {
  // A value-initialised table has no entries and no displacement pairs, and lookup, listing and
  // policy hashes must all come back empty for it.
  const platform::AssetTable empty{};
  EXPECT_FALSE(platform::lookup_asset(empty, "/index.html").has_value());
  EXPECT_TRUE(platform::list_assets(empty).empty());
  EXPECT_TRUE(platform::policy_hashes(empty, "/index.html").empty());
}

}  // namespace
