// The WinWord documents of tests/wincite/documents made ready for mode 3:
// markers put over their parenthesised plain text, and the citation lines
// that replace them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "docfixture.h"

namespace wctest {

// The sample with its first parenthesised plain-text spans (outside every
// field) turned into markers "<<...)": the "(" and the character after it
// become "<<", so no position moves. *markers receives how many.
Bytes MarkParenthesisedText(Bytes doc, size_t* markers);

// Marker start, end and escape texts of those markers.
inline constexpr const char* kSampleMarkerStart = "<<";
inline constexpr const char* kSampleMarkerEnd = ")";
inline constexpr const char* kSampleMarkerEscape = "\\";

// The citation lines, each ended by CR LF; some empty, one with format codes.
std::string SampleCitationFile();

}  // namespace wctest
