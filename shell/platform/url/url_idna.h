#pragma once

#include <optional>
#include <string>
#include <string_view>

// Unicode IDNA (UTS #46) ToASCII as the URL host parser asks for it when it is not strict,
// through ICU, the library browsers use for it: nontransitional, CheckBidi and CheckJoiners
// on; CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off. Pure; any thread.
namespace platform::url::idna {

// The ASCII form of `domain`, or nothing when UTS #46 records an error.
std::optional<std::string> to_ascii(std::u32string_view domain);

}  // namespace platform::url::idna
