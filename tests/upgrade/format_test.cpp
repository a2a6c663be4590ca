// The version-4 component layouts, year keys, placeholder names and the
// work-list entries, decoded from bytes built here.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "upgrade/v4format.h"
#include "upgrade/worklists.h"
#include "v4fixture.h"

namespace {

using qz::LinkStatus;
using qztest::RecHandle;

// Checks the upgrade's decoding helpers without running the upgrade. Records are put together byte
// by byte, here or by the fixture, and passed to the functions that find links and editors, cut a
// link, convert year keys, name placeholders and encode work-list entries. The last test drives a
// real work list through its swap file in a temporary directory. Offsets and sizes are spelled out
// as numbers, so a change of layout shows up as a failure.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

struct LinkCase {
  const char* name;
  std::vector<uint8_t> rec;
  // The tail counts the three nil bytes as well as what follows them: 3 + 7 = 10 for component 1
  // and 3 + 5 = 8 for component 2.
  size_t textOffset, tail;
  LinkStatus status;
  size_t first;
  // Compared for kOk and kNoEnd; a count error is judged by the shown number instead.
  int count;
  // The quotient reported with a count error, cut toward zero. Thirteen bytes with links at 1 give
  // (13 - 8 - 1) / 3 = 1; four bytes give (4 - 8 - 1) / 3 = -1.
  long shown;
};

TEST(UpgradeFindLinks, Table) {
  const RecHandle a = RecHandle::FromNumber(0x123);
  const std::vector<LinkCase> cases = {
      {"comp1 no links", qztest::Comp1Bytes(2, 1990, {"ab"}, {}), 10, 10, LinkStatus::kOk, 14, 0, 0},
      {"comp1 two links", qztest::Comp1Bytes(2, 1990, {"ab", "c"}, {a, a}), 10, 10, LinkStatus::kOk,
       16, 2, 0},
      {"comp2 one link", qztest::Comp2Bytes({"t"}, {a}), 0, 8, LinkStatus::kOk, 3, 1, 0},
      {"comp2 no text", Bytes({0, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5}), 0, 8, LinkStatus::kOk, 1, 0, 0},
      // The run claims 5 bytes where 2 are left.
      {"run past the end", Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 'a', 'b'}), 10, 10,
       LinkStatus::kUnreadable, 0, 0, 0},
      {"run without its zero", Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'a'}), 10, 10,
       LinkStatus::kUnreadable, 0, 0, 0},
      {"shorter than the fixed bytes", Bytes({2, 0, 0}), 10, 10, LinkStatus::kUnreadable, 0, 0, 0},
      {"one byte too many", Bytes({1, 't', 0, 9, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5}), 0, 8,
       LinkStatus::kCountError, 3, 0, 0},
      {"four bytes too many", Bytes({0, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5}), 0, 8,
       LinkStatus::kCountError, 1, 0, 1},
      // The tail does not fit: the shown count is negative.
      {"tail cut short", Bytes({0, 0xFF, 0xFF, 0xFF}), 0, 8, LinkStatus::kCountError, 1, 0, -1},
      {"no nil after the links", Bytes({0, 7, 7, 7, 0xFF, 0xFF, 0, 1, 2, 3, 4, 5}), 0, 8,
       LinkStatus::kNoEnd, 1, 1, 0},
  };
  for (const LinkCase& c : cases) {
    qz::LinkList l = qz::FindLinks(c.rec, c.textOffset, c.tail);
    EXPECT_EQ(l.status, c.status) << c.name;
    // For an unreadable record only the status is checked, so the zeros in those rows are mere
    // fillers.
    if (c.status == LinkStatus::kUnreadable) continue;
    EXPECT_EQ(l.first, c.first) << c.name;
    if (c.status == LinkStatus::kCountError) {
      EXPECT_EQ(l.countShown, c.shown) << c.name;
    } else {
      EXPECT_EQ(l.count, c.count) << c.name;
    }
  }
}

