/*
 * Tests where the main window and the sign-in window may navigate, how a mailto address is cleaned
 * before it reaches the system opener, the check on sign-in addresses and the scheme list the
 * opener accepts. guard_main_navigation takes an address, whether a user gesture started it, the
 * app's scheme and host and an opener callback. It returns whether the webview may load the
 * address, and for a blocked web or mail address with a gesture it also hands the address to the
 * opener. RecordingOpener keeps those hand-offs so each test can check exactly what left the app.
 */
#include "navigation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = shell::SigninDecision::Kind;

// Stands in for the system opener, which would start a browser: it records what it was given.
struct RecordingOpener {
  std::vector<std::string> opened;
  // The returned function holds this, so the recorder must outlive every call made through it.
  shell::OpenFn fn() {
    return [this](const std::string& address) { opened.push_back(address); };
  }
};

TEST(MainGuard, DecidesAndOpensOnlyWhatIsSafe) {
  const struct {
    const char* address;
    bool allowed;
    const char* opened;  // what reached the opener, or nullptr for nothing
  } cases[] = {
      {"tessik://localhost/index.html", true, nullptr},
      {"tessik://localhost/#/notes", true, nullptr},
      {"TESSIK://localhost/", true, nullptr},
      {"tessik://LOCALHOST/", false, nullptr},  // an opaque host keeps its case
      // The app's scheme names its own origin only.
      {"tessik://evil/", false, nullptr},
      {"tessik://localhost.evil/", false, nullptr},
      {"tessik://localhost:1/", false, nullptr},
      {"tessik:/index.html", false, nullptr},
      {"tessik:index.html", false, nullptr},
      {"about:blank", true, nullptr},
      {"data:text/html,hello", true, nullptr},
      {"blob:tessik://localhost/5d6f", true, nullptr},
      {"http://localhost/", true, nullptr},
      {"http://localhost:1420/page?x=1", true, nullptr},
      {"https://localhost:8788/", true, nullptr},
      {"HTTP://LocalHost:9/", true, nullptr},
      // Everything below is blocked.
      {"http://127.0.0.1:8787/", false, "http://127.0.0.1:8787/"},
      {"https://example.com/page#top", false, "https://example.com/page#top"},
      {"HTTPS://Example.com/A", false, "HTTPS://Example.com/A"},  // the text as given
      {"http://localhost.example.com/", false, "http://localhost.example.com/"},
      {"mailto:someone@example.com", false, "mailto:someone@example.com"},
      {"mailto:a@example.com?attach=/home/u/.ssh/id_rsa&subject=Hi", false,
       "mailto:a@example.com?subject=Hi"},
      {"file:///etc/passwd", false, nullptr},
      {"tel:+441234567", false, nullptr},
      {"javascript:alert(1)", false, nullptr},
      {"ws://localhost/", false, nullptr},
      {"tessikx://localhost/", false, nullptr},
      {"x-scheme-handler://run", false, nullptr},
      {"", false, nullptr},
      {"/relative/path", false, nullptr},
      {"no scheme here", false, nullptr},
      {"http://[::1", false, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh recorder per case keeps one case's hand-offs out of the next case's check.
    RecordingOpener opener;
    bool allowed =
        shell::guard_main_navigation(c.address, true, "tessik", "localhost", opener.fn());
    EXPECT_EQ(allowed, c.allowed) << c.address;
    std::vector<std::string> expected;
    if (c.opened) expected.push_back(c.opened);
    EXPECT_EQ(opener.opened, expected) << c.address;
  }
}

// A query parameter is dropped when its name, after percent-decoding and in any case, is attach or
// attachment; that includes the encoded-space form in the sixth case. Other parameters and the
// fragment stay, a "?" with nothing left after it goes, and names such as attached are kept.
TEST(Opener, MailtoLosesItsAttachmentsAndNothingElse) {
  const struct {
    const char* address;
    const char* opened;
  } cases[] = {
      {"mailto:a@example.com", "mailto:a@example.com"},
      {"mailto:a@example.com?subject=Hi&body=x", "mailto:a@example.com?subject=Hi&body=x"},
      {"mailto:a@example.com?attach=/etc/passwd", "mailto:a@example.com"},
      {"mailto:a@example.com?attachment=file:///home/u/.bashrc&cc=b@example.com",
       "mailto:a@example.com?cc=b@example.com"},
      {"mailto:a@example.com?subject=x&ATTACH=a&Attachment=b&body=y",
       "mailto:a@example.com?subject=x&body=y"},
      {"mailto:a@example.com?%61ttach=a&attach%6dent=b&%20attach%20=c", "mailto:a@example.com"},
      {"MAILTO:a@example.com?attach=x#frag", "MAILTO:a@example.com#frag"},
      {"mailto:?to=a@example.com&attach=x", "mailto:?to=a@example.com"},
      {"mailto:a@example.com?attached=x&attachments=y", "mailto:a@example.com?attached=x&attachments=y"},
      // Not mail: kept as it is, attach and all.
      {"https://example.com/?attach=x", "https://example.com/?attach=x"},
      {"not an address?attach=x", "not an address?attach=x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::address_for_opener(c.address), c.opened) << c.address;
  }
}

// Over http or https the configured host counts as the app's own at any port, but a subdomain of
// it is blocked and handed to the opener.
TEST(MainGuard, OwnHostCountsOverHttpAndHttps) {
  RecordingOpener opener;
  EXPECT_TRUE(shell::guard_main_navigation("https://app.internal/x", true, "tessik",
                                           "app.internal", opener.fn()));
  EXPECT_TRUE(shell::guard_main_navigation("http://app.internal:81/", true, "tessik",
                                           "app.internal", opener.fn()));
  EXPECT_FALSE(shell::guard_main_navigation("https://sub.app.internal/", true, "tessik",
                                            "app.internal", opener.fn()));
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://sub.app.internal/"});
}

TEST(MainGuard, OpensNothingWithoutAUserGesture) {
  // A script setting location, or a frame loading, is blocked as before but opens nothing.
  for (const char* address : {"https://example.com/", "mailto:a@example.com", "http://x.test/"}) {
    RecordingOpener opener;
    EXPECT_FALSE(shell::guard_main_navigation(address, false, "tessik", "localhost", opener.fn()))
        << address;
    EXPECT_TRUE(opener.opened.empty()) << address;
  }
  RecordingOpener opener;
  // Without a gesture the app's own address is still allowed; only the hand-off to the opener
  // needs the gesture.
  EXPECT_TRUE(shell::guard_main_navigation("tessik://localhost/", false, "tessik", "localhost",
                                           opener.fn()));
}

TEST(SigninNavigation, CallbackPrefixThenSchemes) {
  const struct {
    const char* address;
    Kind kind;
    const char* href;
    bool open_externally;
  } cases[] = {
      {"http://127.0.0.1:53683/callback?code=abc&state=xyz", Kind::Callback,
       "http://127.0.0.1:53683/callback?code=abc&state=xyz", false},
      {"http://127.0.0.1:53683/callback", Kind::Callback, "http://127.0.0.1:53683/callback",
       false},
      {"http://127.0.0.1:53683/callbacks", Kind::Callback, "http://127.0.0.1:53683/callbacks",
       false},
      {"http://127.0.0.1:53683/callback/more", Kind::Callback,
       "http://127.0.0.1:53683/callback/more", false},
      {"HTTP://127.0.0.1:53683/callback?code=1", Kind::Callback,
       "http://127.0.0.1:53683/callback?code=1", false},
      {"http://127.0.0.1:053683/callback", Kind::Callback, "http://127.0.0.1:53683/callback",
       false},
      {"http://127.0.0.1:53683/", Kind::Block, "http://127.0.0.1:53683/", true},
      {"http://127.0.0.1:53683", Kind::Block, "http://127.0.0.1:53683/", true},
      {"http://127.0.0.1:53684/callback", Kind::Block, "http://127.0.0.1:53684/callback", true},
      {"http://localhost:53683/callback", Kind::Block, "http://localhost:53683/callback", true},
      {"http://127.0.0.1:53683/Callback", Kind::Block, "http://127.0.0.1:53683/Callback", true},
      {"https://127.0.0.1:53683/callback", Kind::Allow, "https://127.0.0.1:53683/callback",
       false},
      {"https://id.tessik.uk/login", Kind::Allow, "https://id.tessik.uk/login", false},
      {"https://elsewhere.example/help", Kind::Allow, "https://elsewhere.example/help", false},
      {"about:blank", Kind::Allow, "about:blank", false},
      {"data:,x", Kind::Allow, "data:,x", false},
      {"blob:https://id.tessik.uk/1", Kind::Allow, "blob:https://id.tessik.uk/1", false},
      {"http://example.com/", Kind::Block, "http://example.com/", true},
      {"mailto:help@tessik.uk", Kind::Block, "mailto:help@tessik.uk", true},
      {"file:///etc/passwd", Kind::Block, "file:///etc/passwd", false},
      {"tel:1", Kind::Block, "tel:1", false},
      {"", Kind::Block, "", false},
      {"not an address", Kind::Block, "", false},
  };
  for (const auto& c : cases) {
    shell::SigninDecision d = shell::decide_signin_navigation(c.address, true);
    EXPECT_EQ(d.kind, c.kind) << c.address;
    EXPECT_EQ(d.href, c.href) << c.address;
    EXPECT_EQ(d.open_externally, c.open_externally) << c.address;
    // Without a user gesture the same decision, but nothing is opened.
    shell::SigninDecision quiet = shell::decide_signin_navigation(c.address, false);
    EXPECT_EQ(quiet.kind, c.kind) << c.address;
    EXPECT_FALSE(quiet.open_externally) << c.address;
  }
}

// check_sign_in_address takes the text, the identity host and the domain. It accepts only https
// with a host of one or more labels in front of the domain, at any port and with user info
// allowed. Under the URL standard, "\" in an https address ends the host, so the "\.evil.example"
// case stays on the domain. A trailing dot, a bare domain, an IP address or a look-alike suffix is
// refused.
TEST(SignInAddress, AcceptsOnlyHttpsOnTheIdentityService) {
  const std::string refused = "That sign-in address isn't Tessik ID.";
  const struct {
    const char* text;
    bool accepted;
    bool parses;  // when refused: whether the refusal is ours rather than the parser's
  } cases[] = {
      {"https://id.tessik.uk/authorize?client_id=x&redirect_uri=http://127.0.0.1:53683/callback",
       true, true},
      {"https://ID.Tessik.UK/authorize", true, true},
      {"HTTPS://id.tessik.uk", true, true},
      {"https://accounts.tessik.uk:8443/x", true, true},
      {"https://a.b.tessik.uk/", true, true},
      {"https://user:pw@id.tessik.uk/", true, true},
      {"https://id.tessik.uk\\.evil.example/", true, true},  // "\" ends the host
      {"http://id.tessik.uk/authorize", false, true},
      {"wss://id.tessik.uk/", false, true},
      {"https://tessik.uk/", false, true},
      {"https://eviltessik.uk/", false, true},
      {"https://evil-tessik.uk/", false, true},
      {"https://tessik.uk.evil.example/", false, true},
      {"https://id.tessik.uk.evil.example/", false, true},
      {"https://id.tessik.uk./", false, true},
      {"https://id.tessik.uk@evil.example/", false, true},
      {"https://evil.example\\@id.tessik.uk/", false, true},
      {"https://evil.example/?next=https://id.tessik.uk", false, true},
      {"https://evil.example#.tessik.uk", false, true},
      {"https://1.2.3.4/", false, true},
      {"https://[::1]/", false, true},
      {"about:blank", false, true},
  };
  for (const auto& c : cases) {
    auto result = shell::check_sign_in_address(c.text, "id.tessik.uk", "tessik.uk");
    EXPECT_EQ(result.ok(), c.accepted) << c.text;
    // The exact refusal text is checked only when this function refuses the address itself, not
    // when the parser fails first.
    if (!c.accepted && !result.ok() && c.parses) EXPECT_EQ(result.error(), refused) << c.text;
  }
  // Not one label in front of the domain: refused whether or not the parser takes the host.
  for (const char* text : {"https://.tessik.uk/", "https://a..tessik.uk/"}) {
    EXPECT_FALSE(shell::check_sign_in_address(text, "id.tessik.uk", "tessik.uk").ok()) << text;
  }
}

TEST(SignInAddress, ParsedAddressComesBack) {
  // The accepted result is the parsed address, so the host comes back lowercased while the path,
  // query and fragment are kept.
  auto result = shell::check_sign_in_address("https://ID.tessik.uk/authorize?x=1#f",
                                             "id.tessik.uk", "tessik.uk");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->href(), "https://id.tessik.uk/authorize?x=1#f");
}

TEST(SignInAddress, UnparsableTextGivesTheParsersText) {
  for (const char* text : {"", "not an address", "/authorize", "https://"}) {
    // For text that doesn't parse, the error is the parser's own text, passed through unchanged.
    auto result = shell::check_sign_in_address(text, "id.tessik.uk", "tessik.uk");
    ASSERT_FALSE(result.ok()) << text;
    auto parsed = platform::url::parse(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(result.error(), parsed.error()) << text;
    EXPECT_NE(result.error(), "That sign-in address isn't Tessik ID.") << text;
  }
}

TEST(SignInAddress, LocalProfile) {
  // With localhost as both the identity host and the domain, https to localhost is accepted, while
  // http and the loopback IP are refused.
  EXPECT_TRUE(shell::check_sign_in_address("https://localhost:8788/authorize", "localhost",
                                           "localhost")
                  .ok());
  EXPECT_FALSE(
      shell::check_sign_in_address("http://localhost:8788/authorize", "localhost", "localhost")
          .ok());
  EXPECT_FALSE(
      shell::check_sign_in_address("https://127.0.0.1:8788/authorize", "localhost", "localhost")
          .ok());
}

TEST(Opener, OnlyWebAndMail) {
  // Scheme names are compared exactly, so "HTTP" in capitals is refused and only the three
  // lowercase names pass.
  for (const char* s : {"http", "https", "mailto"}) EXPECT_TRUE(shell::opener_may_open(s)) << s;
  for (const char* s : {"", "file", "tel", "javascript", "HTTP", "ftp", "tessik", "smb"}) {
    EXPECT_FALSE(shell::opener_may_open(s)) << s;
  }
}

}  // namespace
