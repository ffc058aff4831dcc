#include "text.h"
#include "url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace url = platform::url;

namespace {

// --- A reader for the test data only: the WPT files are trusted, well-formed JSON. ---------------

struct Json {
  enum class Kind { Null, Bool, String, Array, Object, Number } kind = Kind::Null;
  bool boolean = false;
  std::string string;
  std::vector<Json> array;
  std::vector<std::pair<std::string, Json>> object;

  const Json* find(const std::string& key) const {
    for (const auto& member : object)
      if (member.first == key) return &member.second;
    return nullptr;
  }
  bool is_string() const { return kind == Kind::String; }
};

class JsonReader {
 public:
  explicit JsonReader(std::string text) : text_(std::move(text)) {}

  Json read() {
    Json value = value_();
    skip_space();
    if (pos_ != text_.size()) fail("trailing text");
    return value;
  }

 private:
  [[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("test data: ") + what + " at " + std::to_string(pos_));
  }
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t'))
      ++pos_;
  }
  bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool take_word(const char* word) {
    const std::string w(word);
    if (text_.compare(pos_, w.size(), w) != 0) return false;
    pos_ += w.size();
    return true;
  }
  unsigned hex4() {
    if (pos_ + 4 > text_.size()) fail("short \\u escape");
    unsigned v = static_cast<unsigned>(std::stoul(text_.substr(pos_, 4), nullptr, 16));
    pos_ += 4;
    return v;
  }
  // A lone surrogate becomes U+FFFD, as a page's string does on its way into the URL parser.
  std::string string_() {
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      const char e = text_[pos_++];
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF && text_.compare(pos_, 2, "\\u") == 0) {
            const size_t save = pos_;
            pos_ += 2;
            const unsigned low = hex4();
            if (low >= 0xDC00 && low <= 0xDFFF)
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else
              pos_ = save;
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          platform::text::append_utf8(out, cp);
          break;
        }
        default:
          out += e;
          break;
      }
    }
  }
  Json value_() {
    skip_space();
    Json v;
    if (take('{')) {
      v.kind = Json::Kind::Object;
      if (take('}')) return v;
      do {
        if (!take('"')) fail("expected key");
        std::string key = string_();
        if (!take(':')) fail("expected ':'");
        v.object.emplace_back(std::move(key), value_());
      } while (take(','));
      if (!take('}')) fail("expected '}'");
    } else if (take('[')) {
      v.kind = Json::Kind::Array;
      if (take(']')) return v;
      do {
        v.array.push_back(value_());
      } while (take(','));
      if (!take(']')) fail("expected ']'");
    } else if (take('"')) {
      v.kind = Json::Kind::String;
      v.string = string_();
    } else if (take_word("true")) {
      v.kind = Json::Kind::Bool;
      v.boolean = true;
    } else if (take_word("false")) {
      v.kind = Json::Kind::Bool;
    } else if (take_word("null")) {
      v.kind = Json::Kind::Null;
    } else {
      v.kind = Json::Kind::Number;
      while (pos_ < text_.size() &&
             std::string("+-.0123456789eE").find(text_[pos_]) != std::string::npos)
        ++pos_;
    }
    return v;
  }

  std::string text_;
  size_t pos_ = 0;
};

// The data is kept in the checkout; a missing file fails the test with the path it looked for.
std::optional<Json> load_wpt(const char* name) {
  const std::string path = std::string(TESSIK_SOURCE_DIR) + "/tests/fixtures/wpt-url/" + name;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "cannot open the test data " << path;
    return std::nullopt;
  }
  std::stringstream text;
  text << file.rdbuf();
  return JsonReader(text.str()).read();
}

// --- The URL API's getters, as the WPT data names them -------------------------------------------

std::string host_getter(const url::Url& u) {
  if (!u.host) return "";
  return *u.host + (u.port ? ":" + std::to_string(*u.port) : "");
}
std::string search_getter(const url::Url& u) {
  return u.query && !u.query->empty() ? "?" + *u.query : "";
}
std::string hash_getter(const url::Url& u) {
  return u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "";
}