// Entries are three bytes wide and are stepped through from the start, so only a nil on an entry
// boundary ends the list. The count takes whole entries before that nil, or before the end of the
// record if there is none: five bytes count as one.
TEST(UpgradeFindEditors, Table) {
  struct Case {
    std::vector<uint8_t> rec;
    bool found;
    int count;
  };
  const std::vector<Case> cases = {
      {Bytes({0xFF, 0xFF, 0xFF}), true, 0},
      {Bytes({1, 2, 3, 4, 5, 6, 0xFF, 0xFF, 0xFF, 9, 9}), true, 2},
      // A nil that straddles two entries is no end.
      {Bytes({1, 0xFF, 0xFF, 0xFF, 5, 6}), false, 2},
      {Bytes({1, 2, 3, 4, 5}), false, 1},
      {Bytes({}), false, 0},
      {Bytes({0xFF, 0xFF}), false, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    qz::EditorList e = qz::FindEditors(cases[i].rec);
    EXPECT_EQ(e.found, cases[i].found) << i;
    EXPECT_EQ(e.count, cases[i].count) << i;
  }
}

TEST(UpgradeCutLink, MovesTheRestDown) {
  const RecHandle a = RecHandle::FromNumber(1), b = RecHandle::FromNumber(2);
  // The text run takes bytes 0 to 2, so the links lie at 3, 6 and 9 and the nil at 12.
  std::vector<uint8_t> rec = qztest::Comp2Bytes({"t"}, {a, b, a});
  const size_t before = rec.size();
  qz::CutLink(rec, 3, 1);
  EXPECT_EQ(rec.size(), before - 3);
  // Parsing the shortened record again shows that the nil and the tail moved down with the links:
  // 20 - 3 = 17 bytes, and (17 - 8 - 3) / 3 = 2 links.
  qz::LinkList l = qz::FindLinks(rec, 0, 8);
  ASSERT_EQ(l.status, LinkStatus::kOk);
  ASSERT_EQ(l.count, 2);
  EXPECT_EQ(qz::LinkAt(rec, l.first, 0), a);
  EXPECT_EQ(qz::LinkAt(rec, l.first, 1), a);
}

TEST(UpgradeYearKeys, OldFormsAndTexts) {
  // 1900 is 6C 07: the low byte is the letter l, keyed as L.
  EXPECT_EQ(qz::OldYearKey(1900), std::string("\x4C\x07", 2));
  // 1889 is 61 07 with the low byte first; 61 is the letter a, keyed as A. The explicit length of
  // 2 matters for keys that contain zero bytes.
  EXPECT_EQ(qz::OldYearKey(1889), std::string("\x41\x07", 2));
  EXPECT_EQ(qz::OldYearKey(1915), std::string("\x7B\x07", 2));  // past z: unchanged
  EXPECT_EQ(qz::OldYearKey(0), std::string("\0\0", 2));
  // Reading back takes the two bytes as they are, as a signed 16-bit number, and does not undo the
  // upper-casing.
  EXPECT_EQ(qz::OldYearOfText(std::string("\x6C\x07", 2)), 1900);
  EXPECT_EQ(qz::OldYearOfText(std::string("\xFF\xFF", 2)), -1);
  struct Case {
    const char* text;
    int16_t year;
  };
  for (const Case& c : {Case{"1985", 1985}, Case{"  12 ", 12}, Case{"   0", 0}, Case{"19x5", 0},
                        Case{"", 0}, Case{"    ", 0}, Case{"-5", -5}, Case{"99999", 0},
                        Case{"-", 0}, Case{"32767", 32767}, Case{"-32768", -32768}}) {
    // Blanks around the number are accepted. Stray characters, an empty text, a lone sign or a
    // value beyond 16 bits give 0, while both ends of the signed range pass.
    EXPECT_EQ(qz::YearOfText(c.text), c.year) << c.text;
  }
}

TEST(UpgradePlaceholderName, ZeroTagAndHandleBytes) {
  RecHandle h;
  h.b = {0x23, 0x01, 0x45};
  // The handle's three bytes are written in decimal in stored order: 23, 01, 45 in hex become
  // 35,1,69. The name begins with a zero byte, so the expected string needs its length of 17.
  EXPECT_EQ(qz::PlaceholderName(qz::kReplaceTag, h), std::string("\0!REPLACE:35,1,69", 17));
  EXPECT_EQ(qz::PlaceholderName(qz::kEmptyTag, RecHandle::FromNumber(7)),
            std::string("\0!EMPTY:0,0,7", 13));
}

TEST(UpgradeWorkListEntries, RoundTripAtTheirOffsets) {
  // A name of 255 characters fills its field, which shows that the second name starts at a fixed
  // offset.
  qz::BadJournalEntry e{std::string(255, 'n'), "Cell Reports", RecHandle::FromNumber(0x10203),
                        RecHandle::FromNumber(9)};
  std::vector<uint8_t> b = qz::EncodeBadJournalEntry(e);
  ASSERT_EQ(b.size(), qz::kBadJournalEntrySize);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 255);
  // The first name's length is at 1 and its characters run from 2 to 256, so the second length is
  // at 257 and the handles follow at 513 and 516, 519 bytes in all.
  EXPECT_EQ(b[257], 12);
  EXPECT_EQ(RecHandle::FromBytes(&b[513]), e.retired);
  EXPECT_EQ(RecHandle::FromBytes(&b[516]), e.replacement);
  qz::BadJournalEntry d = qz::DecodeBadJournalEntry(b.data());
  EXPECT_EQ(d.newName, e.newName);
  EXPECT_EQ(d.replacementName, e.replacementName);
  EXPECT_EQ(d.retired, e.retired);
  EXPECT_EQ(d.replacement, e.replacement);

  qz::YearHoldEntry y{"1900", 1900, RecHandle::FromNumber(5), RecHandle::FromNumber(6),
                      std::string("\x4C\x07", 2)};
  std::vector<uint8_t> yb = qz::EncodeYearHoldEntry(y);
  ASSERT_EQ(yb.size(), qz::kYearHoldEntrySize);
  EXPECT_EQ(yb[0], 4);
  // The length byte and the four characters of the year text come first, so the number starts at
  // 5.
  EXPECT_EQ(qz::GetI16(&yb[5]), 1900);
  qz::YearHoldEntry yd = qz::DecodeYearHoldEntry(yb.data());
  EXPECT_EQ(yd.text, "1900");
  EXPECT_EQ(yd.year, 1900);
  EXPECT_EQ(yd.key, y.key);
  EXPECT_EQ(yd.setHead, y.setHead);
  EXPECT_EQ(yd.oldKey, y.oldKey);
}

