/*
 * Tests the help compiler from source text to finished files: parsing into entries, building the
 * index and data bytes in the compressed and the plain form, and running the program. The build
 * tests make their entries in code and read the result back through the index record of each
 * context, comparing it with the encoded text or with literal bytes. The last group works on real
 * files in a temporary directory and checks exit statuses and what is left on disk.
 */
#include "mkhelp/helpbuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "support/tempdir.h"
#include "ui/help.h"

namespace qz::mkhelp {
namespace {

// Reads the data file from memory, at most `chunk` bytes a call.
HelpBlockReader FromBytes(const std::vector<uint8_t>& data, size_t chunk = SIZE_MAX) {
  // The reader keeps a reference to data, so the vector must outlive it.
  return [&data, chunk](uint32_t offset, uint8_t* buf, size_t n) -> size_t {
    // Past the end there is nothing to give, and the subtraction below would wrap around.
    if (offset >= data.size()) return 0;
    // With 10 bytes of data, a chunk of 7 and 16 bytes asked for at offset 8, the result is 2.
    const size_t k = std::min({n, chunk, data.size() - offset});
    std::memcpy(buf, data.data() + offset, k);
    return k;
  };
}

HelpIndexRecord Record(const HelpFiles& f, int context) {
  // The context number is the position in the index, so it must be below the number of records;
  // nothing checks it here.
  return DecodeHelpIndexRecord(&f.index[static_cast<size_t>(context) * kHelpIndexRecordSize]);
}

// Meant for contexts that have a text: a negative bitPos marks one without and fails the check. A
// small chunk makes the reader return less than it was asked for.
std::string Decode(const HelpFiles& f, int context, size_t chunk = SIZE_MAX) {
  HelpDataHeader header;
  EXPECT_TRUE(ParseHelpDataHeader(f.data.data(), f.data.size(), header));
  const HelpIndexRecord rec = Record(f, context);
  EXPECT_GE(rec.bitPos, 0);
  return DecodeHelpText(header, static_cast<uint32_t>(rec.bitPos), static_cast<size_t>(rec.length),
                        FromBytes(f.data, chunk));
}

HelpEntry Entry(int context, std::vector<std::string> lines) {
  HelpEntry e;
  e.context = context;
  e.hasText = true;
  // The order is top, bottom, left, right, and the tests below rely on these values.
  e.box = {3, 12, 10, 70};
  e.lines = std::move(lines);
  return e;
}

// ---------------------------------------------------------------- source

TEST(MkhelpSource, ParsesEntriesEscapesAndComments) {
  const std::string source =
      "; a comment\r\n"
      "\r\n"
      "@2 3 12 10 70\r\n"
      "First line\r\n"
      "\\{2}Bold\\{4} and a \\\\ backslash\r\n"
      "\\@ and \\; at the start\r\n"
      "; comments inside a text are skipped\r\n"
      "\r\n"
      "\r\n"
      "@7 none\n"
      "\n"
      "@5 1 25 1 80\n"
      "  indented\n"
      "\n"
      "last";  // no final newline
  std::vector<HelpEntry> entries;
  std::string error;
  ASSERT_TRUE(ParseHelpSource(source, entries, error)) << error;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].context, 2);
  EXPECT_EQ(entries[0].box.top, 3);
  EXPECT_EQ(entries[0].box.right, 70);
  // Comment and blank lines count too, and the first line is 1.
  EXPECT_EQ(entries[0].sourceLine, 3);
  // The blank lines before the next @ line are dropped. The literal is split after \x02 because
  // the B of Bold would otherwise be read as another hex digit.
  EXPECT_EQ(entries[0].lines,
            (std::vector<std::string>{"First line", "\x02" "Bold\x04 and a \\ backslash",
                                      "@ and ; at the start"}));
  EXPECT_EQ(entries[1].context, 7);
  EXPECT_FALSE(entries[1].hasText);
  // A blank line between two text lines is kept, as are leading spaces.
  EXPECT_EQ(entries[2].lines, (std::vector<std::string>{"  indented", "", "last"}));
  // Each line follows its length byte: 1 + 10, 1 + 0 and 1 + 4 make 17. The size is given because
  // the zero byte would otherwise end the string.
  EXPECT_EQ(EncodeHelpText(entries[2]), std::string("\x0a  indented\x00\x04last", 17));
}

