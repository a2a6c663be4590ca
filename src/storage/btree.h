// B-tree index files: ordered entries (key text, record handle) in B-trees
// whose pages are the 1007-byte records of a block file. One file holds
// several independent trees, each named by the page number of its root; a
// root page never moves (a splitting root moves its contents to a new page, a
// shrinking root takes over its only child's contents). All open index files
// share one cache of 15 page buffers, matched on (file, page); pages are
// written on eviction, flush and close only.
//
// FORMAT of a page (all integers little-endian, page numbers signed 16-bit;
// page 0 is the block-file header, so page number 0 stands for no page)
//
//   offset size  field
//   0      2     first child: the page of the keys less than the first entry (0 in a leaf)
//   2      1     leaf flag: 0 internal page, any other value leaf (we write 1)
//   3      2     bytes used in the entry area, 0 to 1000
//   5      2     position of the last entry, 0 when the page is empty
//   7      1000  entry area; position p (1 to 1000) is the byte at offset p + 6
//
//   Entries lie back to back from position 1, in ascending key order:
//     p        1   key length L (0 to 255)
//     p+1      L   key bytes
//     p+L+1    3   record handle, stored as given
//     p+L+4    2   child page, internal pages only: keys greater than this
//                  entry and less than the next one
//   An entry takes L + 4 bytes in a leaf and L + 6 in an internal page; the
//   position after the last entry is bytes-used + 1. Bytes past the used area
//   have no meaning.
//
//   +-------+---+------+------+----------------------------------------------+
//   | child | L | used | last | L key handle [child] | L key handle [child] |...
//   +-------+---+------+------+----------------------------------------------+
//
// Keys compare as unsigned byte strings, a prefix before its extensions.
//
// Results come back in LP_OK. I/O failures end the program (blockfile.h). A
// page that cannot be sound (bytes-used above 1000, entries running past it
// or disagreeing with the last-entry position, a child page outside the file,
// a tree deeper than the cursor path) ends the program with a message naming
// the file (BF_Damaged) instead of being read out of bounds.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/handle.h"
#include "storage/blockfile.h"

namespace qz {

inline constexpr uint16_t kPageSize = 1007;
inline constexpr int kPageHeader = 7;       // bytes before the entry area
inline constexpr int kEntryArea = 1000;     // bytes of entries a page may hold
inline constexpr int kMaxKeyLength = 255;
inline constexpr int kLeafOverhead = 4;     // length byte and handle
inline constexpr int kInternalOverhead = 6; // length byte, handle and child
inline constexpr int kMaxEntrySize = kMaxKeyLength + kInternalOverhead;  // 261
inline constexpr int kMaxLevels = 15;       // room of the cursor path
inline constexpr int kCachePages = 15;
inline constexpr int kUnderfillLimit = 666; // deletion keeps pages this full where it can

// Offsets of the page header fields.
inline constexpr int kOffFirstChild = 0;
inline constexpr int kOffLeafFlag = 2;
inline constexpr int kOffBytesUsed = 3;
inline constexpr int kOffLastPos = 5;

// An entry on its way between pages.
struct IndexItem {
  std::string key;     // 0 to 255 bytes
  RecHandle handle;
  int16_t child = 0;   // 0 for leaf entries
};

struct CursorLevel {
  int16_t page = 0;
  int16_t pos = 0;     // 0 stands before the first entry
};

// An open index file. Owned by the caller; not copyable or movable, because
// the page cache refers to it. Destroying an open file detaches its cached
// pages and drops what was not flushed (as a program that ends without
// closing it would).
struct KeyIndex {
  KeyIndex() = default;
  ~KeyIndex();
  KeyIndex(const KeyIndex&) = delete;
  KeyIndex& operator=(const KeyIndex&) = delete;

