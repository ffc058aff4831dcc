/*
 * Fixes the product's names, version and packaging values, and derives the page security policy
 * from origins that the build profile supplies as macros; the build stops if any macro is missing.
 * build_settings reads those macros once. page_policy rewrites each origin to scheme, host and
 * port before listing it. parse_semantic_version checks version text with the two identifier
 * helpers above it.
 */
#include "product.h"

#include "url.h"

#ifndef TESSIK_NOTES_ORIGIN
#error "TESSIK_NOTES_ORIGIN must come from the build profile"
#endif
#ifndef TESSIK_IDENTITY_ORIGIN
#error "TESSIK_IDENTITY_ORIGIN must come from the build profile"
#endif
#ifndef TESSIK_MAKER_DOMAIN
#error "TESSIK_MAKER_DOMAIN must come from the build profile"
#endif

namespace manifest {

namespace {

constexpr const char* kVersion = "1.0.0";

// "scheme://host[:port]" of a parsed origin, with the scheme given.
std::string origin_text(const std::string& scheme, const platform::url::Url& url) {
  std::string text = scheme + "://" + url.host.value_or("");
  if (url.port) text += ":" + std::to_string(*url.port);
  return text;
}

bool numeric_identifier(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  // "0" and "42" pass; "", "07" and "4a" fail.
  return part.size() == 1 || part[0] != '0';
}

// Every dot-separated part must be non-empty and made of ASCII letters, digits and "-"; with the
// flag, an all-digit part also needs no leading zero. "rc.01" fails with the flag and passes
// without it; "a..b" and "a." fail either way.
bool dotted_identifiers(std::string_view text, bool numbers_without_leading_zero) {
  if (text.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!alnum && c != '-') return false;
      if (c < '0' || c > '9') all_digits = false;
    }
    if (numbers_without_leading_zero && all_digits && !numeric_identifier(part)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

const BuildSettings& build_settings() {
  static const BuildSettings settings = [] {
    BuildSettings s;
    s.notes_origin = TESSIK_NOTES_ORIGIN;
    s.identity_origin = TESSIK_IDENTITY_ORIGIN;
    s.maker_domain = TESSIK_MAKER_DOMAIN;
    auto parsed = platform::url::parse(s.identity_origin);
    // identity_host stays empty when the origin does not parse or has no host.
    if (parsed.ok() && parsed->host) s.identity_host = *parsed->host;
    return s;
  }();
  return settings;
}

std::string page_policy(const BuildSettings& settings) {
  std::string notes_https = settings.notes_origin;
  std::string notes_wss;
  auto notes = platform::url::parse(settings.notes_origin);
  if (notes.ok() && notes->host && (notes->scheme == "https" || notes->scheme == "http")) {
    notes_https = origin_text(notes->scheme, *notes);
    notes_wss = origin_text(notes->scheme == "https" ? "wss" : "ws", *notes);
  }
  std::string identity = settings.identity_origin;
  auto parsed_identity = platform::url::parse(settings.identity_origin);
  if (parsed_identity.ok() && parsed_identity->host) {
    identity = origin_text(parsed_identity->scheme, *parsed_identity);
  }

  std::string connect = "connect-src 'self' ipc: http://ipc.localhost " + notes_https;
  if (!notes_wss.empty()) connect += " " + notes_wss;
  connect += " " + identity;

  const std::string directives[] = {
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: blob:",
      "media-src 'self' blob:",
      "font-src 'self'",
      connect,
      "frame-src 'self' blob:",
      "object-src 'none'",
  };
  std::string policy;
  for (const auto& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive;
  }
  return policy;
}

ProductConfig product_config() {
  ProductConfig config;
  config.product_name = "Tessik Notes";
  config.program_file_name = "tessik-notes";
  config.version = kVersion;
  config.identifier = "uk.tessik.notes";
  config.csp = page_policy(build_settings());
  config.frontend_dist = "../../../client-dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  config.with_global_api = true;
  return config;
}

PackageMetadata package_metadata() {
  PackageMetadata package;
  package.name = "Tessik Notes";
  // A constant that always parses; the fallback only keeps the type total.
  package.version = parse_semantic_version(kVersion).value_or(SemanticVersion{});
  package.authors = "Tessik";
  package.description = "Tessik Notes for desktop";
  package.package_name = "tessik-notes";
  return package;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // Build metadata is cut at the first '+' before the prerelease is sought, so "1.2.3-rc.1+exp-7"
  // gives build "exp-7", pre "rc.1" and core "1.2.3"; a later '-' inside the prerelease stays part
  // of it.
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    // An empty part after '+' or '-' fails, since dotted_identifiers refuses empty text.
    if (!dotted_identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre = std::string(text.substr(dash + 1));
    if (!dotted_identifiers(version.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    std::string_view part = text.substr(0, dot);
    // Nineteen digits stay below 10^19, under the 2^64 limit of uint64_t, so the sum below cannot
    // overflow.
    if (!numeric_identifier(part) || part.size() > 19) return std::nullopt;
    uint64_t n = 0;
    for (char c : part) n = n * 10 + static_cast<uint64_t>(c - '0');
    *fields[i] = n;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return version;
}

}  // namespace manifest
