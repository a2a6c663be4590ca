// Index insertion placement: a plain model of the insertion rules (add in
// place, pass to the left sibling, pass to the right sibling, split at the
// best-balanced entry, grow the root in place), kept as page lists and run
// beside the index file. After the inserts every page of the file must hold
// exactly the entries, children and leaf flag that the model gives it, and
// new pages must have the model's numbers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "btree_testutil.h"
#include "storage/btree.h"

namespace qz {
namespace {

// Runs each insert through both the index file and a model in memory, then compares the two page
// by page at intervals. Model::Insert walks down from the root noting page and position at each
// level, then works back up with one item in hand: a level takes it in, trades with a sibling
// through PassLeft or PassRight, or splits, and what is left over becomes the item for the parent.
// Page numbers are vector indexes, so both sides must allocate in the same order. FromFile and
// Describe bring a file page into the form compared.
struct Item {
  std::string key;
  uint32_t handle = 0;
  int16_t child = 0;
};
struct Page {
  bool leaf = true;
  int16_t first = 0;
  std::vector<Item> e;
  int Over() const { return leaf ? kLeafOverhead : kInternalOverhead; }
  int Size(const Item& it) const { return static_cast<int>(it.key.size()) + Over(); }
  int Bytes() const {
    int n = 0;
    for (const auto& it : e) n += Size(it);
    return n;
  }
  int16_t Child(size_t j) const { return j == 0 ? first : e[j - 1].child; }
};

struct Model {
  std::vector<Page> pages;  // index = page number; 0 is the block-file header
  // New pages are empty leaves, so the roots exist before the first insert. With two roots and
  // index 0 the next page is 3.
  explicit Model(int16_t roots) : pages(static_cast<size_t>(roots) + 1) {}

  int16_t Alloc() {
    pages.emplace_back();
    return static_cast<int16_t>(pages.size() - 1);
  }

  bool Insert(int16_t root, const std::string& key, uint32_t handle) {
    struct Level {
      int16_t page;
      size_t k;  // entries before the key
    };
    std::vector<Level> path;
    int16_t page = root;
    for (;;) {
      const Page& p = pages[static_cast<size_t>(page)];
      size_t k = 0;
      while (k < p.e.size() && p.e[k].key < key) ++k;
      // Entries lie in internal pages as well as in leaves, so a duplicate can turn up at any
      // level. Nothing has been changed at this point.
      if (k < p.e.size() && p.e[k].key == key) return false;
      path.push_back({page, k});
      if (p.leaf) break;
      page = p.Child(k);
    }
    Item item{key, handle, 0};
    for (size_t lv = path.size(); lv-- > 0;) {
      Page& p = pages[static_cast<size_t>(path[lv].page)];
      const size_t k = path[lv].k;
      if (p.Bytes() + p.Size(item) <= kEntryArea) {
        p.e.insert(p.e.begin() + static_cast<long>(k), item);
        return true;
      }
      if (lv > 0) {
        Page& parent = pages[static_cast<size_t>(path[lv - 1].page)];
        // c is this page's place among the parent's children: e[c - 1] is the separator on its
        // left, e[c] the one on its right. Whatever is handed up goes in at c, whichever route
        // produced it.
        const size_t c = path[lv - 1].k;
        const int16_t self = path[lv].page;
        bool pending = false;
        if (c > 0 && PassLeft(p, self, k, item, parent, c, pending)) {
          if (!pending) return true;
          continue;
        }
        if (c < parent.e.size() && PassRight(p, k, item, parent, c)) continue;
      }
      Split(p, k, item);
    }
    // The root keeps its number; its contents move to a new page.
    const int16_t moved = Alloc();
    // The split took a number for the right half before this one. When root 1 splits with pages 0
    // to 2 present, the right half is page 3 and the left half page 4, and page 1 keeps one entry
    // between them.
    pages[static_cast<size_t>(moved)] = pages[static_cast<size_t>(root)];
    Page top;
    top.leaf = false;
    top.first = moved;
    top.e.push_back(item);
    pages[static_cast<size_t>(root)] = top;
    return true;
  }

