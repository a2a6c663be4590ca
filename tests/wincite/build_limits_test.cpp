// Mode 2 on texts at the edge of what a document can hold: the bin tables
// count their bytes in 16 bits and name FKP pages by 16-bit page numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docfixture.h"
#include "support/tempdir.h"
#include "wincite/build.h"
#include "wincite/wordfile.h"

namespace {

using namespace wctest;
namespace fib = qz::wincite::fib;
using qztest::TempDir;

constexpr size_t kBinEntry = 6, kFcSize = 4;
constexpr size_t kCpnBteChp = 0x136, kCpnBtePap = 0x138;  // 1.x FIB

struct Outcome {
  uint16_t status = 0xFFFF;
  Bytes out;
  bool workFilesLeft = false;
};

Outcome Build(const std::string& text) {
  TempDir dir;
  qztest::ScopedChdir cd(dir.path());
  qztest::WriteFileText(dir / "in.txt", text);
  Outcome o;
  qz::wincite::BuildDocument("in.txt", "out.doc", o.status);
  o.workFilesLeft = qztest::HostFileExists(dir / "chpx.$$$") || qztest::HostFileExists(dir / "papx.$$$");
  if (qztest::HostFileExists(dir / "out.doc")) o.out = qztest::ReadFileBytes(dir / "out.doc");
  if (o.status == 0) ExpectSoundDocument(o.out);
  return o;
}

std::string Repeat(const std::string& unit, size_t times) {
  std::string s;
  s.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) s += unit;
  return s;
}

// About 99 runs fit a page: 1 000 000 runs need about 10 100 pages, and
// 1 200 000 about 12 100, past the 10 921 that a 16-bit table size allows.
TEST(WinciteBuildLimits, TooManyFkpPagesLeaveAnEmptyDocument) {
  struct Case {
    const char* name;
    std::string unit;
    size_t times;
  };
  const std::vector<Case> cases = {
      {"paragraph pages", "\r\n", 1200000},
      {"character pages", "a\x02" "b\x04", 600000},
      {"text pages", "x", size_t{65536} * 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Build(Repeat(c.unit, c.times));
    EXPECT_EQ(o.status, 255);
    EXPECT_TRUE(o.out.empty()) << o.out.size();
    EXPECT_FALSE(o.workFilesLeft);
  }
}

TEST(WinciteBuildLimits, ManyPagesBelowTheLimitAreAllListed) {
  struct Case {
    const char* name;
    std::string unit;
    size_t times;
    size_t countOffset;
    size_t binOffset;
    int32_t textLength;  // format codes are not text; the final LF is
  };
  const std::vector<Case> cases = {
      {"paragraph pages", "\r\n", 1000000, kCpnBtePap, fib::kBtePap, 2000001},
      {"character pages", "a\x02" "b\x04", 500000, kCpnBteChp, fib::kBteChp, 1000001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Build(Repeat(c.unit, c.times));
    ASSERT_EQ(o.status, 0);
    std::vector<std::string> problems;
    ParsedDoc d = ParseDoc(o.out, &problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    size_t pages = U16(o.out, c.countOffset);
    EXPECT_GT(pages, 9000u);
    EXPECT_EQ(d.Cb(c.binOffset), kBinEntry * pages + kFcSize);
    EXPECT_EQ(d.ccpText, c.textLength);
  }
}

}  // namespace
