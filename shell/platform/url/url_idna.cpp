#include "url_idna.h"

#include <unicode/uidna.h>
#include <unicode/uvernum.h>

#include <cstdint>
#include <memory>

#include "url_text.h"

namespace platform::url::idna {
namespace {

struct UidnaClose {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using UidnaPtr = std::unique_ptr<UIDNA, UidnaClose>;

// ICU reports hyphen and length problems always; the URL Standard turns those checks off.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// An immutable converter, opened once and shared by every thread.
const UIDNA* converter() {
  static const UidnaPtr idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UidnaPtr opened(uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                        UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &status));
    if (U_FAILURE(status)) opened.reset();
    return opened;
  }();
  return idna.get();
}

#if U_ICU_VERSION_MAJOR_NUM < 74
// Unicode 15.1 dropped IDNA2003's exceptions from the mapping table; ICU before 74 maps with
// Unicode 15.0, so these few map here as their case folding or NFC, and some deprecated format
// characters are ignored. Mapped to nothing is written as 0.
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
#else
std::u32string apply_newer_mappings(std::u32string_view domain) { return std::u32string(domain); }
#endif

}  // namespace

std::optional<std::string> to_ascii(std::u32string_view domain) {
  const UIDNA* idna = converter();
  if (!idna) return std::nullopt;
  // ICU itself refuses a label too long for Punycode's quadratic time.
  const std::string input = text::encode_utf8(apply_newer_mappings(domain));
  if (input.size() > INT32_MAX / 2) return std::nullopt;
  const auto length = static_cast<int32_t>(input.size());

  // The ASCII form is rarely longer than the input; a second pass takes the exact size.
  std::string out(input.size() + 64, '\0');
  for (int pass = 0; pass < 2; ++pass) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t written = uidna_nameToASCII_UTF8(idna, input.data(), length, out.data(),
                                                   static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && pass == 0) {
      out.assign(static_cast<size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(written));
    return out;
  }
  return std::nullopt;
}

}  // namespace platform::url::idna
