// Index files: deletion (LP_Remove).
//
// The entry is removed from its leaf, or, in an internal page, replaced by its
// predecessor (the last entry of the rightmost leaf below the child before
// it). Each level reports to the level above whether its page ended short and
// which items are pending there: the separators of a page that had to be
// split because a longer predecessor or new separators no longer fitted.
// On the way back up, each parent (Resolve):
//   1. takes the pending items of the child in place, right after the child;
//   2. when the child is short, redistributes it with its neighbours: with
//      two or more separators over three children (two-page packing when the
//      bytes allow, else the three-page spread), with one separator by
//      merging or balancing the two children;
//   3. splits itself when it holds more than 1000 bytes, its separators
//      becoming the pending items of the next level.
// Every page written holds at most 1000 bytes: a three-page spread that would
// put more on one page is replaced by the best-balanced spread that fits, then
// by two pages, else the pages stay as they are. At the root, an internal root
// without entries takes over its only child's contents, and a root that
// overflowed keeps its number and gets the pieces as children. The cursor is
// not touched.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "storage/btree.h"
#include "storage/btree_node.h"

namespace qz {

using btree_detail::LoadNode;
using btree_detail::Node;
using btree_detail::StoreNewNode;
using btree_detail::StoreNode;

namespace {

constexpr int kRedistributionMinimum = 500;
constexpr int kTwoPageLimit = 2 * kEntryArea;  // gathered bytes - 261 at most this

// What one level reports to the level above.
struct Status {
  bool shortPage = false;
  // Items to go into the parent right after the child they come from, in
  // order; each one's child is a page split off to the right.
  std::vector<IndexItem> pending;
};

[[noreturn]] void BadEntry() {
  plat::ReportStopLine("");
  plat::ReportStopLine("Bad entry conditions to Resolve.");
  plat::Halt(1);
}

void CheckLevel(KeyIndex& ki, int level, int16_t page) {
  if (level > kMaxLevels) {
    btree_detail::Damaged(ki, "tree " + std::to_string(ki.root) + " is deeper than " +
                                  std::to_string(kMaxLevels) + " levels at page " +
                                  std::to_string(page));
  }
}

// Entries of neighbouring children and their separators, in key order, as
// items of the children's level.
struct Gathered {
  std::vector<Node> pages;       // the children, with their page numbers
  std::vector<IndexItem> items;
  std::vector<int> sizes;
  std::vector<int> prefix;       // prefix[i]: bytes of items 0 .. i - 1
  int16_t first = 0;             // first child of the leftmost page
  int total = 0;
};

bool Gather(KeyIndex& ki, const Node& parent, size_t a, size_t count, Gathered& g) {
  for (size_t j = 0; j < count; ++j) {
    int16_t child = parent.Child(a + j);
    for (const Node& seen : g.pages) {
      if (seen.page == child) return false;  // two separators naming one page
    }
    g.pages.push_back(LoadNode(ki, child));
    if (g.pages.back().leaf() != g.pages.front().leaf() || child == parent.page) return false;
  }
  g.first = g.pages[0].first;
  for (size_t j = 0; j < count; ++j) {
    if (j > 0) {
      IndexItem sep = parent.e[a + j - 1];
      sep.child = g.pages[j].first;
      g.items.push_back(std::move(sep));
    }
    for (auto& it : g.pages[j].e) g.items.push_back(it);
  }
  g.prefix.push_back(0);
  for (const auto& it : g.items) {
    g.sizes.push_back(g.pages[0].ItemBytes(it));
    g.total += g.sizes.back();
    g.prefix.push_back(g.total);
  }
  return true;
}

// Bytes of items from .. to - 1.
int RangeBytes(const Gathered& g, size_t from, size_t to) { return g.prefix[to] - g.prefix[from]; }

// Writes the gathered items over the first seps.size() + 1 pages, with the
// items at the indices in seps as the separators that go back to the parent
// in place of the old ones. Pages left over are released.
void Apply(KeyIndex& ki, Node& parent, size_t a, Gathered& g, const std::vector<size_t>& seps) {
  const size_t used = seps.size() + 1;
  std::vector<IndexItem> newSeps;
  size_t from = 0;
  for (size_t j = 0; j < used; ++j) {
    size_t to = j < seps.size() ? seps[j] : g.items.size();
    Node& n = g.pages[j];
    n.first = j == 0 ? g.first : g.items[seps[j - 1]].child;
    if (n.leaf()) n.first = 0;
    n.e.assign(g.items.begin() + static_cast<long>(from), g.items.begin() + static_cast<long>(to));
    StoreNode(ki, n);
    if (j < seps.size()) {
      newSeps.push_back(g.items[seps[j]]);
    }
    from = to + 1;
  }
  // A separator leads to the page on its right.
  for (size_t j = 0; j < newSeps.size(); ++j) newSeps[j].child = g.pages[j + 1].page;
  for (size_t j = used; j < g.pages.size(); ++j) LP_ReleasePage(ki, g.pages[j].page);
  const size_t oldSeps = g.pages.size() - 1;
  auto at = parent.e.begin() + static_cast<long>(a);
  at = parent.e.erase(at, at + static_cast<long>(oldSeps));
  parent.e.insert(at, newSeps.begin(), newSeps.end());
}

// Best two-page division: the separator index that makes the two pages most
// equal with both within the entry area; -1 when none fits.
long BestTwoPage(const Gathered& g) {
  long best = -1;
  int bestBalance = std::numeric_limits<int>::max();
  int before = 0;
  for (size_t s = 0; s < g.items.size(); ++s) {
    int after = g.total - before - g.sizes[s];
    if (before <= kEntryArea && after <= kEntryArea && s > 0 && s + 1 < g.items.size()) {
      int balance = std::abs(before - after);
      if (balance < bestBalance) {
        bestBalance = balance;
        best = static_cast<long>(s);
      }
    }
    before += g.sizes[s];
  }
  return best;
}

// Two children around the parent's only separator: merged into the left one
// when they fit, else balanced through the separator.
void TwoPage(KeyIndex& ki, Node& parent, size_t a) {
  Gathered g;
  if (!Gather(ki, parent, a, 2, g)) return;
  if (g.total <= kEntryArea) {
    Apply(ki, parent, a, g, {});
    return;
  }
  long s = BestTwoPage(g);
  if (s >= 0) Apply(ki, parent, a, g, {static_cast<size_t>(s)});
}

// The three-page spread: each of the first two pages takes entries until the
// next one would reach a third of the bytes, but at least until it holds 500;
// then the third page is topped up to 500 from the second, and the second
// from the first. False when the items run out first.
bool Spread(const Gathered& g, size_t& s1, size_t& s2) {
  const int third = g.total / 3;
  const size_t n = g.items.size();
  size_t i = 0;
  size_t cut[2];
  for (int page = 0; page < 2; ++page) {
    int bytes = 0;
    while (i < n && (bytes < kRedistributionMinimum || bytes + g.sizes[i] < third)) {
      bytes += g.sizes[i];
      ++i;
    }
    if (i >= n) return false;
    cut[page] = i++;
  }
  s1 = cut[0];
  s2 = cut[1];
  while (RangeBytes(g, s2 + 1, n) < kRedistributionMinimum && s2 > s1 + 1) --s2;
  while (RangeBytes(g, s1 + 1, s2) < kRedistributionMinimum && s1 > 0) --s1;
  return true;
}

bool Fits3(const Gathered& g, size_t s1, size_t s2) {
  return s1 > 0 && s2 > s1 + 1 && s2 + 1 < g.items.size() && RangeBytes(g, 0, s1) <= kEntryArea &&
         RangeBytes(g, s1 + 1, s2) <= kEntryArea &&
         RangeBytes(g, s2 + 1, g.items.size()) <= kEntryArea;
}

// The most even three-page division that fits (smallest fullest page).
bool BestThreePage(const Gathered& g, size_t& s1, size_t& s2) {
  const size_t n = g.items.size();
  const std::vector<int>& prefix = g.prefix;
  int best = std::numeric_limits<int>::max();
  for (size_t a = 1; a + 3 < n + 1; ++a) {
    int p1 = prefix[a];
    if (p1 > kEntryArea) break;
    for (size_t b = a + 2; b + 1 < n; ++b) {
      int p2 = prefix[b] - prefix[a + 1];
      if (p2 > kEntryArea) break;
      int p3 = prefix[n] - prefix[b + 1];
      if (p3 > kEntryArea) continue;
      int worst = std::max({p1, p2, p3});
      if (worst < best) {
        best = worst;
        s1 = a;
        s2 = b;
      }
    }
  }
  return best != std::numeric_limits<int>::max();
}

// Three neighbouring children a, a+1, a+2 with separators e[a], e[a+1].
void ThreePage(KeyIndex& ki, Node& parent, size_t a) {
  Gathered g;
  if (!Gather(ki, parent, a, 3, g)) return;
  if (g.total <= kEntryArea) {
    Apply(ki, parent, a, g, {});
    return;
  }
  if (g.total - kMaxEntrySize <= kTwoPageLimit) {
    // Greedy two-page packing: the first page as full as it goes.
    size_t s = 0;
    int bytes = 0;
    while (s < g.items.size() && bytes + g.sizes[s] <= kEntryArea) bytes += g.sizes[s++];
    if (s > 0 && s + 1 < g.items.size() && RangeBytes(g, s + 1, g.items.size()) <= kEntryArea) {
      Apply(ki, parent, a, g, {s});
      return;
    }
  }
  size_t s1 = 0, s2 = 0;
  if ((Spread(g, s1, s2) && Fits3(g, s1, s2)) || BestThreePage(g, s1, s2)) {
    Apply(ki, parent, a, g, {s1, s2});
    return;
  }
  long s = BestTwoPage(g);
  if (s >= 0) Apply(ki, parent, a, g, {static_cast<size_t>(s)});
  // Otherwise the pages stay as they are: all of them fit already.
}

// Divides items that hold more than a page at the middle entry (the last one
// that starts before half the bytes), halves again while a half is too big.
void Bisect(const Node& shape, std::vector<IndexItem> items, std::vector<std::vector<IndexItem>>& pieces,
            std::vector<IndexItem>& seps) {
  int total = 0;
  for (const auto& it : items) total += shape.ItemBytes(it);
  if (total <= kEntryArea || items.size() < 3) {
    pieces.push_back(std::move(items));
    return;
  }
  size_t mid = 0;
  int start = 0;
  for (size_t m = 0; m < items.size(); ++m) {
    if (start >= total / 2) break;
    mid = m;
    start += shape.ItemBytes(items[m]);
  }
  mid = std::clamp<size_t>(mid, 1, items.size() - 2);
  std::vector<IndexItem> right(std::make_move_iterator(items.begin() + static_cast<long>(mid) + 1),
                               std::make_move_iterator(items.end()));
  IndexItem sep = std::move(items[mid]);
  items.resize(mid);
  Bisect(shape, std::move(items), pieces, seps);
  seps.push_back(std::move(sep));
  Bisect(shape, std::move(right), pieces, seps);
}

// Splits an internal page that holds more than a page. The first piece stays
// in the page (a root keeps only the separators and gets every piece as a new
// child). Returns the status for the level above.
Status SplitOver(KeyIndex& ki, Node& p, bool isRoot) {
  std::vector<std::vector<IndexItem>> pieces;
  std::vector<IndexItem> seps;
  Bisect(p, std::move(p.e), pieces, seps);
  Status out;
  std::vector<Node> nodes(pieces.size());
  for (size_t j = 0; j < pieces.size(); ++j) {
    nodes[j].leafFlag = p.leafFlag;
    nodes[j].first = j == 0 ? p.first : seps[j - 1].child;
    nodes[j].e = std::move(pieces[j]);
    if (nodes[j].Bytes() < kUnderfillLimit) out.shortPage = true;
  }
  for (size_t j = 0; j < nodes.size(); ++j) {
    if (j == 0 && !isRoot) {
      nodes[0].page = p.page;
      StoreNode(ki, nodes[0]);
    } else {
      StoreNewNode(ki, nodes[j]);
    }
    if (j > 0) seps[j - 1].child = nodes[j].page;
  }
  if (isRoot) {
    Node top;
    top.page = p.page;
    top.leafFlag = 0;
    top.first = nodes[0].page;
    top.e = std::move(seps);
    StoreNode(ki, top);
    out = {};
  } else {
    out.pending = std::move(seps);
  }
  return out;
}

// Resolve at parent p for its child number c and what that child reported.
// `changed` tells whether p itself was changed already (an entry replaced).
Status Resolve(KeyIndex& ki, Node& p, size_t c, Status child, int bytesBefore, bool isRoot,
               bool changed) {
  const size_t k = child.pending.size();
  if (k == 0 && !child.shortPage && !changed) return {};
  p.e.insert(p.e.begin() + static_cast<long>(c), std::make_move_iterator(child.pending.begin()),
             std::make_move_iterator(child.pending.end()));
  if (child.shortPage && !p.e.empty()) {
    // With pieces split off below, the smallest of them is the short one.
    size_t t = c;
    if (k > 0) {
      int least = std::numeric_limits<int>::max();
      for (size_t j = c; j <= c + k; ++j) {
        int bytes = PageBytesUsed(btree_detail::ReadPage(ki, p.Child(j)));
        if (bytes < least) {
          least = bytes;
          t = j;
        }
      }
    }
    const size_t n = p.e.size();
    if (n == 1) {
      TwoPage(ki, p, 0);
    } else {
      size_t a = t <= 1 ? 0 : (t == n ? n - 2 : t - 1);
      ThreePage(ki, p, a);
    }
  }
  if (p.Bytes() > kEntryArea) return SplitOver(ki, p, isRoot);
  StoreNode(ki, p);
  Status out;
  int bytes = p.Bytes();
  out.shortPage = bytes < kRedistributionMinimum || (bytes < kUnderfillLimit && bytes < bytesBefore);
  return out;
}

// Takes the last entry of the subtree at page into pred.
Status RemoveLast(KeyIndex& ki, int16_t page, int level, IndexItem& pred) {
  CheckLevel(ki, level, page);
  uint8_t* img = btree_detail::ReadPage(ki, page);
  const int before = PageBytesUsed(img);
  if (PageIsLeaf(img)) {
    const int last = PageLastPos(img);
    if (before == 0) BadEntry();
    pred = IndexItem{std::string(EntryKey(img, last)), EntryHandle(img, last), 0};
    LP_DelPgEntry(img, last);
    LP_MarkDirty(ki, page);
    Status out;
    out.shortPage = PageBytesUsed(img) < kUnderfillLimit;
    return out;
  }
  const size_t c = static_cast<size_t>(btree_detail::IndexOfPos(img, PageLastPos(img)));
  Status below = RemoveLast(ki, ChildAt(img, PageLastPos(img)), level + 1, pred);
  if (below.pending.empty() && !below.shortPage) return {};
  Node n = LoadNode(ki, page);
  return Resolve(ki, n, c, std::move(below), before, false, false);
}

// Searches the raw pages on the way down; pages are decoded only where
// something has to be resolved on the way back up.
Status RemoveFrom(KeyIndex& ki, int16_t page, std::string_view key, int level, RecHandle& handle,
                  bool& found) {
  CheckLevel(ki, level, page);
  uint8_t* img = btree_detail::ReadPage(ki, page);
  const int before = PageBytesUsed(img);
  bool here = false;
  const int pos = LP_SearchPage(img, key, here);
  if (PageIsLeaf(img)) {
    found = here;
    if (!here) return {};
    handle = EntryHandle(img, pos);
    LP_DelPgEntry(img, pos);
    LP_MarkDirty(ki, page);
    Status out;
    out.shortPage = PageBytesUsed(img) < kUnderfillLimit;
    return out;
  }
  // Entry index of the found entry, or number of the child to descend into.
  const size_t i = static_cast<size_t>(btree_detail::IndexOfPos(img, pos)) - (here ? 1 : 0);
  if (!here) {
    Status below = RemoveFrom(ki, ChildAt(img, pos), key, level + 1, handle, found);
    if (!found || (below.pending.empty() && !below.shortPage)) return {};
    Node n = LoadNode(ki, page);
    return Resolve(ki, n, i, std::move(below), before, level == 1, false);
  }
  found = true;
  handle = EntryHandle(img, pos);
  IndexItem pred;
  Status below = RemoveLast(ki, ChildAt(img, LP_PrevPos(img, pos)), level + 1, pred);
  Node n = LoadNode(ki, page);
  pred.child = n.e[i].child;
  n.e[i] = std::move(pred);
  return Resolve(ki, n, i, std::move(below), before, level == 1, true);
}

// An internal root without entries takes over its only child's contents.
void ShrinkRoot(KeyIndex& ki) {
  for (int level = 1;; ++level) {
    CheckLevel(ki, level, ki.root);
    Node root = LoadNode(ki, ki.root);
    if (root.leaf() || !root.e.empty()) return;
    const int16_t child = root.first;
    if (child == ki.root) btree_detail::Damaged(ki, "root page " + std::to_string(child) + " is its own child");
    Node below = LoadNode(ki, child);
    below.page = ki.root;
    StoreNode(ki, below);
    LP_ReleasePage(ki, child);
  }
}

}  // namespace

void LP_Remove(KeyIndex& ki, RecHandle& handle, std::string_view key) {
  btree_detail::RefuseReadOnly(ki);
  if (ki.root == 0 || key.size() > static_cast<size_t>(kMaxKeyLength)) {
    LP_OK = false;
    return;
  }
  bool found = false;
  RecHandle h;
  RemoveFrom(ki, ki.root, key, 1, h, found);
  if (!found) {
    LP_OK = false;
    return;
  }
  ++ki.generation;
  ShrinkRoot(ki);
  handle = h;
  LP_OK = true;
}

}  // namespace qz
