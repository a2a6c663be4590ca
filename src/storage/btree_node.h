// Internal to the index layer: pages decoded into item lists, for the
// operations that move entries between pages (splits, sibling passing,
// deletion). Not for use outside src/storage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/btree.h"

namespace qz::btree_detail {

// A page as a list. The first child leads to the keys below e[0]; e[i].child
// to the keys between e[i] and e[i + 1].
struct Node {
  int16_t page = 0;
  uint8_t leafFlag = 1;  // as stored; 0 = internal
  int16_t first = 0;
  std::vector<IndexItem> e;

  bool leaf() const { return leafFlag != 0; }
  int overhead() const { return leaf() ? kLeafOverhead : kInternalOverhead; }
  int ItemBytes(const IndexItem& it) const { return static_cast<int>(it.key.size()) + overhead(); }
  int Bytes() const;
  // Child number j: 0 the first child, j > 0 the child of e[j - 1].
  int16_t Child(size_t j) const { return j == 0 ? first : e[j - 1].child; }
  void SetChild(size_t j, int16_t c) {
    if (j == 0) first = c;
    else e[j - 1].child = c;
  }
  // Page position of entry index i (1-based position of its length byte).
  int PosOfIndex(size_t i) const;
};

Node Decode(const uint8_t* img, int16_t page);
// Writes the node as a full page image. A node over 1000 bytes is an error of
// ours: it ends the program with the overfill message.
void Encode(const Node& n, uint8_t* img);

// Page image of (file, page), read through the cache and checked once after
// it comes into the cache: a page that is not sound ends the program.
// REQUIRES nothing of page: a number outside the file is reported as damage.
uint8_t* ReadPage(KeyIndex& ki, int16_t page);
Node LoadNode(KeyIndex& ki, int16_t page);
// Puts the node into its page's cache buffer and marks it dirty.
void StoreNode(KeyIndex& ki, const Node& n);
// A new page holding the node's contents; sets n.page.
void StoreNewNode(KeyIndex& ki, Node& n);

// Number of entries that start at or before the position (0 for position 0).
int IndexOfPos(const uint8_t* img, int pos);

[[noreturn]] void Damaged(KeyIndex& ki, const std::string& detail);
// Ends the program with run-time error 105 when the file is read-only.
void RefuseReadOnly(const KeyIndex& ki);
[[noreturn]] void Overfill(std::string_view key);

}  // namespace qz::btree_detail
