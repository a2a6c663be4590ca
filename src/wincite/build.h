// Mode 2: a new Word for Windows 1.x document from a plain text file whose
// format codes toggle character formatting and whose CR LF pairs end
// paragraphs.
//
// Output layout: the FIB in page 0; the text from 384, ending in one LF;
// the CHPX pages, then the PAPX pages; from a new page: the fixed style
// sheet (23 bytes), the section table (14 bytes: CP 0, CP ccpText, one
// descriptor without SEPX), the two bin tables and the fixed document
// properties (68 bytes). Every other table is empty, at the position where
// it would be.
#pragma once

#include <cstdint>
#include <string>

namespace qz::wincite {

// exitStatus: 0; the DOS code of a document that cannot be created (nothing
// else is done); the DOS code of a text file that cannot be opened (the
// document is still finished, holding only its final LF); 255 for a text
// too long for the document's 16-bit page numbers and bin-table sizes (the
// document is left empty). Other I/O failures stop the program.
void BuildDocument(const std::string& textPath, const std::string& docPath, uint16_t& exitStatus);

}  // namespace qz::wincite
