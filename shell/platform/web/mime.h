#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// The type recognised from a file's leading bytes ("image/png", "text/html", ...), or empty
// when nothing is recognised. Byte-order marks give "text/plain". Pure; any thread.
std::string_view sniff_content_type(const uint8_t* data, std::size_t size);

// The type for the path's last dot-separated part ("js" -> "text/javascript"); "text/html"
// for any part the table lacks.
std::string_view extension_content_type(std::string_view path);

// The type the app's scheme sends for `content` asked for as `requested_path`: the path's own
// type for ".svg"; otherwise the sniffed type, unless nothing (or only "text/plain") is
// recognised, in which case the extension decides.
std::string_view content_type_for(std::string_view requested_path, const uint8_t* data,
                                  std::size_t size);

}  // namespace platform