// What a case produced, or why it does not match, as one line.
std::optional<std::string> mismatch(const Json& c, const url::Url& u) {
  const std::pair<const char*, std::string> fields[] = {
      {"href", u.href()},
      {"origin", u.origin()},
      {"protocol", u.scheme + ":"},
      {"username", u.username},
      {"password", u.password},
      {"host", host_getter(u)},
      {"hostname", u.host.value_or("")},
      {"port", u.port ? std::to_string(*u.port) : ""},
      {"pathname", u.pathname()},
      {"search", search_getter(u)},
      {"hash", hash_getter(u)},
  };
  for (const auto& [key, got] : fields) {
    const Json* want = c.find(key);
    if (want && want->is_string() && want->string != got)
      return std::string(key) + " is \"" + got + "\", expected \"" + want->string + "\"";
  }
  return std::nullopt;
}

bool is_special_scheme_text(const std::string& s) {
  std::string scheme;
  for (char ch : s) {
    if (ch == ':') break;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  for (const char* special : {"http", "https", "ws", "wss", "ftp", "file"})
    if (scheme == special) return true;
  return false;
}

// A case that reaches a special scheme's host parsing: the shell's guards depend on these.
bool involves_special_host(const Json& c) {
  const Json* href = c.find("href");
  if (href && href->is_string()) return is_special_scheme_text(href->string);
  const Json* base = c.find("base");
  std::string input = c.find("input")->string;
  while (!input.empty() && static_cast<unsigned char>(input[0]) <= 0x20) input.erase(0, 1);
  return is_special_scheme_text(input) ||
         (base && base->is_string() && is_special_scheme_text(base->string));
}

// Cases this parser does not support, each with its reason. None may involve a special
// scheme's host; the test below enforces that.
const std::set<std::string> kUnsupportedUrlCases = {};

// The counts reached when this file was written; a drop is a regression.
constexpr int kUrlCasesPassing = 891;
constexpr int kToAsciiCasesPassing = 87;

}  // namespace

TEST(UrlWpt, UrlTestData) {
  const std::optional<Json> loaded = load_wpt("urltestdata.json");
  if (!loaded) return;
  const Json& data = *loaded;
  int passed = 0, skipped = 0, failed = 0;
  for (const Json& c : data.array) {
    if (c.kind != Json::Kind::Object) continue;
    const std::string& input = c.find("input")->string;
    const Json* base_text = c.find("base");
    const Json* failure = c.find("failure");
    const bool should_fail = failure && failure->kind == Json::Kind::Bool && failure->boolean;
    const std::string name =
        "\"" + input + "\" against " +
        (base_text && base_text->is_string() ? "\"" + base_text->string + "\"" : "no base");

    if (kUnsupportedUrlCases.count(input)) {
      EXPECT_FALSE(involves_special_host(c)) << "a special-scheme host case must pass: " << name;
      ++skipped;
      std::cout << "[  SKIPPED ] " << name << "\n";
      continue;
    }

    std::optional<url::Url> base;
    bool base_failed = false;
    if (base_text && base_text->is_string()) {
      auto parsed_base = url::parse(base_text->string);
      if (parsed_base)
        base = *parsed_base;
      else
        base_failed = true;
    }
    std::optional<std::string> problem;
    if (base_failed) {
      if (!should_fail) problem = "base does not parse";
    } else {
      auto parsed = url::parse(input, base ? &*base : nullptr);
      if (should_fail && parsed)
        problem = "parses as \"" + parsed->href() + "\", expected failure";
      else if (!should_fail && !parsed)
        problem = "fails with \"" + parsed.error() + "\"";
      else if (parsed)
        problem = mismatch(c, *parsed);
      if (!should_fail && parsed) {
        // The serializer's output parses back to itself.
        auto again = url::parse(parsed->href());
        if (!again || again->href() != parsed->href()) problem = "href does not round-trip";
      }
    }
    if (problem) {
      ++failed;
      ADD_FAILURE() << name << ": " << *problem;
    } else {
      ++passed;
    }
  }
  std::cout << "urltestdata.json: " << passed << " passed, " << skipped << " skipped, " << failed
            << " failed\n";
  RecordProperty("passed", passed);
  RecordProperty("skipped", skipped);
  EXPECT_GE(passed, kUrlCasesPassing);
}

