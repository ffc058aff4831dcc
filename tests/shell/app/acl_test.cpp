/*
 * Tests the command access check. is_allowed is tested over the grant table resolved from the
 * permission manifests. resolve_grants is tested on builds of such tables from grant rules,
 * glob_match on the window and webview labels, and refusal_text on its message. own_page builds a
 * caller on a local page at the app's own origin, and other_page builds one on a page of another
 * origin. The resolved-table tests pin the generated table to eight commands, each for window
 * "main" and for local pages only.
 */
#include "acl.h"

#include <gtest/gtest.h>

#include "permissions.h"

namespace {

using platform::Caller;

// Window and webview labels are the same here, and true marks the page as local.
Caller own_page(const char* window) { return Caller{window, window, true, "tessik://localhost"}; }
Caller other_page(const char* window, const char* origin) {
  return Caller{window, window, false, origin};
}

TEST(Acl, DecisionsByCommandWindowAndOrigin) {
  // Each case varies one of the command name, the window label or the origin, so a pass shows that
  // all three must fit.
  const auto& grants = manifest::command_grants();
  const struct {
    const char* command;
    Caller caller;
    bool allowed;
  } cases[] = {
      {"app_info", own_page("main"), true},
      {"app_ready", own_page("main"), true},
      {"notify", own_page("main"), true},
      {"open_external", own_page("main"), true},
      {"save_file", own_page("main"), true},
      {"sign_in", own_page("main"), true},
      {"event:listen", own_page("main"), true},
      {"event:unlisten", own_page("main"), true},
      // The sign-in window gets nothing, whatever its page.
      {"notify", other_page("signin", "https://id.tessik.uk"), false},
      {"sign_in", other_page("signin", "https://id.tessik.uk"), false},
      {"notify", own_page("signin"), false},
      {"event:listen", own_page("signin"), false},
      // The label is matched whole and exactly.
      {"notify", own_page("mainx"), false},
      {"notify", own_page("xmain"), false},
      {"notify", own_page("Main"), false},
      {"notify", own_page(""), false},
      // Window "main" showing a page of another origin.
      {"notify", other_page("main", "https://evil.example"), false},
      {"event:listen", other_page("main", "https://notes.tessik.uk"), false},
      // Near-miss names.
      {"Notify", own_page("main"), false},
      {"APP_INFO", own_page("main"), false},
      {"open-external", own_page("main"), false},
      {"sign-in", own_page("main"), false},
      {"notify ", own_page("main"), false},
      {"", own_page("main"), false},
      {"event:emit", own_page("main"), false},
      {"event|listen", own_page("main"), false},
      // Service commands: declared, never granted.
      {"autostart:enable", own_page("main"), false},
      {"autostart:disable", own_page("main"), false},
      {"autostart:is_enabled", own_page("main"), false},
      {"dialog:save", own_page("main"), false},
      {"dialog:open", own_page("main"), false},
      {"dialog:message", own_page("main"), false},
      {"global-shortcut:register", own_page("main"), false},
      {"global-shortcut:unregister", own_page("main"), false},
      {"global-shortcut:is_registered", own_page("main"), false},
      {"notification:notify", own_page("main"), false},
      {"notification:is_permission_granted", own_page("main"), false},
      {"notification:request_permission", own_page("main"), false},
      {"opener:open_url", own_page("main"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::is_allowed(grants, c.command, c.caller), c.allowed)
        << c.command << " from window \"" << c.caller.window << "\" at " << c.caller.origin;
  }
}

// The names come back in plain sorted order, which puts "event:listen" between "app_ready" and
// "notify".
TEST(Acl, ResolvedTableHoldsExactlyTheEightGrantsInNameOrder) {
  const auto& grants = manifest::command_grants();
  std::vector<std::string> names;
  for (const auto& g : grants) {
    names.push_back(g.command);
    EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << g.command;
    EXPECT_TRUE(g.webviews.empty()) << g.command;
    EXPECT_TRUE(g.local_only) << g.command;
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"app_info", "app_ready", "event:listen", "event:unlisten",
                                      "notify", "open_external", "save_file", "sign_in"}));
}

