#include "url_idna.h"

#include <idn2.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "url_text.h"
#include "url_unicode.h"

namespace platform::url::idna {
namespace {

constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Punycode takes time quadratic in a label's length, so a longer label that needs it is refused.
// DNS allows 63 octets; the URL Standard sets no limit, and nothing real comes near this one.
constexpr size_t kMaxPunycodeLabel = 4096;

// Punycode parameters (RFC 3492 section 5).
constexpr uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
constexpr uint32_t kInitialBias = 72, kInitialN = 0x80;

bool is_ascii(char32_t c) { return c < 0x80; }

bool all_ascii(std::u32string_view s) {
  for (char32_t c : s)
    if (!is_ascii(c)) return false;
  return true;
}

// Full stops that UTS #46 maps to "."; splitting on them first keeps them away from libidn2,
// whose own label rules would otherwise see the pieces.
bool is_label_dot(char32_t c) { return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

// The deviation characters: nontransitional processing keeps them, but libidn2 maps only in
// transitional mode, so they never reach it.
bool kept_as_is(char32_t c) { return c == 0x00DF || c == 0x03C2 || c == kZwnj || c == kZwj; }

// Since Unicode 15.1 the mapping table no longer keeps IDNA2003's exceptions, which libidn2's
// Unicode 14 data still has: these map as their case folding or NFC, and a few deprecated
// format characters are ignored. Mapped to nothing is written as 0.
struct NewerMapping {
  char32_t from, to;
};
constexpr NewerMapping kNewerMappings[] = {
    {0x04C0, 0x04CF},  {0x180E, 0},        {0x1E9E, 0x00DF},  {0x206A, 0},
    {0x206B, 0},       {0x206C, 0},        {0x206D, 0},       {0x206E, 0},
    {0x206F, 0},       {0x2132, 0x214E},   {0x2183, 0x2184},  {0x2F868, 0x36FC},
    {0x2F874, 0x5F53}, {0x2F91F, 0x243AB}, {0x2F95F, 0x7AEE}, {0x2F9BF, 0x45D7},
};

std::u32string apply_newer_mappings(std::u32string_view domain) {
  std::u32string out;
  out.reserve(domain.size());
  for (char32_t c : domain) {
    if (c >= 0x10A0 && c <= 0x10C5) {  // Georgian capitals fold to Nuskhuri
      out += c - 0x10A0 + 0x2D00;
      continue;
    }
    const NewerMapping* hit = nullptr;
    for (const auto& m : kNewerMappings)
      if (m.from == c) hit = &m;
    if (!hit)
      out += c;
    else if (hit->to != 0)
      out += hit->to;
  }
  return out;
}

// ASCII code points that can begin a canonical composition (e + U+0301, "=" + U+0338), so
// they go to libidn2 together with the non-ASCII run after them.
bool may_compose(char32_t c) { return text::is_ascii_alpha(c) || c == '<' || c == '=' || c == '>'; }

bool is_hangul_jamo(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) ||
         (c >= 0xA960 && c <= 0xA97F) || (c >= 0xD7B0 && c <= 0xD7FF) ||
         (c >= 0xFFA0 && c <= 0xFFDF);
}

uint32_t adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

int digit_value(char32_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0' + 26);
  return -1;
}

char digit_char(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

uint32_t threshold(uint32_t k, uint32_t bias) {
  if (k <= bias) return kTmin;
  if (k >= bias + kTmax) return kTmax;
  return k - bias;
}

enum class MapStatus { Ok, Error, TooLong };

struct Mapped {
  MapStatus status;
  std::u32string text;
};

// libidn2 in transitional mode maps (UTS #46 mapping plus NFC) without IDNA2008's label tests.
// The run is padded with digits so that its hyphen and leading-mark rules never fire; the pads
// compose with nothing and are cut off again.
constexpr std::string_view kPadFront = "0000";
constexpr std::string_view kPadBack = "0";

Mapped map_padded(std::u32string_view run) {
  std::string input(kPadFront);
  input += text::encode_utf8(run);
  input += kPadBack;
  uint8_t* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()), &raw,
                                IDN2_TRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
  std::unique_ptr<uint8_t, void (*)(void*)> output(raw, idn2_free);
  if (rc == IDN2_PUNYCODE_BIG_OUTPUT || rc == IDN2_TOO_BIG_LABEL || rc == IDN2_TOO_BIG_DOMAIN)
    return {MapStatus::TooLong, {}};
  if (rc != IDN2_OK || !output) return {MapStatus::Error, {}};

  // The answer is ASCII: labels of the mapped text, the non-ASCII ones in Punycode.
  std::u32string mapped;
  std::string_view answer(reinterpret_cast<const char*>(output.get()));
  size_t start = 0;
  while (true) {
    const size_t dot = answer.find('.', start);
    std::string_view piece =
        answer.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (piece.size() >= 4 && piece.substr(0, 4) == "xn--") {
      std::u32string digits(piece.begin() + 4, piece.end());
      auto decoded = punycode_decode(digits);
      if (!decoded) return {MapStatus::Error, {}};
      mapped += *decoded;
    } else {
      mapped.append(piece.begin(), piece.end());
    }
    if (dot == std::string_view::npos) break;
    mapped += '.';
    start = dot + 1;
  }
  const std::u32string front(kPadFront.begin(), kPadFront.end());
  const std::u32string back(kPadBack.begin(), kPadBack.end());
  if (mapped.size() < front.size() + back.size() || mapped.compare(0, front.size(), front) != 0 ||
      mapped.compare(mapped.size() - back.size(), back.size(), back) != 0)
    return {MapStatus::Error, {}};
  return {MapStatus::Ok, mapped.substr(front.size(), mapped.size() - front.size() - back.size())};
}

// True when NFC cannot join anything across a cut just before run[i]: run[i] and its mapping
// start with a starter that is no second half of a composition.
bool safe_cut(std::u32string_view run, size_t i) {
  const char32_t c = run[i];
  if (unicode::is_mark(c) || is_hangul_jamo(c) || is_ascii(c)) return false;
  const Mapped alone = map_padded(run.substr(i, 1));
  if (alone.status != MapStatus::Ok || alone.text.empty()) return false;
  const char32_t first = alone.text[0];
  return !unicode::is_mark(first) && !is_hangul_jamo(first);
}

// Maps one run. libidn2 encodes each label into 63 bytes, so a long run is cut in two at a
// point where normalization cannot join the halves.
std::optional<std::u32string> map_run(std::u32string_view run) {
  const Mapped whole = map_padded(run);
  if (whole.status == MapStatus::Ok) return whole.text;
  if (whole.status == MapStatus::Error || run.size() < 2) return std::nullopt;
  const size_t middle = run.size() / 2;
  for (size_t offset = 0; offset < run.size(); ++offset) {
    for (size_t cut : {middle + offset, middle - offset}) {
      if (cut == 0 || cut >= run.size() || !safe_cut(run, cut)) continue;
      auto head = map_run(run.substr(0, cut));
      auto tail = map_run(run.substr(cut));
      if (!head || !tail) return std::nullopt;
      return *head + *tail;
    }
    if (offset >= middle) break;
  }
  return std::nullopt;
}

// UTS #46 steps 1 and 2 (map, normalize), with "." for every label separator.
std::optional<std::u32string> map_domain(std::u32string_view input) {
  const std::u32string domain = apply_newer_mappings(input);
  std::u32string out;
  out.reserve(domain.size());
  const auto in_run = [&](size_t k) {
    return k < domain.size() && !is_ascii(domain[k]) && !is_label_dot(domain[k]) &&
           !kept_as_is(domain[k]);
  };
  size_t i = 0;
  while (i < domain.size()) {
    const char32_t c = domain[i];
    if (is_label_dot(c)) {
      out += '.';
      ++i;
    } else if (kept_as_is(c)) {
      out += c;
      ++i;
    } else if (is_ascii(c) && !(may_compose(c) && in_run(i + 1))) {
      out += text::ascii_lower(c);
      ++i;
    } else {
      const size_t start = i++;
      while (in_run(i)) ++i;
      auto mapped = map_run(domain.substr(start, i - start));
      if (!mapped) return std::nullopt;
      out += *mapped;
    }
  }
  return out;
}

std::vector<std::u32string> split_labels(const std::u32string& domain) {
  std::vector<std::u32string> labels;
  size_t start = 0;
  while (true) {
    const size_t dot = domain.find('.', start);
    labels.push_back(domain.substr(start, dot == std::u32string::npos ? dot : dot - start));
    if (dot == std::u32string::npos) return labels;
    start = dot + 1;
  }
}

bool starts_with_ace(std::u32string_view label) {
  return label.size() >= 4 && label.substr(0, 4) == U"xn--";
}

// RFC 5892 appendix A.1 and A.2.
bool joiners_ok(std::u32string_view label) {
  using unicode::Joining;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] != kZwnj && label[i] != kZwj) continue;
    if (i > 0 && unicode::is_virama(label[i - 1])) continue;
    if (label[i] == kZwj) return false;
    size_t before = i;
    while (before > 0 && unicode::joining_type(label[before - 1]) == Joining::T) --before;
    if (before == 0) return false;
    const Joining left = unicode::joining_type(label[before - 1]);
    if (left != Joining::L && left != Joining::D) return false;
    size_t after = i + 1;
    while (after < label.size() && unicode::joining_type(label[after]) == Joining::T) ++after;
    if (after == label.size()) return false;
    const Joining right = unicode::joining_type(label[after]);
    if (right != Joining::R && right != Joining::D) return false;
  }
  return true;
}

