/*
 * Pure checks behind the main and sign-in windows' navigation rules and the sign-in address test;
 * each one first parses the address with platform::url::parse and treats a parse failure as a
 * refusal. guard_main_navigation and decide_signin_navigation share loads_in_place and
 * opener_may_open, and whatever goes to the system opener is first passed through
 * address_for_opener.
 */
#include "navigation.h"

namespace shell {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test comes first, so substr never gets a start past the end.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool loads_in_place(std::string_view scheme) {
  return scheme == "about" || scheme == "data" || scheme == "blob";
}

// A host under the maker's domain: at least one non-empty label, then "." and the domain.
bool under_domain(std::string_view host, std::string_view domain) {
  // The +2 makes room for at least one label character and the dot: with a domain of 11 bytes, a
  // host needs at least 13.
  if (domain.empty() || host.size() < domain.size() + 2) return false;
  if (!ends_with(host, domain)) return false;
  std::string_view before = host.substr(0, host.size() - domain.size());
  // For domain "example.org", "a.example.org" passes, while "..example.org" fails (empty label)
  // and "aexample.org" fails (no dot).
  return before.back() == '.' && before.size() >= 2 && before[before.size() - 2] != '.';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query parameter's name as a mail program reads it: percent-decoded, in lower case, without
// the blanks around it.
std::string parameter_name(std::string_view parameter) {
  std::string_view raw = parameter.substr(0, parameter.find('='));
  std::string name;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A '%' is decoded only when two hex digits follow it. "%41ttach" becomes "Attach" and then
    // "attach"; a lone or trailing '%' is kept as it is.
    if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
        hex_value(raw[i + 2]) >= 0) {
      name += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      name += raw[i];
    }
  }
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // A name made only of blanks trims to "".
  const auto first = name.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return "";
  return name.substr(first, name.find_last_not_of(" \t\n\r\f\v") - first + 1);
}

}  // namespace

std::string address_for_opener(std::string_view address) {
  auto url = platform::url::parse(address);
  if (!url.ok() || url->scheme != "mailto") return std::string(address);
  // The fragment is split off before the query is searched, so a '?' or '&' inside the fragment is
  // never treated as part of the query.
  const size_t hash = address.find('#');
  const std::string_view before_hash = address.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? "" : address.substr(hash);
  const size_t question = before_hash.find('?');
  // Without a query there is nothing to strip.
  if (question == std::string_view::npos) return std::string(address);
  std::string out(before_hash.substr(0, question));
  std::string kept;
  std::string_view query = before_hash.substr(question + 1);
  // Every '&'-separated parameter is checked in order, and the last one is the one with no '&'
  // after it. "mailto:a@b?attach=/x&subject=hi#f" becomes "mailto:a@b?subject=hi#f".
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view parameter = query.substr(0, amp);
    const std::string name = parameter_name(parameter);
    if (name != "attach" && name != "attachment") {
      if (!kept.empty()) kept += '&';
      kept += parameter;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  // When every parameter was dropped, the '?' is left out as well.
  if (!kept.empty()) out += "?" + kept;
  out += fragment;
  return out;
}

bool opener_may_open(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool guard_main_navigation(std::string_view address, bool user_gesture,
                           std::string_view own_scheme, std::string_view own_host,
                           const OpenFn& open) {
  auto url = platform::url::parse(address);
  // Nothing that does not parse is ever loaded or handed on.
  if (!url.ok()) return false;
  const std::string& scheme = url->scheme;
  // Addresses in the app's own scheme are settled here: any other host, or any explicit port, is
  // refused and never handed to the opener.
  if (scheme == own_scheme) return url->host && *url->host == own_host && !url->port;
  if (loads_in_place(scheme)) return true;
  if ((scheme == "http" || scheme == "https") && url->host &&
      (*url->host == "localhost" || *url->host == own_host)) {
    return true;
  }
  // `open` may be an empty function, in which case nothing is handed on.
  if (user_gesture && opener_may_open(scheme) && open) open(address_for_opener(address));
  return false;
}

SigninDecision decide_signin_navigation(std::string_view address, bool user_gesture) {
  SigninDecision decision;
  auto url = platform::url::parse(address);
  if (!url.ok()) return decision;
  // Later tests use the parser's written-out form, not the raw text.
  decision.href = url->href();
  // A plain prefix test on the written-out address, so a query or a longer path also counts.
  if (decision.href.compare(0, kSignInCallbackPrefix.size(), kSignInCallbackPrefix) == 0) {
    decision.kind = SigninDecision::Kind::Callback;
    return decision;
  }
  // Plain http is blocked here unless it matched the callback prefix above.
  if (url->scheme == "https" || loads_in_place(url->scheme)) {
    decision.kind = SigninDecision::Kind::Allow;
    return decision;
  }
  // The kind stays Block, its default value.
  decision.open_externally = user_gesture && opener_may_open(url->scheme);
  return decision;
}

platform::Result<platform::url::Url> check_sign_in_address(std::string_view text,
                                                           std::string_view identity_host,
                                                           std::string_view maker_domain) {
  auto url = platform::url::parse(text);
  if (!url.ok()) return platform::error(url.error());
  // Both refusals share one error text.
  const auto refused = [] { return platform::error("That sign-in address isn't Tessik ID."); };
  if (url->scheme != "https" || !url->host) return refused();
  const std::string& host = *url->host;
  if (host != identity_host && !under_domain(host, maker_domain)) return refused();
  // The parsed value is moved out rather than copied.
  return std::move(url).value();
}

}  // namespace shell
