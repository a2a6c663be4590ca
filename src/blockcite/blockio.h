// What the block reader, the block writer and the text files share.
#pragma once

#include <cstdint>

#include "blockcite/blockdoc.h"
#include "platform/doserror.h"
#include "platform/exitchain.h"

namespace qz::blockcite {

// Byte offset of entry i (1 to 253) in an index block.
inline int IndexEntryOffset(int entry) { return kIndexKindOffset + 2 * entry; }

}  // namespace qz::blockcite
