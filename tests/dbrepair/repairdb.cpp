/*
 * Builds small databases on disk through the record store and index layers, and reads them back
 * into plain maps that tests can compare. The constructor writes the records first, collecting
 * each key's form and record handle on the way, then closes the store and fills the two index
 * files from what it collected. Reading goes the other way: a tree's cursor gives a key record,
 * the key record gives the set's head, and the head leads along the block chain. The readers open
 * the files themselves, so they need nothing but the directory path.
 */
#include "repairdb.h"

#include <algorithm>
#include <stdexcept>

#include "database/database.h"
#include "database/header.h"
#include "database/keytables.h"
#include "database/setblock.h"
#include "dbrepair/correct.h"
#include "platform/heap.h"
#include "platform/dosdir.h"
#include "storage/btree.h"
#include "storage/recstore.h"

namespace qztest {

using qz::RecHandle;

namespace {

constexpr int16_t kKeyRoots[] = {1, 2, 3, 4, 5, 6};
constexpr int16_t kIdRoots[] = {1};
// The trees ReadSetsIn walks; a set stored under a number not listed here would be missing from
// its result.
constexpr int16_t kTrees[] = {1, 2, 3, 4, 5, 6};

void Check(uint16_t err, const char* what) {
  if (err != 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(err));
}

RecHandle AddRecord(qz::RecStore& rs, const std::vector<uint8_t>& bytes) {
  RecHandle h;
  Check(qz::RS_Add(rs, h, bytes), "RS_Add");
  return h;
}

// Stores the blocks back to front so that each knows its successor.
RecHandle AddChain(qz::RecStore& rs, const std::vector<std::vector<uint32_t>>& blocks) {
  // Nil marks the end of the chain, so the last block, stored first, gets it as its successor.
  RecHandle next = RecHandle::Nil();
  std::vector<std::vector<uint32_t>> chain = blocks;
  // A set given without blocks still gets one empty block, so its key record has a real head to
  // point to.
  if (chain.empty()) chain.emplace_back();
  for (size_t i = chain.size(); i-- > 0;) {
    qz::SetBlock b;
    // Must come before the copy below, which fills b.entry by index up to the block's size.
    if (chain[i].size() > qz::kSetBlockEntries) throw std::runtime_error("block too large");
    b.count = static_cast<int16_t>(chain[i].size());
    for (size_t k = 0; k < chain[i].size(); ++k) b.entry[k] = RecHandle::FromLong(chain[i][k]);
    b.next = next;
    next = AddRecord(rs, qz::EncodeSetBlock(b));
  }
  return next;
}

}  // namespace

// Steps through the range by 7919 modulo count. With from 10 and count 5 the result is 10, 14, 13,
// 12, 11. Each handle appears exactly once as long as count is not a multiple of the prime 7919
// and i * 7919 fits in 32 bits.
std::vector<uint32_t> Shuffled(uint32_t from, uint32_t count) {
  std::vector<uint32_t> v(count);
  for (uint32_t i = 0; i < count; ++i) v[i] = from + (i * 7919) % count;
  return v;
}

// The sizes must not add up to more than all holds; entries beyond their sum are left out. A size
// of 0 gives an empty block: 7, 8, 9 cut by 2, 0, 1 becomes {7, 8}, {}, {9}.
std::vector<std::vector<uint32_t>> Blocks(const std::vector<uint32_t>& all, const std::vector<size_t>& sizes) {
  std::vector<std::vector<uint32_t>> out;
  size_t at = 0;
  for (size_t n : sizes) {
    out.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + n));
    at += n;
  }
  return out;
}

std::vector<std::vector<uint32_t>> FullBlocks(const std::vector<uint32_t>& all) {
  std::vector<size_t> sizes;
  // Takes full blocks until the rest fits in one: 600 handles give sizes 255, 255 and 90. No
  // handles give no blocks.
  for (size_t left = all.size(); left > 0; left -= std::min<size_t>(left, qz::kSetBlockEntries))
    sizes.push_back(std::min<size_t>(left, qz::kSetBlockEntries));
  return Blocks(all, sizes);
}