  // On success the item becomes N, pending for the parent, when there is one.
  bool PassLeft(Page& p, int16_t self, size_t k, Item& item, Page& parent, size_t c, bool& pending) {
    Page& left = pages[static_cast<size_t>(parent.Child(c - 1))];
    const Item s = parent.e[c - 1];
    const bool hasN = c < parent.e.size();
    const Item f = k == 0 ? item : p.e[0];
    const int sizeN = hasN ? static_cast<int>(parent.e[c].key.size()) + kInternalOverhead : 0;
    if (p.Bytes() + p.Size(item) - p.Size(f) > kEntryArea) return false;
    // N is left out of the sum because it is taken out and handed on. A parent of 990 bytes that
    // swaps a 10-byte key for a 50-byte one and gives up a 60-byte N comes to 970; putting N back
    // would make 1030, so the next level has to pass or split in turn.
    if (parent.Bytes() + static_cast<int>(f.key.size()) - static_cast<int>(s.key.size()) - sizeN > kEntryArea) return false;
    if (left.Bytes() + static_cast<int>(s.key.size()) + p.Over() > kEntryArea) return false;
    left.e.push_back({s.key, s.handle, p.first});
    if (k != 0) p.e.erase(p.e.begin());
    // Key order holds for the subtrees too: the old first child went left behind s, and the child
    // of f, whose keys follow f, now comes first here.
    p.first = p.leaf ? 0 : f.child;
    parent.e[c - 1] = {f.key, f.handle, self};
    Item n;
    if (hasN) {
      n = parent.e[c];
      parent.e.erase(parent.e.begin() + static_cast<long>(c));
    }
    // The index drops by one because the first entry has left. With k at 0 the item itself went up
    // and nothing is inserted. This must come before N overwrites item.
    if (k != 0) p.e.insert(p.e.begin() + static_cast<long>(k - 1), item);
    if (hasN) item = n;
    pending = hasN;
    return true;
  }

  bool PassRight(Page& p, size_t k, Item& item, Page& parent, size_t c) {
    const int16_t rightNo = parent.e[c].child;
    Page& right = pages[static_cast<size_t>(rightNo)];
    const Item s = parent.e[c];
    const bool lIsItem = k == p.e.size();
    const Item l = lIsItem ? item : p.e.back();
    if (p.Bytes() + p.Size(item) - p.Size(l) > kEntryArea) return false;
    if (right.Bytes() + static_cast<int>(s.key.size()) + p.Over() > kEntryArea) return false;
    right.e.insert(right.e.begin(), {s.key, s.handle, right.first});
    if (!lIsItem) {
      p.e.pop_back();
      p.e.insert(p.e.begin() + static_cast<long>(k), item);
    }
    right.first = right.leaf ? 0 : l.child;
    // With the old separator gone, l enters the parent at the same index through the next pass of
    // the caller's loop, which also deals with a parent too full for it.
    parent.e.erase(parent.e.begin() + static_cast<long>(c));
    item = {l.key, l.handle, rightNo};
    return true;
  }

