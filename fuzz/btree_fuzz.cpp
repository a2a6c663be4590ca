// B-tree index file: opened, walked by the integrity check, every tree read
// from first to last entry with the cursor, entry by entry and a page at a
// time, then finds, seeks, inserts and removes of keys taken from the input,
// and a close that writes the pages.
//
// Input: parts (fuzzsupport.h) index file, operations. Each operation is a
// kind byte (mod 5: find, seek, insert, remove, next), a tree byte (mod 6,
// plus 1), a length byte L and L key bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "storage/btree.h"
#include "storage/btree_check.h"

namespace {

constexpr char kIndexName[] = "index.dat";
constexpr int16_t kTrees = 6;         // the key index has roots 1 to 6
constexpr int kMaxWalk = 4000;        // cursor steps per tree
constexpr size_t kMaxOps = 32;
constexpr size_t kCheckLimit = 50;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qzfuzz::EnterScratchDir(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = qzfuzz::SplitParts(data, size, 2);
  qzfuzz::WriteHostFile(kIndexName, parts[0]);
  const qzfuzz::Bytes& ops = parts[1];

  qz::LP_InitCache();
  qzfuzz::RunAsProgram([&] {
    qz::KeyIndex ki;
    qz::LP_Open(ki, kIndexName, qz::kMaxKeyLength, ops.empty() ? 0 : ops[0] & 1);
    std::vector<int16_t> roots;
    for (int16_t r = 1; r <= kTrees && r < ki.bf.recCount; ++r) roots.push_back(r);
    (void)qz::LP_CheckIndex(ki, roots, kCheckLimit);

    qz::RecHandle h;
    std::string key;
    for (int16_t r : roots) {
      qz::LP_SelectTree(ki, r);
      qz::LP_ResetCursor(ki);
      for (int step = 0; step < kMaxWalk; ++step) {
        qz::LP_Next(ki, h, key);
        if (!qz::LP_OK) break;
      }
      // The same walk a page at a time.
      qz::LP_ResetCursor(ki);
      std::vector<qz::RecHandle> handles;
      for (int step = 0; step < kMaxWalk; ++step) {
        handles.clear();
        qz::LP_NextHandles(ki, handles);
        if (!qz::LP_OK) break;
      }
    }

    size_t at = 1;
    for (size_t n = 0; n < kMaxOps && at + 3 <= ops.size(); ++n) {
      const uint8_t kind = ops[at];
      const int16_t tree = static_cast<int16_t>(ops[at + 1] % kTrees + 1);
      size_t len = ops[at + 2];
      at += 3;
      if (len > ops.size() - at) len = ops.size() - at;
      key.assign(reinterpret_cast<const char*>(ops.data() + at), len);
      at += len;
      if (tree >= ki.bf.recCount) continue;
      qz::LP_SelectTree(ki, tree);
      switch (kind % 5) {
        case 0: qz::LP_Find(ki, h, key); break;
        case 1: qz::LP_Seek(ki, h, key); break;
        case 2: qz::LP_Insert(ki, qz::RecHandle::FromNumber(static_cast<uint32_t>(n)), key); break;
        case 3: qz::LP_Remove(ki, h, key); break;
        default: qz::LP_Next(ki, h, key); break;
      }
    }
    qz::LP_Close(ki);
  });
  return 0;
}
