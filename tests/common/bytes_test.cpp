#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "common/bytes.h"
#include "common/handle.h"
#include "common/pstring.h"

namespace qz {
namespace {

TEST(Bytes, LittleEndianWordsAndLongs) {
  uint8_t b[4];
  PutU16(b, 0x1234);
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(b[1], 0x12);
  EXPECT_EQ(GetI16(b), 0x1234);
  PutI16(b, -2);
  EXPECT_EQ(GetU16(b), 0xFFFE);
  PutI32(b, -123456789);
  EXPECT_EQ(GetI32(b), -123456789);
  EXPECT_EQ(b[0], 0xEB);  // -123456789 = 0xF8A432EB
  EXPECT_EQ(b[3], 0xF8);
}

TEST(Bytes, ReaderStopsAtLimitAndStaysFailed) {
  const uint8_t data[] = {1, 2, 3};
  ByteReader r(data, sizeof data);
  uint16_t w = 0;
  ASSERT_TRUE(r.U16(w));
  EXPECT_EQ(w, 0x0201);
  uint16_t w2 = 77;
  EXPECT_FALSE(r.U16(w2));
  EXPECT_EQ(w2, 77);  // untouched
  uint8_t c = 0;
  EXPECT_FALSE(r.U8(c));  // the failure sticks even though a byte remains
  EXPECT_FALSE(r.ok());
}

TEST(Bytes, AnyOf8BelowAgreesWithEachByte) {
  // Every limit, every byte value at every place, the other bytes at the
  // limit itself (the closest value that does not count) or at 255.
  for (int n = 1; n <= 128; ++n) {
    for (const int other : {n, 255}) {
      for (int place = 0; place < 8; ++place) {
        for (int b = 0; b < 256; ++b) {
          uint8_t word[8];
          std::fill(std::begin(word), std::end(word), static_cast<uint8_t>(other));
          word[place] = static_cast<uint8_t>(b);
          ASSERT_EQ(AnyOf8Below(word, static_cast<uint8_t>(n)), b < n)
              << "limit " << n << ", byte " << b << " at " << place << ", others " << other;
        }
      }
    }
  }
  // Several low bytes at once, and words of mixed bytes against a plain test.
  const uint8_t lows[8] = {0, 200, 1, 13, 255, 10, 128, 127};
  EXPECT_TRUE(AnyOf8Below(lows, 1));
  EXPECT_TRUE(AnyOf8Below(lows, 14));
  uint32_t seed = 12345;
  for (int i = 0; i < 100000; ++i) {
    uint8_t word[8];
    for (uint8_t& b : word) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 16);
    }
    const auto n = static_cast<uint8_t>(1 + i % 128);
    const bool any = std::any_of(std::begin(word), std::end(word), [n](uint8_t b) { return b < n; });
    ASSERT_EQ(AnyOf8Below(word, n), any);
  }
}

TEST(PString, FixedFieldClampsAndPads) {
  uint8_t field[11];
  std::memset(field, 0xAA, sizeof field);
  WriteFixedPString(field, 10, "DATABASE-NAME-TOO-LONG");
  EXPECT_EQ(field[0], 10);
  EXPECT_EQ(ReadFixedPString(field, 10), "DATABASE-N");
  WriteFixedPString(field, 10, "AB");
  EXPECT_EQ(field[0], 2);
  for (int i = 3; i < 11; ++i) EXPECT_EQ(field[i], 0) << i;
  field[0] = 200;  // damaged length byte never reads past the field
  EXPECT_EQ(ReadFixedPString(field, 10).size(), 10u);
}

TEST(PString, PackedRoundTripAndTruncation) {
  std::vector<uint8_t> out;
  WritePackedPString(out, "abc");
  WritePackedPString(out, "");
  EXPECT_EQ(out, (std::vector<uint8_t>{3, 'a', 'b', 'c', 0}));
  ByteReader r(out);
  std::string a, b, c;
  EXPECT_TRUE(ReadPackedPString(r, a));
  EXPECT_TRUE(ReadPackedPString(r, b));
  EXPECT_EQ(a, "abc");
  EXPECT_EQ(b, "");
  EXPECT_FALSE(ReadPackedPString(r, c));

  const uint8_t shortText[] = {5, 'x', 'y'};
  ByteReader r2(shortText, sizeof shortText);
  std::string s = "keep";
  EXPECT_FALSE(ReadPackedPString(r2, s));
  EXPECT_EQ(s, "keep");
}

TEST(RecHandle, StoredForm) {
  RecHandle h = RecHandle::FromNumber(0x012345);
  EXPECT_EQ(h.b[0], 0x23);
  EXPECT_EQ(h.b[1], 0x01);
  EXPECT_EQ(h.b[2], 0x45);
  EXPECT_EQ(h.Number(), 0x012345u);
  EXPECT_EQ(h.AsLong(), 0x230145u);
  EXPECT_TRUE(RecHandle::Nil().IsNil());
  EXPECT_FALSE(RecHandle::TryFromNumber(0xFFFFFF).has_value());
  EXPECT_TRUE(RecHandle::TryFromNumber(RecHandle::kMaxNumber).has_value());
  EXPECT_FALSE(RecHandle::FromNumber(RecHandle::kMaxNumber).IsNil());
  // Nil is FF FF FF alone: any other value in one of the bytes is not.
  for (size_t i = 0; i < 3; ++i) {
    for (int v = 0; v < 256; ++v) {
      RecHandle h = RecHandle::Nil();
      h.b[i] = static_cast<uint8_t>(v);
      EXPECT_EQ(h.IsNil(), v == 0xFF) << "byte " << i << " = " << v;
    }
  }
}

TEST(RecHandle, RoundTripAndOrderIsBytewise) {
  for (uint32_t n = 0; n < (1u << 24) - 1; n += 977) {
    RecHandle h = RecHandle::FromNumber(n);
    ASSERT_EQ(h.Number(), n);
    ASSERT_EQ(RecHandle::FromLong(h.AsLong()), h);
  }
  // 256 (stored 01 00 00) sorts after 255 (00 00 FF) and after 1 (00 00 01)
  // but 0x10000 (stored 00 01 00) sorts before 256.
  RecHandle h255 = RecHandle::FromNumber(255), h256 = RecHandle::FromNumber(256);
  RecHandle h64k = RecHandle::FromNumber(0x10000);
  EXPECT_TRUE(h255 < h256);
  EXPECT_TRUE(h64k < h256);
  EXPECT_LT(h64k.AsLong(), h256.AsLong());
}

}  // namespace
}  // namespace qz