TEST(MkhelpSource, RejectsBadInputWithItsLine) {
  struct Case {
    const char* name;
    std::string source;
    const char* message;
  };
  const Case cases[] = {
      {"text first", "hello\n@1 1 2 1 2\n", "line 1: text before the first @ line"},
      {"no number", "@x 1 2 3 4\n", "line 1: @ needs a context number"},
      {"context 0", "@0 1 2 1 2\n", "line 1: @ needs a context number"},
      {"context too large", "@32768 1 2 1 2\n", "line 1: @ needs a context number"},
      {"three coordinates", "@1 1 2 3\n", "line 1: expected @<context>"},
      {"box off the screen", "@1 1 26 1 80\n", "line 1: the box must lie"},
      {"box upside down", "@1 9 8 1 80\n", "line 1: the box must lie"},
      {"duplicate", "@1 1 2 1 2\nx\n@1 none\n", "line 3: context 1 was given on line 1 already"},
      {"text after none", "@1 none\n\nhello\n", "line 3: text after an @<context> none line"},
      {"unknown escape", "@1 1 2 1 2\nbad \\q\n", "line 2: unknown escape \\q"},
      {"code too large", "@1 1 2 1 2\n\\{256}\n", "line 2: \\{n} needs a number"},
      {"code unclosed", "@1 1 2 1 2\n\\{12\n", "line 2: \\{n} needs a number"},
      {"backslash at the end", "@1 1 2 1 2\nx\\\n", "line 2: a backslash ends the line"},
      {"line too long", "@1 1 2 1 2\n" + std::string(256, 'x') + "\n",
       "line 2: the line is longer than 255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An entry is there beforehand, so a failed parse that clears the list or adds to it is
    // noticed.
    std::vector<HelpEntry> entries = {Entry(9, {"kept"})};
    std::string error;
    EXPECT_FALSE(ParseHelpSource(c.source, entries, error));
    // Searching backwards from position 0 can match only at the start, so this compares a prefix
    // and the message may go on after it.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    ASSERT_EQ(entries.size(), 1u);  // untouched
    EXPECT_EQ(entries[0].context, 9);
  }
  // A 255-character line is fine.
  std::vector<HelpEntry> entries;
  std::string error;
  // 255 is the largest value a line's length byte can hold.
  EXPECT_TRUE(ParseHelpSource("@1 1 2 1 2\n" + std::string(255, 'x') + "\n", entries, error));
}

// ---------------------------------------------------------------- compressed

TEST(MkhelpCompressed, EveryTextDecodesBack) {
  // The values 1 to 255 just fill the longest line allowed; zero comes in a line of its own in the
  // same entry.
  std::string allBytes;
  for (int b = 1; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
  // The standard fixes the output of mt19937, so a constant seed gives the same text in every run.
  std::mt19937 rng(5);
  std::vector<std::string> many;
  for (int i = 0; i < 200; ++i) {
    std::string line;
    for (int k = 0; k < 70; ++k) line.push_back(static_cast<char>('a' + rng() % 26));
    many.push_back(line);
  }
  const std::vector<HelpEntry> entries = {
      Entry(1, {"Help for the first screen", "", "\x02" "Bold\x04 text"}),
      Entry(3, {allBytes, std::string(1, '\0')}),
      Entry(4, {}),  // an empty text
      Entry(6, many),
      Entry(8, {"tail"}),
  };
  HelpFiles f;
  std::string error;
  ASSERT_TRUE(BuildHelpFiles(entries, HelpForm::kCompressed, f, error)) << error;
  // The index reaches up to the highest context, 8, and has a record for 0 as well, which makes
  // nine.
  ASSERT_EQ(f.index.size(), 9 * kHelpIndexRecordSize);
  for (const HelpEntry& e : entries) {
    SCOPED_TRACE(e.context);
    EXPECT_EQ(Decode(f, e.context), EncodeHelpText(e));
    EXPECT_EQ(Decode(f, e.context, 7), EncodeHelpText(e));  // short reads
    EXPECT_EQ(Record(f, e.context).box.left, 10);
  }
  for (int unused : {0, 2, 5, 7}) EXPECT_LT(Record(f, unused).bitPos, 0) << unused;
  // The first text starts right after the header; the stream ends in the
  // last byte of the file.
  EXPECT_EQ(Record(f, 1).bitPos, static_cast<int32_t>(kHelpStreamOffset * 8));
  HelpDataHeader header;
  ASSERT_TRUE(ParseHelpDataHeader(f.data.data(), f.data.size(), header));
  // Together the two checks leave no unused byte at the end: in a file of 600 bytes endBit has to
  // be 4793 to 4800.
  EXPECT_LE(header.endBit, f.data.size() * 8);
  EXPECT_GT(header.endBit, (f.data.size() - 1) * 8);
  // The code compresses ordinary text.
  EXPECT_LT(f.data.size() - kHelpStreamOffset, EncodeHelpText(entries[3]).size());
}

TEST(MkhelpCompressed, OneByteValueAndNoTextAtAll) {
  HelpFiles f;
  std::string error;
  ASSERT_TRUE(BuildHelpFiles({Entry(1, {"aaaaaaaaaa"})}, HelpForm::kCompressed, f, error));
  // Only 'a' and the length byte 10: two values, one bit each.
  EXPECT_EQ(Decode(f, 1), "\x0a" "aaaaaaaaaa");
  // The length byte and ten letters take 11 bits, which fill two bytes.
  EXPECT_EQ(f.data.size(), kHelpStreamOffset + 2);

  HelpEntry single = Entry(2, {});
  // With a single value there is nothing for the code to tell apart, yet two bytes must come back.
  single.lines = {std::string(1, '\x01')};  // length byte 1, then byte 1: one value only
  ASSERT_TRUE(BuildHelpFiles({single}, HelpForm::kCompressed, f, error));
  EXPECT_EQ(Decode(f, 2), "\x01\x01");

  // An entry left at its defaults has no text: it gets an index record with a negative bitPos, and
  // the data file is the header alone.
  HelpEntry none;
  none.context = 3;
  ASSERT_TRUE(BuildHelpFiles({none}, HelpForm::kCompressed, f, error));
  EXPECT_EQ(f.data.size(), kHelpStreamOffset);
  EXPECT_LT(Record(f, 3).bitPos, 0);
}

TEST(MkhelpCompressed, TextsLongerThanOneReadBlock) {
  std::vector<HelpEntry> entries;
  std::mt19937 rng(9);
  for (int c = 1; c <= 12; ++c) {
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
      std::string line;
      // Characters 32 to 121, so each text encodes to 200 * 61 = 12200 bytes.
      for (int k = 0; k < 60; ++k) line.push_back(static_cast<char>(32 + rng() % 90));
      lines.push_back(line);
    }
    entries.push_back(Entry(c, lines));
  }
  HelpFiles f;
  std::string error;
  ASSERT_TRUE(BuildHelpFiles(entries, HelpForm::kCompressed, f, error)) << error;
  // Guards the test itself: if the data fitted in a few read blocks, decoding would hardly have to
  // cross from one to the next.
  ASSERT_GT(f.data.size(), 6 * kHelpReadBlock);
  for (const HelpEntry& e : entries) EXPECT_EQ(Decode(f, e.context), EncodeHelpText(e)) << e.context;
}

TEST(MkhelpBuild, LimitsOfTheViewer) {
  struct Case {
    const char* name;
    HelpForm form;
    HelpEntry entry;
    bool ok;
  };
  const std::string line100(100, 'x');
  // Each limit is tried with the largest size accepted and the next one refused. The 257 short
  // lines encode to just 514 bytes, so it is the line count that fails there.
  const Case cases[] = {
      {"256 lines", HelpForm::kCompressed, Entry(1, std::vector<std::string>(256, "x")), true},
      {"257 lines", HelpForm::kCompressed, Entry(1, std::vector<std::string>(257, "x")), false},
      {"100 plain lines", HelpForm::kPlain, Entry(1, std::vector<std::string>(100, "x")), true},
      {"101 plain lines", HelpForm::kPlain, Entry(1, std::vector<std::string>(101, "x")), false},
      {"32767 bytes", HelpForm::kCompressed,
       Entry(1, [] {
         std::vector<std::string> v(128, std::string(255, 'y'));  // 128 * 256 = 32768
         // One character less gives 32767 bytes. With 128 lines the line limit is far off, so the
         // byte limit alone decides.
         v.back().pop_back();
         return v;
       }()),
       true},
      {"32768 bytes", HelpForm::kCompressed,
       Entry(1, std::vector<std::string>(128, std::string(255, 'y'))), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HelpFiles f;
    std::string error;
    EXPECT_EQ(BuildHelpFiles({c.entry}, c.form, f, error), c.ok) << error;
    if (!c.ok) {
      // The message has to name the context, as the entry was made without a source line.
      EXPECT_NE(error.find("context 1"), std::string::npos) << error;
    }
  }
}

// ---------------------------------------------------------------- plain

TEST(MkhelpPlain, TextsStoredAsTheyAreWithByteOffsets) {
  HelpEntry none;
  none.context = 2;
  // The contexts are out of order: the data file follows the list, while the index follows the
  // context numbers.
  const std::vector<HelpEntry> entries = {Entry(3, {"abc", "de"}), none, Entry(1, {"z"})};
  HelpFiles f;
  std::string error;
  ASSERT_TRUE(BuildHelpFiles(entries, HelpForm::kPlain, f, error)) << error;
  ASSERT_EQ(f.index.size(), 4 * kPlainIndexRecordSize);
  EXPECT_EQ(std::string(f.data.begin(), f.data.end()), "\x03" "abc" "\x02" "de" "\x01" "z");
  const PlainIndexRecord r3 = DecodePlainIndexRecord(&f.index[3 * kPlainIndexRecordSize]);
  EXPECT_EQ(r3.offset, 0);
  EXPECT_EQ(r3.length, 7);
  EXPECT_EQ(r3.box.top, 3);
  EXPECT_EQ(r3.box.bottom, 12);
  const PlainIndexRecord r1 = DecodePlainIndexRecord(&f.index[1 * kPlainIndexRecordSize]);
  // Offsets are in bytes here, and the text of context 3 before it takes (1 + 3) + (1 + 2) = 7.
  EXPECT_EQ(r1.offset, 7);
  EXPECT_EQ(r1.length, 2);
  // Unused and "none" records are all zero (an empty box).
  for (int c : {0, 2}) {
    // Offset 0 alone does not mark an unused record, since the text of context 3 starts there too;
    // the whole record has to be zero.
    const auto* p = &f.index[static_cast<size_t>(c) * kPlainIndexRecordSize];
    EXPECT_TRUE(std::all_of(p, p + kPlainIndexRecordSize, [](uint8_t b) { return b == 0; })) << c;
  }
}

// ---------------------------------------------------------------- program

TEST(MkhelpProgram, WritesBothFilesOrLeavesTheOldOnes) {
  qztest::TempDir dir;
  const std::string mkhelp = qztest::ProgramPath("mkhelp");
  qztest::WriteFileText(dir / "help.txt", "@1 2 10 5 60\nHello\n");
  ASSERT_EQ(qztest::RunCommand(mkhelp + " " + (dir / "help.txt") + " " + dir.path() + " >/dev/null"),
            0);
  const std::vector<uint8_t> idx = qztest::ReadFileBytes(dir / "RuHelp.Idx");
  const std::vector<uint8_t> dat = qztest::ReadFileBytes(dir / "RuHelp.DAt");
  EXPECT_EQ(idx.size(), 2 * kHelpIndexRecordSize);
  // Wrapping the bytes from disk lets Decode check them like a build in memory.
  HelpFiles f{idx, dat};
  EXPECT_EQ(Decode(f, 1), "\x05" "Hello");

  // A broken source changes nothing.
  qztest::WriteFileText(dir / "bad.txt", "@1 2 10 5 60\nbad \\q\n");
  EXPECT_EQ(qztest::RunCommand(mkhelp + " " + (dir / "bad.txt") + " " + dir.path() + " 2>/dev/null"),
            1);
  // Both files are compared with the bytes read after the good run, so a partial write would show
  // as well.
  EXPECT_EQ(qztest::ReadFileBytes(dir / "RuHelp.Idx"), idx);
  EXPECT_EQ(qztest::ReadFileBytes(dir / "RuHelp.DAt"), dat);

  // The older form on request.
  ASSERT_EQ(qztest::RunCommand(mkhelp + " --plain " + (dir / "help.txt") + " " + dir.path() +
                               " >/dev/null"),
            0);
  EXPECT_EQ(qztest::ReadFileBytes(dir / "RuHelp.Idx").size(), 2 * kPlainIndexRecordSize);
  // The plain form goes to the same two names, and its data file has no header before the text.
  EXPECT_EQ(qztest::ReadFileText(dir / "RuHelp.DAt"), "\x05" "Hello");

  // Wrong arguments give status 2; a source that cannot be read gives 1, like the broken one
  // above.
  EXPECT_EQ(qztest::RunCommand(mkhelp + " 2>/dev/null"), 2);
  EXPECT_EQ(qztest::RunCommand(mkhelp + " --fast x 2>/dev/null"), 2);
  EXPECT_EQ(qztest::RunCommand(mkhelp + " " + (dir / "missing.txt") + " 2>/dev/null"), 1);
}

TEST(MkhelpProgram, RunMkhelpReportsTheSourceError) {
  qztest::TempDir dir;
  qztest::WriteFileText(dir / "s.txt", "@1 1 2 1 2\n@1 none\n");
  std::ostringstream out, err;
  // Called within the test process, so that the message can be read from a string stream.
  EXPECT_EQ(RunMkhelp({dir / "s.txt", dir.path()}, out, err), 1);
  EXPECT_NE(err.str().find("line 2: context 1 was given on line 1 already"), std::string::npos)
      << err.str();
  // The directory held no index before, so a failed run must not create one.
  EXPECT_FALSE(qztest::HostFileExists(dir / "RuHelp.Idx"));
}

}  // namespace
}  // namespace qz::mkhelp