SmallCacheAndSafePoints::SmallCacheAndSafePoints() {
  plat::SetHeapBudget(int64_t{256} << 10);
  qz::SetCommitBound(int64_t{24} << 10);
}

// Sets the commit bound to 0, not to the value it had before construction, so when two objects
// nest, the end of the inner one also lifts the bound of the outer.
SmallCacheAndSafePoints::~SmallCacheAndSafePoints() {
  plat::ResetHeapBudget();
  qz::SetCommitBound(0);
}

std::vector<uint32_t> SetImage::All() const {
  std::vector<uint32_t> all;
  for (const auto& e : entries) all.insert(all.end(), e.begin(), e.end());
  return all;
}

RepairDb::RepairDb(const TempDir& dir, const std::string& name, const std::vector<SetSpec>& sets,
                   int32_t refCount, bool inUse) {
  base_ = dir.path() + "/";
  dir_ = base_ + name + ".QZ/";
  // dir_ ends with '/' so that file names can be appended directly; the directory itself is made
  // without it.
  Check(plat::MakeDir(dir_.substr(0, dir_.size() - 1)), "MakeDir");
  Check(qz::RS_Create(dir_ + qz::kStoreMapName, dir_ + qz::kStoreBlockName), "RS_Create");
  qz::RecStore rs;
  Check(qz::RS_Open(rs, dir_ + qz::kStoreMapName, dir_ + qz::kStoreBlockName), "RS_Open");

  qz::HeaderRecord h;
  h.headKey = qz::HeadKeyText();
  h.version = qz::kVersionCurrent;
  h.refCount = refCount;
  h.inUse = inUse ? 1 : 0;
  // Counts one key per set, not per index entry: a journal set with three names adds 1 here but
  // three entries to the index.
  for (const SetSpec& s : sets) h.keyCount[s.tree] += 1;
  const RecHandle header = AddRecord(rs, qz::EncodeHeader(h));

  struct KeyEntry {
    int16_t tree;
    std::string key;
    RecHandle record;
  };
  std::vector<KeyEntry> keys;
  for (const SetSpec& s : sets) {
    const RecHandle head = AddChain(rs, s.blocks);
    // A key record contains its own handle, which is known only once the record exists. A
    // zero-filled placeholder obtains the handle, and RS_Replace then puts the real contents under
    // it.
    const RecHandle self = AddRecord(rs, std::vector<uint8_t>(qz::kPlaceholderLength, 0));
    if (s.tree == qz::kTreeJournals) {
      std::array<std::string, 4> names = s.names;
      if (names[0].empty()) names[0] = s.text;
      Check(qz::RS_Replace(rs, self, qz::EncodeJournKeyRec(names, head, self)), "RS_Replace");
      // Each name that is not empty becomes an index entry for the same key record, so names "A",
      // "", "B", "" give two entries that lead to one set.
      for (const std::string& n : names)
        if (!n.empty()) keys.push_back({s.tree, qz::KeyForm(n), self});
    } else {
      Check(qz::RS_Replace(rs, self, qz::EncodeSimpKeyRec(s.text, head, self)), "RS_Replace");
      keys.push_back({s.tree, qz::KeyForm(s.text), self});
    }
  }
  Check(qz::RS_Close(rs), "RS_Close");

  qz::LP_CreateFile(dir_ + qz::kKeyIndexName, kKeyRoots);
  {
    qz::KeyIndex ki;
    qz::LP_Open(ki, dir_ + qz::kKeyIndexName, qz::kKeyIndexKeyLength, 0);
    for (const KeyEntry& k : keys) {
      // The collected entries follow the order of the sets, which may mix trees, so the tree is
      // chosen again before each insert.
      qz::LP_SelectTree(ki, k.tree);
      qz::LP_Insert(ki, k.record, k.key);
    }
    qz::LP_Close(ki);
  }
  qz::LP_CreateFile(dir_ + qz::kIdIndexName, kIdRoots);
  {
    qz::KeyIndex ki;
    qz::LP_Open(ki, dir_ + qz::kIdIndexName, qz::kIdIndexKeyLength, 0);
    qz::LP_SelectTree(ki, qz::kIdTree);
    // The single entry of this index leads to the header record; HeaderHandleIn finds the header
    // through it.
    qz::LP_Insert(ki, header, qz::HeadKeyText());
    qz::LP_Close(ki);
  }
}

