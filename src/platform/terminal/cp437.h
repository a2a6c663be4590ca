// Code page 437 as Unicode: what each character byte of video memory looks
// like on the PC screen (control bytes show as their glyphs: 0x01 is a smiling
// face, 0x1A an arrow), and the way back for typed characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// UTF-8 form of each byte's glyph. Byte 0 and 0xFF show as a blank.
extern const char* const kCp437Utf8[256];
// Unicode code point of each byte's glyph.
extern const char32_t kCp437Unicode[256];

// The byte whose glyph is the code point; only printable characters (32 to
// 255) are given back, as typed input never means a control byte.
std::optional<uint8_t> Cp437FromUnicode(char32_t cp);

// A line of program text for a UTF-8 terminal: bytes 128 to 255 become their
// glyphs; ASCII, control bytes included, stays as it is.
std::string Cp437LineToUtf8(std::string_view line);

}  // namespace plat
