// Index files: page operations, the shared page cache, the cursor and
// insertion. The page format is described in btree.h; deletion lives in
// btree_remove.cpp.
#include "storage/btree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/bytes.h"
#include "platform/doserror.h"
#include "platform/dosfile.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "storage/btree_node.h"

namespace qz {

bool LP_OK = false;

using btree_detail::Decode;
using btree_detail::Encode;
using btree_detail::IndexOfPos;
using btree_detail::LoadNode;
using btree_detail::Node;
using btree_detail::ReadPage;
using btree_detail::StoreNewNode;
using btree_detail::StoreNode;

namespace {

// Every line is part of a report that ends the program.
void WriteLine(const std::string& s) { plat::ReportStopLine(s); }

// ---- the page cache ----

struct CacheBuffer {
  std::array<uint8_t, kPageSize> img{};
  int16_t page = 0;
  KeyIndex* owner = nullptr;  // none after release or close
  bool dirty = false;
  bool checked = false;  // structure checked since it was read
};

struct PageCache {
  std::array<CacheBuffer, kCachePages> buf;
  std::array<int, kCachePages> order{};  // least recently used first
};

PageCache& Cache() {
  // The order has to start as a permutation of the buffer numbers: TakeBuffer takes its first
  // element and Touch looks its argument up without checking for a miss.
  static PageCache cache = [] {
    PageCache c;
    for (int i = 0; i < kCachePages; ++i) c.order[i] = i;
    return c;
  }();
  return cache;
}

// Makes b the most recently used by rotating it to the end: touching 0 in the order 2 0 1 gives 2
// 1 0.
void Touch(int b) {
  auto& order = Cache().order;
  auto it = std::find(order.begin(), order.end(), b);
  std::rotate(it, it + 1, order.end());
}

int FindBuffer(const KeyIndex* ki, int16_t page) {
  auto& c = Cache();
  for (int i = 0; i < kCachePages; ++i) {
    if (c.buf[i].owner == ki && c.buf[i].page == page) return i;
  }
  return -1;
}

// The least recently used buffer, written back when dirty and detached.
int TakeBuffer() {
  auto& c = Cache();
  int b = c.order[0];
  CacheBuffer& cb = c.buf[b];
  // The buffer may belong to another index than the one being read, so the image goes back through
  // its own owner's file.
  if (cb.owner != nullptr && cb.dirty) BF_Write(cb.owner->bf, cb.page, cb.img.data());
  cb.owner = nullptr;
  cb.dirty = false;
  cb.checked = false;
  // Still first in the order until the caller sets owner and page and calls Touch; without Touch
  // the next call would take the same buffer again.
  return b;
}

int GetBuffer(KeyIndex& ki, int16_t page) {
  // The page used last is asked for again most often (a walk reads its leaf
  // once for every entry); it is the most recent already.
  auto& c = Cache();
  const int last = c.order[kCachePages - 1];
  if (c.buf[last].owner == &ki && c.buf[last].page == page) return last;
  int b = FindBuffer(&ki, page);
  if (b < 0) {
    b = TakeBuffer();
    CacheBuffer& cb = Cache().buf[b];
    BF_Read(ki.bf, page, cb.img.data());
    cb.owner = &ki;
    cb.page = page;
  }
  Touch(b);
  return b;
}

void Detach(KeyIndex& ki, bool write) {
  for (auto& cb : Cache().buf) {
    if (cb.owner != &ki) continue;
    if (write && cb.dirty) BF_Write(ki.bf, cb.page, cb.img.data());
    cb.owner = nullptr;
    cb.dirty = false;
    cb.checked = false;
  }
}

std::string Num(long v) { return std::to_string(v); }

}  // namespace

// ---- page fields ----

int PageBytesUsed(const uint8_t* page) { return GetU16(page + kOffBytesUsed); }
int PageLastPos(const uint8_t* page) { return GetU16(page + kOffLastPos); }
int16_t PageFirstChild(const uint8_t* page) { return GetI16(page + kOffFirstChild); }
// Positions count from 1 at the first byte after the page header, and the byte at a position is
// the key length.
int EntryKeyLength(const uint8_t* page, int pos) { return page[pos + kPageHeader - 1]; }
// The view points into the page image, so it has to be copied before another page is read into the
// cache or the page is changed.
std::string_view EntryKey(const uint8_t* page, int pos) {
  return {reinterpret_cast<const char*>(page + pos + kPageHeader),
          static_cast<size_t>(EntryKeyLength(page, pos))};
}
RecHandle EntryHandle(const uint8_t* page, int pos) {
  return RecHandle::FromBytes(page + pos + kPageHeader + EntryKeyLength(page, pos));
}
// The 3 skips the handle. An internal entry with a 5-byte key holds its length at offset 0, the
// key at 1 to 5, the handle at 6 to 8 and the child at 9 to 10.
int16_t EntryChild(const uint8_t* page, int pos) {
  return GetI16(page + pos + kPageHeader + EntryKeyLength(page, pos) + 3);
}
int EntrySize(const uint8_t* page, int pos) {
  return EntryKeyLength(page, pos) + (PageIsLeaf(page) ? kLeafOverhead : kInternalOverhead);
}
// Position 0 stands before the first entry and leads to the first child; any other position leads
// to the child holding the keys just after that entry.
int16_t ChildAt(const uint8_t* page, int pos) {
  return pos <= 0 ? PageFirstChild(page) : EntryChild(page, pos);
}

void InitEmptyPage(uint8_t* page, bool leaf) {
  std::memset(page, 0, kPageSize);
  page[kOffLeafFlag] = leaf ? 1 : 0;
}

// Returns an empty string for a sound page, else the first problem found. Bytes used is tested
// first because it bounds the walk below, and the entry walks elsewhere rely on the rules checked
// here.
std::string PageStructureProblem(const uint8_t* page, int recCount) {
  int used = PageBytesUsed(page);
  if (used > kEntryArea) return "bytes used " + Num(used) + " exceed " + Num(kEntryArea);
  bool leaf = PageIsLeaf(page);
  int overhead = leaf ? kLeafOverhead : kInternalOverhead;
  int last = 0;
  int p = 1;
  while (p <= used) {
    int size = page[p + kPageHeader - 1] + overhead;
    if (p + size - 1 > used) {
      return "entry at position " + Num(p) + " runs past the used area (" + Num(used) + " bytes)";
    }
    if (!leaf) {
      int16_t child = GetI16(page + p + kPageHeader - 1 + size - 2);
      if (child < 1 || child >= recCount) {
        return "entry at position " + Num(p) + " names child page " + Num(child) +
               " outside the file";
      }
    }
    last = p;
    p += size;
  }
  if (PageLastPos(page) != last) {
    return "last-entry position " + Num(PageLastPos(page)) + " does not match the entries (" +
           Num(last) + ")";
  }
  if (!leaf) {
    int16_t first = PageFirstChild(page);
    if (first < 1 || first >= recCount) {
      return "first child page " + Num(first) + " outside the file";
    }
  }
  return {};
}

// ---- page operations ----

int LP_CompareKeys(std::string_view a, std::string_view b) {
  // memcmp orders bytes as unsigned, and a key that is a prefix of the other comes first: AB
  // before ABC. Empty views skip memcmp since their pointer may be null.
  size_t n = std::min(a.size(), b.size());
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// From position 0 this gives 1 even on an empty page, and from the last entry it gives bytes used
// + 1, the place to append.
int LP_NextPos(const uint8_t* page, int pos) {
  if (pos <= 0) return 1;
  return pos + EntrySize(page, pos);
}

int LP_PrevPos(const uint8_t* page, int pos) {
  if (pos <= 1) return 0;
  int last = PageLastPos(page);
  if (pos > last) return last;
  int q = 1;
  for (;;) {
    int next = LP_NextPos(page, q);
    if (next >= pos) return q;
    q = next;
  }
}

// Gives the position of the key, or else of the last smaller entry, 0 when there is none. With
// entries B, D and F, searching E returns D's position, which is both the child to descend to and
// the entry to insert after.
int LP_SearchPage(const uint8_t* page, std::string_view key, bool& found) {
  found = false;
  int used = PageBytesUsed(page);
  int prev = 0;
  for (int p = 1; p <= used; p = LP_NextPos(page, p)) {
    int c = LP_CompareKeys(key, EntryKey(page, p));
    if (c == 0) {
      found = true;
      return p;
    }
    if (c < 0) break;
    prev = p;
  }
  return prev;
}

// Inserts at an entry boundary, or at bytes used + 1 to append. On a leaf with two 6-byte entries,
// adding another 6 bytes at position 7 moves bytes 7 to 12 up to 13 to 18 and the last-entry
// position from 7 to 13.
void LP_AddPgEntry(uint8_t* page, int pos, const IndexItem& item) {
  bool leaf = PageIsLeaf(page);
  int keyLen = static_cast<int>(item.key.size());
  int size = keyLen + (leaf ? kLeafOverhead : kInternalOverhead);
  int used = PageBytesUsed(page);
  if (used + size > kEntryArea) btree_detail::Overfill(item.key);
  uint8_t* at = page + pos + kPageHeader - 1;
  if (pos <= used) {
    std::memmove(at + size, at, static_cast<size_t>(used - pos + 1));
    PutU16(page + kOffLastPos, static_cast<uint16_t>(PageLastPos(page) + size));
  } else {
    PutU16(page + kOffLastPos, static_cast<uint16_t>(pos));
  }
  PutU16(page + kOffBytesUsed, static_cast<uint16_t>(used + size));
  at[0] = static_cast<uint8_t>(keyLen);
  if (keyLen > 0) std::memcpy(at + 1, item.key.data(), static_cast<size_t>(keyLen));
  item.handle.Store(at + 1 + keyLen);
  if (!leaf) PutI16(at + 4 + keyLen, item.child);
}

// Removing the last entry moves no bytes and steps the last-entry position back, to 0 when it was
// the only one; otherwise the entries behind close the gap and the last-entry position drops by
// the size removed.
void LP_DelPgEntry(uint8_t* page, int pos) {
  int size = EntrySize(page, pos);
  int used = PageBytesUsed(page);
  if (pos == PageLastPos(page)) {
    PutU16(page + kOffLastPos, static_cast<uint16_t>(LP_PrevPos(page, pos)));
  } else {
    uint8_t* at = page + pos + kPageHeader - 1;
    std::memmove(at, at + size, static_cast<size_t>(used - (pos + size) + 1));
    PutU16(page + kOffLastPos, static_cast<uint16_t>(PageLastPos(page) - size));
  }
  PutU16(page + kOffBytesUsed, static_cast<uint16_t>(used - size));
}

// ---- cache operations ----

void LP_InitCache() {
  auto& c = Cache();
  for (int i = 0; i < kCachePages; ++i) {
    c.buf[i] = CacheBuffer{};
    c.order[i] = i;
  }
}

uint8_t* LP_GetPage(KeyIndex& ki, int16_t page) {
  return Cache().buf[GetBuffer(ki, page)].img.data();
}

uint8_t* LP_NewPage(KeyIndex& ki, int16_t& page) {
  int b = TakeBuffer();
  CacheBuffer& cb = Cache().buf[b];
  // The new page's first image is an empty leaf rather than whatever the
  // buffer held for another page.
  InitEmptyPage(cb.img.data(), true);
  // Written at once, because a record taken from the end of the file does not exist there until
  // its number has been written.
  BF_AllocateAndWrite(ki.bf, page, cb.img.data());
  cb.owner = &ki;
  cb.page = page;
  cb.checked = true;
  Touch(b);
  return cb.img.data();
}

// Does nothing when the page has left the cache, so it must follow a change before another page is
// read.
void LP_MarkDirty(KeyIndex& ki, int16_t page) {
  int b = FindBuffer(&ki, page);
  if (b >= 0) Cache().buf[b].dirty = true;
}

void LP_ReleasePage(KeyIndex& ki, int16_t page) {
  BF_Release(ki.bf, page);
  int b = FindBuffer(&ki, page);
  if (b >= 0) {
    CacheBuffer& cb = Cache().buf[b];
    // BF_Release has just written the chain link into this record; a dirty buffer written back
    // later would overwrite it.
    cb.owner = nullptr;
    cb.dirty = false;
    cb.checked = false;
  }
}

namespace btree_detail {

void Damaged(KeyIndex& ki, const std::string& detail) { BF_Damaged(ki.bf, detail); }

void RefuseReadOnly(const KeyIndex& ki) {
  if (ki.bf.file.IsOpen() && ki.bf.file.ReadOnly()) plat::RunError(plat::kErrNotOpenForOutput);
}

void Overfill(std::string_view key) {
  WriteLine("");
  WriteLine("ERROR in LP_AddPgEntry - attempt to overfill Page.");
  WriteLine("New Key: |" + std::string(key) + "|");
  plat::Halt(0);
}

// The checked way to a page: the number must lie inside the file, with the header record 0
// excluded, and the structure is examined once for each time the page is read in.
uint8_t* ReadPage(KeyIndex& ki, int16_t page) {
  if (page < 1 || page >= ki.bf.recCount) {
    Damaged(ki, "page " + Num(page) + " is outside the file");
  }
  int b = GetBuffer(ki, page);
  CacheBuffer& cb = Cache().buf[b];
  if (!cb.checked) {
    std::string problem = PageStructureProblem(cb.img.data(), ki.bf.recCount);
    if (!problem.empty()) Damaged(ki, "page " + Num(page) + ": " + problem);
    cb.checked = true;
  }
  return cb.img.data();
}

int Node::Bytes() const {
  int total = 0;
  for (const auto& it : e) total += ItemBytes(it);
  return total;
}

int Node::PosOfIndex(size_t i) const {
  int pos = 1;
  for (size_t j = 0; j < i; ++j) pos += ItemBytes(e[j]);
  return pos;
}

// Copies the page into a Node that owns its strings, so it remains usable after the buffer is
// given to another page. A leaf gets 0 for its child numbers.
Node Decode(const uint8_t* img, int16_t page) {
  Node n;
  n.page = page;
  n.leafFlag = img[kOffLeafFlag];
  n.first = n.leaf() ? 0 : PageFirstChild(img);
  int used = PageBytesUsed(img);
  for (int p = 1; p <= used; p = LP_NextPos(img, p)) {
    IndexItem it;
    it.key = std::string(EntryKey(img, p));
    it.handle = EntryHandle(img, p);
    it.child = n.leaf() ? 0 : EntryChild(img, p);
    n.e.push_back(std::move(it));
  }
  return n;
}

void Encode(const Node& n, uint8_t* img) {
  InitEmptyPage(img, n.leaf());
  img[kOffLeafFlag] = n.leafFlag;
  if (!n.leaf()) PutI16(img + kOffFirstChild, n.first);
  int pos = 1;
  for (const auto& it : n.e) {
    int size = n.ItemBytes(it);
    if (pos - 1 + size > kEntryArea) Overfill(it.key);
    uint8_t* at = img + pos + kPageHeader - 1;
    at[0] = static_cast<uint8_t>(it.key.size());
    if (!it.key.empty()) std::memcpy(at + 1, it.key.data(), it.key.size());
    it.handle.Store(at + 1 + it.key.size());
    if (!n.leaf()) PutI16(at + 4 + it.key.size(), it.child);
    PutU16(img + kOffLastPos, static_cast<uint16_t>(pos));
    pos += size;
  }
  PutU16(img + kOffBytesUsed, static_cast<uint16_t>(pos - 1));
}

Node LoadNode(KeyIndex& ki, int16_t page) { return Decode(ReadPage(ki, page), page); }

void StoreNode(KeyIndex& ki, const Node& n) {
  int b = FindBuffer(&ki, n.page);
  if (b < 0) {
    // Not cached any more: take a buffer without reading, the whole image is replaced.
    b = TakeBuffer();
    CacheBuffer& cb = Cache().buf[b];
    cb.owner = &ki;
    cb.page = n.page;
  }
  CacheBuffer& cb = Cache().buf[b];
  Encode(n, cb.img.data());
  cb.dirty = true;
  cb.checked = true;
  Touch(b);
}

void StoreNewNode(KeyIndex& ki, Node& n) {
  int16_t page = 0;
  LP_NewPage(ki, page);
  n.page = page;
  StoreNode(ki, n);
}

// Counts the entries up to and including pos, which is the index at which an item after pos
// belongs and also the number of the child to its right: with entries at 1, 7 and 13, position 7
// gives 2.
int IndexOfPos(const uint8_t* img, int pos) {
  int count = 0;
  int used = PageBytesUsed(img);
  for (int p = 1; p <= used && p <= pos; p = LP_NextPos(img, p)) ++count;
  return count;
}

}  // namespace btree_detail

// ---- files ----

KeyIndex::~KeyIndex() { Detach(*this, false); }

namespace {

void Opened(KeyIndex& ki, uint16_t allowDuplicates) {
  ki.allowDuplicates = allowDuplicates != 0;
  ki.root = 0;
  ki.depth = 0;
  LP_OK = true;
}

}  // namespace

void LP_Open(KeyIndex& ki, std::string_view name, uint16_t /*keyLength*/, uint16_t allowDuplicates) {
  // Pages cached from a file opened earlier through the same KeyIndex would otherwise be found as
  // pages of the new one.
  Detach(ki, false);
  BF_Open(ki.bf, name, kPageSize);
  Opened(ki, allowDuplicates);
}

void LP_Open(KeyIndex& ki, Pager& pager, std::string_view name, uint16_t /*keyLength*/,
             uint16_t allowDuplicates) {
  Detach(ki, false);
  BF_Open(ki.bf, pager, name, kPageSize);
  Opened(ki, allowDuplicates);
}

void LP_Drop(KeyIndex& ki) {
  Detach(ki, false);
  BF_Drop(ki.bf);
  ki.depth = 0;
}

void LP_Close(KeyIndex& ki) {
  Detach(ki, true);
  BF_Close(ki.bf);
}

void LP_Flush(KeyIndex& ki) {
  for (auto& cb : Cache().buf) {
    if (cb.owner == &ki && cb.dirty) {
      BF_Write(ki.bf, cb.page, cb.img.data());
      cb.dirty = false;
    }
  }
  BF_Flush(ki.bf);
  LP_OK = true;
}

void LP_SelectTree(KeyIndex& ki, int16_t root) {
  ki.root = root;
  ki.depth = 0;
}

void LP_ResetCursor(KeyIndex& ki) { ki.depth = 0; }

namespace {

void PushLevel(KeyIndex& ki, int16_t page, int pos) {
  if (ki.depth >= kMaxLevels) {
    ki.depth = 0;
    btree_detail::Damaged(ki, "tree " + Num(ki.root) + " is deeper than " + Num(kMaxLevels) +
                                  " levels at page " + Num(page));
  }
  ++ki.depth;
  ki.path[ki.depth] = {page, static_cast<int16_t>(pos)};
}

// Shared by LP_Find and LP_Seek: true with the handle when the key is present;
// otherwise the cursor stands just before the first entry not less than it.
bool Search(KeyIndex& ki, RecHandle& handle, std::string_view key) {
  ki.depth = 0;
  // Ties the cursor to the present generation, so StepCursor does not send it back to the start.
  ki.cursorGeneration = ki.generation;
  if (ki.root == 0) return false;
  int16_t page = ki.root;
  for (;;) {
    const uint8_t* img = ReadPage(ki, page);
    bool found = false;
    int pos = LP_SearchPage(img, key, found);
    PushLevel(ki, page, pos);
    if (found) {
      handle = EntryHandle(img, pos);
      return true;
    }
    if (PageIsLeaf(img)) break;
    page = ChildAt(img, pos);
  }
  while (ki.depth > 1 && ki.path[ki.depth].pos == 0) --ki.depth;
  // A level at position 0 has nothing before the key, so the loop climbs to the level that holds
  // the entry just before it. If even the root has none, depth 0 makes StepCursor begin at the
  // tree's first entry.
  if (ki.depth == 1 && ki.path[1].pos == 0) ki.depth = 0;
  return false;
}

}  // namespace

void LP_Find(KeyIndex& ki, RecHandle& handle, std::string_view key) {
  LP_OK = Search(ki, handle, key);
}

void LP_Seek(KeyIndex& ki, RecHandle& handle, std::string& key) {
  std::string wanted = key;
  if (Search(ki, handle, wanted)) {
    LP_OK = true;
    return;
  }
  if (ki.root == 0) {
    LP_OK = false;
    return;
  }
  LP_Next(ki, handle, key);
}

namespace {

// Moves the cursor to the entry after it and returns the page that holds
// that entry; nullptr (LP_OK false, the cursor reset) at the end.
const uint8_t* StepCursor(KeyIndex& ki) {
  if (ki.root == 0) {
    ki.depth = 0;
    LP_OK = false;
    return nullptr;
  }
  // A change of generation makes the stored path unusable, and the walk starts over at the tree's
  // first entry.
  if (ki.cursorGeneration != ki.generation) {
    ki.depth = 0;
    ki.cursorGeneration = ki.generation;
  }
  // img ends as the page of the deepest level: the one the cursor is on
  // when it is a leaf, else the last one the descent read.
  int16_t start = 0;
  const uint8_t* img = nullptr;
  if (ki.depth == 0) {
    start = ki.root;
  } else {
    img = ReadPage(ki, ki.path[ki.depth].page);
    // After an internal entry comes the leftmost entry of its child subtree, so the descent starts
    // at that child. With M in the root between leaves A C and P R, the walk goes from C up to M,
    // then down to P.
    if (!PageIsLeaf(img)) start = ChildAt(img, ki.path[ki.depth].pos);
  }
  while (start != 0) {
    img = ReadPage(ki, start);
    PushLevel(ki, start, 0);
    start = PageIsLeaf(img) ? 0 : PageFirstChild(img);
  }
  // Up past the levels whose last entry was passed; the page found there is
  // read once (a page in a buffer stays there while no other page comes in).
  while (ki.depth > 1 && ki.path[ki.depth].pos == PageLastPos(img)) {
    --ki.depth;
    img = ReadPage(ki, ki.path[ki.depth].page);
  }
  CursorLevel& lv = ki.path[ki.depth];
  if (lv.pos == PageLastPos(img)) {
    ki.depth = 0;
    LP_OK = false;
    return nullptr;
  }
  lv.pos = static_cast<int16_t>(LP_NextPos(img, lv.pos));
  LP_OK = true;
  return img;
}

}  // namespace

void LP_Next(KeyIndex& ki, RecHandle& handle, std::string& key) {
  const uint8_t* img = StepCursor(ki);
  // At the end key and handle keep their old values; LP_OK tells the caller.
  if (img == nullptr) return;
  const int pos = ki.path[ki.depth].pos;
  key.assign(EntryKey(img, pos));
  handle = EntryHandle(img, pos);
}

// Appends to handles in key order without emptying it: a single entry from an internal page, or
// every entry left on a leaf. The cursor ends on the last one, so calls can be repeated until
// LP_OK is false.
void LP_NextHandles(KeyIndex& ki, std::vector<RecHandle>& handles) {
  const uint8_t* img = StepCursor(ki);
  if (img == nullptr) return;
  CursorLevel& lv = ki.path[ki.depth];
  handles.push_back(EntryHandle(img, lv.pos));
  if (!PageIsLeaf(img)) return;
  // The page's structure was checked when it was read: the positions from
  // the cursor's lead to the last entry's.
  const int last = PageLastPos(img);
  while (lv.pos != last) {
    lv.pos = static_cast<int16_t>(LP_NextPos(img, lv.pos));
    handles.push_back(EntryHandle(img, lv.pos));
  }
}

// ---- insertion ----

namespace {

using Path = std::array<CursorLevel, kMaxLevels + 1>;

bool SameKind(const Node& a, const Node& b) { return a.leaf() == b.leaf(); }

// Passing to the left sibling through the parent separator S = parent.e[c-1].
// F, this page's first entry or the item itself, takes S's place; S goes to
// the end of the left page. N, the parent entry after S, leaves the parent and
// becomes the item pending there, so the parent never overflows here.
bool TryLeft(KeyIndex& ki, Node& node, size_t k, IndexItem& item, Node& parent, size_t c,
             Path& path, int lv, bool& pending) {
  Node left = LoadNode(ki, parent.Child(c - 1));
  if (!SameKind(left, node)) return false;
  const int ov = node.overhead();
  const IndexItem& s = parent.e[c - 1];
  const bool hasN = c < parent.e.size();
  const bool fIsItem = (k == 0);
  const IndexItem& f = fIsItem ? item : node.e[0];
  const int sizeF = static_cast<int>(f.key.size()) + ov;
  const int sizeN = hasN ? static_cast<int>(parent.e[c].key.size()) + kInternalOverhead : 0;
  // Three pages have to fit before anything is changed: this one with the item and without F, the
  // parent with F for S and without N, and the left one with S added.
  if (node.Bytes() + node.ItemBytes(item) - sizeF > kEntryArea) return false;
  if (parent.Bytes() + static_cast<int>(f.key.size()) - static_cast<int>(s.key.size()) - sizeN >
      kEntryArea) {
    return false;
  }
  if (left.Bytes() + static_cast<int>(s.key.size()) + ov > kEntryArea) return false;

  IndexItem down = s;
  // S moves down to the left page, and the keys between it and F are those of this page's old
  // first child.
  down.child = node.first;
  left.e.push_back(std::move(down));
  IndexItem up;
  if (fIsItem) {
    up = item;
  } else {
    up = node.e[0];
    node.e.erase(node.e.begin());
  }
  // The child that followed F holds the keys before the next entry here, so it becomes the first
  // child, and F then points at this page.
  node.first = node.leaf() ? 0 : up.child;
  up.child = node.page;
  parent.e[c - 1] = up;
  IndexItem n;
  if (hasN) {
    n = parent.e[c];
    parent.e.erase(parent.e.begin() + static_cast<long>(c));
  }
  // One less than k, as the first entry has gone. Left A B, separator C, page D E F and item G
  // with N = K end as A B C, separator D, page E F G, and K pending.
  if (!fIsItem) node.e.insert(node.e.begin() + static_cast<long>(k - 1), item);
  StoreNode(ki, left);
  StoreNode(ki, node);
  StoreNode(ki, parent);
  if (hasN) {
    item = std::move(n);
    // N goes back right after F, which now sits at index c - 1; InsertAtLevel continues from this
    // position.
    path[lv - 1].pos = static_cast<int16_t>(parent.PosOfIndex(c - 1));
    pending = true;
  } else {
    pending = false;
  }
  return true;
}

// Passing to the right sibling through S = parent.e[c]: S goes to the front
// of the right page, L (this page's last entry or the item) becomes the item
// pending in the parent with the right page as its child.
bool TryRight(KeyIndex& ki, Node& node, size_t k, IndexItem& item, Node& parent, size_t c,
              Path& path, int lv, bool& pending) {
  Node right = LoadNode(ki, parent.Child(c + 1));
  if (!SameKind(right, node)) return false;
  const int ov = node.overhead();
  const bool lIsItem = (k == node.e.size());
  const IndexItem& l = lIsItem ? item : node.e.back();
  const int sizeL = static_cast<int>(l.key.size()) + ov;
  // The parent's size needs no test: S leaves it, and L goes in through InsertAtLevel, which can
  // split the parent.
  if (node.Bytes() + node.ItemBytes(item) - sizeL > kEntryArea) return false;
  if (right.Bytes() + static_cast<int>(parent.e[c].key.size()) + ov > kEntryArea) return false;

  IndexItem down = parent.e[c];
  down.child = right.first;
  right.e.insert(right.e.begin(), std::move(down));
  IndexItem up;
  if (lIsItem) {
    up = item;
  } else {
    up = node.e.back();
    node.e.pop_back();
    // With page A B D, item C, separator E and right page F G, the pages become A B C and E F G,
    // and D is left pending.
    node.e.insert(node.e.begin() + static_cast<long>(k), item);
  }
  right.first = right.leaf() ? 0 : up.child;
  up.child = right.page;
  parent.e.erase(parent.e.begin() + static_cast<long>(c));
  StoreNode(ki, right);
  StoreNode(ki, node);
  StoreNode(ki, parent);
  item = std::move(up);
  // The position before the removed separator, so the pending entry takes its slot; 0 when it was
  // the parent's first.
  path[lv - 1].pos = static_cast<int16_t>(c == 0 ? 0 : parent.PosOfIndex(c - 1));
  pending = true;
  return true;
}

// Splits the page with the item in its place at the entry that best balances
// the bytes before and after it (the leftmost among equals); that entry goes up.
void Split(KeyIndex& ki, Node& node, size_t k, IndexItem& item) {
  std::vector<IndexItem> all = std::move(node.e);
  all.insert(all.begin() + static_cast<long>(k), item);
  int total = 0;
  for (const auto& it : all) total += node.ItemBytes(it);
  size_t mid = 0;
  int best = -1;
  int before = 0;
  for (size_t m = 0; m < all.size(); ++m) {
    int size = node.ItemBytes(all[m]);
    int balance = std::abs(before - (total - before - size));
    // The difference falls and then rises along the page, so the first one that is no better ends
    // the search. Four entries of 10 bytes give 30, 10, 10: the second entry goes up.
    if (best >= 0 && balance >= best) break;
    best = balance;
    mid = m;
    before += size;
  }
  Node right;
  right.leafFlag = node.leafFlag;
  right.first = node.leaf() ? 0 : all[mid].child;
  right.e.assign(std::make_move_iterator(all.begin() + static_cast<long>(mid) + 1),
                 std::make_move_iterator(all.end()));
  item = std::move(all[mid]);
  all.resize(mid);
  node.e = std::move(all);
  StoreNewNode(ki, right);
  StoreNode(ki, node);
  // Known only once StoreNewNode has numbered the right page; the left half keeps the old number,
  // so the parent's existing link still holds.
  item.child = right.page;
}

// Puts the item after the found position of level lv. True when an item is
// left pending for the level above (the item and path are updated).
bool InsertAtLevel(KeyIndex& ki, Path& path, int lv, IndexItem& item) {
  const int16_t page = path[lv].page;
  const int pos = path[lv].pos;
  uint8_t* img = ReadPage(ki, page);
  const int size = static_cast<int>(item.key.size()) +
                   (PageIsLeaf(img) ? kLeafOverhead : kInternalOverhead);
  if (PageBytesUsed(img) + size <= kEntryArea) {
    LP_AddPgEntry(img, LP_NextPos(img, pos), item);
    LP_MarkDirty(ki, page);
    return false;
  }
  const size_t k = static_cast<size_t>(IndexOfPos(img, pos));
  // Decoded before the parent is read, because that read may give the buffer behind img to another
  // page.
  Node node = Decode(img, page);
  // Moving one entry through a sibling is tried first, left and then right, and a split comes
  // last. The root has no siblings and goes straight to the split.
  if (lv > 1) {
    const uint8_t* pimg = ReadPage(ki, path[lv - 1].page);
    const size_t c = static_cast<size_t>(IndexOfPos(pimg, path[lv - 1].pos));
    Node parent = Decode(pimg, path[lv - 1].page);
    bool pending = false;
    if (c > 0 && TryLeft(ki, node, k, item, parent, c, path, lv, pending)) return pending;
    if (c < parent.e.size() && TryRight(ki, node, k, item, parent, c, path, lv, pending)) {
      return pending;
    }
  }
  Split(ki, node, k, item);
  return true;
}

}  // namespace

namespace btree_detail {

// The root page keeps its number: its contents move to a new page that
// becomes its first child, and the item is the root's only entry.
void GrowRoot(KeyIndex& ki, const IndexItem& item) {
  // Split has already left the left half on the root page, and item.child is the page of the right
  // half.
  Node old = LoadNode(ki, ki.root);
  const int16_t root = ki.root;
  StoreNewNode(ki, old);
  Node top;
  top.page = root;
  top.leafFlag = 0;
  top.first = old.page;
  top.e.push_back(item);
  StoreNode(ki, top);
}

}  // namespace btree_detail

void LP_Insert(KeyIndex& ki, RecHandle handle, std::string_view key) {
  btree_detail::RefuseReadOnly(ki);
  ki.depth = 0;
  if (ki.root == 0 || key.size() > static_cast<size_t>(kMaxKeyLength)) {
    LP_OK = false;
    return;
  }
  Path path{};
  int depth = 0;
  int16_t page = ki.root;
  for (;;) {
    if (depth >= kMaxLevels) {
      btree_detail::Damaged(ki, "tree " + Num(ki.root) + " is deeper than " + Num(kMaxLevels) +
                                    " levels at page " + Num(page));
    }
    const uint8_t* img = ReadPage(ki, page);
    bool found = false;
    int pos = LP_SearchPage(img, key, found);
    path[++depth] = {page, static_cast<int16_t>(pos)};
    if (found) {
      LP_OK = false;
      return;
    }
    if (PageIsLeaf(img)) break;
    page = ChildAt(img, pos);
  }
  IndexItem item{std::string(key), handle, 0};
  bool pending = true;
  // Each level either absorbs the item or hands a separator up; only when the root hands one up
  // does the tree gain a level.
  for (int lv = depth; lv >= 1 && pending; --lv) pending = InsertAtLevel(ki, path, lv, item);
  if (pending) btree_detail::GrowRoot(ki, item);
  LP_OK = true;
  ki.depth = 0;
}

// Builds the whole file in memory: an empty leaf for each root and the other pages up to the
// highest root on the released chain. Root 3 alone gives 4 records, with pages 2 and 1 chained in
// that order and a count of 2.
void LP_CreateFile(std::string_view name, std::span<const int16_t> roots) {
  int16_t top = 0;
  for (int16_t r : roots) {
    if (r < 1 || r >= kMaxRecords) {
      WriteLine("LP_CreateFile: root page " + Num(r) + " outside 1.." + Num(kMaxRecords - 1));
      plat::Halt(0);
    }
    top = std::max(top, r);
  }
  const size_t records = static_cast<size_t>(top) + 1;
  std::vector<uint8_t> bytes(records * kPageSize, 0);
  std::vector<bool> isRoot(records, false);
  for (int16_t r : roots) isRoot[static_cast<size_t>(r)] = true;
  int16_t freeHead = kNoRecord;
  int16_t freeCount = 0;
  for (size_t p = 1; p < records; ++p) {
    uint8_t* img = &bytes[p * kPageSize];
    if (isRoot[p]) {
      InitEmptyPage(img, true);
    } else {
      PutI16(img + kOffNextReleased, freeHead);
      freeHead = static_cast<int16_t>(p);
      ++freeCount;
    }
  }
  PutI16(&bytes[kOffFreeHead], freeHead);
  PutI16(&bytes[kOffFreeCount], freeCount);
  PutU16(&bytes[kOffSpareWord], 0);
  PutI16(&bytes[kOffStoredCount], static_cast<int16_t>(records));
  plat::File file;
  uint16_t code = file.Create(name);
  if (code == 0) code = file.Write(bytes.data(), bytes.size());
  if (code == 0) code = file.Close();
  plat::CheckIo(code);
}

}  // namespace qz
