#include "blockcite/blockdoc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docfixture.h"
#include "platform/dosfile.h"
#include "platform/exitchain.h"
#include "support/tempdir.h"

namespace qz::blockcite {
namespace {

using bctest::Bytes;

struct ReadBack {
  uint16_t status = 0;
  std::vector<Bytes> records;
  bool damaged = false;
  std::string damage;
};

ReadBack ReadAll(const std::string& path) {
  ReadBack out;
  BlockReader r;
  openBlockDoc(r, path, out.status);
  if (out.status != 0) return out;
  BlockRecord rec;
  while (!readRecord(r, rec)) out.records.push_back(rec.bytes);
  // The end stays the end.
  EXPECT_TRUE(readRecord(r, rec));
  bool end = false;
  getByte(r, end);
  EXPECT_TRUE(end);
  out.damaged = r.damaged;
  out.damage = r.damage;
  CloseBlockReader(r);
  return out;
}

Bytes Index(uint16_t cont, const std::vector<int16_t>& entries) {
  Bytes b(512, 0);
  b[0] = 0x1A;
  b[1] = 0x53;
  b[2] = static_cast<uint8_t>(cont);
  b[4] = 3;
  for (size_t i = 0; i < entries.size(); ++i) {
    b[6 + 2 * i] = static_cast<uint8_t>(entries[i]);
    b[7 + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(entries[i]) >> 8);
  }
  return b;
}

TEST(BlockciteReader, OpenStatuses) {
  qztest::TempDir dir;
  Bytes good = Index(0, {});
  Bytes badMagic = good;
  badMagic[0] = 0x1B;
  Bytes badKind = good;
  badKind[4] = 2;
  struct Case {
    std::string name;
    const Bytes* content;  // nullptr: no file
    std::string path;
    uint16_t status;
  };
  Bytes shortFile(511, 0);
  shortFile[0] = 0x1A;
  shortFile[1] = 0x53;
  shortFile[4] = 3;
  const std::vector<Case> cases = {
      {"good", &good, dir / "good.doc", 0},
      {"missing", nullptr, dir / "none.doc", plat::kErrFileNotFound},
      {"missing dir", nullptr, dir / "nodir/none.doc", plat::kErrPathNotFound},
      {"short", &shortFile, dir / "short.doc", 253},
      {"magic", &badMagic, dir / "magic.doc", 253},
      {"kind", &badKind, dir / "kind.doc", 253},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content) qztest::WriteFileBytes(c.path, *c.content);
    BlockReader r;
    uint16_t status = 0xFFFF;
    openBlockDoc(r, c.path, status);
    EXPECT_EQ(status, c.status);
  }
}

TEST(BlockciteReader, EmptyIndexGivesEmptyStream) {
  qztest::TempDir dir;
  qztest::WriteFileBytes(dir / "e.doc", bctest::Concat({Index(0, {}), Bytes(512, 0xF5)}));
  ReadBack rb = ReadAll(dir / "e.doc");
  EXPECT_EQ(rb.status, 0);
  EXPECT_TRUE(rb.records.empty());
  EXPECT_FALSE(rb.damaged);
}

TEST(BlockciteReader, ConcatenatesListedBlocksAndSkipsStrayBytes) {
  // Three data blocks listed out of file order, unused and negative entries
  // between them; records cross block boundaries; junk before a record.
  Bytes line = bctest::PairLine(std::string(300, 'x'));
  Bytes stream = bctest::Concat({bctest::ShortRec(254), {0x11, 0x22}, line, line, bctest::ShortRec(255)});
  std::vector<Bytes> blocks = bctest::SplitBlocks(stream);
  ASSERT_EQ(blocks.size(), 3u);
  Bytes junk(512, 0x33);
  // Block 3 holds the start of the stream, block 1 its middle, block 4 its
  // end; block 2 is listed nowhere.
  Bytes file = bctest::Concat({Index(0, {0, 3, -5, 0, 1, 0, 4}), blocks[1], junk, blocks[0], blocks[2]});
  qztest::TempDir dir;
  qztest::WriteFileBytes(dir / "d.doc", file);
  ReadBack rb = ReadAll(dir / "d.doc");
  ASSERT_EQ(rb.status, 0);
  EXPECT_FALSE(rb.damaged) << rb.damage;
  ASSERT_EQ(rb.records.size(), 4u);
  EXPECT_EQ(rb.records[0], bctest::ShortRec(254));
  EXPECT_EQ(rb.records[1], line);
  EXPECT_EQ(rb.records[2], line);
  EXPECT_EQ(rb.records[3], bctest::ShortRec(255));
}

// The reader takes data blocks that follow one another in the index and in
// the file together; the stream must not depend on where the blocks lie.
// Over 200 data blocks of records of many lengths crossing their
// boundaries, placed in the file in several layouts (one index block; the
// file holds junk blocks the index does not list).
TEST(BlockciteReader, StreamIsTheSameWhateverTheBlockLayout) {
  std::vector<Bytes> records;
  for (int i = 0; records.size() < 700; ++i) {
    records.push_back(bctest::PairLine(std::string(static_cast<size_t>(i * 37 % 160), static_cast<char>('a' + i % 26))));
    if (i % 9 == 0) records.push_back(bctest::Rec(7, Bytes(static_cast<size_t>(i % 300), 7)));
  }
  const std::vector<Bytes> blocks = bctest::SplitBlocks(bctest::Concat(records));
  const int n = static_cast<int>(blocks.size());
  ASSERT_GT(n, 128);  // more than one read of the reader
  ASSERT_LE(n, 253);  // one index block
  const Bytes junk(512, 0xF5);
  struct Layout {
    std::string name;
    std::vector<int> place;  // file block of each data block, in stream order
  };
  std::vector<Layout> layouts(5);
  layouts[0].name = "in order";
  layouts[1].name = "backwards";
  layouts[2].name = "pairs swapped";
  layouts[3].name = "runs of three apart";
  layouts[4].name = "in order but for one block at the end";
  for (int i = 0; i < n; ++i) {
    layouts[0].place.push_back(i + 1);
    layouts[1].place.push_back(n - i);
    layouts[2].place.push_back((i ^ 1) < n ? (i ^ 1) + 1 : i + 1);
    layouts[3].place.push_back(i + 1 + i / 3);  // a junk block after every third
    layouts[4].place.push_back(i == 100 ? n : i < 100 ? i + 1 : i);
  }
  qztest::TempDir dir;
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const int fileBlocks = *std::max_element(l.place.begin(), l.place.end()) + 1;
    Bytes file(static_cast<size_t>(fileBlocks) * 512);
    for (int b = 1; b < fileBlocks; ++b) std::copy(junk.begin(), junk.end(), file.begin() + b * 512);
    std::vector<int16_t> entries;
    for (int i = 0; i < n; ++i) {
      std::copy(blocks[i].begin(), blocks[i].end(), file.begin() + l.place[i] * 512);
      entries.push_back(static_cast<int16_t>(l.place[i]));
    }
    const Bytes index = Index(0, entries);
    std::copy(index.begin(), index.end(), file.begin());
    qztest::WriteFileBytes(dir / "d.doc", file);
    ReadBack rb = ReadAll(dir / "d.doc");
    ASSERT_EQ(rb.status, 0);
    EXPECT_FALSE(rb.damaged) << rb.damage;
    EXPECT_EQ(rb.records, records);
  }
}

