/*
 * Turns the first plain parenthesised spans of a document's main text into markers, in place, and
 * supplies the citation lines that replace them. A first pass notes which characters lie inside a
 * field; the second overwrites spans that touch none of those, so text length and table positions
 * stay valid.
 */
#include "markedsamples.h"

#include <cstdint>

#include "wincite/wordfile.h"

namespace wctest {

namespace {

constexpr size_t kMostMarkers = 6;
const char* const kLines[] = {"Smith 1990", "", "\x02Jones\x04 et al.", "Brown", "", "Green"};

bool IsFieldChar(uint8_t c) { return c == 19 || c == 20 || c == 21; }

}  // namespace

Bytes MarkParenthesisedText(Bytes doc, size_t* markers) {
  namespace fib = qz::wincite::fib;
  const size_t fcMin = static_cast<size_t>(I32(doc, fib::kFcMin));
  const size_t ccpText = static_cast<size_t>(I32(doc, fib::kCcpText));
  std::vector<bool> inField(ccpText, false);
  int depth = 0;
  for (size_t i = 0; i < ccpText; ++i) {
    uint8_t c = doc[fcMin + i];
    if (c == 19) ++depth;
    // Set between the two depth changes, so the opening 19 and the closing 21 both count as
    // inside.
    inField[i] = depth > 0;
    if (c == 21 && depth > 0) --depth;
  }
  *markers = 0;
  for (size_t i = 0; i < ccpText && *markers < kMostMarkers; ++i) {
    if (doc[fcMin + i] != '(') continue;
    size_t close = i + 1;
    while (close < ccpText && doc[fcMin + close] != ')') ++close;
    if (close >= ccpText || close < i + 2) continue;
    bool plain = true;
    for (size_t k = i; k <= close; ++k) plain = plain && !inField[k] && !IsFieldChar(doc[fcMin + k]);
    if (!plain) continue;
    doc[fcMin + i] = '<';
    doc[fcMin + i + 1] = '<';
    ++*markers;
    i = close;
  }
  return doc;
}

std::string SampleCitationFile() {
  std::string s;
  for (const char* line : kLines) s += std::string(line) + "\r\n";
  return s;
}

}  // namespace wctest
