// Small valid documents written by code, for the seed corpora and for the
// targets that need a fixed document: Word for Windows 1.x/2.0 documents
// and block documents, most of them holding citation markers "{...}".
#pragma once

#include <vector>

#include "fuzzsupport.h"

namespace qzfuzz {

std::vector<Bytes> WordSeedDocuments();
// Fast-saved Word documents: two real ones and some written by code, their
// text in pieces out of order, with property entries before the piece table.
std::vector<Bytes> FastSavedWordSeedDocuments();
std::vector<Bytes> BlockSeedDocuments();

// One document of each kind with a dozen markers in its text (and, in the
// Word document, in its footnotes), for the citation-file target.
Bytes MarkerWordDocument();
Bytes MarkerBlockDocument();

}  // namespace qzfuzz