TEST(UrlWpt, ToAscii) {
  const std::optional<Json> loaded = load_wpt("toascii.json");
  if (!loaded) return;
  const Json& data = *loaded;
  int passed = 0, failed = 0;
  for (const Json& c : data.array) {
    if (c.kind != Json::Kind::Object) continue;
    const std::string& input = c.find("input")->string;
    const Json* output = c.find("output");
    const std::optional<std::string> want =
        output->is_string() ? std::optional<std::string>(output->string) : std::nullopt;

    auto parsed = url::parse("https://" + input + "/x");
    std::optional<std::string> problem;
    if (!want && parsed) {
      problem = "parses with host \"" + host_getter(*parsed) + "\", expected failure";
    } else if (want && !parsed) {
      problem = "fails with \"" + parsed.error() + "\"";
    } else if (want) {
      if (host_getter(*parsed) != *want || parsed->host.value_or("") != *want ||
          parsed->pathname() != "/x" || parsed->href() != "https://" + *want + "/x")
        problem = "gives \"" + parsed->href() + "\"";
    }
    // The host parser on its own agrees wherever the whole text is the host.
    if (!problem && input.find_first_of("/?#\\:@[\t\n\r") == std::string::npos) {
      auto host = url::parse_host(input);
      if (host.ok() != want.has_value() || (want && *host != *want))
        problem = "parse_host disagrees: " + (host ? *host : host.error());
    }
    if (problem) {
      ++failed;
      ADD_FAILURE() << "\"" << input << "\": " << *problem;
    } else {
      ++passed;
    }
  }
  std::cout << "toascii.json: " << passed << " passed, 0 skipped, " << failed << " failed\n";
  RecordProperty("passed", passed);
  EXPECT_GE(passed, kToAsciiCasesPassing);
}

namespace {

struct Parsed {
  const char* name;
  const char* input;
  const char* base;  // nullptr: parsed as an absolute address
  const char* href;
  const char* scheme;
  const char* host;  // nullptr: the address has no host
  const char* origin;
};

struct Refused {
  const char* name;
  std::string input;
  const char* base;
  const char* error;
};

}  // namespace

