// Test fixture: a version-5 database written directly through the record
// store and the index files, with reference sets in any shape (unsorted,
// under-filled, empty blocks), and a reader that takes every set apart
// again for comparison.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/handle.h"
#include "database/header.h"
#include "support/tempdir.h"

namespace qztest {

// One key and the blocks of its set, each block a list of AddrToLong values.
struct SetSpec {
  int16_t tree = 1;
  std::string text;                  // tree 3: name 1
  std::array<std::string, 4> names;  // tree 3 only; names[0] = text when empty
  std::vector<std::vector<uint32_t>> blocks;
};

// A set as it reads back: block handles and entries in chain order.
struct SetImage {
  std::vector<qz::RecHandle> blocks;
  std::vector<std::vector<uint32_t>> entries;
  std::vector<uint32_t> All() const;
};

// Readers for any database directory (ending with '/').
std::map<std::pair<int16_t, std::string>, SetImage> ReadSetsIn(const std::string& dir);
std::map<uint32_t, std::vector<uint8_t>> ReadRecordsIn(const std::string& dir);
std::vector<uint8_t> ReadHeaderBytesIn(const std::string& dir);
// The handle of the header record (found through the head key).
qz::RecHandle HeaderHandleIn(const std::string& dir);
// Rewrites the header record after the patch.
void PatchHeaderIn(const std::string& dir, const std::function<void(qz::HeaderRecord&)>& patch);
// The four files of a version-5 database by name, with the header's LastDate
// and LastTime blanked: what two runs of the same job leave alike.
std::map<std::string, std::vector<uint8_t>> FilesWithoutStampIn(const std::string& dir);
// Every key's handles, sorted: the multiset that a correction must keep.
std::map<std::pair<int16_t, std::string>, std::vector<uint32_t>> HandlesOfEveryKey(const std::string& dir);

// Set builders: handles `from` .. `from + count - 1` out of order (a fixed
// permutation), and handles cut into blocks of the sizes given or of 255.
std::vector<uint32_t> Shuffled(uint32_t from, uint32_t count);
std::vector<std::vector<uint32_t>> Blocks(const std::vector<uint32_t>& all, const std::vector<size_t>& sizes);
std::vector<std::vector<uint32_t>> FullBlocks(const std::vector<uint32_t>& all);

// For the object's life, a cache of 32 pages and a safe point about every
// 24 KiB of changes: a correction spills and commits many times.
class SmallCacheAndSafePoints {
 public:
  SmallCacheAndSafePoints();
  ~SmallCacheAndSafePoints();
  SmallCacheAndSafePoints(const SmallCacheAndSafePoints&) = delete;
  SmallCacheAndSafePoints& operator=(const SmallCacheAndSafePoints&) = delete;
};

class RepairDb {
 public:
  // Writes <dir>/<name>.QZ with the sets and a header giving refCount and
  // the key counts of the trees. inUse sets the header's flag.
  RepairDb(const TempDir& dir, const std::string& name, const std::vector<SetSpec>& sets,
           int32_t refCount, bool inUse = false);

  const std::string& Directory() const { return dir_; }  // ends with '/'
  const std::string& DatabasesPath() const { return base_; }

  // Every key's set, by tree and key form, read with the store closed by
  // the caller (opens the files itself).
  std::map<std::pair<int16_t, std::string>, SetImage> ReadSets() const { return ReadSetsIn(dir_); }
  // Every record of the store by handle number (for byte comparisons).
  std::map<uint32_t, std::vector<uint8_t>> ReadRecords() const { return ReadRecordsIn(dir_); }
  // The header record.
  std::vector<uint8_t> ReadHeaderBytes() const { return ReadHeaderBytesIn(dir_); }

 private:
  std::string base_;
  std::string dir_;
};

// Sets the database layer's globals to this database (path, name, "QZ").
void SelectDatabase(const RepairDb& db, const std::string& name);

}  // namespace qztest
