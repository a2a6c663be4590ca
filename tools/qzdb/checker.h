// Integrity check of a database directory: `qzdb check`.
//
// Opens the files read-only (a write-protected database can be checked, and
// not a byte can change), and reports every broken invariant with what it is
// and where:
//   files      the file set is incomplete
//   journal    an interrupted run left its journal: the files hold its
//              unfinished changes (nothing else is checked then)
//   store      record store structure and free lists (storage/recstore_check.h)
//   index      B-tree structure, order and page use (storage/btree_check.h)
//   header     head key, header record, version, in-use flag
//   counter    KeyCount 1..6 and RefCount against the trees
//   keyrec     key records: readable, text giving the key, Self field; in
//              version 5 no empty simple key and no journal name with
//              blanks that squashing removes
//   order      a reference set not in ascending handle order
//   fill       a chain with an under-filled block before its last, or an empty block
//   chain      a set chain that cannot be read or loops
//   reference  a reference whose components cannot be read or parsed
//   link       links between references and key sets that do not agree
//              in both directions
// A version-4 database (old file names) is checked by the version-4 rules:
// 58-byte header with 6-byte reals, 2-byte year keys, repeated links and the
// empty key allowed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/handle.h"

namespace qzdb {

enum class Category {
  kFiles, kStore, kIndex, kHeader, kCounter, kKeyRecord, kOrder, kFill, kChain, kReference, kLink, kJournal
};
const char* CategoryName(Category c);
inline constexpr int kCategoryCount = 12;

struct Finding {
  Category category = Category::kFiles;
  int tree = 0;                                  // key tree of a set finding, else 0
  qz::RecHandle record = qz::RecHandle::Nil();   // the key record of a set finding
  std::string text;                              // location first, then what is wrong
};

struct CheckReport {
  std::string dir;
  bool version4 = false;
  std::vector<Finding> findings;  // at most kMaxKeptFindings
  size_t total = 0;               // all findings, also those not kept
  std::array<size_t, kCategoryCount> perCategory{};
  int32_t refs = 0;
  std::array<int32_t, 7> keys{};  // entries (tree 3: journals) per tree
  int64_t sets = 0;
  int64_t setEntries = 0;

  bool Sound() const { return total == 0; }
  std::string Summary() const;
};

inline constexpr size_t kMaxKeptFindings = 20000;

CheckReport CheckDatabase(const std::string& dir);

}  // namespace qzdb