// The addresses the shell decides on: its navigation guards read scheme and host, the sign-in
// check reads the host, and the callback test reads the href.
TEST(UrlParse, AddressesTheShellDecidesOn) {
  const Parsed cases[] = {
      {"scheme and host lower-cased", "HTTPS://Example.COM/x", nullptr, "https://example.com/x",
       "https", "example.com", "https://example.com"},
      {"loopback callback kept as written", "http://127.0.0.1:53683/callback?code=a&state=b",
       nullptr, "http://127.0.0.1:53683/callback?code=a&state=b", "http", "127.0.0.1",
       "http://127.0.0.1:53683"},
      {"backslash ends a special host", "https://id.tessik.uk\\@evil.com/", nullptr,
       "https://id.tessik.uk/@evil.com/", "https", "id.tessik.uk", "https://id.tessik.uk"},
      {"user name before @ is no host", "https://id.tessik.uk@evil.com/", nullptr,
       "https://id.tessik.uk@evil.com/", "https", "evil.com", "https://evil.com"},
      {"user name and password before @", "https://id.tessik.uk:443@evil.com/", nullptr,
       "https://id.tessik.uk:443@evil.com/", "https", "evil.com", "https://evil.com"},
      {"the last @ ends the user info", "https://a@id.tessik.uk@evil.com/", nullptr,
       "https://a%40id.tessik.uk@evil.com/", "https", "evil.com", "https://evil.com"},
      {"a longer host is another host", "https://id.tessik.uk.evil.com/", nullptr,
       "https://id.tessik.uk.evil.com/", "https", "id.tessik.uk.evil.com",
       "https://id.tessik.uk.evil.com"},
      {"trailing dot kept", "https://id.tessik.uk./", nullptr, "https://id.tessik.uk./", "https",
       "id.tessik.uk.", "https://id.tessik.uk."},
      {"percent-encoded dot decoded", "https://id%2Etessik.uk/", nullptr, "https://id.tessik.uk/",
       "https", "id.tessik.uk", "https://id.tessik.uk"},
      {"full-width letters folded", "https://\xEF\xBD\x89\xEF\xBD\x84.tessik.uk/", nullptr,
       "https://id.tessik.uk/", "https", "id.tessik.uk", "https://id.tessik.uk"},
      {"ideographic full stop", "https://id\xE3\x80\x82tessik.uk/", nullptr,
       "https://id.tessik.uk/", "https", "id.tessik.uk", "https://id.tessik.uk"},
      {"international name in ASCII form",
       "https://B\xC3\xBC"
       "cher.tessik.uk/",
       nullptr, "https://xn--bcher-kva.tessik.uk/", "https", "xn--bcher-kva.tessik.uk",
       "https://xn--bcher-kva.tessik.uk"},
      {"tab and newline dropped", "https://id.tes\tsik.\nuk/", nullptr, "https://id.tessik.uk/",
       "https", "id.tessik.uk", "https://id.tessik.uk"},
      {"default port dropped", "https://id.tessik.uk:443/", nullptr, "https://id.tessik.uk/",
       "https", "id.tessik.uk", "https://id.tessik.uk"},
      {"IPv4 in another form", "http://0x7f.1:53683/", nullptr, "http://127.0.0.1:53683/", "http",
       "127.0.0.1", "http://127.0.0.1:53683"},
      {"IPv6 loopback", "http://[0:0::1]:53683/", nullptr, "http://[::1]:53683/", "http", "[::1]",
       "http://[::1]:53683"},
      {"mailto", "mailto:a@b.c", nullptr, "mailto:a@b.c", "mailto", nullptr, "null"},
      {"the app's own scheme", "tessik://localhost/index.html", nullptr,
       "tessik://localhost/index.html", "tessik", "localhost", "null"},
      {"relative to the app", "notes/../index.html?x#y", "tessik://localhost/a/b",
       "tessik://localhost/a/index.html?x#y", "tessik", "localhost", "null"},
      {"about:blank", "about:blank", nullptr, "about:blank", "about", nullptr, "null"},
      {"data", "data:,x", nullptr, "data:,x", "data", nullptr, "null"},
      {"blob of the app", "blob:tessik://localhost/uuid", nullptr, "blob:tessik://localhost/uuid",
       "blob", nullptr, "null"},
      {"blob of an https page", "blob:https://id.tessik.uk/uuid", nullptr,
       "blob:https://id.tessik.uk/uuid", "blob", nullptr, "https://id.tessik.uk"},
      {"file", "file:///home/u/a b.txt", nullptr, "file:///home/u/a%20b.txt", "file", "", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<url::Url> base;
    if (c.base) base = url::parse(c.base).value();
    auto parsed = url::parse(c.input, base ? &*base : nullptr);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->href(), c.href);
    EXPECT_EQ(parsed->scheme, c.scheme);
    EXPECT_EQ(parsed->host, c.host ? std::optional<std::string>(c.host) : std::nullopt);
    EXPECT_EQ(parsed->origin(), c.origin);
  }
}