TEST(UpgradeWorkListRows, FromTheHeaderAndTheTree) {
  struct Case {
    int32_t header;
    int64_t keys;
    uint32_t journalRows, yearRows;
  };
  for (const Case& c : {Case{0, 0, 80, 50}, Case{0, 5, 80, 50}, Case{10, 3, 40, 10},
                        Case{1, 6, 6, 6}, Case{-3, 0, 80, 50}, Case{20000, 0, 65535, 20000},
                        Case{0, 70000, 65535, 65535}}) {
    // A positive header count is taken four times for journals and once for years; otherwise the
    // defaults are 80 and 50. The tree's key count raises the result if larger, and 65535 caps it:
    // a header of 1 with 6 keys gives 6 and 6, and 20000 gives 65535 and 20000.
    EXPECT_EQ(qz::BadJournalRows(c.header, c.keys), c.journalRows) << c.header << " " << c.keys;
    EXPECT_EQ(qz::YearHoldRows(c.header, c.keys), c.yearRows) << c.header << " " << c.keys;
  }
}

TEST(UpgradeWorkList, AppendsThroughItsSwapFileAndErasesIt) {
  qztest::TempDir tmp;
  // The swap file is named without a directory, so the test has to run inside the temporary one.
  qztest::ScopedChdir cd(tmp.path());
  qz::WorkList list(qz::kBadJournalEntrySize, qz::kBadJournalBudget, qz::kBadJournalFile);
  list.Create(qz::BadJournalRows(0, 0));
  ASSERT_EQ(list.Capacity(), 80u);
  EXPECT_TRUE(qztest::HostFileExists(tmp / qz::kBadJournalFile));
  // 80 entries of 519 bytes are twice the memory budget: pages go to disk.
  for (uint32_t i = 0; i < 80; ++i) {
    qz::BadJournalEntry e{"n" + std::to_string(i), "r", RecHandle::FromNumber(i), RecHandle::FromNumber(i + 1000)};
    ASSERT_TRUE(list.Append(qz::EncodeBadJournalEntry(e)));
  }
  // The list does not grow: entry 81 is refused and the count stays at 80.
  EXPECT_FALSE(list.Append(qz::EncodeBadJournalEntry({})));
  EXPECT_EQ(list.Count(), 80u);
  for (uint32_t i = 0; i < 80; ++i) {
    qz::BadJournalEntry d = qz::DecodeBadJournalEntry(list.Get(i).data());
    EXPECT_EQ(d.newName, "n" + std::to_string(i));
    EXPECT_EQ(d.replacement, RecHandle::FromNumber(i + 1000));
  }
  list.Dispose();
  EXPECT_FALSE(qztest::HostFileExists(tmp / qz::kBadJournalFile));
}

}  // namespace
