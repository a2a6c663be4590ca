// Mode 3: every citation marker of a Word for Windows 1.x/2.0 document
// replaced by the next line of a citation file, written as a new document
// whose every position-bearing table moves with the text.
//
// The job copies the text in one forward pass (take-apart), replacing
// markers as it goes, writes each table position it passes, moved, to a
// working file, and then assembles the new document from the copied text
// and the working files.
//
// Working files, in the current directory, created empty at the start and
// erased at the end:
//   "chpx.$$$", "papx.$$$"   512-byte records: finished output FKP pages
//   "ftnR.$$$", "ftnT.$$$", "sect.$$$", "atnR.$$$", "atnT.$$$",
//   "Bkf.$$$", "Bkl.$$$"     4-byte records: moved CPs of the tracked PLCs
//   "fldMom.$$$", "fldFtn.$$$" 4-byte records: the moved CPs of the field
//                            table entries of the main / footnote text that
//                            are still in the text, then the closing CP
//   "sed.$$$"                6-byte records: section descriptors
//   "pict.$$$"               10-byte records: CHPX page index (32-bit),
//                            property offset in it (16-bit), picture
//                            position from the input (32-bit)
//
// Output document: page 0 the FIB; the text from 384; each SEPX on its own
// page; the picture block; the CHPX FKPs, then the PAPX FKPs; then, from a
// new page, the tables one after the other.
#pragma once

#include <cstdint>
#include <string>

namespace qz::wincite {

struct CitationJob {
  std::string inPath;        // document to read
  std::string outPath;       // document to create
  std::string citationPath;  // one line per marker, in document order
  std::string startText;     // marker start, at most 10 characters
  std::string endText;       // marker end, at most 10 characters
  std::string escapeText;    // its first character escapes a start text
};

// Runs the whole job. exitStatus: 0; the DOS code of an output that cannot
// be created or an input that cannot be opened; 253 for an input that is not
// a Word for Windows 1.x/2.0 document, is fast-saved, or contradicts itself
// (see docin.h), and for a new document too long for its 16-bit page
// numbers (the output is then left empty); the citation file's open or read
// code;
// 255 when citation lines are left over after the text. Other I/O failures
// stop the program.
void ReplaceCitations(const CitationJob& job, uint16_t& exitStatus);

// The text inserted after the start text of every marker that no citation
// line is left for.
inline constexpr const char* kMarkerErrorText = "*** POST-CIT-REPLACE - UNEXPECTED CITATION-MARKER ***";

}  // namespace qz::wincite