TEST(UrlParse, FailuresSayWhatWentWrong) {
  const Refused cases[] = {
      {"relative text without a base", "index.html", nullptr,
       "invalid URL: relative URL without a base"},
      {"path without a base", "/callback", nullptr, "invalid URL: relative URL without a base"},
      {"empty text", "", nullptr, "invalid URL: relative URL without a base"},
      {"relative to an opaque address", "x", "mailto:a@b.c",
       "invalid URL: relative URL against an opaque base"},
      {"space in a host", "https://id.tessik .uk/", nullptr,
       "invalid URL: invalid domain character"},
      {"encoded space in a host", "https://id%20tessik.uk/", nullptr,
       "invalid URL: invalid domain character"},
      {"IPv4 part out of range", "http://127.0.0.256/", nullptr,
       "invalid URL: invalid IPv4 address"},
      {"port out of range", "http://127.0.0.1:65536/", nullptr, "invalid URL: invalid port number"},
      {"port not a number", "http://127.0.0.1:8o/", nullptr, "invalid URL: invalid port number"},
      {"no host", "https://", nullptr, "invalid URL: empty host"},
      {"user info without a host", "https://user@/x", nullptr, "invalid URL: empty host"},
      {"unclosed IPv6", "http://[::1/", nullptr, "invalid URL: invalid IPv6 address"},
      {"short IPv6", "http://[1:2:3]/", nullptr, "invalid URL: invalid IPv6 address"},
      {"bad Punycode", "https://xn--a.\xC3\x9F/", nullptr,
       "invalid URL: invalid international domain name"},
      {"joiner out of context", "https://\xE2\x80\x8D.example/", nullptr,
       "invalid URL: invalid international domain name"},
      {"space in an opaque host", "tessik://local host/", nullptr,
       "invalid URL: invalid host character"},
      {"not UTF-8", "https://a\xFF/", nullptr, "invalid URL: not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<url::Url> base;
    if (c.base) base = url::parse(c.base).value();
    auto parsed = url::parse(c.input, base ? &*base : nullptr);
    ASSERT_FALSE(parsed.ok()) << parsed->href();
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(UrlParse, HostParserOnItsOwn) {
  EXPECT_EQ(url::parse_host("ID.Tessik.UK").value_or("?"), "id.tessik.uk");
  EXPECT_EQ(url::parse_host("0x7f.1").value_or("?"), "127.0.0.1");
  EXPECT_EQ(url::parse_host("[0:0::1]").value_or("?"), "[::1]");
  EXPECT_EQ(url::parse_host("\xC3\xBF", true).value_or("?"), "%C3%BF");
  EXPECT_EQ(url::parse_host("").error(), "invalid URL: empty host");
  EXPECT_EQ(url::parse_host("a b", true).error(), "invalid URL: invalid host character");
  EXPECT_EQ(url::parse_host("1.2.3.4.5").error(), "invalid URL: invalid IPv4 address");
}

// A label past DNS's 63 octets is converted whole, with its combining marks composed as in a
// short one; a label too long for Punycode is refused.
TEST(UrlParse, LongInternationalLabels) {
  // Full-width capitals with combining accents fold and compose to á, è, ö and û; the distinct
  // ideographs keep the Punycode long.
  std::string decomposed, composed;
  for (int i = 0; i < 41; ++i) {
    const char32_t ideograph = 0x4E00 + static_cast<char32_t>(i);
    const std::string han = {static_cast<char>(0xE0 | (ideograph >> 12)),
                             static_cast<char>(0x80 | ((ideograph >> 6) & 0x3F)),
                             static_cast<char>(0x80 | (ideograph & 0x3F))};
    decomposed += "\xEF\xBC\xA1\xCC\x81" + han +
                  "\xEF\xBC\xA5\xCC\x80\xEF\xBC\xAF\xCC\x88\xEF\xBC\xB5\xCC\x82";
    composed += "\xC3\xA1" + han + "\xC3\xA8\xC3\xB6\xC3\xBB";
  }
  auto parsed = url::parse("https://" + decomposed + ".tessik.uk/");
  auto same = url::parse("https://" + composed + ".tessik.uk/");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ(parsed->host, same->host);
  EXPECT_EQ(parsed->host->rfind("xn--", 0), 0u);
  EXPECT_GT(parsed->host->size(), 63u);

  std::string huge;
  for (char32_t c = 0x4E00; c < 0x4E00 + 5000; ++c) {
    huge += static_cast<char>(0xE0 | (c >> 12));
    huge += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    huge += static_cast<char>(0x80 | (c & 0x3F));
  }
  EXPECT_EQ(url::parse("https://" + huge + "/").error(),
            "invalid URL: invalid international domain name");
}