TEST(BlockciteReader, FollowsContinuationIndexBlocks) {
  // 300 data blocks: 253 behind index 0, the rest behind index 254.
  std::vector<Bytes> records;
  for (int i = 0; i < 300; ++i) records.push_back(bctest::Filler(506 - (i % 3)));
  Bytes stream = bctest::Concat(records);
  Bytes file = bctest::BuildDoc(bctest::SplitBlocks(stream));
  ASSERT_EQ(file[254 * 512], 0x1A);
  ASSERT_EQ(file[2], 1);
  qztest::TempDir dir;
  qztest::WriteFileBytes(dir / "d.doc", file);
  ReadBack rb = ReadAll(dir / "d.doc");
  EXPECT_FALSE(rb.damaged) << rb.damage;
  EXPECT_EQ(bctest::Concat(rb.records), stream);

  // A continuation word with no index block behind it ends the stream; a
  // record cut there is damage.
  Bytes cut(file.begin(), file.begin() + 254 * 512);
  qztest::WriteFileBytes(dir / "cut.doc", cut);
  EXPECT_TRUE(ReadAll(dir / "cut.doc").damaged);
  std::vector<Bytes> whole(300, bctest::Filler(512));
  Bytes wholeFile = bctest::BuildDoc(bctest::SplitBlocks(bctest::Concat(whole)));
  qztest::WriteFileBytes(dir / "cut.doc", Bytes(wholeFile.begin(), wholeFile.begin() + 254 * 512));
  ReadBack rc = ReadAll(dir / "cut.doc");
  EXPECT_FALSE(rc.damaged) << rc.damage;
  EXPECT_EQ(rc.records.size(), 253u);
}

