/*
 * Turns text into a WHATWG URL record and back again. parse decodes UTF-8 into code points,
 * preprocess trims and strips them, and run_parser walks the standard's state machine one code
 * point at a time, optionally against a base record, returning the Url or an error text. Host text
 * goes to host::parse and percent-encoding to text::append_encoded. The Url methods serialize the
 * record into href, pathname and origin, and origin parses a blob URL's path again through parse.
 */
#include "url.h"

#include <string>

#include "url_host.h"
#include "url_text.h"

namespace platform::url {
namespace {

using host::invalid;
using text::EncodeSet;
using text::kEof;

// A scheme is special when it has an entry here or is "file"; e.g. "https" gives 443 and "mailto"
// gives nothing.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

// Only `a` is lowered, so `b` must be given in lower case; e.g. iequals("%2E", "%2e") is true.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (text::ascii_lower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i]))
      return false;
  return true;
}

// Segments are compared after encoding, so "%2E" and "%2e" count as dots just as "." does.
bool is_single_dot(std::string_view segment) { return segment == "." || iequals(segment, "%2e"); }

bool is_double_dot(std::string_view segment) {
  return segment == ".." || iequals(segment, ".%2e") || iequals(segment, "%2e.") ||
         iequals(segment, "%2e%2e");
}

// A template so that it serves both the encoded std::string segments and the u32string views of
// the input.
template <class Text>
bool is_windows_drive_letter(const Text& s) {
  return s.size() == 2 && text::is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// The two-point drive letter must stand alone or be followed by a path, query or fragment start:
// "c:/x" and "c:" match, "c:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0]))
    return;
  if (!url.path.empty()) url.path.pop_back();
}

// Code points at or below 0x20 cover every C0 control and the space. For example "  a\tb\n "
// becomes "ab".
std::u32string preprocess(std::u32string input) {
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  size_t begin = 0, end = input.size();
  while (begin < end && input[begin] <= 0x20) ++begin;
  while (end > begin && input[end - 1] <= 0x20) --end;
  std::u32string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i)
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
  return out;
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// The basic URL parser without a state override: one pass of the standard's state machine.
Result<Url> run_parser(const std::u32string& input, const Url* base) {
  Url url;
  State state = State::SchemeStart;
  std::string buffer;     // the scheme, then the path segment being read (already encoded)
  std::u32string points;  // the authority, host or port being read, as code points
  // at_sign_seen marks text already taken as userinfo, inside_brackets keeps IPv6 colons from
  // starting the port, and password_token_seen marks that the first ":" of the userinfo has been
  // used.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Signed so that pointer can drop to -1 when a state goes back to the start.
  const long size = static_cast<long>(input.size());

  // A state that has to look at the same point again decrements pointer before the loop's
  // increment. Past the end, c is kEof, and the loop stops only once a pass at or beyond the end
  // has run.
  for (long pointer = 0;; ++pointer) {
    const char32_t c = pointer < size ? input[pointer] : kEof;
    const auto next_is = [&](char32_t want) {
      return pointer + 1 < size && input[pointer + 1] == want;
    };
    // Worked out again on each pass because the scheme is filled in part way through.
    const bool special = url.is_special();

    switch (state) {
      case State::SchemeStart:
        if (text::is_ascii_alpha(c)) {
          buffer += static_cast<char>(text::ascii_lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --pointer;
        }
        break;

      case State::Scheme:
        if (text::is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer += static_cast<char>(text::ascii_lower(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.is_special() && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (next_is('/')) {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            // Any other non-special scheme gets one opaque segment, e.g. "mailto:x" has path
            // ["x"].
            url.opaque_path = true;
            url.path.assign(1, std::string());
            state = State::OpaquePath;
          }
        } else {
          // The input was not a scheme after all, e.g. "ab/c", so parsing starts over from the
          // first point as a relative reference.
          buffer.clear();
          state = State::NoScheme;
          pointer = -1;
        }
        break;

      case State::NoScheme:
        if (!base) return invalid("relative URL without a base");
        // Against an opaque base only a fragment is allowed: "#f" against "mailto:x" gives
        // "mailto:x#f".
        if (base->opaque_path && c != '#') return invalid("relative URL against an opaque base");
        if (base->opaque_path) {
          url.scheme = base->scheme;
          url.opaque_path = true;
          url.path = base->path;
          url.query = base->query;
          url.fragment = std::string();
          state = State::Fragment;
        } else {
          state = base->scheme == "file" ? State::File : State::Relative;
          --pointer;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && next_is('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --pointer;
          }
        }
        break;

      // "//" starts a new authority; a single slash keeps the base's userinfo, host and port but
      // not its path.
      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --pointer;
        }
        break;

      // Consumes "//" when it is there; otherwise the point is read again, and the next state
      // skips any run of "/" and "\".
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && next_is('/'))
          ++pointer;
        else
          --pointer;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      // Each "@" moves the buffered text into userinfo, and the first ":" in it switches from
      // username to password, so "u:p@h" gives "u" and "p". A later "@" puts "%40" in front of the
      // new text, because the earlier "@" belonged to the userinfo.
      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) points.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t cp : points) {
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            text::append_encoded(password_token_seen ? url.password : url.username, cp,
                                 EncodeSet::Userinfo);
          }
          points.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && points.empty()) return invalid("empty host");
          // Rewinds to just before the buffered text so that the Host state reads it again. For
          // "h:8/x", 3 points plus the "/" move pointer back 4, and the increment lands on "h".
          pointer -= static_cast<long>(points.size()) + 1;
          points.clear();
          state = State::Host;
        } else {
          points += c;
        }
        break;

