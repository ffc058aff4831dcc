#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The product's fixed values and its page policy. Everything here is a build-time constant;
// values are built on first use and read-only afterwards, so any thread may read them.
namespace manifest {

// The hosts the program talks to, fixed by the build profile (local or release).
struct BuildSettings {
  std::string notes_origin;     // e.g. "https://notes.tessik.uk"
  std::string identity_origin;  // e.g. "https://id.tessik.uk"
  std::string identity_host;    // the identity origin's host, e.g. "id.tessik.uk"
  std::string maker_domain;     // e.g. "tessik.uk"
};

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // without "-"; empty when absent
  std::string build;  // without "+"; empty when absent
};

struct ProductConfig {
  std::string product_name;
  std::string program_file_name;
  std::string version;
  std::string identifier;
  std::string csp;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  bool with_global_api = false;
};

struct PackageMetadata {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The settings of the profile this program was built with.
const BuildSettings& build_settings();

ProductConfig product_config();
PackageMetadata package_metadata();

// The page security policy for `settings`: nine directives in a fixed order. The notes service
// appears in connect-src twice, as its origin and as the matching socket origin (http -> ws,
// https -> wss, port kept), followed by the identity origin.
std::string page_policy(const BuildSettings& settings);

// "MAJOR.MINOR.PATCH[-pre][+build]" with numbers written without leading zeros.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace manifest
