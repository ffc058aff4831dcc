/*
 * Tests the content-type rules. sniff_content_type reads leading bytes, extension_content_type
 * maps a path's extension through a fixed table, and content_type_for combines the two. sniff and
 * type_for only adapt a std::string to the pointer-and-length form. The expected results show that
 * sniffing wins over the extension except for .svg paths, and that bytes sniffed only as plain
 * text leave the decision to the path.
 */
#include "mime.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string_view sniff(const std::string& bytes) {
  // The explicit length passes embedded NUL bytes through, and many of the signatures below
  // contain them.
  return platform::sniff_content_type(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string_view type_for(const std::string& path, const std::string& bytes) {
  return platform::content_type_for(path, reinterpret_cast<const uint8_t*>(bytes.data()),
                                    bytes.size());
}

TEST(Mime, RecognisesLeadingBytes) {
  using namespace std::string_literals;
  const struct {
    std::string bytes;
    const char* type;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"\0\0\1\0\1\0"s, "image/vnd.microsoft.icon"},
      {"\0\1\0\0\0\x10"s, "application/font-sfnt"},
      {"\0\1\0\0"s, ""},  // too short for the TrueType signature
      {"wOF2\0\1"s, "font/woff2"},
      {"\xff\xd8\xff\xe0"s, "image/jpeg"},
      {"GIF89a"s, "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFX\x10\0\0\0WEBPVP8 "s, ""},
      {"%PDF-1.7"s, "application/pdf"},
      {"PK\3\4"s, "application/zip"},
      {"\0asm\1\0\0\0"s, "application/wasm"},
      {"\0\0\0\x18"
       "ftypisom"s,
       "video/mp4"},
      {"<!DOCTYPE html>\n<html>"s, "text/html"},
      {"<!doctype HTML>"s, "text/html"},
      {"\n\t  <html lang=\"en\">"s, "text/html"},
      {"<p>hello</p>"s, "text/html"},
      {"<!-- note -->"s, "text/html"},
      {"<pre>"s, ""},  // "<p" must be followed by a space or ">"
      {"<html"s, ""},  // and that byte must be there
      {"<?xml version=\"1.0\"?>"s, "text/xml"},
      {"\xef\xbb\xbfplain"s, "text/plain"},
      {"{\"name\": \"x\"}"s, ""},
      {"import x from './x.js'"s, ""},
      {""s, ""},
  };
  // An empty result means that no signature matched.
  for (const auto& c : cases) {
    EXPECT_EQ(sniff(c.bytes), c.type) << "bytes: " << c.bytes;
  }
}

TEST(Mime, ExtensionTable) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"a.js", "text/javascript"},
      {"a.mjs", "text/javascript"},
      {"a.css", "text/css"},
      {"a.less", "text/css"},
      {"a.sass", "text/css"},
      {"a.styl", "text/css"},
      {"a.csv", "text/csv"},
      {"a.html", "text/html"},
      {"a.json", "application/json"},
      {"a.jsonld", "application/ld+json"},
      {"a.ico", "image/vnd.microsoft.icon"},
      {"a.svg", "image/svg+xml"},
      {"a.txt", "text/plain"},
      {"a.rtf", "application/rtf"},
      {"a.mp4", "video/mp4"},
      {"a.bin", "application/octet-stream"},
      {"manifest.webmanifest", "text/html"},
      {"a.tar.gz", "text/html"},
      {"noext", "text/html"},
      {"dir.v2/file", "text/html"},
      {"a.JS", "text/html"},  // the table's parts are matched exactly
      {"", "text/html"},
  };
  // Unknown, missing or upper-case extensions and the empty path all give text/html, which acts as
  // the fallback. A dot in a folder name, as in dir.v2/file, does not start an extension.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::extension_content_type(c.path), c.type) << c.path;
  }
}

TEST(Mime, SniffingComesFirstExceptForSvg) {
  const struct {
    const char* path;
    std::string bytes;
    const char* type;
  } cases[] = {
      {"img/mark.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
      {"img/mark.svg", "\x89PNG\r\n\x1a\n", "image/svg+xml"},
      {"data.xml.txt", "<?xml version=\"1.0\"?>", "text/xml"},
      {"assets/missing.js", "<!DOCTYPE html><html>", "text/html"},
      {"logo.js", "\x89PNG\r\n\x1a\n", "image/png"},
      {"licence.txt",
       "\xef\xbb\xbf"
       "Copyright",
       "text/plain"},  // text/plain: the name decides
      {"bom.css",
       "\xef\xbb\xbf"
       "body{}",
       "text/css"},
      {"app.js", "export const x = 1", "text/javascript"},
  };
  // Sniffing comes first except for .svg paths, and the extension decides when the sniff is empty
  // or only text/plain. In data.xml.txt, text/xml from the bytes beats the .txt name.
  for (const auto& c : cases) {
    EXPECT_EQ(type_for(c.path, c.bytes), c.type) << c.path;
  }
}

}  // namespace
