/*
 * Runs code that may end the program and collects its output, builds page and file images byte by
 * byte without the index code's page operations, and compares an index file with std::map models,
 * one for each tree. The model's operations select a tree, call the index and hold LP_OK and the
 * returned handle against the map; finds and seeks also check the cursor's next step. The map
 * changes only after LP_OK has matched, so a failed insertion or removal leaves it as it was.
 */
#include "btree_testutil.h"

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "platform/exitchain.h"
#include "storage/btree_check.h"

namespace qztest {

Captured RunCaptured(const std::function<void()>& body) {
  Captured c;
  testing::internal::CaptureStdout();
  c.code = plat::RunProgram([&] {
    try {
      body();
    } catch (const plat::ProgramHalt&) {
      // Noted and thrown on, so that RunProgram still handles the halt and supplies the exit code.
      // Output is collected after it returns and so includes anything printed on the way out.
      c.halted = true;
      throw;
    }
  });
  c.out = testing::internal::GetCapturedStdout();
  return c;
}

std::vector<uint8_t> BuildPage(bool leaf, int16_t firstChild, const std::vector<PageEntry>& entries) {
  std::vector<uint8_t> page(1007, 0);
  qz::PutI16(&page[0], leaf ? 0 : firstChild);
  page[2] = leaf ? 1 : 0;
  size_t at = 7;  // position 1
  size_t last = 0;
  for (const auto& e : entries) {
    // Positions count from 1 at offset 7, hence minus 6. For leaf keys "a", "b" and "c" the
    // entries begin at 1, 6 and 11, last ends as 11 and the used count as 15. Entries are stored
    // in the order given, unsorted, so faulty pages can be built too.
    last = at - 6;
    page.at(at) = static_cast<uint8_t>(e.key.size());
    for (size_t i = 0; i < e.key.size(); ++i) page.at(at + 1 + i) = static_cast<uint8_t>(e.key[i]);
    qz::RecHandle::FromNumber(e.handle).Store(&page.at(at + 1 + e.key.size()));
    at += 4 + e.key.size();
    if (!leaf) {
      qz::PutI16(&page.at(at), e.child);
      at += 2;
    }
  }
  qz::PutU16(&page[3], static_cast<uint16_t>(at - 7));
  qz::PutU16(&page[5], static_cast<uint16_t>(last));
  return page;
}

std::vector<uint8_t> BuildIndexFile(const std::vector<std::vector<uint8_t>>& pages, int16_t freeHead,
                                    int16_t freeCount) {
  std::vector<uint8_t> file(1007, 0);
  qz::PutI16(&file[0], freeHead);
  qz::PutI16(&file[2], freeCount);
  // The header is page 0, so the first element becomes page 1 and the count is one more than the
  // list.
  qz::PutI16(&file[6], static_cast<int16_t>(pages.size() + 1));
  for (const auto& p : pages) file.insert(file.end(), p.begin(), p.end());
  return file;
}

std::string RandomKey(std::mt19937& rng, size_t minLen, size_t maxLen) {
  std::uniform_int_distribution<size_t> len(minLen, maxLen);
  // A small alphabet makes shared prefixes common; 0 and 255 test unsigned order.
  static const char kAlphabet[] = {'\0', 'a', 'b', 'c', 'm', 'z', '\x7f', '\x80', '\xff'};
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 1);
  std::string s(len(rng), ' ');
  for (auto& ch : s) ch = kAlphabet[pick(rng)];
  return s;
}

void TreeModel::Insert(int16_t root, const std::string& key, qz::RecHandle h) {
  auto& m = model_[root];
  qz::LP_SelectTree(*ki_, root);
  qz::LP_Insert(*ki_, h, key);
  bool fresh = m.find(key) == m.end();
  ASSERT_EQ(qz::LP_OK, fresh) << "insert, key length " << key.size();
  if (fresh) m[key] = h;
}

