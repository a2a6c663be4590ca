// The reassembly of mode 3: after the text copy, everything else the new
// document needs is appended in a fixed order (see mode3.h for the layout),
// the FIB is filled in and written into page 0, and the picture positions
// in the character properties are moved with the picture block.
#pragma once

#include "wincite/mode3work.h"

namespace qz::wincite {

// Throws DamagedDocument when the input's section descriptors or pictures
// lie outside it, or when the new document is too long for its 16-bit page
// numbers.
void AssembleDocument(WorkState& w);

}  // namespace qz::wincite
