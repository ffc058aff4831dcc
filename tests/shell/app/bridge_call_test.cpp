/*
 * Tests decide_call. It takes one bridge request, the app's own origin and the grant table, and
 * returns either a command to run with its parsed arguments or an error text, plus the origin the
 * reply goes to. own_call builds a POST that passes every check, and each case changes one field
 * to show which check refuses it. Refusals for the method, a missing or foreign Origin, a foreign
 * page, an unknown window and an unknown command all share the same ACL text.
 */
#include "bridge_call.h"

#include <gtest/gtest.h>

#include "permissions.h"

namespace {

using platform::bridge::decide_call;
using platform::bridge::Request;

constexpr const char* kOwn = "tessik://localhost";

// Each field is set to the value the app's own page would send, and body defaults to an empty JSON
// object.
Request own_call(const char* path, std::string_view body = "{}") {
  Request r;
  r.method = "POST";
  r.path = path;
  r.origin = kOwn;
  r.page = "tessik://localhost/#/notes";
  r.window = "main";
  r.content_type = "text/plain;charset=UTF-8";
  r.body = body;
  return r;
}

TEST(BridgeCall, Decisions) {
  const auto& grants = manifest::command_grants();
  // One byte over kMaxBody, the smallest body that must be refused; its error text names the limit
  // as 512 MiB.
  const std::string huge(platform::bridge::kMaxBody + 1, ' ');
  const struct {
    const char* name;
    Request request;
    bool run;
    const char* command_or_error;
    // When the request carries an Origin, the reply goes back to it even on refusal; with an empty
    // Origin the reply falls back to the app's own origin.
    const char* reply_origin;
  } cases[] = {
      {"a call from the app's page", own_call("/notify", "{\"title\":\"t\",\"body\":\"b\"}"), true,
       "notify", kOwn},
      {"an empty body reads as no arguments", own_call("/app_info", ""), true, "app_info", kOwn},
      {"a percent-encoded name", own_call("/event%3Alisten"), true, "event:listen", kOwn},
      {"GET is refused",
       [] {
         Request r = own_call("/notify");
         r.method = "GET";
         return r;
       }(),
       false, "Command notify not allowed by ACL", kOwn},
      {"no Origin header",
       [] {
         Request r = own_call("/notify");
         r.origin = "";
         return r;
       }(),
       false, "Command notify not allowed by ACL", kOwn},
      {"a frame of another origin in the app's page",
       [] {
         Request r = own_call("/notify");
         r.origin = "https://evil.example";
         return r;
       }(),
       false, "Command notify not allowed by ACL", "https://evil.example"},
      {"the app's Origin sent from another page",
       [] {
         Request r = own_call("/notify");
         r.page = "https://evil.example/";
         return r;
       }(),
       false, "Command notify not allowed by ACL", kOwn},
      {"the app's scheme with another host",
       [] {
         Request r = own_call("/notify");
         r.page = "tessik://evil/";
         return r;
       }(),
       false, "Command notify not allowed by ACL", kOwn},
      {"the app's host with a port",
       [] {
         Request r = own_call("/notify");
         r.page = "tessik://localhost:8/";
         return r;
       }(),
       false, "Command notify not allowed by ACL", kOwn},
      {"the sign-in window", [] {
         Request r = own_call("/notify");
         r.window = "signin";
         return r;
       }(),
       false, "Command notify not allowed by ACL", kOwn},
      {"a view that is none of ours", [] {
         Request r = own_call("/notify");
         r.window = "";
         return r;
       }(),
       false, "Command notify not allowed by ACL", kOwn},
      {"an unknown command", own_call("/rm_rf"), false, "Command rm_rf not allowed by ACL", kOwn},
      {"malformed arguments", own_call("/notify", "{\"title\":"), false,
       "invalid args for command `notify`: EOF while parsing a value at line 1 column 10", kOwn},
      {"raw bytes", [] {
         // With an octet-stream content type the body isn't parsed as JSON, so bytes that aren't
         // valid JSON still run.
         Request r = own_call("/save_file", "\x01\x02");
         r.content_type = "application/octet-stream";
         return r;
       }(),
       true, "save_file", kOwn},
      {"a body over the limit", own_call("/save_file", huge), false,
       "The file is too large: a call to `save_file` can carry at most 512 MiB.", kOwn},
  };
  for (const auto& c : cases) {
    const auto d = decide_call(c.request, kOwn, grants);
    EXPECT_EQ(d.run, c.run) << c.name;
    // A run is checked by its decoded command name and a refusal by its error text, so one field
    // covers both outcomes.
    EXPECT_EQ(d.run ? d.command : d.error, c.command_or_error) << c.name;
    EXPECT_EQ(d.reply_origin, c.reply_origin) << c.name;
  }
}

TEST(BridgeCall, ArgumentsAndPayloadKind) {
  const auto& grants = manifest::command_grants();
  // In a JSON body a number array is read into byte_items, and the call isn't marked as a bytes
  // payload.
  auto d = decide_call(own_call("/save_file", "{\"name\":\"a.txt\",\"bytes\":[104,105]}"), kOwn,
                       grants);
  ASSERT_TRUE(d.run);
  EXPECT_FALSE(d.bytes_payload);
  ASSERT_NE(d.args.find("bytes"), nullptr);
  EXPECT_EQ(d.args.find("bytes")->byte_items, (std::vector<uint8_t>{104, 105}));

  Request raw = own_call("/save_file", "xyz");
  raw.content_type = "application/octet-stream";
  // A raw body sets bytes_payload and leaves args null; the bytes themselves travel outside args.
  d = decide_call(raw, kOwn, grants);
  ASSERT_TRUE(d.run);
  EXPECT_TRUE(d.bytes_payload);
  EXPECT_TRUE(d.args.is_null());
}

}  // namespace
