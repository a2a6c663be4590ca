// Reads through a File come from its page cache; these runs check that what
// it returns always matches what was written, across page edges, gaps past
// the end, truncation and reopening.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/dosfile.h"
#include "support/tempdir.h"

namespace plat {
namespace {

// Holds in memory the bytes the file should contain, so that results from File can be compared
// with a plain vector.
class FileModel {
 public:
  void Write(int64_t pos, const std::vector<uint8_t>& data) {
    // A write past the end fills the gap with zeros: with 10 bytes held, 3 bytes written at 20
    // give 23, and bytes 10 to 19 are zero.
    if (bytes_.size() < pos + data.size()) bytes_.resize(pos + data.size(), 0);
    std::copy(data.begin(), data.end(), bytes_.begin() + pos);
  }
  std::vector<uint8_t> Read(int64_t pos, size_t n) const {
    // This test must come first, because the subtraction below is unsigned and would wrap for a
    // position past the end. Reading 256 bytes at 90 of 100 returns 10.
    if (pos >= static_cast<int64_t>(bytes_.size())) return {};
    size_t take = std::min(n, bytes_.size() - static_cast<size_t>(pos));
    return {bytes_.begin() + pos, bytes_.begin() + pos + static_cast<int64_t>(take)};
  }
  void Truncate(int64_t pos) { bytes_.resize(static_cast<size_t>(pos)); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Applies the same random steps to a File and to the model, comparing sizes after every step and
// contents at each read. The fixed seeds let a failing run be repeated.
TEST(FileCache, RandomReadsAndWritesMatchAModel) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    qztest::TempDir dir;
    std::mt19937 rng(seed);
    FileModel model;
    File f;
    ASSERT_EQ(f.Create(dir / "data.bin"), kOk);
    // Both bounds are inclusive, so pick(0, 8) reaches all nine sizes below.
    auto pick = [&](int64_t lo, int64_t hi) {
      return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    // Sizes near the 4096-byte page and the direct-read threshold.
    const size_t sizes[] = {1, 3, 256, 4095, 4096, 4097, 9000, 65536, 70000};
    for (int step = 0; step < 1500; ++step) {
      // Positions may lie up to 20000 bytes past the end, so writes leave gaps and some reads
      // start where nothing is held.
      int64_t limit = static_cast<int64_t>(model.bytes().size()) + 20000;
      int64_t pos = pick(0, limit);
      size_t n = sizes[pick(0, 8)];
      // Writes and reads each get four draws in ten. Truncating and reopening get one each and are
      // thinned further below.
      switch (pick(0, 9)) {
        case 0: case 1: case 2: case 3: {
          std::vector<uint8_t> data(n);
          for (auto& b : data) b = static_cast<uint8_t>(pick(0, 255));
          ASSERT_EQ(f.Seek(pos), kOk);
          ASSERT_EQ(f.Write(data.data(), data.size()), kOk);
          model.Write(pos, data);
          int64_t at = 0;
          ASSERT_EQ(f.Position(&at), kOk);
          ASSERT_EQ(at, pos + static_cast<int64_t>(n));
          break;
        }
        case 4: {
          // One chance in 21 on top of one in ten gives about seven truncations in 1500 steps, so
          // the file still has time to grow.
          if (pick(0, 20) != 0) break;
          int64_t cut = pick(0, static_cast<int64_t>(model.bytes().size()));
          ASSERT_EQ(f.Seek(cut), kOk);
          ASSERT_EQ(f.Truncate(), kOk);
          model.Truncate(cut);
          break;
        }
        case 5: {
          if (pick(0, 30) != 0) break;
          // The position need not survive reopening, since each later operation seeks first.
          ASSERT_EQ(f.Close(), kOk);
          ASSERT_EQ(f.Open(dir / "data.bin"), kOk);
          break;
        }
        default: {
          std::vector<uint8_t> got(n);
          size_t count = 0;
          ASSERT_EQ(f.Seek(pos), kOk);
          ASSERT_EQ(f.Read(got.data(), n, &count), kOk);
          // Cutting the buffer to the count makes the comparison cover the length of a short read
          // as well as its bytes.
          got.resize(count);
          ASSERT_EQ(got, model.Read(pos, n)) << "step " << step << " pos " << pos << " n " << n;
          break;
        }
      }
      int64_t size = -1;
      ASSERT_EQ(f.Size(&size), kOk);
      ASSERT_EQ(size, static_cast<int64_t>(model.bytes().size())) << "step " << step;
    }
    ASSERT_EQ(f.Close(), kOk);
    // With the file closed, its contents are compared whole, including parts no random read
    // touched.
    EXPECT_EQ(qztest::ReadFileBytes(dir / "data.bin"), model.bytes());
  }
}

TEST(FileCache, SizeNoticesAnotherWriterAndDropsStalePages) {
  qztest::TempDir dir;
  File a;
  ASSERT_EQ(a.Create(dir / "shared.bin"), kOk);
  std::vector<uint8_t> first(100, 0x11);
  ASSERT_EQ(a.Write(first.data(), first.size()), kOk);
  uint8_t byte = 0;
  ASSERT_EQ(a.Seek(99), kOk);
  ASSERT_EQ(a.ReadExact(&byte, 1), kOk);  // the end page is now cached

  File b;
  ASSERT_EQ(b.Open(dir / "shared.bin"), kOk);
  std::vector<uint8_t> more(50, 0x22);
  ASSERT_EQ(b.Seek(100), kOk);
  ASSERT_EQ(b.Write(more.data(), more.size()), kOk);
  ASSERT_EQ(b.Close(), kOk);

  int64_t size = 0;
  // Size is asked before the read, and the test promises nothing about a read without it. Byte 120
  // lies in the same 4096-byte page as byte 99, so a stale copy of that page would lack it.
  ASSERT_EQ(a.Size(&size), kOk);
  EXPECT_EQ(size, 150);
  ASSERT_EQ(a.Seek(120), kOk);
  ASSERT_EQ(a.ReadExact(&byte, 1), kOk);
  EXPECT_EQ(byte, 0x22);
}

TEST(FileCache, ReadPastEndThenWriteThereReadsTheNewBytes) {
  qztest::TempDir dir;
  File f;
  ASSERT_EQ(f.Create(dir / "gap.bin"), kOk);
  uint8_t buf[16] = {};
  // Starts at a value no read here can return, so the zero below shows that Read set it.
  size_t got = 99;
  ASSERT_EQ(f.Seek(10000), kOk);
  ASSERT_EQ(f.Read(buf, sizeof buf, &got), kOk);
  EXPECT_EQ(got, 0u);
  const uint8_t data[3] = {7, 8, 9};
  // Offsets 10000 and 12000 both fall in the page from 8192 to 12287, so anything remembered from
  // the empty read must not hide the new bytes.
  ASSERT_EQ(f.Seek(12000), kOk);
  ASSERT_EQ(f.Write(data, 3), kOk);
  ASSERT_EQ(f.Seek(11998), kOk);
  ASSERT_EQ(f.Read(buf, 5, &got), kOk);
  ASSERT_EQ(got, 5u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), (std::vector<uint8_t>{0, 0, 7, 8, 9}));
}

TEST(FileCache, PagesSharingACacheSlotReadTheirOwnBytes) {
  qztest::TempDir dir;
  File f;
  ASSERT_EQ(f.Create(dir / "far.bin"), kOk);
  // 16 MiB apart: the two pages compete for one place in the cache.
  const int64_t far = int64_t{4096} * 4096;
  FileModel model;
  for (int round = 0; round < 4; ++round) {
    for (int64_t base : {int64_t{0}, far, far * 2}) {
      // The fill differs for each round and base and is never zero: round 2 at the second base
      // gives 2 * 16 + 1 + 1 = 34. Bytes from another page, an older round or a gap therefore
      // show.
      std::vector<uint8_t> data(100, static_cast<uint8_t>(round * 16 + base / far + 1));
      // Moving on 10 bytes per round leaves the start of earlier writes in place, so later reads
      // span several rounds.
      ASSERT_EQ(f.Seek(base + round * 10), kOk);
      ASSERT_EQ(f.Write(data.data(), data.size()), kOk);
      model.Write(base + round * 10, data);
    }
    // Base 0 is read again after the page at far, which may have displaced it. At the last base
    // the file ends early, so round 3 returns 130 bytes there, not 200.
    for (int64_t base : {far * 2, int64_t{0}, far, int64_t{0}}) {
      std::vector<uint8_t> got(200);
      size_t count = 0;
      ASSERT_EQ(f.Seek(base), kOk);
      ASSERT_EQ(f.Read(got.data(), got.size(), &count), kOk);
      got.resize(count);
      ASSERT_EQ(got, model.Read(base, 200)) << "round " << round << " base " << base;
    }
  }
}

}  // namespace
}  // namespace plat