bool is_rtl(unicode::Bidi b) {
  return b == unicode::Bidi::R || b == unicode::Bidi::AL || b == unicode::Bidi::AN;
}

// The six rules of RFC 5893 section 2, for a label of a domain that has right-to-left text.
bool bidi_ok(std::u32string_view label) {
  using unicode::Bidi;
  if (label.empty()) return true;
  const Bidi first = unicode::bidi_class(label[0]);
  if (first != Bidi::L && first != Bidi::R && first != Bidi::AL) return false;
  const bool rtl = first != Bidi::L;
  bool has_en = false, has_an = false;
  for (char32_t c : label) {
    const Bidi b = unicode::bidi_class(c);
    has_en = has_en || b == Bidi::EN;
    has_an = has_an || b == Bidi::AN;
    const bool common = b == Bidi::EN || b == Bidi::ES || b == Bidi::CS || b == Bidi::ET ||
                        b == Bidi::ON || b == Bidi::BN || b == Bidi::NSM;
    if (rtl ? !(common || b == Bidi::R || b == Bidi::AL || b == Bidi::AN)
            : !(common || b == Bidi::L))
      return false;
  }
  size_t end = label.size();
  while (end > 0 && unicode::bidi_class(label[end - 1]) == Bidi::NSM) --end;
  if (end == 0) return false;
  const Bidi last = unicode::bidi_class(label[end - 1]);
  if (rtl) {
    if (last != Bidi::R && last != Bidi::AL && last != Bidi::EN && last != Bidi::AN) return false;
    if (has_en && has_an) return false;
  } else if (last != Bidi::L && last != Bidi::EN) {
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::u32string> punycode_decode(std::u32string_view input) {
  std::u32string out;
  size_t pos = 0;
  // Basic code points come before the last "-"; a "-" that has none before it is a digit
  // position, and so an error.
  const size_t delimiter = input.rfind('-');
  if (delimiter != std::u32string_view::npos && delimiter > 0) {
    for (size_t k = 0; k < delimiter; ++k) {
      if (!is_ascii(input[k])) return std::nullopt;
      out += input[k];
    }
    pos = delimiter + 1;
  }
  uint64_t n = kInitialN, i = 0;
  uint32_t bias = kInitialBias;
  while (pos < input.size()) {
    const uint64_t old_i = i;
    uint64_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (pos >= input.size()) return std::nullopt;
      const int digit = digit_value(input[pos++]);
      if (digit < 0) return std::nullopt;
      i += static_cast<uint64_t>(digit) * w;
      if (i > UINT32_MAX) return std::nullopt;
      const uint32_t t = threshold(k, bias);
      if (static_cast<uint32_t>(digit) < t) break;
      w *= kBase - t;
      if (w > UINT32_MAX) return std::nullopt;
    }
    const uint64_t length = out.size() + 1;
    bias = adapt(static_cast<uint32_t>(i - old_i), static_cast<uint32_t>(length), old_i == 0);
    n += i / length;
    i %= length;
    if (n > kMaxCodePoint || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string out;
  for (char32_t c : input)
    if (is_ascii(c)) out += static_cast<char>(c);
  const size_t basic = out.size();
  size_t handled = basic;
  if (basic > 0) out += '-';
  uint32_t n = kInitialN, bias = kInitialBias;
  uint64_t delta = 0;
  while (handled < input.size()) {
    char32_t m = kMaxCodePoint + 1;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    delta += static_cast<uint64_t>(m - n) * (handled + 1);
    if (delta > UINT32_MAX) return std::nullopt;
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta > UINT32_MAX) return std::nullopt;
      if (c != n) continue;
      uint64_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        const uint32_t t = threshold(k, bias);
        if (q < t) break;
        out += digit_char(t + static_cast<uint32_t>((q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out += digit_char(static_cast<uint32_t>(q));
      bias =
          adapt(static_cast<uint32_t>(delta), static_cast<uint32_t>(handled + 1), handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::string> to_ascii(std::u32string_view domain) {
  auto mapped = map_domain(domain);
  if (!mapped) return std::nullopt;
  std::vector<std::u32string> labels = split_labels(*mapped);

  for (auto& label : labels) {
    if (label.size() > kMaxPunycodeLabel && (starts_with_ace(label) || !all_ascii(label)))
      return std::nullopt;
    if (!starts_with_ace(label)) continue;
    if (!all_ascii(label)) return std::nullopt;
    auto decoded = punycode_decode(std::u32string_view(label).substr(4));
    if (!decoded || decoded->empty() || all_ascii(*decoded)) return std::nullopt;
    // Mapping leaves a label alone exactly when it is NFC and every code point is valid.
    auto remapped = map_domain(*decoded);
    if (!remapped || *remapped != *decoded || decoded->find('.') != std::u32string::npos)
      return std::nullopt;
    label = std::move(*decoded);
  }

  bool bidi_domain = false;
  for (const auto& label : labels)
    for (char32_t c : label) bidi_domain = bidi_domain || is_rtl(unicode::bidi_class(c));

  std::string out;
  for (size_t k = 0; k < labels.size(); ++k) {
    const std::u32string& label = labels[k];
    if (starts_with_ace(label)) return std::nullopt;
    if (!label.empty() && unicode::is_mark(label[0])) return std::nullopt;
    if (!joiners_ok(label)) return std::nullopt;
    if (bidi_domain && !bidi_ok(label)) return std::nullopt;
    if (k > 0) out += '.';
    if (all_ascii(label)) {
      out.append(label.begin(), label.end());
    } else {
      auto encoded = punycode_encode(label);
      if (!encoded) return std::nullopt;
      out += "xn--";
      out += *encoded;
    }
  }
  return out;
}

}  // namespace platform::url::idna
