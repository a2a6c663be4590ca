/*
 * Turns file names into screen text, one code page 437 byte per character, and turns edited screen
 * text back into names. NameForScreen decides once whether the whole name is UTF-8 and keeps the
 * original bytes of each character beside the shown byte. NameFromScreen needs that same record:
 * it compares the edited text with what was shown and reuses the stored bytes at both ends, so
 * only the changed middle is encoded anew.
 */
#include "ui/names.h"

#include <algorithm>
#include <optional>

#include "platform/terminal/cp437.h"

namespace qz {

namespace {

constexpr char kNoSuchCharacter = '?';
constexpr uint8_t kNoBreakSpaceByte = 0xFF;
constexpr char kNoBreakSpaceUtf8[] = "\xC2\xA0";

// The length of the UTF-8 sequence at s[i] and its code point; 0 when the
// bytes there are not a well-formed sequence.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t n = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checked before the loop reads ahead, so a sequence cut off by the end of the text counts as
  // malformed.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past the Unicode range. The bytes C0 80 decode
  // to 0, below the two-byte minimum 0x80, and so fail here.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool IsUtf8(std::string_view s) {
  char32_t cp = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t n = DecodeUtf8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Screen bytes written in the name's encoding.
std::string FromShown(std::string_view shown, bool utf8) {
  if (!utf8) return std::string(shown);
  std::string out;
  for (char c : shown) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else if (b == kNoBreakSpaceByte) {
      out += kNoBreakSpaceUtf8;
    } else {
      out += plat::kCp437Utf8[b];
    }
  }
  return out;
}

}  // namespace

ScreenName NameForScreen(std::string_view name) {
  ScreenName sn;
  sn.utf8 = IsUtf8(name);
  char32_t cp = 0;
  for (size_t i = 0; i < name.size();) {
    // IsUtf8 has already accepted the whole name, so the decoder cannot return 0 here and the loop
    // moves on each time.
    const size_t n = sn.utf8 ? DecodeUtf8(name, i, cp) : 1;
    const std::string_view piece = name.substr(i, n);
    if (!sn.utf8 || n == 1) {
      sn.shown.push_back(name[i]);
    } else {
      const std::optional<uint8_t> b = plat::Cp437FromUnicode(cp);
      sn.shown.push_back(b ? static_cast<char>(*b) : kNoSuchCharacter);
    }
    sn.pieces.emplace_back(piece);
    i += n;
  }
  return sn;
}

std::string ShownName(std::string_view name) { return NameForScreen(name).shown; }

std::string NameFromScreen(const ScreenName& before, std::string_view edited) {
  const std::string_view shown = before.shown;
  size_t head = 0;
  while (head < shown.size() && head < edited.size() && shown[head] == edited[head]) ++head;
  size_t tail = 0;
  // The tail stops where the head ended, so no character is counted twice. For "aa" edited to "a"
  // the head is 1 and the tail 0, which gives one piece back.
  while (tail < shown.size() - head && tail < edited.size() - head &&
         shown[shown.size() - 1 - tail] == edited[edited.size() - 1 - tail]) {
    ++tail;
  }
  std::string out;
  for (size_t i = 0; i < head; ++i) out += before.pieces[i];
  out += FromShown(edited.substr(head, edited.size() - head - tail), before.utf8);
  for (size_t i = shown.size() - tail; i < shown.size(); ++i) out += before.pieces[i];
  return out;
}

}  // namespace qz
