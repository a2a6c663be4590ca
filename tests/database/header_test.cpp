/*
 * Checks the 128-byte image of the header record, how records of other lengths are decoded, and
 * the conversion to and from an older form that keeps its counters as 6-byte reals. Sample
 * supplies one filled record for the layout, round-trip and length tests, while the old-form tests
 * build their buffers byte by byte.
 */
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "common/real48.h"
#include "database/header.h"

namespace qz {
namespace {

// The counters differ (997, 1997, 2997 and so on, with -1 for tree 5), so a field written to the
// wrong place shows up.
HeaderRecord Sample() {
  HeaderRecord h;
  h.headKey = HeadKeyText();
  h.headerForm = 2;
  h.version = kVersionCurrent;
  for (int t = 1; t <= kKeyTrees; ++t) h.keyCount[t] = t * 1000 - 3;
  h.keyCount[5] = -1;
  h.refCount = 123456;
  h.reserved = {1, 2, 3, 4, 5, 6, 7, 8};
  h.inUse = 1;
  h.lastDate = {93, 6, 15};
  h.lastTime = {10, 30, 59};
  h.lastApp = 3;
  return h;
}

TEST(Header, LayoutOffsets) {
  std::vector<uint8_t> img = EncodeHeader(Sample());
  ASSERT_EQ(img.size(), kHeaderSize);
  EXPECT_EQ(img[0], 6);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(img[i], 0xE1);
  EXPECT_EQ(img[7], 2);
  EXPECT_EQ(img[8], 5);
  EXPECT_EQ(std::string(img.begin() + 9, img.begin() + 14), "1990a");
  // Tree 1 is at offset 15 and tree 6 at 35, so the counters end right before refCount at 39.
  for (int t = 1; t <= 6; ++t) EXPECT_EQ(GetI32(img.data() + 11 + 4 * t), t == 5 ? -1 : t * 1000 - 3) << t;
  EXPECT_EQ(GetI32(img.data() + 39), 123456);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(img[43 + i], i + 1);
  EXPECT_EQ(img[51], 1);
  EXPECT_EQ(img[52], 93);
  EXPECT_EQ(img[57], 59);
  EXPECT_EQ(img[58], 3);
  for (size_t i = 59; i < kHeaderSize; ++i) EXPECT_EQ(img[i], 0) << i;
}

TEST(Header, RoundTripKeepsReservedBytes) {
  std::vector<uint8_t> img = EncodeHeader(Sample());
  HeaderRecord back = DecodeHeader(img.data(), img.size());
  EXPECT_EQ(EncodeHeader(back), img);
  EXPECT_EQ(back.reserved, Sample().reserved);
}

TEST(Header, ShortOrLongRecords) {
  std::vector<uint8_t> img = EncodeHeader(Sample());
  struct Case {
    size_t length;
    int32_t refCount;
    uint8_t inUse;
  };
  // The lengths sit on field borders: 43 bytes just take in refCount (39 to 42), 51 stop right
  // before inUse, and 52 include it. Fields past the end read as 0.
  const Case cases[] = {{0, 0, 0}, {15, 0, 0}, {39, 0, 0}, {43, 123456, 0}, {51, 123456, 0}, {52, 123456, 1}, {128, 123456, 1}};
  for (const Case& c : cases) {
    HeaderRecord h = DecodeHeader(img.data(), c.length);
    EXPECT_EQ(h.refCount, c.refCount) << c.length;
    EXPECT_EQ(h.inUse, c.inUse) << c.length;
  }
  std::vector<uint8_t> longer = img;
  longer.resize(300, 0xAA);  // bytes past 128 do not count
  EXPECT_EQ(EncodeHeader(DecodeHeader(longer.data(), longer.size())), img);
}

TEST(Header, OldFormConversion) {
  OldHeader old{};
  old[0] = 6;
  for (int i = 1; i <= 6; ++i) old[i] = 0xE1;
  // Both ends of the 32-bit range are included, since a real must give them back exactly.
  const int32_t values[7] = {0, 1, -1, 255, 65536, 2147483647, -2147483647 - 1};
  for (int t = 1; t <= 7; ++t) {
    Real48 r = Int32ToReal48(values[t - 1]);
    // The seven reals fill bytes 7 to 48, and the seventh becomes refCount.
    std::copy(r.begin(), r.end(), old.begin() + 1 + 6 * t);
  }
  for (int i = 49; i < 58; ++i) old[i] = static_cast<uint8_t>(i);
  HeaderRecord h;
  ASSERT_TRUE(OldHeaderToHeader(old, h));
  EXPECT_EQ(h.headKey, HeadKeyText());
  for (int t = 1; t <= 6; ++t) EXPECT_EQ(h.keyCount[t], values[t - 1]);
  EXPECT_EQ(h.refCount, values[6]);
  EXPECT_EQ(h.reserved, (std::array<uint8_t, 8>{}));

  // Back into the old buffer: counters as reals, bytes 49 to 57 unchanged.
  h.keyCount[2] = 77;
  // The buffer starts as a copy because the conversion leaves the bytes after the counters as they
  // are.
  OldHeader back = old;
  HeaderToOldHeader(h, back);
  Real48 r77 = Int32ToReal48(77);
  EXPECT_TRUE(std::equal(r77.begin(), r77.end(), back.begin() + 13));
  for (int i = 49; i < 58; ++i) EXPECT_EQ(back[i], i);
}

TEST(Header, OldFormRealOutOfRangeStopsTheConversion) {
  OldHeader old{};
  old[7] = 0x81;  // KeyCount 1 = 1
  old[13] = 0x82;  // KeyCount 2 = 2
  // A real's first byte is its exponent with a bias of 129, so 160 means 2^31, one more than an
  // int32_t can hold.
  old[19] = 129 + 31;  // KeyCount 3 = 2^31: too large
  old[25] = 0x83;  // KeyCount 4 = 4, never reached
  HeaderRecord h;
  // The 99 is a marker: it survives only if the conversion stops at tree 3, while trees 1 and 2
  // keep what was already converted.
  h.keyCount[4] = 99;
  EXPECT_FALSE(OldHeaderToHeader(old, h));
  EXPECT_EQ(h.keyCount[1], 1);
  EXPECT_EQ(h.keyCount[2], 2);
  EXPECT_EQ(h.keyCount[4], 99);
}

TEST(Header, OldFormFromShortRecord) {
  std::vector<uint8_t> rec(20, 0x81);
  OldHeader old = OldHeaderFromRecord(rec.data(), rec.size());
  EXPECT_EQ(old[19], 0x81);
  EXPECT_EQ(old[20], 0);
  EXPECT_EQ(old[57], 0);
}

}  // namespace
}  // namespace qz