std::map<std::pair<int16_t, std::string>, SetImage> ReadSetsIn(const std::string& dir) {
  std::map<std::pair<int16_t, std::string>, SetImage> out;
  qz::RecStore rs;
  Check(qz::RS_Open(rs, dir + qz::kStoreMapName, dir + qz::kStoreBlockName), "RS_Open");
  qz::KeyIndex ki;
  qz::LP_Open(ki, dir + qz::kKeyIndexName, qz::kKeyIndexKeyLength, 0);
  for (int16_t tree : kTrees) {
    qz::LP_SelectTree(ki, tree);
    // Each tree is read from its start, whatever position the previous tree's walk left behind.
    qz::LP_ResetCursor(ki);
    RecHandle rec;
    std::string key;
    for (;;) {
      qz::LP_Next(ki, rec, key);
      if (!qz::LP_OK) break;
      std::vector<uint8_t> bytes;
      Check(qz::RS_Read(rs, rec, bytes), "RS_Read key");
      RecHandle head;
      if (tree == qz::kTreeJournals) {
        qz::JournKeyRec j;
        if (!qz::DecodeJournKeyRec(bytes.data(), bytes.size(), j)) throw std::runtime_error("key");
        head = j.setHead;
      } else {
        qz::SimpKeyRec s;
        if (!qz::DecodeSimpKeyRec(bytes.data(), bytes.size(), s)) throw std::runtime_error("key");
        head = s.setHead;
      }
      SetImage img;
      for (RecHandle cur = head; !cur.IsNil();) {
        // Stops a chain that runs back into itself, which would otherwise grow the image without
        // end.
        if (img.blocks.size() > 100000) throw std::runtime_error("chain loops");
        Check(qz::RS_Read(rs, cur, bytes), "RS_Read block");
        qz::SetBlock b;
        if (qz::DecodeSetBlock(bytes.data(), bytes.size(), b) != qz::DecodeStatus::kOk)
          throw std::runtime_error("bad block");
        img.blocks.push_back(cur);
        // Added even when the block holds nothing, so that blocks[i] and entries[i] describe the
        // same block and empty blocks stay visible.
        img.entries.emplace_back();
        for (int i = 0; i < b.count; ++i) img.entries.back().push_back(b.entry[i].AsLong());
        cur = b.next;
      }
      out[{tree, key}] = img;
    }
  }
  qz::LP_Close(ki);
  qz::RS_Close(rs);
  return out;
}

std::map<uint32_t, std::vector<uint8_t>> ReadRecordsIn(const std::string& dir) {
  std::map<uint32_t, std::vector<uint8_t>> out;
  qz::RecStore rs;
  Check(qz::RS_Open(rs, dir + qz::kStoreMapName, dir + qz::kStoreBlockName), "RS_Open");
  for (uint32_t n = 1; n < rs.mapCount; ++n) {
    std::vector<uint8_t> bytes;
    // Numbers that cannot be read get no entry in the map, so a missing number means that RS_Read
    // reported an error for it.
    if (qz::RS_Read(rs, RecHandle::FromNumber(n), bytes) == 0) out[n] = bytes;
  }
  qz::RS_Close(rs);
  return out;
}

