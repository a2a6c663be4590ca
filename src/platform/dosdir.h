// Directories, directory search and drive sizes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

uint16_t MakeDir(std::string_view dosPath);
uint16_t ChangeDir(std::string_view dosPath);
// The current directory as a host path (no trailing separator).
std::string CurrentDir();

// Attribute bits of a directory search.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

struct DirEntry {
  std::string name;  // as the host spells it
  uint8_t attr = 0;
  int64_t size = 0;
};

// Find first / find next over "dir\pattern": the entries whose names match
// the DOS wildcard, sorted by name. As in DOS, plain files always qualify and
// directories only when kAttrDirectory is asked for; "." and ".." are left out.
// Returns 0, or kErrPathNotFound when the directory cannot be read.
uint16_t FindEntries(std::string_view dosPattern, uint8_t attr, std::vector<DirEntry>& out);

// Free and total bytes of the drive that holds the path; -1 when unknown.
int64_t DiskFree(std::string_view dosPath);
int64_t DiskSize(std::string_view dosPath);

}  // namespace plat
