// Index files with bytes patched at random offsets of a real file: every
// operation either works or ends the program with one of the layer's
// messages, and the integrity walker reports instead of ending the program.
// The sanitizers watch for reads and writes out of bounds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <random>

#include "btree_testutil.h"
#include "common/bytes.h"
#include "platform/exitchain.h"
#include "storage/btree.h"
#include "storage/btree_check.h"
#include "support/tempdir.h"

namespace qz {
namespace {

bool KnownEnd(const std::string& out) {
  return out.find(" is damaged: ") != std::string::npos ||
         out.find("ERROR in LP_AddPgEntry") != std::string::npos ||
         out.find("Bad entry conditions to Resolve.") != std::string::npos;
}

// In a child process: the program's standard output goes to the error
// stream the death test reads, and the process ends with the program's code.
void EndInChild(const std::function<void()>& body) {
  dup2(2, 1);
  std::exit(plat::RunProgram(body));
}

TEST(IndexDamageDeathTest, ProcessEndsWithTheMessageAndCode) {
  qztest::TempDir dir;
  const std::string path = dir / "index.dat";
  auto page = qztest::BuildPage(true, 0, {{"a", 1}, {"b", 2}});
  PutU16(&page[kOffBytesUsed], 1200);
  qztest::WriteFileBytes(path, qztest::BuildIndexFile({page}));
  EXPECT_EXIT(EndInChild([&] {
                KeyIndex ki;
                LP_Open(ki, path, 0, 0);
                LP_SelectTree(ki, 1);
                RecHandle h;
                LP_Find(ki, h, "a");
              }),
              ::testing::ExitedWithCode(0),
              "Index file .*index\\.dat is damaged: page 1: bytes used 1200 exceed 1000\nProgram Halted");
  EXPECT_EXIT(EndInChild([&] {
                std::array<uint8_t, kPageSize> img{};
                InitEmptyPage(img.data(), true);
                for (int i = 0; i < 5; ++i) LP_AddPgEntry(img.data(), 1, {std::string(240, 'k'), {}, 0});
              }),
              ::testing::ExitedWithCode(0), "ERROR in LP_AddPgEntry - attempt to overfill Page\\.\nNew Key: \\|k+\\|");
  EXPECT_EXIT(EndInChild([&] {
                KeyIndex ki;
                LP_Open(ki, dir / "missing.dat", 0, 0);
              }),
              ::testing::ExitedWithCode(2), "");
}

using IndexDamage = qztest::IndexFileTest;

TEST_F(IndexDamage, PatchedBytesNeverCrash) {
  const std::string path = Path();
  const int16_t roots[] = {1, 2};
  LP_CreateFile(path, roots);
  std::mt19937 rng(2024);
  std::vector<std::string> keys;
  {
    KeyIndex ki;
    LP_Open(ki, path, 0, 0);
    for (uint32_t i = 0; i < 700; ++i) {
      keys.push_back(qztest::RandomKey(rng, 1, i % 4 == 0 ? 255 : 30));
      LP_SelectTree(ki, roots[i % 2]);
      LP_Insert(ki, RecHandle::FromNumber(i), keys.back());
    }
    ASSERT_TRUE(LP_CheckIndex(ki, roots).empty());
    LP_Close(ki);
  }
  const auto good = qztest::ReadFileBytes(path);
  const size_t pages = good.size() / kPageSize;
  ASSERT_GT(pages, 20u);
  int halted = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto bytes = good;
    std::uniform_int_distribution<size_t> page(1, pages - 1), patches(1, 3);
    for (size_t n = patches(rng); n > 0; --n) {
      size_t base = page(rng) * kPageSize;
      // Mostly the page header and the first entries, where the structure lives.
      size_t off = rng() % 3 == 0 ? rng() % kPageHeader : rng() % (rng() % 2 ? 40 : kPageSize);
      bytes[base + off] = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
    }
    if (rng() % 10 == 0) PutI16(&bytes[0], static_cast<int16_t>(rng() % 60 - 10));
    qztest::WriteFileBytes(path, bytes);
    LP_InitCache();
    auto c = qztest::RunCaptured([&] {
      KeyIndex ki;
      LP_Open(ki, path, 0, 0);
      (void)LP_CheckIndex(ki, roots);
      RecHandle h;
      std::string k;
      for (int op = 0; op < 40; ++op) {
        LP_SelectTree(ki, roots[op % 2]);
        const std::string& key = keys[rng() % keys.size()];
        switch (rng() % 5) {
          case 0: LP_Find(ki, h, key); break;
          case 1: k = key; LP_Seek(ki, h, k); break;
          case 2: for (int i = 0; i < 30; ++i) LP_Next(ki, h, k); break;
          case 3: LP_Insert(ki, RecHandle::FromNumber(9), key + "x"); break;
          default: LP_Remove(ki, h, key); break;
        }
      }
      (void)LP_CheckIndex(ki, roots);
      LP_Close(ki);
    });
    if (c.halted) {
      ++halted;
      EXPECT_TRUE(KnownEnd(c.out)) << c.out;
    }
  }
  // Most patches hit something the layer notices.
  EXPECT_GT(halted, 30);
}

}  // namespace
}  // namespace qz