RecHandle HeaderHandleIn(const std::string& dir) {
  qz::KeyIndex ki;
  qz::LP_Open(ki, dir + qz::kIdIndexName, qz::kIdIndexKeyLength, 0);
  qz::LP_SelectTree(ki, qz::kIdTree);
  RecHandle h;
  qz::LP_Find(ki, h, qz::HeadKeyText());
  // Copied before LP_Close so that the result is that of the search, whatever the close does to
  // LP_OK.
  const bool found = qz::LP_OK;
  qz::LP_Close(ki);
  return found ? h : RecHandle::Nil();
}

std::vector<uint8_t> ReadHeaderBytesIn(const std::string& dir) {
  const RecHandle h = HeaderHandleIn(dir);
  qz::RecStore rs;
  Check(qz::RS_Open(rs, dir + qz::kStoreMapName, dir + qz::kStoreBlockName), "RS_Open");
  std::vector<uint8_t> bytes;
  // Without a header entry in the index the read is skipped and the result is empty.
  if (!h.IsNil()) Check(qz::RS_Read(rs, h, bytes), "RS_Read header");
  qz::RS_Close(rs);
  return bytes;
}

// Replaces the record under its existing handle, so the index entry for the header stays valid.
// ReadHeaderBytesIn has closed the store again before it is opened here for writing.
void PatchHeaderIn(const std::string& dir, const std::function<void(qz::HeaderRecord&)>& patch) {
  const std::vector<uint8_t> bytes = ReadHeaderBytesIn(dir);
  qz::HeaderRecord h = qz::DecodeHeader(bytes.data(), bytes.size());
  patch(h);
  qz::RecStore rs;
  Check(qz::RS_Open(rs, dir + qz::kStoreMapName, dir + qz::kStoreBlockName), "RS_Open");
  Check(qz::RS_Replace(rs, HeaderHandleIn(dir), qz::EncodeHeader(h)), "RS_Replace header");
  Check(qz::RS_Close(rs), "RS_Close");
}

std::map<std::string, std::vector<uint8_t>> FilesWithoutStampIn(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  const std::vector<uint8_t> header = ReadHeaderBytesIn(dir);
  for (const char* f : {qz::kStoreMapName, qz::kStoreBlockName, qz::kKeyIndexName, qz::kIdIndexName}) {
    std::vector<uint8_t> bytes = ReadFileBytes(dir + f);
    if (std::string(f) == qz::kStoreBlockName) {
      // The header's position in the block file is found by looking for its exact bytes, as just
      // read through the store.
      const auto at = std::search(bytes.begin(), bytes.end(), header.begin(), header.end());
      // Blanks from kHdrLastDate up to, but not including, kHdrLastApp; the rest of the header
      // still takes part in the comparison.
      if (at != bytes.end()) std::fill(at + qz::kHdrLastDate, at + qz::kHdrLastApp, static_cast<uint8_t>(0));
    }
    out[f] = std::move(bytes);
  }
  return out;
}

std::map<std::pair<int16_t, std::string>, std::vector<uint32_t>> HandlesOfEveryKey(const std::string& dir) {
  std::map<std::pair<int16_t, std::string>, std::vector<uint32_t>> out;
  // Flattening and sorting drop the order and the block bounds but keep duplicates: blocks {5, 2},
  // {}, {2} give 2, 2, 5.
  for (const auto& [key, img] : ReadSetsIn(dir)) {
    std::vector<uint32_t> all = img.All();
    std::sort(all.begin(), all.end());
    out[key] = all;
  }
  return out;
}

// The globals keep these values after the call. The name must be the one given to the constructor,
// since RepairDb keeps it only as part of its path.
void SelectDatabase(const RepairDb& db, const std::string& name) {
  qz::DatabasesPath = db.DatabasesPath();
  qz::DatabaseName = name;
  qz::DatabaseExt = "QZ";
}

}  // namespace qztest
