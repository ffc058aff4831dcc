#pragma once

#include <cstdint>

// The few Unicode properties that IDNA validity needs and libidn2 does not expose: bidi class,
// general category Mark, virama and joining type. Tables of Unicode 14.0, the version of
// libidn2's own mapping data. Pure lookups; any thread.
namespace platform::url::unicode {

enum class Bidi : uint8_t { L, R, AL, AN, EN, ES, CS, ET, ON, BN, NSM, Other };
enum class Joining : uint8_t { U, D, L, R, T };

Bidi bidi_class(char32_t cp);
bool is_mark(char32_t cp);
bool is_virama(char32_t cp);  // Canonical_Combining_Class 9
Joining joining_type(char32_t cp);

}  // namespace platform::url::unicode