TEST(BlockciteReader, DamagedDocumentsEndTheStream) {
  Bytes start = bctest::ShortRec(254);
  Bytes line = bctest::PairLine("hello");
  struct Case {
    std::string name;
    Bytes file;
    size_t recordsBefore;
  };
  auto doc = [](const Bytes& stream) { return bctest::BuildDoc(bctest::SplitBlocks(stream)); };
  Bytes pastEnd = doc(bctest::Concat({start, bctest::RawRec(1, 4000, Bytes(10, 0), 0)}));
  Bytes noTrailer = doc(bctest::Concat({start, bctest::RawRec(1, 20, Bytes(18, 'a'), 0x1234), line}));
  Bytes tooShort = doc(bctest::Concat({start, {0xF5, 1, 1, 0, 0xFD, 0xFF}, line}));
  Bytes cutHeader = doc(start);
  cutHeader.resize(512 + 512);
  cutHeader[512 + 510] = 0xF5;
  cutHeader[512 + 511] = 1;
  Bytes entryPast = bctest::Concat({Index(0, {1, 9}), bctest::SplitBlocks(bctest::Concat({start, line}))[0]});
  const std::vector<Case> cases = {
      {"length past the end", pastEnd, 1},
      {"wrong trailer", noTrailer, 1},
      {"length below 2", tooShort, 1},
      {"header cut by the end", cutHeader, 1},
      {"entry past the file", entryPast, 2},
  };
  qztest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qztest::WriteFileBytes(dir / "d.doc", c.file);
    ReadBack rb = ReadAll(dir / "d.doc");
    EXPECT_EQ(rb.status, 0);
    EXPECT_TRUE(rb.damaged);
    EXPECT_FALSE(rb.damage.empty());
    EXPECT_EQ(rb.records.size(), c.recordsBefore);
  }
}

