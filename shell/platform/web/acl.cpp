/*
 * Decides whether a page call may run by matching the command's grants against the calling page.
 * is_allowed walks every grant for the command, checks its origin rule, then glob-matches the
 * caller's web view and window labels. glob_match compiles the pattern into tokens on every call
 * and walks them over the label's code points, backing up to the last star on a mismatch. A
 * pattern that fails to compile matches nothing.
 */
#include "acl.h"

#include "text.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace platform {

namespace {

// Code points of `s`; a byte that does not start well-formed UTF-8 stands for itself above the
// Unicode range, so it can only ever equal the same stray byte.
std::vector<uint32_t> code_points(std::string_view s) {
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t at = i;
    if (auto cp = text::next_code_point(s, at)) {
      out.push_back(*cp);
      i = at;
    } else {
      // A lone 0xFF byte becomes 0x1100FF, which no decoded code point can equal.
      out.push_back(0x110000u + static_cast<unsigned char>(s[i]));
      ++i;
    }
  }
  return out;
}

// One pattern element: a literal code point, "?", a run of "*", or a bracket set of inclusive
// ranges that may be negated.
struct Token {
  enum class Kind { Literal, One, Star, Set } kind = Kind::Literal;
  uint32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;

  bool matches(uint32_t c) const {
    switch (kind) {
      case Kind::Literal: return c == ch;
      case Kind::One: return true;
      case Kind::Star: return true;
      case Kind::Set: {
        bool in = false;
        for (const auto& r : ranges) {
          if (c >= r.first && c <= r.second) in = true;
        }
        return in != negated;
      }
    }
    return false;
  }
};

std::optional<std::vector<Token>> compile(std::string_view pattern) {
  std::vector<uint32_t> p = code_points(pattern);
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < p.size()) {
    Token t;
    if (p[i] == '*') {
      t.kind = Token::Kind::Star;
      ++i;
      while (i < p.size() && p[i] == '*') ++i;  // runs of stars mean one star
    } else if (p[i] == '?') {
      t.kind = Token::Kind::One;
      ++i;
    } else if (p[i] == '[') {
      t.kind = Token::Kind::Set;
      size_t j = i + 1;
      if (j < p.size() && p[j] == '!') {
        t.negated = true;
        ++j;
      }
      // A "]" right after the opening (or "!") is a member, so "[]]" matches "]".
      bool first = true;
      while (j < p.size() && (first || p[j] != ']')) {
        first = false;
        // A "-" between two members forms a range, but one followed by "]" is a plain member, so
        // "[a-]" holds 'a' and '-'. A reversed range such as "[z-a]" makes the whole pattern
        // malformed.
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
          if (p[j] > p[j + 2]) return std::nullopt;
          t.ranges.emplace_back(p[j], p[j + 2]);
          j += 3;
        } else {
          t.ranges.emplace_back(p[j], p[j]);
          ++j;
        }
      }
      if (j >= p.size()) return std::nullopt;  // unclosed set
      i = j + 1;
    } else {
      t.ch = p[i];
      ++i;
    }
    tokens.push_back(std::move(t));
  }
  return tokens;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view label) {
  std::optional<std::vector<Token>> tokens = compile(pattern);
  if (!tokens) return false;
  std::vector<uint32_t> s = code_points(label);
  const std::vector<Token>& t = *tokens;
  // Greedy walk that backs up to the last star on a mismatch.
  size_t ti = 0, si = 0;
  std::optional<size_t> star_t;
  size_t star_s = 0;
  // Trace of "a*c" on "abbc": 'a' matches, the star records label index 1, and each 'b' fails
  // against 'c', so the walk restarts one code point further on. Then 'c' meets 'c' and both ends
  // are reached.
  while (si < s.size()) {
    if (ti < t.size() && t[ti].kind == Token::Kind::Star) {
      star_t = ti++;
      star_s = si;
    } else if (ti < t.size() && t[ti].matches(s[si])) {
      ++ti;
      ++si;
    } else if (star_t) {
      ti = *star_t + 1;
      si = ++star_s;
    } else {
      return false;
    }
  }
  while (ti < t.size() && t[ti].kind == Token::Kind::Star) ++ti;
  return ti == t.size();
}

bool is_allowed(const std::vector<CommandGrant>& grants, std::string_view command,
                const Caller& caller) {
  for (const CommandGrant& grant : grants) {
    if (grant.command != command) continue;
    // A local-only grant needs a caller served at the app's own origin. A remote grant needs a
    // caller that is not, and a non-empty origin pattern that matches, so a local page never
    // passes through a remote grant.
    bool origin_fits = grant.local_only
                           ? caller.local_origin
                           : !caller.local_origin && !grant.remote_pattern.empty() &&
                                 glob_match(grant.remote_pattern, caller.origin);
    if (!origin_fits) continue;
    // A grant that lists no web view or window pattern never allows. The first match ends the
    // search.
    for (const auto& pattern : grant.webviews) {
      if (glob_match(pattern, caller.webview)) return true;
    }
    for (const auto& pattern : grant.windows) {
      if (glob_match(pattern, caller.window)) return true;
    }
  }
  return false;
}

std::string refusal_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

}  // namespace platform