// Twelve is an allow- and a deny- permission for each of six commands; the permission names use
// "-" where the command names use "_".
TEST(Acl, AppManifestDeclaresTwelvePermissions) {
  const manifest::PermissionManifest* app = nullptr;
  for (const auto& m : manifest::permission_manifests()) {
    if (m.key == manifest::kAppManifestKey) app = &m;
  }
  ASSERT_NE(app, nullptr);
  // With no default set and no named sets, the app's commands are reachable only by naming each
  // allow- permission.
  EXPECT_FALSE(app->default_set.has_value());
  EXPECT_TRUE(app->named_sets.empty());
  ASSERT_EQ(app->permissions.size(), 12u);
  const char* commands[] = {"app_info",      "app_ready", "notify",
                            "open_external", "save_file", "sign_in"};
  const char* names[] = {"app-info",      "app-ready", "notify",
                         "open-external", "save-file", "sign-in"};
  for (size_t i = 0; i < 6; ++i) {
    auto allow = app->permissions.find(std::string("allow-") + names[i]);
    auto deny = app->permissions.find(std::string("deny-") + names[i]);
    ASSERT_NE(allow, app->permissions.end()) << names[i];
    ASSERT_NE(deny, app->permissions.end()) << names[i];
    EXPECT_EQ(allow->second.allowed, std::vector<std::string>{commands[i]});
    EXPECT_TRUE(allow->second.denied.empty());
    EXPECT_TRUE(deny->second.allowed.empty());
    EXPECT_EQ(deny->second.denied, std::vector<std::string>{commands[i]});
  }
}

TEST(Acl, ResolutionHonoursDenialsAndRefusesBadReferences) {
  const auto& manifests = manifest::permission_manifests();
  manifest::GrantRule rule{
      "test", {"w*"}, {}, {}, {"allow-notify", "deny-notify", "allow-sign-in"}};
  auto grants = manifest::resolve_grants(manifests, {rule});
  ASSERT_TRUE(grants.ok()) << grants.error();
  ASSERT_EQ(grants->size(), 1u);
  EXPECT_EQ((*grants)[0].command, "sign_in");

  // The service manifests are complete enough to resolve; they are only never granted.
  rule.permissions = {"dialog:default", "global-shortcut:default"};
  // Resolving the two service default sets yields three grants in all, which shows those manifests
  // are complete even though the real table never grants them.
  grants = manifest::resolve_grants(manifests, {rule});
  ASSERT_TRUE(grants.ok()) << grants.error();
  EXPECT_EQ(grants->size(), 3u);

  // Each reference is refused outright rather than skipped: a permission that doesn't exist, a
  // prefix that names no manifest, and a default set the manifest under that prefix doesn't give.
  for (const char* bad : {"allow-nothing", "nowhere:allow-x", "__app-acl__:default"}) {
    rule.permissions = {bad};
    EXPECT_FALSE(manifest::resolve_grants(manifests, {rule}).ok()) << bad;
  }

  // This default set names itself, so resolution must end in an error instead of following it
  // forever.
  manifest::PermissionManifest loop{"loop", std::vector<std::string>{"loop:default"}, {}, {}};
  rule.permissions = {"loop:default"};
  EXPECT_FALSE(manifest::resolve_grants({loop}, {rule}).ok());
}

TEST(Acl, RemoteGrantsFitOnlyMatchingRemotePages) {
  std::vector<platform::CommandGrant> grants = {
      {"notify", {"main"}, {}, false, "https://*.example"}};
  EXPECT_TRUE(platform::is_allowed(grants, "notify", other_page("main", "https://a.example")));
  EXPECT_FALSE(platform::is_allowed(grants, "notify", other_page("main", "https://a.other")));
  // A remote grant never covers the app's own pages, and an empty pattern covers nothing.
  EXPECT_FALSE(platform::is_allowed(grants, "notify", own_page("main")));
  grants[0].remote_pattern.clear();
  // With the pattern cleared, even an empty origin isn't matched.
  EXPECT_FALSE(platform::is_allowed(grants, "notify", other_page("main", "")));
}

TEST(Acl, WebviewPatternsAlsoGrant) {
  std::vector<platform::CommandGrant> grants = {{"notify", {}, {"panel-?"}, true, ""}};
  EXPECT_TRUE(platform::is_allowed(grants, "notify", Caller{"main", "panel-1", true, ""}));
  // The labels are swapped in the second call, so webview patterns are tested against the webview
  // label and not the window label.
  EXPECT_FALSE(platform::is_allowed(grants, "notify", Caller{"panel-1", "main", true, ""}));
}

// A "?" takes one whole UTF-8 character, and a set may hold ranges or start with "!" to negate. A
// "]" right after "[" is taken literally, an unclosed set matches nothing, and a reversed range
// such as c-a matches nothing.
TEST(Glob, WholeLabelMatches) {
  const struct {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "mainx", false},
      {"main", "Main", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "anything", true},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"*-view", "left-view", true},
      {"*-view", "left-view2", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYcZ", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"?", "\xC3\xA9", true},  // one character, two bytes
      {"[mn]ain", "nain", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"[*]", "*", true},
      {"[*]", "a", false},
      {"[abc", "a", false},  // unclosed set: matches nothing
      {"a]", "a]", true},    // a "]" outside a set is itself
      {"[c-a]", "b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::glob_match(c.pattern, c.label), c.match)
        << "\"" << c.pattern << "\" on \"" << c.label << "\"";
  }
}

TEST(Acl, RefusalText) {
  EXPECT_EQ(platform::refusal_text("sign_in"), "Command sign_in not allowed by ACL");
}

}  // namespace