      case State::Host:
        // Brackets protect IPv6 colons, so in "[::1]:8" only the last ":" starts the port.
        if (c == ':' && !inside_brackets) {
          if (points.empty()) return invalid("empty host");
          auto parsed = host::parse(points, !special);
          if (!parsed) return Error{parsed.error()};
          url.host = std::move(*parsed);
          points.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --pointer;
          if (special && points.empty()) return invalid("empty host");
          auto parsed = host::parse(points, !special);
          if (!parsed) return Error{parsed.error()};
          url.host = std::move(*parsed);
          points.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          points += c;
        }
        break;

      case State::Port:
        if (text::is_ascii_digit(c)) {
          points += c;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!points.empty()) {
            unsigned long port = 0;
            for (char32_t digit : points) {
              port = port * 10 + (digit - '0');
              if (port > 65535) return invalid("invalid port number");
            }
            if (default_port(url.scheme) == port)
              url.port.reset();
            else
              url.port = static_cast<uint16_t>(port);
            points.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return invalid("invalid port number");
        }
        break;

      // A file URL always has a host, empty by default. Without a slash it is resolved against a
      // file base by copying that base's host, path and query.
      case State::File:
        url.scheme = "file";
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(std::u32string_view(input).substr(pointer)))
              shorten_path(url);
            else
              url.path.clear();
            state = State::Path;
            --pointer;
          }
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(std::u32string_view(input).substr(pointer)) &&
                !base->path.empty() && is_normalized_windows_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(points)) {
            // A drive letter is no host: it starts the path instead.
            buffer = text::encode_utf8(points);
            points.clear();
            state = State::Path;
          } else if (points.empty()) {
            url.host = std::string();
            state = State::PathStart;
          } else {
            auto parsed = host::parse(points, false);
            if (!parsed) return Error{parsed.error()};
            // "localhost" is stored as the empty host.
            url.host = *parsed == "localhost" ? std::string() : std::move(*parsed);
            points.clear();
            state = State::PathStart;
          }
        } else {
          points += c;
        }
        break;

      // Special URLs always enter Path and eat one leading slash or backslash. Non-special URLs
      // may instead go straight to a query or fragment.
      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      // A segment ends at "/", at "\" when special, or at "?", "#" or the end. ".." drops one
      // segment and "." adds none, but either one at the end leaves an empty segment, so "/a/b/.."
      // gives ["a", ""] and pathname "/a/".
      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // The first segment of a file path is normalized from "C|" to "C:".
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          text::append_encoded(buffer, c, EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space before the query or fragment would be lost to trimming on a reparse.
          url.path[0] += next_is('?') || next_is('#') ? "%20" : " ";
        } else if (c != kEof) {
          // Opaque paths escape only C0 controls, so "mailto:a/b" keeps its slash.
          text::append_encoded(url.path[0], c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          // Special and non-special URLs use different encode sets for the query.
          text::append_encoded(*url.query, c, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        break;

      case State::Fragment:
        if (c != kEof) text::append_encoded(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    // Stops after the pass that saw the end, unless a state stepped pointer back to read a point
    // again.
    if (pointer >= size) break;
  }
  return url;
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

// An opaque path is its one segment. A list gets a "/" before each segment, so ["a", "b"] gives
// "/a/b" and an empty list gives "".
std::string Url::pathname() const {
  if (opaque_path) return path.empty() ? std::string() : path[0];
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

// Userinfo is written only when there is a host, and the ":" only when the password is not empty.
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Keeps "/.//x" from turning into a host on the next parse.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "file" || !is_special() || !host) return "null";
  std::string out = scheme + "://" + *host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

// Input that is not valid UTF-8 fails before any trimming or parsing.
Result<Url> parse(std::string_view input, const Url* base) {
  auto points = text::decode_utf8(input);
  if (!points) return invalid("not valid UTF-8");
  return run_parser(preprocess(std::move(*points)), base);
}

// No trimming here, unlike parse: the decoded points go straight to the host parser.
Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  auto points = text::decode_utf8(input);
  if (!points) return invalid("not valid UTF-8");
  return host::parse(*points, is_opaque);
}

}  // namespace platform::url