TEST(BlockciteLinePairs, PairAndPackedForms) {
  struct Case {
    std::string name;
    Bytes record;
    bool ok;
    std::string chars;
    Bytes attrs;
  };
  Bytes packedCut = bctest::PackedLine("abc", {});
  packedCut[4 + 14] = 9;  // claims 9 characters in a body that holds 3
  Bytes packedOnePast = bctest::PackedLine("abc", {});
  packedOnePast[4 + 14] = 4;  // one more than lie before the trailer
  const std::vector<Case> cases = {
      {"pair", bctest::PairLine("ab", {0x40, 0x20}), true, "ab", {0x40, 0x20}},
      {"pair, one character", bctest::PairLine("z", {0x08}), true, "z", {0x08}},
      {"empty pair line", bctest::PairLine(""), true, "", {}},
      {"packed with runs", bctest::PackedLine("abcd", {{0x40, 1}, {0x20, 2}, {0x04, 1}}), true, "abcd",
       {0x40, 0x20, 0x20, 0x04}},
      {"packed, runs too long", bctest::PackedLine("ab", {{0x08, 9}}), true, "ab", {0x08, 0x08}},
      {"packed, runs too short", bctest::PackedLine("abc", {{0x40, 1}}), true, "abc", {0x40, 0, 0}},
      {"packed, empty body", bctest::Rec(1, bctest::Header14(0, 1)), true, "", {}},
      {"packed, no runs, up to the trailer", bctest::PackedLine("abc", {}), true, "abc", {0, 0, 0}},
      {"packed count past the body", packedCut, false, "", {}},
      {"packed count one past the body", packedOnePast, false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockRecord r{c.record};
    // The quick verdict on a sound record agrees with the full decoding.
    ASSERT_EQ(SoundRecordAt(r.bytes.data(), r.bytes.data() + r.bytes.size()), r.bytes.size());
    EXPECT_EQ(SoundLineHoldsItsText(r.bytes.data()), c.ok);
    // Appended behind what the buffer holds.
    std::vector<uint8_t> pairs = {'x', 7};
    EXPECT_EQ(LinePairs(r.ref(), pairs), c.ok);
    if (!c.ok) continue;
    Bytes expected = {'x', 7};
    for (size_t i = 0; i < c.chars.size(); ++i) {
      expected.push_back(static_cast<uint8_t>(c.chars[i]));
      expected.push_back(c.attrs[i]);
    }
    EXPECT_EQ(pairs, expected);
  }
}

// Writes through the writer, closes, and returns the file.
template <typename Body>
Bytes Written(const qztest::TempDir& dir, Body body) {
  std::string path = dir / "w.doc";
  BlockWriter w;
  createBlockDoc(w, path);
  body(w);
  closeBlockDoc(w);
  return qztest::ReadFileBytes(path);
}

TEST(BlockciteWriter, EmptyDocumentIsItsIndexBlock) {
  qztest::TempDir dir;
  Bytes file = Written(dir, [](BlockWriter&) {});
  EXPECT_EQ(file, Index(0, {}));
}

TEST(BlockciteWriter, DocEndFillsTheLastSixBytesFromEveryPosition) {
  qztest::TempDir dir;
  for (int pos = 1; pos <= 513; ++pos) {
    SCOPED_TRACE("write position " + std::to_string(pos));
    Bytes file = Written(dir, [pos](BlockWriter& w) {
      for (int i = 1; i < pos; ++i) putByte(w, 0);
      ASSERT_EQ(w.pos, pos);
      writeDocEnd(w);
    });
    bctest::ParsedDoc doc = bctest::ParseDoc(file);
    ASSERT_TRUE(doc.ok) << doc.error;
    int left = 513 - pos;
    size_t blocks = (left == 6 || left >= 12) ? 1 : 2;
    ASSERT_EQ(doc.dataBlocks.size(), blocks);
    const Bytes& last = doc.dataBlocks.back();
    EXPECT_EQ(Bytes(last.end() - 6, last.end()), bctest::ShortRec(255));
    std::string error;
    auto records = bctest::ParseRecords(doc.stream, &error);
    EXPECT_EQ(error, "");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().type, 255);
    EXPECT_EQ(records.back().offset, doc.stream.size() - 6);
    for (size_t i = 0; i + 1 < records.size(); ++i) EXPECT_EQ(records[i].type, 2);
  }
}

TEST(BlockciteWriter, DocEndLayouts) {
  qztest::TempDir dir;
  // Position 1: one filler of 506 bytes and the end record.
  Bytes a = Written(dir, [](BlockWriter& w) { writeDocEnd(w); });
  EXPECT_EQ(a, bctest::Concat({Index(0, {1}), bctest::Filler(506), bctest::ShortRec(255)}));
  // 9 bytes left: a 9-byte filler closes the block, the next one holds a
  // 506-byte filler and the end record.
  Bytes b = Written(dir, [](BlockWriter& w) {
    writeFiller(w, 503);
    writeDocEnd(w);
  });
  EXPECT_EQ(b, bctest::Concat({Index(0, {1, 2}), bctest::Filler(503), bctest::Filler(9), bctest::Filler(506),
                                bctest::ShortRec(255)}));
  // 6 left: the end record right there.
  Bytes c = Written(dir, [](BlockWriter& w) {
    writeFiller(w, 506);
    writeDocEnd(w);
  });
  EXPECT_EQ(c, bctest::Concat({Index(0, {1}), bctest::Filler(506), bctest::ShortRec(255)}));
}

