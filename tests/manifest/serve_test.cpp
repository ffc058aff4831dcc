/*
 * Drives platform::serve_app_request over the fixture table with a fixed origin and policy string.
 * The tests check which stored file answers each address, its content type, its headers, the
 * Content-Security-Policy built for pages, and the filling of nonce placeholders. serve fixes the
 * table, origin and policy. script_hashes and index_policy rebuild the expected policy from the
 * table, so the checks follow whatever the generator hashed. Responses list
 * Access-Control-Allow-Origin, then Content-Type, and pages add the policy as a third header.
 */
#include "serve.h"

#include "fixture.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::string kOrigin = "tessik://localhost";
// The configured policy, in its own directive order; the served header sorts the directives by
// name.
const std::string kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; media-src 'self' blob:; font-src 'self'; "
    "connect-src 'self' ipc: http://ipc.localhost https://127.0.0.1:8787 wss://127.0.0.1:8787 "
    "https://localhost:8788; frame-src 'self' blob:; object-src 'none'";

platform::AppResponse serve(const std::string& address, const std::string& csp = kCsp) {
  return platform::serve_app_request(test_asset_table, kOrigin, csp, address);
}

// Returns a pointer into r's header list, valid only while r lives, or null when absent. The first
// header with the exact name wins.
const std::string* header(const platform::AppResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return &v;
  }
  return nullptr;
}

// Each hash is preceded by one space, in table order, so the result can follow a source list such
// as 'self' directly.
std::string script_hashes() {
  std::string out;
  for (const platform::PolicyHash& h : test_asset_table.script_hashes) {
    out += ' ';
    out += h.text;
  }
  return out;
}

// The configured policy, directives sorted by name, with the table's script hashes.
std::string index_policy() {
  return "connect-src 'self' ipc: http://ipc.localhost https://127.0.0.1:8787 "
         "wss://127.0.0.1:8787 https://localhost:8788; default-src 'self'; font-src 'self'; "
         "frame-src 'self' blob:; img-src 'self' data: blob:; media-src 'self' blob:; "
         "object-src 'none'; script-src 'self'" +
         script_hashes() + "; style-src 'self' 'unsafe-inline'";
}

