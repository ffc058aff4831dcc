#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "result.h"
#include "url.h"

// Navigation decisions of the main and sign-in windows and the sign-in address check. Pure:
// the GTK callbacks collect the address, call these and apply the answer.
namespace shell {

// The schemes the shell ever hands to the system opener.
bool opener_may_open(std::string_view scheme);

// The address as it goes to the system opener: a mailto address without its "attach" and
// "attachment" parameters (names compared without case, after percent-decoding), which some
// mail programs honour by attaching a local file of the page's choosing; any other address
// exactly as given.
std::string address_for_opener(std::string_view address);

using OpenFn = std::function<void(const std::string&)>;

// The main window's guard: true to allow. Allowed are the app's own origin (`own_scheme` with
// `own_host` and no port; the scheme with another host would load the pages under another
// origin), "about", "data", "blob", and http or https to "localhost" or `own_host` on any port.
// Anything else is blocked; of those, only http, https and mailto addresses are handed (as
// given, through `address_for_opener`) to `open`, and only when the user asked for the navigation, so a page cannot make the
// desktop open a local file or another program's scheme, nor open anything on its own.
bool guard_main_navigation(std::string_view address, bool user_gesture,
                           std::string_view own_scheme, std::string_view own_host,
                           const OpenFn& open);

struct SigninDecision {
  enum class Kind { Callback, Allow, Block };
  Kind kind = Kind::Block;
  std::string href;              // the address as the parser writes it out; empty if unparsable
  bool open_externally = false;  // Block only: hand `href` to the system opener
};

// The sign-in window's policy: the loopback callback (a prefix test on the written-out address),
// then https, about, data and blob allowed, then everything else blocked, with only http, https
// and mailto addresses opened externally, and those only on a user gesture.
SigninDecision decide_signin_navigation(std::string_view address, bool user_gesture);

// The loopback address the identity service sends the sign-in window to.
inline constexpr std::string_view kSignInCallbackPrefix = "http://127.0.0.1:53683/callback";

// Accepts `text` as a sign-in address: https, and a host that is `identity_host` or a name under
// "." + `maker_domain`. The error is the parser's text, or "That sign-in address isn't Tessik ID.".
platform::Result<platform::url::Url> check_sign_in_address(std::string_view text,
                                                           std::string_view identity_host,
                                                           std::string_view maker_domain);

}  // namespace shell