  void Split(Page& p, size_t k, Item& item) {
    std::vector<Item> all = p.e;
    all.insert(all.begin() + static_cast<long>(k), item);
    int total = 0;
    for (const auto& it : all) total += p.Size(it);
    size_t mid = 0;
    int best = -1, before = 0;
    // The imbalance falls and then rises, so the first entry that does not improve it ends the
    // search and a tie goes to the earlier one. Six entries of 200 bytes give 1000, 600, 200, 200:
    // mid is 2, leaving two entries on the left and three on the right.
    for (size_t m = 0; m < all.size(); ++m) {
      const int balance = std::abs(before - (total - before - p.Size(all[m])));
      if (best >= 0 && balance >= best) break;
      best = balance;
      mid = m;
      before += p.Size(all[m]);
    }
    Page r;
    r.leaf = p.leaf;
    r.first = p.leaf ? 0 : all[mid].child;
    r.e.assign(all.begin() + static_cast<long>(mid) + 1, all.end());
    const Item up = all[mid];
    p.e.assign(all.begin(), all.begin() + static_cast<long>(mid));
    const int16_t rn = Alloc();  // may move the page vector: p is not used after this
    pages[static_cast<size_t>(rn)] = r;
    item = {up.key, up.handle, rn};
  }
};

Page FromFile(KeyIndex& ki, int16_t page) {
  const uint8_t* img = LP_GetPage(ki, page);
  Page p;
  p.leaf = PageIsLeaf(img);
  p.first = p.leaf ? 0 : PageFirstChild(img);
  for (int pos = 1; pos <= PageBytesUsed(img); pos = LP_NextPos(img, pos)) {
    p.e.push_back({std::string(EntryKey(img, pos)), EntryHandle(img, pos).Number(),
                   p.leaf ? int16_t{0} : EntryChild(img, pos)});
  }
  return p;
}

std::string Describe(const Page& p) {
  std::string s = p.leaf ? "leaf" : "internal first " + std::to_string(p.first);
  for (const auto& it : p.e) {
    // Each insert has its own handle, so length and handle identify an entry without printing keys
    // of up to 255 bytes.
    s += " [" + std::to_string(it.key.size()) + ":" + std::to_string(it.handle) + ">" +
         std::to_string(it.child) + "]";
  }
  return s;
}

struct Order {
  const char* name;
  int pattern;  // 0 random, 1 ascending, 2 descending
  size_t minKey, maxKey;
};

void PrintTo(const Order& o, std::ostream* os) { *os << o.name; }

class InsertPlacement : public qztest::IndexFileTest, public ::testing::WithParamInterface<Order> {};

TEST_P(InsertPlacement, PagesHoldWhatTheInsertionRulesGive) {
  const Order o = GetParam();
  const std::string name = "QORFIL3.DAT";
  const std::vector<int16_t> roots{1, 2};
  LP_CreateFile(Path(name), roots);
  KeyIndex ki;
  Open(ki, name);
  Model model(2);
  std::mt19937 rng(4711);
  std::uniform_int_distribution<size_t> len(o.minKey, o.maxKey);
  std::uniform_int_distribution<int> letter('a', 'z');
  const int kInserts = 1500;
  for (int i = 0; i < kInserts; ++i) {
    std::string key;
    if (o.pattern == 0) {
      key.resize(len(rng));
      for (auto& ch : key) ch = static_cast<char>(letter(rng));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%05d", o.pattern == 1 ? i : kInserts - i);
      // Zero padding makes byte order follow the number. The lengths are unsigned, so minKey must
      // be at least 5 for these patterns or the subtraction wraps.
      key = std::string(buf) + std::string(len(rng) - 5, 'k');
    }
    const int16_t root = roots[static_cast<size_t>(i % 2)];
    const uint32_t handle = static_cast<uint32_t>(i + 1);
    LP_SelectTree(ki, root);
    LP_Insert(ki, RecHandle::FromNumber(handle), key);
    ASSERT_EQ(LP_OK, model.Insert(root, key, handle)) << "insert " << i;
    if (i % 100 != 99 && i + 1 != kInserts) continue;
    // Both sides count page 0, the header, so the sizes compare directly.
    ASSERT_EQ(static_cast<size_t>(ki.bf.recCount), model.pages.size()) << "after insert " << i;
    for (size_t pg = 1; pg < model.pages.size(); ++pg) {
      ASSERT_EQ(Describe(FromFile(ki, static_cast<int16_t>(pg))), Describe(model.pages[pg]))
          << "page " << pg << " after insert " << i;
    }
  }
  LP_Close(ki);
}

INSTANTIATE_TEST_SUITE_P(Orders, InsertPlacement,
                         ::testing::Values(Order{"random_short", 0, 1, 12}, Order{"random_long", 0, 100, 255},
                                           Order{"ascending", 1, 5, 200}, Order{"descending", 2, 5, 200},
                                           Order{"mixed", 0, 1, 255}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz
