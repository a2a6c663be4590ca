// Replacing a file that a user keeps (the settings file, the colour tables)
// so that it is at every moment either the old file or the new one, never a
// mixture or an empty file: the new bytes go to a work file beside it
// ("<name>.$$$"), which is put on the disk and then renamed over the old
// file; the folder is put on the disk last. Runs that replace the same file
// at the same moment take turns (a lock on the work file), so that neither
// can rename the other's half-written bytes into place.
#pragma once

#include <cstdint>
#include <string_view>

namespace plat {

// Writes the bytes as the file at dosPath (an existing case variant of the
// name is the one replaced, and keeps its permissions). 0, or the DOS code
// or run-time number of the first failure (5 access denied, 19 write
// protected, 101 disk full, ...), noted for LastFileFailure under the
// file's own name. After a failure the old file is as it was and the work
// file is gone.
uint16_t ReplaceFile(std::string_view dosPath, std::string_view bytes);

// The work file ReplaceFile writes for a host path.
inline constexpr char kReplaceWorkSuffix[] = ".$$$";

}  // namespace plat