  BlockFile bf;
  bool allowDuplicates = false;
  int16_t root = 0;    // selected tree; 0 after open
  int depth = 0;       // valid cursor levels; 0 = before the first entry
  std::array<CursorLevel, kMaxLevels + 1> path{};  // levels 1..15, level 1 the root
  // Counts removals; a cursor placed before the last removal is stale (its
  // positions may no longer start entries) and LP_Next treats it as reset.
  uint32_t generation = 0;
  uint32_t cursorGeneration = 0;
};

// Result of the last operation, shared by all index files.
extern bool LP_OK;

// Once at start-up (again in tests: it forgets every cached page).
void LP_InitCache();
// Opens an existing file on a pager of its own. keyLength is accepted and not used.
void LP_Open(KeyIndex& ki, std::string_view name, uint16_t keyLength, uint16_t allowDuplicates);
// Opens an existing file through the given pager (a read-only pager gives a
// read-only index: LP_Insert and LP_Remove end the program with run-time
// error 105, close and flush write nothing).
void LP_Open(KeyIndex& ki, Pager& pager, std::string_view name, uint16_t keyLength,
             uint16_t allowDuplicates);
// Writes this file's dirty pages, detaches them from the cache, closes the file.
void LP_Close(KeyIndex& ki);
// Writes this file's dirty pages (they stay cached) and the header into the
// pager, and commits a pager of its own.
void LP_Flush(KeyIndex& ki);
// Detaches the file's pages from the cache and lets go of the file without
// writing anything.
void LP_Drop(KeyIndex& ki);
void LP_SelectTree(KeyIndex& ki, int16_t root);
void LP_ResetCursor(KeyIndex& ki);
// LP_OK := an entry with exactly this key exists; the cursor stands on it.
void LP_Find(KeyIndex& ki, RecHandle& handle, std::string_view key);
// First entry whose key is not less than the given key; LP_OK false (cursor
// reset) when there is none.
void LP_Seek(KeyIndex& ki, RecHandle& handle, std::string& key);
// The entry after the cursor; LP_OK false at the end, and the cursor is reset
// so that the next call starts again at the first entry.
void LP_Next(KeyIndex& ki, RecHandle& handle, std::string& key);
// The handles of the entries after the cursor up to the end of the page that
// holds the next one, appended to handles in key order: the rest of a leaf,
// or the one entry of an internal page. The cursor stands on the last of
// them; LP_OK false at the end (nothing appended, the cursor reset), as
// LP_Next.
void LP_NextHandles(KeyIndex& ki, std::vector<RecHandle>& handles);
// Adds the entry; LP_OK false and nothing changes when the key is present,
// when the key is longer than 255 bytes, or when no tree is selected. The
// cursor is reset.
void LP_Insert(KeyIndex& ki, RecHandle handle, std::string_view key);
// Removes the entry and returns its handle; LP_OK false and nothing changes
// when the key is absent or no tree is selected. The cursor is not touched and
// must be re-positioned before LP_Next; a cursor that was not is treated as
// reset (LP_Next starts again at the first entry) rather than followed.
void LP_Remove(KeyIndex& ki, RecHandle& handle, std::string_view key);

// Writes a new index file: record 0 and one empty root page (leaf, no
// entries) at each of the given page numbers. Page numbers between them that
// are not roots go on the chain of released records. The key index uses
// roots 1 to 6, the identifier index root 1. REQUIRES: 1 <= root <= 32766.
void LP_CreateFile(std::string_view name, std::span<const int16_t> roots);

// ---- Page level (also used by deletion, the integrity walker and tests) ----

// Byte-string order: <0, 0, >0.
int LP_CompareKeys(std::string_view a, std::string_view b);
int LP_NextPos(const uint8_t* page, int pos);
int LP_PrevPos(const uint8_t* page, int pos);
// Position of the equal entry (found true), else of the last smaller entry or 0.
int LP_SearchPage(const uint8_t* page, std::string_view key, bool& found);
// Inserts the item at position pos. An entry that would overfill the page
// writes the overfill message and ends the program.
void LP_AddPgEntry(uint8_t* page, int pos, const IndexItem& item);
void LP_DelPgEntry(uint8_t* page, int pos);

// Field access on a page image whose structure has been checked.
inline bool PageIsLeaf(const uint8_t* page);
int PageBytesUsed(const uint8_t* page);
int PageLastPos(const uint8_t* page);
int16_t PageFirstChild(const uint8_t* page);
int EntryKeyLength(const uint8_t* page, int pos);
std::string_view EntryKey(const uint8_t* page, int pos);
RecHandle EntryHandle(const uint8_t* page, int pos);
int16_t EntryChild(const uint8_t* page, int pos);   // internal pages only
int EntrySize(const uint8_t* page, int pos);
// Child that the position leads to: the first child for position 0.
int16_t ChildAt(const uint8_t* page, int pos);
// Empty leaf page image (first child 0, leaf flag 1, nothing used).
void InitEmptyPage(uint8_t* page, bool leaf);

// What is wrong with a page image, empty when its structure is sound:
// bytes-used, entries within the used area, the last-entry position, and (in
// internal pages) every child within 1 .. recCount - 1.
std::string PageStructureProblem(const uint8_t* page, int recCount);

// Cache access: the page image of (file, page), read when not cached. The
// pointer stays valid until the next cache operation. REQUIRES: 1 <= page <
// recCount (the structure is not checked here).
uint8_t* LP_GetPage(KeyIndex& ki, int16_t page);
// A new page from the block file, cached, clean; the caller fills it and marks it dirty.
uint8_t* LP_NewPage(KeyIndex& ki, int16_t& page);
// Marks the cached page (file, page) dirty. REQUIRES: it is cached.
void LP_MarkDirty(KeyIndex& ki, int16_t page);
// Gives the page back to the block file; its buffer loses owner and dirty flag.
void LP_ReleasePage(KeyIndex& ki, int16_t page);

inline bool PageIsLeaf(const uint8_t* page) { return page[kOffLeafFlag] != 0; }

}  // namespace qz