TEST(BlockciteWriter, TextStartLayouts) {
  qztest::TempDir dir;
  struct Case {
    int before;  // bytes written before the start record
    Bytes expectedStream;
  };
  const std::vector<Case> cases = {
      {500, bctest::Concat({Bytes(500, 0), bctest::Filler(12), bctest::ShortRec(254)})},
      {505, bctest::Concat({Bytes(505, 0), bctest::Filler(7), bctest::ShortRec(254)})},
      {506, bctest::Concat({Bytes(512, 0), bctest::ShortRec(254)})},
      {510, bctest::Concat({Bytes(512, 0), bctest::ShortRec(254)})},
      {512, bctest::Concat({Bytes(512, 0), bctest::ShortRec(254)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    Bytes file = Written(dir, [&](BlockWriter& w) {
      for (int i = 0; i < c.before; ++i) putByte(w, 0);
      writeTextStart(w);
    });
    bctest::ParsedDoc doc = bctest::ParseDoc(file);
    ASSERT_TRUE(doc.ok) << doc.error;
    Bytes expected = c.expectedStream;
    expected.resize(doc.stream.size(), 0);
    EXPECT_EQ(doc.stream, expected);
  }
}

TEST(BlockciteWriter, SecondIndexBlockPast253DataBlocks) {
  qztest::TempDir dir;
  const int kBlocks = 300;
  Bytes file = Written(dir, [](BlockWriter& w) {
    for (int i = 0; i < kBlocks; ++i) {
      for (int j = 0; j < 512; ++j) putByte(w, static_cast<uint8_t>(i));
    }
  });
  ASSERT_EQ(file.size(), static_cast<size_t>(kBlocks + 2) * 512);
  bctest::ParsedDoc doc = bctest::ParseDoc(file);
  ASSERT_TRUE(doc.ok) << doc.error;
  EXPECT_EQ(doc.indexBlocks, (std::vector<int>{0, 254}));
  EXPECT_EQ(file[2], 1);                 // continuation word of index 0
  EXPECT_EQ(file[254 * 512 + 2], 0);     // the last index block has none
  ASSERT_EQ(doc.dataBlocks.size(), static_cast<size_t>(kBlocks));
  for (int i = 0; i < kBlocks; ++i) {
    int expectedNumber = i < 253 ? i + 1 : i + 2;
    EXPECT_EQ(doc.dataBlockNumbers[i], expectedNumber);
    EXPECT_EQ(doc.dataBlocks[i], Bytes(512, static_cast<uint8_t>(i)));
  }
}

TEST(BlockciteWriter, BytesGoIntoTheirBlocksInPiecesOfAnySize) {
  // The writer copies as much as fits the places that follow in its window
  // at once; pieces of every size, over block ends, window ends and index
  // blocks, must give the document laid out by the fixture.
  const std::vector<size_t> lengths = {1, 511, 512, 513, 253 * 512, 253 * 512 + 1, 600 * 512 + 77};
  const std::vector<size_t> pieces = {1, 7, 511, 512, 513, 4096, 100000};
  qztest::TempDir dir;
  for (size_t length : lengths) {
    Bytes stream(length);
    for (size_t i = 0; i < length; ++i) stream[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
    const Bytes expected = bctest::BuildDoc(bctest::SplitBlocks(stream));
    for (size_t piece : pieces) {
      SCOPED_TRACE(std::to_string(length) + " bytes in pieces of " + std::to_string(piece));
      const Bytes file = Written(dir, [&](BlockWriter& w) {
        for (size_t at = 0; at < length; at += piece) {
          const size_t n = std::min(piece, length - at);
          if (n == 1) {
            putByte(w, stream[at]);
          } else {
            PutBytes(w, stream.data() + at, n);
          }
        }
      });
      EXPECT_EQ(file, expected);
    }
  }
}

TEST(BlockciteWriter, UnexpectedLengthStopsWith255) {
  qztest::TempDir dir;
  std::string path = dir / "w.doc";
  int code = plat::RunProgram([&] {
    BlockWriter w;
    createBlockDoc(w, path);
    for (int i = 0; i < 253 * 512; ++i) putByte(w, 1);
    // Another writer extends the file behind our back, past where the next
    // index block belongs.
    {
      plat::File other;
      ASSERT_EQ(other.Open(path), 0);
      ASSERT_EQ(other.Seek(512 * 300), 0);
      ASSERT_EQ(other.Write("x", 1), 0);
    }
    for (int i = 0; i < 2 * 512; ++i) putByte(w, 1);
    ADD_FAILURE() << "the writer went on";
  });
  EXPECT_EQ(code, 255);
  EXPECT_FALSE(plat::RunTimeErrorFlag());
  // The 253 data blocks written out before the stop are in the file.
  const Bytes file = qztest::ReadFileBytes(path);
  ASSERT_GE(file.size(), size_t{254} * 512);
  EXPECT_EQ(Bytes(file.begin() + 512, file.begin() + 254 * 512), Bytes(253 * 512, 1));
}

TEST(BlockciteWriter, BlockNumbersPastTheEntryRangeStopWith255) {
  // Entries are signed 16-bit: a data block numbered 32768 could not be
  // listed, so the writer stops instead of losing it.
  qztest::TempDir dir;
  // Block by block, and in pieces that run over many blocks at once up to
  // the stop: the same document.
  Bytes first;
  for (size_t piece : {size_t{512}, size_t{100000}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    std::string path = dir / ("big" + std::to_string(piece) + ".doc");
    int64_t written = 0;
    int code = plat::RunProgram([&] {
      BlockWriter w;
      createBlockDoc(w, path);
      const Bytes bytes(piece, 'b');
      for (;; ++written) PutBytes(w, bytes.data(), bytes.size());
    });
    EXPECT_EQ(code, 255);
    EXPECT_FALSE(plat::RunTimeErrorFlag());
    // Blocks 1 to 32767 minus the index blocks hold data, and block 32768 is
    // filled; the byte after it stops.
    const int64_t indexBlocks = 32767 / 254 + 1;
    const int64_t accepted = (32767 - indexBlocks + 2) * 512;
    EXPECT_EQ(written, accepted / static_cast<int64_t>(piece));
    // Every block written out before the stop is in the file: blocks 0 to 32767.
    const Bytes file = qztest::ReadFileBytes(path);
    EXPECT_EQ(file.size(), size_t{32768} * 512);
    if (first.empty()) {
      first = file;
    } else {
      EXPECT_TRUE(file == first);
    }
  }
}

TEST(BlockciteWriter, CreateFailureIsARunTimeError) {
  qztest::TempDir dir;
  int code = plat::RunProgram([&] {
    BlockWriter w;
    createBlockDoc(w, dir / "missing/w.doc");
  });
  EXPECT_EQ(code, plat::kErrPathNotFound);
  EXPECT_TRUE(plat::RunTimeErrorFlag());
}

TEST(BlockciteLineWriter, WrapsAndLaysOutRecords) {
  struct Case {
    std::string name;
    std::string text;
    bool forceLast;
    std::vector<std::string> lines;
  };
  const std::string s60(60, 'a');
  const std::vector<Case> cases = {
      {"blank as 61st character ends the line", s60 + " b", false, {s60 + " ", "b"}},
      {"blank as 60th does not", std::string(59, 'a') + " " + "bc", false, {std::string(59, 'a') + " bc"}},
      {"79 characters without a blank", std::string(100, 'x'), false, {std::string(79, 'x'), std::string(21, 'x')}},
      {"forced end", "ab", true, {"ab"}},
      {"nothing to write", "", false, {}},
  };
  qztest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes header = bctest::Header14(7, 0);
    Bytes file = Written(dir, [&](BlockWriter& w) {
      LineWriter line(w);
      line.SetHeader(header.data());
      for (size_t i = 0; i < c.text.size(); ++i) {
        line.addChar(static_cast<uint8_t>(c.text[i]), static_cast<uint8_t>(i), c.forceLast && i + 1 == c.text.size());
      }
      line.FinishLine();
      EXPECT_EQ(line.charCount(), 0);
    });
    bctest::ParsedDoc doc = bctest::ParseDoc(file);
    ASSERT_TRUE(doc.ok) << doc.error;
    std::string error;
    auto records = bctest::ParseRecords(doc.stream, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(records.size(), c.lines.size());
    size_t offset = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      Bytes attrs;
      for (size_t k = 0; k < c.lines[i].size(); ++k) attrs.push_back(static_cast<uint8_t>(offset + k));
      EXPECT_EQ(records[i].bytes, bctest::PairLine(c.lines[i], attrs, header));
      offset += c.lines[i].size();
    }
  }
}

TEST(BlockciteLineWriter, StretchesWrapAsCharacterByCharacter) {
  // AddPairs and addRun take stretches of characters up to where a line may
  // end; they must end every line where addChar one character at a time
  // does, from every fill of the line and across calls.
  std::string words;
  for (int i = 0; words.size() < 230; ++i) words += std::string(1 + i % 9, static_cast<char>('a' + i % 26)) + " ";
  const std::vector<std::string> texts = {"", " ", std::string(200, 'x'), std::string(100, ' '), words,
                                          std::string(59, 'y') + " " + std::string(30, 'z') + "  q"};
  const std::vector<int> alreadyInLine = {0, 1, 59, 60, 61, 78};
  // Pieces the text is given in: all at once, or 1, 17 and the rest.
  const std::vector<std::vector<size_t>> splits = {{}, {1, 17}};
  qztest::TempDir dir;
  for (const std::string& text : texts) {
    for (int before : alreadyInLine) {
      for (const auto& split : splits) {
        SCOPED_TRACE("text of " + std::to_string(text.size()) + " characters, " + std::to_string(before) +
                     " in the line, given in " + std::to_string(split.size() + 1) + " pieces");
        const Bytes chars(text.begin(), text.end());
        Bytes attrs(chars.size()), pairs;
        for (size_t i = 0; i < attrs.size(); ++i) {
          // Every other one 0x20, the code of a blank: only characters end lines.
          attrs[i] = static_cast<uint8_t>(i % 2 == 1 ? kAttrUnderline : i * 7);
          pairs.push_back(chars[i]);
          pairs.push_back(attrs[i]);
        }
        auto start = [&](LineWriter& line) {
          for (int i = 0; i < before; ++i) line.addChar('p', 1, false);
        };
        auto inPieces = [&](auto add) {
          size_t at = 0;
          for (size_t n : split) {
            n = std::min(n, chars.size() - at);
            add(at, n);
            at += n;
          }
          add(at, chars.size() - at);
        };
        for (const bool oneAttribute : {false, true}) {
          const Bytes expected = Written(dir, [&](BlockWriter& w) {
            LineWriter line(w);
            start(line);
            for (size_t i = 0; i < chars.size(); ++i) line.addChar(chars[i], oneAttribute ? 5 : attrs[i], false);
            line.FinishLine();
          });
          const Bytes got = Written(dir, [&](BlockWriter& w) {
            LineWriter line(w);
            start(line);
            inPieces([&](size_t at, size_t n) {
              if (oneAttribute) {
                line.addRun(chars.data() + at, n, 5);
              } else {
                line.AddPairs(pairs.data() + 2 * at, n);
              }
            });
            line.FinishLine();
          });
          EXPECT_EQ(got, expected) << (oneAttribute ? "addRun" : "AddPairs");
        }
      }
    }
  }
}

}  // namespace
}  // namespace qz::blockcite
