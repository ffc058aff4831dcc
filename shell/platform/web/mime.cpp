/*
 * Chooses the Content-Type for served bytes. sniff_content_type tries the fixed signatures in
 * table order, and the first match wins. If none matches, it looks for HTML or XML markup after
 * any leading white space. content_type_for uses a sniffed type unless it is text/plain, and
 * otherwise falls back to the path's extension, which defaults to text/html. For paths ending in
 * ".svg" it skips sniffing.
 */
#include "mime.h"

namespace platform {
namespace {

struct Signature {
  std::string_view bytes;
  std::size_t offset;
  std::string_view type;
};

using namespace std::string_view_literals;

// Fixed byte patterns at fixed offsets. Longer patterns come before shorter ones they share a
// start with.
constexpr Signature kSignatures[] = {
    {"\x89PNG\r\n\x1a\n"sv, 0, "image/png"},
    {"\xff\xd8\xff"sv, 0, "image/jpeg"},
    {"GIF87a"sv, 0, "image/gif"},
    {"GIF89a"sv, 0, "image/gif"},
    {"WEBPVP"sv, 8, "image/webp"},  // after "RIFF" and a length, checked below
    {"\x00\x00\x01\x00"sv, 0, "image/vnd.microsoft.icon"},
    {"BM"sv, 0, "image/bmp"},
    {"\x00\x01\x00\x00\x00"sv, 0, "application/font-sfnt"},
    {"OTTO"sv, 0, "font/otf"},
    {"wOFF"sv, 0, "font/woff"},
    {"wOF2"sv, 0, "font/woff2"},
    {"%PDF-"sv, 0, "application/pdf"},
    {"%!PS-Adobe-"sv, 0, "application/postscript"},
    {"PK\x03\x04"sv, 0, "application/zip"},
    {"\x1f\x8b\x08"sv, 0, "application/gzip"},
    {"Rar!\x1a\x07"sv, 0, "application/vnd.rar"},
    {"\x00"
     "asm"sv,
     0, "application/wasm"},
    {"OggS\x00"sv, 0, "audio/ogg"},
    {"ID3"sv, 0, "audio/mpeg"},
    {"WAVE"sv, 8, "audio/wav"},  // after "RIFF" and a length, checked below
    {"fLaC"sv, 0, "audio/flac"},
    {"ftypavif"sv, 4, "image/avif"},
    {"ftyp"sv, 4, "video/mp4"},
    {"\x1a\x45\xdf\xa3"sv, 0, "video/webm"},
    {"\xfe\xff"sv, 0, "text/plain"},
    {"\xff\xfe"sv, 0, "text/plain"},
    {"\xef\xbb\xbf"sv, 0, "text/plain"},
};

// Tags that mark an HTML document when they open it, after any leading white space, matched
// without regard to ASCII case and followed by a space or ">".
constexpr std::string_view kHtmlStarts[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
    "<!--",
};

bool has_at(const uint8_t* data, std::size_t size, std::size_t offset, std::string_view bytes) {
  // Data shorter than offset plus pattern never matches, so no read goes past size.
  if (size < offset + bytes.size()) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (data[offset + i] != static_cast<uint8_t>(bytes[i])) return false;
  }
  return true;
}

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// ASCII only: other bytes pass unchanged, so tag matching ignores case just for a to z.
uint8_t upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

std::string_view sniff_markup(const uint8_t* data, std::size_t size) {
  std::size_t start = 0;
  while (start < size && is_space(data[start])) ++start;
  for (std::string_view tag : kHtmlStarts) {
    // start never exceeds size, so the subtraction cannot wrap. Example: "<P>" has 3 bytes, more
    // than the 2 of "<P", and its third byte '>' ends the tag. "<P" alone is skipped.
    if (size - start <= tag.size()) continue;  // the terminating byte must be there too
    bool same = true;
    for (std::size_t i = 0; i < tag.size() && same; ++i) {
      same = upper(data[start + i]) == static_cast<uint8_t>(tag[i]);
    }
    const uint8_t end = data[start + tag.size()];
    if (same && (end == ' ' || end == '>')) return "text/html";
  }
  // The XML check needs no terminating byte. Empty or all-space input reaches here and yields the
  // empty view.
  if (has_at(data, size, start, "<?xml")) return "text/xml";
  return {};
}

}  // namespace

std::string_view sniff_content_type(const uint8_t* data, std::size_t size) {
  for (const Signature& s : kSignatures) {
    if (!has_at(data, size, s.offset, s.bytes)) continue;
    // The two offset-8 patterns also need "RIFF" at the start, so "WAVE" at offset 8 of another
    // file does not count.
    if (s.offset == 8 && !has_at(data, size, 0, "RIFF")) continue;
    return s.type;
  }
  return sniff_markup(data, size);
}

std::string_view extension_content_type(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // With no dot, the whole path is taken as the extension. The comparison is case-sensitive, so
  // "app.JS" or "/about" finds no row and gets text/html.
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTypes[] = {
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"ico", "image/vnd.microsoft.icon"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"rtf", "application/rtf"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
  };
  for (const Row& row : kTypes) {
    if (row.ext == ext) return row.type;
  }
  return "text/html";
}

std::string_view content_type_for(std::string_view requested_path, const uint8_t* data,
                                  std::size_t size) {
  const std::string_view svg = ".svg";
  // The .svg test is case-sensitive. An SVG that opens with "<?xml" would sniff as text/xml, and
  // skipping the sniff lets it keep the type of its extension.
  const bool is_svg = requested_path.size() >= svg.size() &&
                      requested_path.substr(requested_path.size() - svg.size()) == svg;
  if (!is_svg) {
    const std::string_view sniffed = sniff_content_type(data, size);
    // Only byte order marks sniff as text/plain, so that result is ignored: a .js file that starts
    // with a UTF-8 BOM keeps text/javascript.
    if (!sniffed.empty() && sniffed != "text/plain") return sniffed;
  }
  return extension_content_type(requested_path);
}

}  // namespace platform
