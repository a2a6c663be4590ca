// Integrity walker for index files (see btree_check.h).
#include "storage/btree_check.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace qz {

namespace {

// A page starts as kNone and takes kFree or kTree from the first walk that reaches it. Meeting a
// mark again exposes cycles, shared pages and pages both free and in use; kNone at the end means
// unreachable.
enum class Mark : uint8_t { kNone, kTree, kFree };

struct Walker {
  KeyIndex& ki;
  size_t limit;
  std::vector<std::string> problems;
  std::vector<Mark> marks;
  // Meaningful only where marks holds kTree.
  std::vector<int16_t> treeOf;  // root of the tree a page was reached from
  // Depth of the first leaf met in the current tree, -1 until then.
  int leafDepth = -1;

  bool Full() const { return problems.size() >= limit; }
  void Report(std::string text) {
    if (!Full()) problems.push_back(std::move(text));
  }
  bool InFile(int32_t page) const { return page >= 1 && page < ki.bf.recCount; }

  void WalkFreeChain() {
    int16_t page = ki.bf.freeHead;
    int count = 0;
    std::vector<uint8_t> buf(ki.bf.recSize);
    while (page != kNoRecord && !Full()) {
      if (!InFile(page)) {
        Report("free chain: link to page " + std::to_string(page) + " outside the file");
        return;
      }
      // Marking each page before following its link makes the loop end: a chain 4, 9, 4 stops at
      // the second 4.
      if (marks[page] == Mark::kFree) {
        Report("free chain: cycle at page " + std::to_string(page));
        return;
      }
      marks[page] = Mark::kFree;
      ++count;
      BF_Read(ki.bf, page, buf.data());
      page = GetI16(buf.data() + kOffNextReleased);
    }
    // A walk stopped by the cap has no full count to compare.
    if (count != ki.bf.freeCount && !Full()) {
      Report("free chain: " + std::to_string(count) + " pages, header counts " +
             std::to_string(ki.bf.freeCount));
    }
  }

  // Checks the subtree at page: every key strictly between lo and hi.
  void Walk(int16_t root, int16_t page, int depth, const std::optional<std::string>& lo,
            const std::optional<std::string>& hi) {
    if (Full()) return;
    const std::string where = "page " + std::to_string(page) + ": ";
    // The root has depth 1, so depth 16 is the first one refused.
    if (depth > kMaxLevels) {
      Report(where + "tree " + std::to_string(root) + " deeper than " +
             std::to_string(kMaxLevels) + " levels");
      return;
    }
    // Pages are marked before their children are visited, so this also stops a child link that
    // leads back to an ancestor.
    if (marks[page] == Mark::kTree) {
      Report(where + "reached more than once (trees " + std::to_string(treeOf[page]) + " and " +
             std::to_string(root) + ")");
      return;
    }
    if (marks[page] == Mark::kFree) {
      Report(where + "in tree " + std::to_string(root) + " and on the free chain");
      return;
    }
    marks[page] = Mark::kTree;
    treeOf[page] = root;
    // Work on a copy: the cache pointer is valid only until the next cache operation, and the
    // recursion below loads further pages.
    std::array<uint8_t, kPageSize> img;
    const uint8_t* cached = LP_GetPage(ki, page);
    std::copy(cached, cached + kPageSize, img.begin());
    // Must come before any entry is read. It also proves every child is within the file, which the
    // marks lookup in the recursive call relies on.
    std::string problem = PageStructureProblem(img.data(), ki.bf.recCount);
    if (!problem.empty()) {
      Report(where + problem);
      return;
    }
    const bool leaf = PageIsLeaf(img.data());
    const int used = PageBytesUsed(img.data());
    // An empty leaf root is a valid empty tree and gives no finding.
    if (used == 0 && page != root) Report(where + "empty page below the root");
    if (used == 0 && page == root && !leaf) Report(where + "internal root without entries");
    // Keys of the page, in order and within the bounds from above.
    std::vector<int> positions;
    for (int p = 1; p <= used; p = LP_NextPos(img.data(), p)) positions.push_back(p);
    // Starting from lo lets one comparison serve both the separator check on the first key and the
    // order check on the rest. Equal keys count as out of order.
    std::optional<std::string> prev = lo;
    for (int p : positions) {
      std::string_view key = EntryKey(img.data(), p);
      if (prev && LP_CompareKeys(*prev, key) >= 0) {
        Report(where + (p == positions.front()
                            ? "first key not above the separator before the page"
                            : "keys out of order at position " + std::to_string(p)));
      }
      // Advances even after a finding, so a, z, c, d reports only c.
      prev = std::string(key);
    }
    if (hi && prev && LP_CompareKeys(*prev, *hi) >= 0) {
      Report(where + "last key not below the separator after the page");
    }
    if (leaf) {
      if (leafDepth < 0) leafDepth = depth;
      else if (depth != leafDepth) {
        Report(where + "leaf at depth " + std::to_string(depth) + ", others at depth " +
               std::to_string(leafDepth));
      }
      return;
    }
    // Children, each between its two separators.
    std::optional<std::string> left = lo;
    // One child more than entries: with keys d and m the ranges are lo to d, d to m, and m to hi.
    for (size_t i = 0; i <= positions.size(); ++i) {
      int16_t child = i == 0 ? PageFirstChild(img.data()) : EntryChild(img.data(), positions[i - 1]);
      if (i > 0) left = std::string(EntryKey(img.data(), positions[i - 1]));
      std::optional<std::string> right =
          i < positions.size() ? std::optional<std::string>(std::string(EntryKey(img.data(), positions[i])))
                               : hi;
      Walk(root, child, depth + 1, left, right);
      if (Full()) return;
    }
  }
};

}  // namespace

std::vector<std::string> LP_CheckIndex(KeyIndex& ki, std::span<const int16_t> roots,
                                       size_t maxProblems) {
  Walker w{ki, maxProblems, {}, {}, {}, -1};
  // A negative record count becomes 0 here instead of a huge size.
  const size_t pages = ki.bf.recCount > 0 ? static_cast<size_t>(ki.bf.recCount) : 0;
  w.marks.assign(pages, Mark::kNone);
  w.treeOf.assign(pages, 0);
  if (pages >= 1 && ki.bf.freeHead != kNoRecord && !w.InFile(ki.bf.freeHead)) {
    w.Report("header: free chain head " + std::to_string(ki.bf.freeHead) + " outside the file");
  } else {
    // Runs before the trees so that Walk can recognise free pages.
    w.WalkFreeChain();
  }
  std::vector<int16_t> done;
  for (int16_t root : roots) {
    // A root listed twice would otherwise be reported as reached more than once.
    if (std::find(done.begin(), done.end(), root) != done.end()) continue;
    done.push_back(root);
    if (!w.InFile(root)) {
      w.Report("tree " + std::to_string(root) + ": root page outside the file");
      continue;
    }
    // Leaves must agree in depth within one tree, not between trees.
    w.leafDepth = -1;
    w.Walk(root, root, 1, std::nullopt, std::nullopt);
  }
  // Page 0 is the file header. Pages below a subtree abandoned after a finding can show up here as
  // well.
  for (size_t p = 1; p < pages && !w.Full(); ++p) {
    if (w.marks[p] == Mark::kNone) {
      w.Report("page " + std::to_string(p) + ": neither in a tree nor on the free chain");
    }
  }
  return w.problems;
}

}  // namespace qz