TEST(ServeAppRequest, AnswersEachAddressFromTheRightFile) {
  // The rows show the resolution rules: percent escapes are decoded, the path is cut at whichever
  // of ? or # comes first, and a trailing slash is dropped. When the path alone is missing,
  // ".html" or "/index.html" is appended, and /index.html is served as a last resort.
  const struct {
    const char* address;
    const char* file;  // the fixture file whose bytes are the body
    const char* type;
  } cases[] = {
      {"tessik://localhost/", "/index.html", "text/html"},
      {"tessik://localhost", "/index.html", "text/html"},
      {"tessik://localhost/index.html", "/index.html", "text/html"},
      {"tessik://localhost/index", "/index.html", "text/html"},       // ".html" added
      {"tessik://localhost/help", "/help/index.html", "text/html"},   // "/index.html" added
      {"tessik://localhost/help/", "/help/index.html", "text/html"},  // one "/" dropped
      {"tessik://localhost/assets/", "/index.html", "text/html"},     // the page, last resort
      {"tessik://localhost/assets/missing-0000.js", "/index.html", "text/html"},  // sniffed
      {"tessik://localhost/assets/index-Bx7kQ2Lm.js", "/assets/index-Bx7kQ2Lm.js",
       "text/javascript"},
      {"tessik://localhost/assets/index-Bx7kQ2Lm.js?v=2#top", "/assets/index-Bx7kQ2Lm.js",
       "text/javascript"},
      {"tessik://localhost/assets/index-Bx7kQ2Lm.js#top?v=2", "/assets/index-Bx7kQ2Lm.js",
       "text/javascript"},
      {"tessik://localhost/assets/index-Bx7kQ2Lm.js/", "/assets/index-Bx7kQ2Lm.js",
       "text/javascript"},
      {"tessik://localhost/assets/index%2DBx7kQ2Lm%2ejs", "/assets/index-Bx7kQ2Lm.js",
       "text/javascript"},
      {"tessik://localhost/%61ssets/yjs-D4v9Hs1a.js", "/assets/yjs-D4v9Hs1a.js", "text/javascript"},
      {"tessik://localhost/assets/%zz.js", "/index.html", "text/html"},  // a bad escape stays
      {"tessik://localhost/%FF", "/index.html", "text/html"},            // U+FFFD, then the page
      {"tessik://localhost/sw.js", "/sw.js", "text/javascript"},
      {"tessik://localhost/cookie-notice/cookie-notice.js", "/cookie-notice/cookie-notice.js",
       "text/javascript"},
      {"tessik://localhost/assets/index-C3pQ8wZe.css", "/assets/index-C3pQ8wZe.css", "text/css"},
      {"tessik://localhost/img/mark.svg", "/img/mark.svg", "image/svg+xml"},  // never sniffed
      {"tessik://localhost/img/icon-192.png", "/img/icon-192.png", "image/png"},
      {"tessik://localhost/img/favicon.ico", "/img/favicon.ico", "image/vnd.microsoft.icon"},
      {"tessik://localhost/fonts/body.ttf", "/fonts/body.ttf", "application/font-sfnt"},
      {"tessik://localhost/fonts/OFL-Body.txt", "/fonts/OFL-Body.txt", "text/plain"},
      {"tessik://localhost/manifest.webmanifest", "/manifest.webmanifest", "text/html"},
      // Not this origin: treated as the empty path, so only the page is ever served.
      {"https://example.com/assets/index-Bx7kQ2Lm.js", "/index.html", "text/html"},
      // A text prefix alone would read this as "assets/index-Bx7kQ2Lm.js" of our origin.
      {"tessik://localhostassets/index-Bx7kQ2Lm.js", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const platform::AppResponse r = serve(c.address);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(fixture::text(r.body), fixture::file(c.file));
    ASSERT_GE(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0],
              (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", kOrigin}));
    EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Content-Type", c.type}));
    // A file whose path contains ".html" counts as a page and gets a third header with the policy;
    // any other file gets exactly two headers.
    const bool page = std::string(c.file).find(".html") != std::string::npos;
    const std::string* policy = header(r, "Content-Security-Policy");
    EXPECT_EQ(policy != nullptr, page);
    EXPECT_EQ(r.headers.size(), page ? 3u : 2u);
  }
}

TEST(ServeAppRequest, PagePolicyIsSortedWithOneHashPerScript) {
  const platform::AppResponse r = serve("tessik://localhost/");
  const std::string* policy = header(r, "Content-Security-Policy");
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(*policy, index_policy());
  EXPECT_EQ(policy->rfind("connect-src ", 0), 0u);
  EXPECT_NE(policy->find("; style-src 'self' 'unsafe-inline'"), std::string::npos);
  // The text after the last "; " is the final directive.
  EXPECT_EQ(policy->substr(policy->rfind("; ") + 2), "style-src 'self' 'unsafe-inline'");
  // Every page the table serves carries the same script hashes.
  EXPECT_EQ(*header(serve("tessik://localhost/help"), "Content-Security-Policy"), index_policy());
}

TEST(ServeAppRequest, PolicyTextIsNormalisedAndCompleted) {
  const std::string h = script_hashes();
  const struct {
    const char* name;
    std::string csp;
    std::string expected;
  } cases[] = {
      {"no script-src: added with 'self' and the hashes", "default-src 'self'",
       "default-src 'self'; script-src 'self'" + h},
      {"script-src without 'self': it is appended", "script-src https://cdn.test",
       "script-src https://cdn.test 'self'" + h},
      {"stray spaces and separators", "  object-src 'none' ;; default-src  'self';",
       "default-src 'self'; object-src 'none'; script-src 'self'" + h},
      {"a repeated directive: the first counts", "script-src 'self'; script-src https://x.test",
       "script-src 'self'" + h},
      {"nothing configured", "", "script-src 'self'" + h},
  };
  // Worked normalisation: "  object-src 'none' ;; default-src  'self';" splits on ";", drops empty
  // pieces and extra spaces, and sorts to default-src then object-src. It then adds script-src
  // 'self' and the hashes, since none was given.
  for (const auto& c : cases) {
    const platform::AppResponse r = serve("tessik://localhost/", c.csp);
    const std::string* policy = header(r, "Content-Security-Policy");
    ASSERT_NE(policy, nullptr) << c.name;
    EXPECT_EQ(*policy, c.expected) << c.name;
  }
}

// Returns capture group 1 of each non-overlapping match of attribute_form in text, in order. The
// patterns used here capture the decimal nonce.
std::vector<std::string> nonces_in(const std::string& text, const std::string& attribute_form) {
  std::vector<std::string> found;
  const std::regex pattern(attribute_form);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

TEST(ServeAppRequest, EachPlaceholderGetsItsOwnNonceInPageAndPolicy) {
  const platform::AppResponse r = serve("tessik://localhost/nonce.html");
  const std::string body = fixture::text(r.body);
  // Both placeholders must be gone from the served page, each replaced by a number.
  EXPECT_EQ(body.find(platform::kScriptNoncePlaceholder), std::string::npos);
  EXPECT_EQ(body.find(platform::kStyleNoncePlaceholder), std::string::npos);

  const auto scripts = nonces_in(body, "<script nonce=\"([0-9]+)\">");
  const auto styles = nonces_in(body, "<style nonce=\"([0-9]+)\">");
  ASSERT_EQ(scripts.size(), 2u);
  ASSERT_EQ(styles.size(), 1u);
  EXPECT_NE(scripts[0], scripts[1]);
  for (const std::string& n : {scripts[0], scripts[1], styles[0]}) {
    EXPECT_LE(n.size(), 20u);  // decimal of an unsigned 64-bit number
  }

  const std::string* policy = header(r, "Content-Security-Policy");
  ASSERT_NE(policy, nullptr);
  // Script nonces go after 'self' and before the table's hashes, in page order.
  EXPECT_NE(policy->find("; script-src 'self' 'nonce-" + scripts[0] + "' 'nonce-" + scripts[1] +
                         "'" + script_hashes() + "; "),
            std::string::npos)
      << *policy;
  EXPECT_EQ(policy->substr(policy->rfind("; ") + 2),
            "style-src 'self' 'unsafe-inline' 'nonce-" + styles[0] + "'");

  // Fresh nonces for every request.
  const auto again = nonces_in(fixture::text(serve("tessik://localhost/nonce").body),
                               "<script nonce=\"([0-9]+)\">");
  ASSERT_EQ(again.size(), 2u);
  // A second request, through the address without an extension, must not reuse the first script
  // nonce.
  EXPECT_NE(again[0], scripts[0]);
}

TEST(ServeAppRequest, StyleNoncesAddStyleSrcWhenItIsMissing) {
  const platform::AppResponse r = serve("tessik://localhost/nonce.html", "default-src 'self'");
  const std::string* policy = header(r, "Content-Security-Policy");
  ASSERT_NE(policy, nullptr);
  const auto styles = nonces_in(fixture::text(r.body), "<style nonce=\"([0-9]+)\">");
  ASSERT_EQ(styles.size(), 1u);
  // Without a configured style-src, one is created with 'self' and the style nonce, and without
  // 'unsafe-inline'.
  EXPECT_EQ(policy->substr(policy->rfind("; ") + 2), "style-src 'self' 'nonce-" + styles[0] + "'");
}

TEST(ServeAppRequest, PageTextKeepsGoodUtf8AndReplacesBadBytes) {
  const std::string body = fixture::text(serve("tessik://localhost/nonce.html").body);
  // The valid two-byte UTF-8 sequence passes through unchanged.
  EXPECT_NE(body.find("caf\xC3\xA9</main>"), std::string::npos);
  // 0xFF alone, then E2 82 cut short by "<": two replacement characters.
  EXPECT_NE(body.find("<p>\xEF\xBF\xBD\xEF\xBF\xBD</p>"), std::string::npos);
}

TEST(ServeAppRequest, MissingPageIs500WithTheRequestedPath) {
  const platform::AssetTable empty{};
  const uint8_t garbage[] = {0xff, 0xff, 0xff};
  // Garbage bytes under the real key, so the key matches but the stream cannot be decoded.
  const platform::AssetEntry broken_entry{"/index.html", {garbage, sizeof garbage}};
  const platform::Displacement one_pair[] = {{0, 0}};
  platform::AssetTable broken;
  broken.entries = {&broken_entry, 1};
  // With one entry and one pair, every path lands on slot 0, where /index.html is stored.
  broken.displacements = {one_pair, 1};

  const struct {
    const char* name;
    const platform::AssetTable* table;
    const char* address;
    const char* body;
  } cases[] = {
      {"no page in the table", &empty, "tessik://localhost/", "asset not found: index.html"},
      {"decoded path", &empty, "tessik://localhost/a%20b/c.js?q", "asset not found: a b/c.js"},
      {"the page does not decompress", &broken, "tessik://localhost/index.html",
       "asset not found: index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::AppResponse r = platform::serve_app_request(*c.table, kOrigin, kCsp, c.address);
    // When neither the path nor the page fallback can be read, the answer is 500 with only the two
    // base headers. The body names the decoded path without its leading "/" or its query, so
    // "a%20b/c.js?q" gives "a b/c.js".
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(fixture::text(r.body), c.body);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Access-Control-Allow-Origin", kOrigin}, {"Content-Type", "text/plain"}};
    EXPECT_EQ(r.headers, expected);
  }
}

TEST(ServeAppRequest, OriginIsAParameter) {
  const platform::AppResponse r = platform::serve_app_request(
      test_asset_table, "app://host", kCsp, "app://host/assets/index-Bx7kQ2Lm.js");
  EXPECT_EQ(r.content_type, "text/javascript");
  EXPECT_EQ(r.headers[0].second, "app://host");
  EXPECT_EQ(fixture::text(platform::serve_app_request(test_asset_table, "app://host", kCsp,
                                                      "tessik://localhost/sw.js")
                              .body),
            fixture::file("/index.html"));
}

}  // namespace
