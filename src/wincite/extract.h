// Mode 1: the text of a Word for Windows 1.x/2.0 document into a plain file.
//
// The output holds the ccpText + ccpFtn characters of the main and footnote
// text, unchanged (paragraph ends, field characters and other control bytes
// pass through). A full-saved document stores them from fcMin on; a
// fast-saved one in the pieces its piece table lists (complexpart.h), which
// are read in the text's order.
#pragma once

#include <cstdint>
#include <string>

namespace qz::wincite {

// Copies the main and footnote text of docPath into a new file textPath.
// exitStatus: 0; the DOS code of a failed open (nothing created) or create;
// 253 for a document that is not Word for Windows 1.x/2.0, or a fast-saved
// one whose piece table contradicts itself or the file (the created file
// stays empty). A full-saved document shorter than its FIB claims is copied
// as far as it goes. Other I/O failures stop the program.
void ExtractText(const std::string& docPath, const std::string& textPath, uint16_t& exitStatus);

}  // namespace qz::wincite