void TreeModel::Remove(int16_t root, const std::string& key) {
  auto& m = model_[root];
  qz::LP_SelectTree(*ki_, root);
  qz::RecHandle h;
  qz::LP_Remove(*ki_, h, key);
  auto it = m.find(key);
  ASSERT_EQ(qz::LP_OK, it != m.end()) << "remove, key length " << key.size();
  if (it != m.end()) {
    EXPECT_EQ(h, it->second);
    m.erase(it);
  }
}

void TreeModel::CheckFind(int16_t root, const std::string& key) {
  auto& m = model_[root];
  qz::LP_SelectTree(*ki_, root);
  qz::RecHandle h;
  qz::LP_Find(*ki_, h, key);
  auto it = m.find(key);
  ASSERT_EQ(qz::LP_OK, it != m.end());
  if (it == m.end()) return;
  EXPECT_EQ(h, it->second);
  // The cursor stands on the found entry: LP_Next gives the one after it.
  std::string next;
  qz::LP_Next(*ki_, h, next);
  auto after = std::next(it);
  ASSERT_EQ(qz::LP_OK, after != m.end());
  if (after != m.end()) {
    EXPECT_EQ(next, after->first);
  }
}

void TreeModel::CheckSeek(int16_t root, const std::string& key) {
  auto& m = model_[root];
  qz::LP_SelectTree(*ki_, root);
  qz::RecHandle h;
  std::string k = key;
  qz::LP_Seek(*ki_, h, k);
  // std::string orders chars as unsigned bytes with a prefix first, the same order the index
  // keeps, so lower_bound names the entry LP_Seek must reach.
  auto it = m.lower_bound(key);
  ASSERT_EQ(qz::LP_OK, it != m.end());
  if (it == m.end()) return;
  EXPECT_EQ(k, it->first);
  EXPECT_EQ(h, it->second);
  std::string next;
  qz::LP_Next(*ki_, h, next);
  auto after = std::next(it);
  ASSERT_EQ(qz::LP_OK, after != m.end());
  if (after != m.end()) {
    EXPECT_EQ(next, after->first);
  }
}

void TreeModel::CheckWalk(int16_t root) {
  auto& m = model_[root];
  // Selecting the tree must put the cursor before its first entry; the walk depends on it.
  qz::LP_SelectTree(*ki_, root);
  qz::RecHandle h;
  std::string key;
  for (const auto& [k, v] : m) {
    qz::LP_Next(*ki_, h, key);
    ASSERT_TRUE(qz::LP_OK) << "walk of tree " << root << " ended early";
    ASSERT_EQ(key, k);
    ASSERT_EQ(h, v);
  }
  qz::LP_Next(*ki_, h, key);
  ASSERT_FALSE(qz::LP_OK) << "walk of tree " << root << " went past the model";
}

void TreeModel::CheckPageWalk(int16_t root) {
  const auto& m = model_[root];
  qz::LP_SelectTree(*ki_, root);
  std::vector<qz::RecHandle> handles;
  for (;;) {
    const size_t before = handles.size();
    qz::LP_NextHandles(*ki_, handles);
    if (!qz::LP_OK) {
      ASSERT_EQ(handles.size(), before) << "an ended walk of tree " << root << " gave handles";
      break;
    }
    ASSERT_GT(handles.size(), before) << "tree " << root;
    // LP_NextHandles appends to the list, so a walk that repeats itself would grow it for ever;
    // this bound stops it.
    ASSERT_LE(handles.size(), m.size()) << "walk of tree " << root << " went past the model";
  }
  std::vector<qz::RecHandle> want;
  for (const auto& [k, v] : m) want.push_back(v);
  ASSERT_EQ(handles, want) << "page walk of tree " << root;
}

void TreeModel::CheckSound() {
  auto problems = qz::LP_CheckIndex(*ki_, roots_);
  for (const auto& p : problems) ADD_FAILURE() << p;
}

void TreeModel::CheckAll() {
  for (int16_t r : roots_) {
    CheckWalk(r);
    CheckPageWalk(r);
  }
  CheckSound();
}

}  // namespace qztest
