/*
 * Checks the byte layouts of set blocks and key records, and that damaged or cut-off bytes are
 * refused. Records are encoded, compared with hand-written bytes or sizes, and decoded again at
 * full and shortened lengths. Where two readers exist for the same bytes, both get the same input
 * and must agree: DecodeSetBlock with SettleSetBlockImage, and the full key decoders with
 * DecodeKeyRecSetHead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "database/setblock.h"

namespace qz {
namespace {

TEST(SetBlock, EncodeLayout) {
  SetBlock b;
  b.count = 2;
  b.next = RecHandle::FromNumber(0x012345);
  b.entry[0] = RecHandle::FromLong(0x000102);
  b.entry[1] = RecHandle::FromLong(0xA0B0C0);
  std::vector<uint8_t> img = EncodeSetBlock(b);
  // The count is two bytes, low byte first. FromNumber(0x012345) stores its upper 16 bits low byte
  // first and then the lowest byte, giving 23 01 45, while FromLong stores the high byte first.
  // Only the entries in use are written: 5 + 2 × 3 = 11 bytes.
  EXPECT_EQ(img, (std::vector<uint8_t>{2, 0, 0x23, 0x01, 0x45, 0, 1, 2, 0xA0, 0xB0, 0xC0}));
  SetBlock full;
  full.count = kSetBlockEntries;
  EXPECT_EQ(EncodeSetBlock(full).size(), kSetBlockBytes);
}

TEST(SetBlock, DecodeCases) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    DecodeStatus status;
    // Compared only for kOk; a refused record must leave the output alone.
    int count;
  };
  // A bad count is reported ahead of a short record: the bytes 0, 1 read as 256, and although the
  // five bytes could not hold 256 entries either, the status is kBadCount. FF FF reads as -1.
  const Case cases[] = {
      {"empty set", {0, 0, 0xFF, 0xFF, 0xFF}, DecodeStatus::kOk, 0},
      {"one entry", {1, 0, 0xFF, 0xFF, 0xFF, 1, 2, 3}, DecodeStatus::kOk, 1},
      {"trailing bytes ignored", {1, 0, 0xFF, 0xFF, 0xFF, 1, 2, 3, 9, 9}, DecodeStatus::kOk, 1},
      {"shorter than header", {1, 0, 0xFF, 0xFF}, DecodeStatus::kTooShort, 0},
      {"shorter than entries", {2, 0, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, DecodeStatus::kTooShort, 0},
      {"count 256", {0, 1, 0xFF, 0xFF, 0xFF}, DecodeStatus::kBadCount, 0},
      {"count negative", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, DecodeStatus::kBadCount, 0},
  };
  for (const Case& c : cases) {
    SetBlock b;
    // A count that no successful decode gives, so a write to the output on failure shows up.
    b.count = -7;
    DecodeStatus st = DecodeSetBlock(c.bytes.data(), c.bytes.size(), b);
    EXPECT_EQ(st, c.status) << c.name;
    if (st == DecodeStatus::kOk) {
      EXPECT_EQ(b.count, c.count) << c.name;
    } else {
      EXPECT_EQ(b.count, -7) << c.name << ": output touched on failure";
    }
    // The same bytes copied over a block's image (one that held other
    // entries before) are settled to the same block.
    SetBlock over;
    over.count = 3;
    // Every entry starts as non-nil, so any left uncleared past the count would differ from the
    // freshly decoded block. The two trailing 9s of the third case also land in this area and must
    // go.
    for (RecHandle& e : over.entry) e = RecHandle::FromLong(77);
    std::memcpy(ImageOf(over), c.bytes.data(), std::min(c.bytes.size(), sizeof over));
    EXPECT_EQ(SettleSetBlockImage(over, c.bytes.size()), c.status) << c.name;
    if (st == DecodeStatus::kOk) {
      EXPECT_EQ(over.count, b.count) << c.name;
      EXPECT_EQ(over.next, b.next) << c.name;
      EXPECT_EQ(over.entry, b.entry) << c.name << ": entries past Count read as nil";
    }
  }
  SetBlock full;
  full.count = kSetBlockEntries;
  for (int i = 0; i < kSetBlockEntries; ++i) full.entry[i] = RecHandle::FromLong(static_cast<uint32_t>(i));
  std::vector<uint8_t> img = EncodeSetBlock(full);
  SetBlock back;
  ASSERT_EQ(DecodeSetBlock(img.data(), img.size(), back), DecodeStatus::kOk);
  // The last slot, index 254, shows that a full block loses nothing at its end.
  EXPECT_EQ(back.entry[254], RecHandle::FromLong(254));
}

TEST(KeyRecords, SimpKeyRecRoundTripAndTruncation) {
  std::vector<uint8_t> img = EncodeSimpKeyRec("Smith", RecHandle::FromNumber(7), RecHandle::FromNumber(9));
  // Length byte, five characters, set head, Self: 12 bytes.
  EXPECT_EQ(img.size(), 1u + 5 + 3 + 3);
  SimpKeyRec r;
  ASSERT_TRUE(DecodeSimpKeyRec(img.data(), img.size(), r));
  EXPECT_EQ(r.text, "Smith");
  EXPECT_EQ(r.setHead, RecHandle::FromNumber(7));
  EXPECT_TRUE(r.hasSelf);
  EXPECT_EQ(r.self, RecHandle::FromNumber(9));
  // Without Self it still reads; shorter than text + set head it does not.
  ASSERT_TRUE(DecodeSimpKeyRec(img.data(), img.size() - 3, r));
  // r still holds true from the decode above, so the decoder has to set this to false itself.
  EXPECT_FALSE(r.hasSelf);
  // These lengths lack the length byte, lack the text, cut off its last letter, and leave the set
  // head one byte short. The shortest readable record is 1 + 5 + 3 = 9 bytes.
  for (size_t len : {0u, 1u, 5u, 8u}) {
    EXPECT_FALSE(DecodeSimpKeyRec(img.data(), len, r)) << len;
  }
  std::vector<uint8_t> lying = {200, 'a', 'b'};  // length byte beyond the record
  EXPECT_FALSE(DecodeSimpKeyRec(lying.data(), lying.size(), r));
}

TEST(KeyRecords, JournKeyRecRoundTripAndTruncation) {
  std::array<std::string, 4> names{"Journal of X", "", "J.X.", "X"};
  std::vector<uint8_t> img = EncodeJournKeyRec(names, RecHandle::FromNumber(3), RecHandle::FromNumber(4));
  // Each name has its own length byte, so the empty one still takes a byte. The last 6 are the set
  // head and Self.
  EXPECT_EQ(img.size(), 13u + 1 + 5 + 2 + 6);
  JournKeyRec r;
  ASSERT_TRUE(DecodeJournKeyRec(img.data(), img.size(), r));
  EXPECT_EQ(r.names, names);
  EXPECT_EQ(r.setHead, RecHandle::FromNumber(3));
  EXPECT_EQ(r.self, RecHandle::FromNumber(4));
  // The names take 21 bytes and the set head 3, so every length below 24 must fail.
  for (size_t len = 0; len < img.size() - 6 + 3; ++len) {
    EXPECT_FALSE(DecodeJournKeyRec(img.data(), len, r)) << len;
  }
}

// The set-head reader accepts exactly the records the full decoders accept,
// and finds the same head, at every length of a simple and a journal record.
TEST(KeyRecords, SetHeadAloneAgreesWithTheFullDecoders) {
  const std::vector<uint8_t> simp =
      EncodeSimpKeyRec("Smith", RecHandle::FromNumber(7), RecHandle::FromNumber(9));
  const std::vector<uint8_t> journ = EncodeJournKeyRec({"Journal of X", "", "J.X.", "X"},
                                                       RecHandle::FromNumber(3), RecHandle::FromNumber(4));
  const std::vector<uint8_t> lying = {200, 'a', 'b', 1, 2, 3};  // length byte beyond the record
  for (size_t len = 0; len <= simp.size(); ++len) {
    SimpKeyRec r;
    RecHandle head;
    const bool full = DecodeSimpKeyRec(simp.data(), len, r);
    // The third argument is the number of strings to pass over before the set head: 1 here, 4 for
    // a journal record.
    EXPECT_EQ(DecodeKeyRecSetHead(simp.data(), len, 1, head), full) << len;
    if (full) {
      EXPECT_EQ(head, r.setHead) << len;
    }
  }
  for (size_t len = 0; len <= journ.size(); ++len) {
    JournKeyRec r;
    RecHandle head;
    const bool full = DecodeJournKeyRec(journ.data(), len, r);
    EXPECT_EQ(DecodeKeyRecSetHead(journ.data(), len, 4, head), full) << len;
    if (full) {
      EXPECT_EQ(head, r.setHead) << len;
    }
  }
  RecHandle head;
  // Three bytes after the letters could pass for a set head, but the length byte claims 200
  // characters, so the record is refused.
  EXPECT_FALSE(DecodeKeyRecSetHead(lying.data(), lying.size(), 1, head));
}

// AddrToLong reads the stored bytes high byte first, so its result is not the record number:
// number 0x0100 becomes 0x010000. LongToAddr is its inverse.
TEST(KeyRecords, AddrToLongOrder) {
  RecHandle a = RecHandle::FromNumber(0x0100);  // stored 01 00 00
  RecHandle b = RecHandle::FromNumber(0x00FF);  // stored 00 00 FF
  EXPECT_EQ(AddrToLong(a), 0x010000);
  EXPECT_EQ(AddrToLong(b), 0x0000FF);
  EXPECT_TRUE(b < a);
  for (int32_t v : {0, 1, 0x123456, 0xFFFFFE}) EXPECT_EQ(AddrToLong(LongToAddr(v)), v);
}

}  // namespace
}  // namespace qz
