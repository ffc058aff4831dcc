#pragma once

#include <optional>
#include <string>
#include <string_view>

// Unicode IDNA (UTS #46) ToASCII with the options the URL host parser uses when it is not
// strict: nontransitional, CheckBidi and CheckJoiners on; CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off; invalid Punycode an error. libidn2 supplies the mapping and NFC; the
// validity rules are ours, since libidn2 adds IDNA2008's stricter ones. Pure; any thread.
namespace platform::url::idna {

// The ASCII form of `domain`, or nothing when UTS #46 records an error.
std::optional<std::string> to_ascii(std::u32string_view domain);

// Punycode (RFC 3492) without the "xn--" prefix; nothing on bad input or overflow.
std::optional<std::u32string> punycode_decode(std::u32string_view input);
std::optional<std::string> punycode_encode(std::u32string_view input);

}  // namespace platform::url::idna
