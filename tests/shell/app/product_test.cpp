/*
 * Checks the product manifest: page_policy turns one set of build origins into a content security
 * policy, build_settings and product_config expose the build-time values, and
 * parse_semantic_version reads version text. Only connect-src varies between profiles; it lists
 * the notes origin, its socket form and the identity origin after the fixed ipc entries. The
 * config's csp must equal page_policy of build_settings, so the two stay tied.
 */
#include "product.h"

#include <gtest/gtest.h>

namespace {

TEST(PagePolicy, ReleaseProfile) {
  manifest::BuildSettings release{"https://notes.tessik.uk", "https://id.tessik.uk", "id.tessik.uk",
                                  "tessik.uk"};
  // The https notes origin appears again as wss, placed between it and the identity origin; the
  // other two settings add nothing to the text.
  EXPECT_EQ(manifest::page_policy(release),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; media-src 'self' blob:; font-src 'self'; "
            "connect-src 'self' ipc: http://ipc.localhost https://notes.tessik.uk "
            "wss://notes.tessik.uk https://id.tessik.uk; frame-src 'self' blob:; "
            "object-src 'none'");
}

TEST(PagePolicy, LocalProfileKeepsPortsAndMapsHttpToWs) {
  manifest::BuildSettings local{"http://127.0.0.1:8787", "https://localhost:8788", "localhost",
                                "localhost"};
  EXPECT_EQ(manifest::page_policy(local),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; media-src 'self' blob:; font-src 'self'; "
            "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:8787 "
            "ws://127.0.0.1:8787 https://localhost:8788; frame-src 'self' blob:; "
            "object-src 'none'");
}

TEST(PagePolicy, OriginsAreWrittenOutByTheParser) {
  // A trailing slash or capitals in a build setting must not leak into the policy.
  manifest::BuildSettings odd{"HTTPS://Notes.Example:443/", "https://ID.example:9000/",
                              "id.example", "example"};
  // Scheme and host are lowercased, the trailing slash is dropped and the https default port 443
  // removed, while the non-default 9000 stays.
  std::string policy = manifest::page_policy(odd);
  EXPECT_NE(policy.find("http://ipc.localhost https://notes.example wss://notes.example "
                        "https://id.example:9000; frame-src"),
            std::string::npos)
      << policy;
}

TEST(BuildSettings, CarryTheProfileAndTheIdentityHost) {
  const auto& s = manifest::build_settings();
  EXPECT_EQ(s.notes_origin, TESSIK_NOTES_ORIGIN);
  EXPECT_EQ(s.identity_origin, TESSIK_IDENTITY_ORIGIN);
  EXPECT_EQ(s.maker_domain, TESSIK_MAKER_DOMAIN);
  ASSERT_FALSE(s.identity_host.empty());
  // The identity host is the origin's host, without scheme or port.
  EXPECT_NE(s.identity_origin.find("://" + s.identity_host), std::string::npos);
  EXPECT_EQ(s.identity_host.find(':'), std::string::npos);
}

TEST(ProductConfig, Values) {
  manifest::ProductConfig c = manifest::product_config();
  EXPECT_EQ(c.product_name, "Tessik Notes");
  EXPECT_EQ(c.program_file_name, "tessik-notes");
  EXPECT_EQ(c.version, "1.0.0");
  EXPECT_EQ(c.identifier, "uk.tessik.notes");
  // Compared with a fresh page_policy call rather than a literal, so the check holds for whichever
  // profile was built.
  EXPECT_EQ(c.csp, manifest::page_policy(manifest::build_settings()));
  EXPECT_EQ(c.frontend_dist, "../../../client-dist");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));
  EXPECT_TRUE(c.with_global_api);

  manifest::PackageMetadata p = manifest::package_metadata();
  EXPECT_EQ(p.name, "Tessik Notes");
  EXPECT_EQ(p.version.major, 1u);
  EXPECT_EQ(p.version.minor, 0u);
  EXPECT_EQ(p.version.patch, 0u);
  EXPECT_TRUE(p.version.pre.empty());
  EXPECT_TRUE(p.version.build.empty());
  EXPECT_EQ(p.authors, "Tessik");
  EXPECT_EQ(p.description, "Tessik Notes for desktop");
  EXPECT_EQ(p.package_name, "tessik-notes");
}

TEST(SemanticVersion, Parsing) {
  auto full = manifest::parse_semantic_version("2.10.3-rc.1+build.7");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->major, 2u);
  EXPECT_EQ(full->minor, 10u);
  EXPECT_EQ(full->patch, 3u);
  EXPECT_EQ(full->pre, "rc.1");
  EXPECT_EQ(full->build, "build.7");
  // Rejected shapes: too few or too many core parts, a leading zero in a core number or numeric
  // pre-release part, a non-digit, an empty part after a hyphen, plus or dot, and a leading sign.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0-01",
                          "1.0.0+", "1..0", "-1.0.0"}) {
    EXPECT_FALSE(manifest::parse_semantic_version(bad).has_value()) << bad;
  }
}

}  // namespace
