// Every byte blockcite writes, for a fixed set of generated documents, texts
// and citation files: the built program runs each case and the SHA-256 of
// each file it wrote must equal the digest taken from a build whose output
// is known to be right. Changes that should not change a byte (buffering,
// speed work) are held to that here.
//
// QZ_BLOCKCITE=<program> runs another build of blockcite instead of this
// tree's, and QZ_KEEP_OUTPUTS=<folder> leaves each case's files in
// <folder>/<case>/: compare_builds.sh uses both to compare two builds file by
// file.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "child/child.h"
#include "docfixture.h"
#include "support/digestcase.h"
#include "support/sha256.h"
#include "support/tempdir.h"

namespace {

using bctest::Bytes;

// Draws from the standard engine, whose sequence is fixed by the language;
// the distributions are not, so none is used.
class Draw {
 public:
  explicit Draw(uint32_t seed) : rng_(seed) {}
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }

 private:
  std::mt19937 rng_;
};

struct MarkerTexts {
  std::string start, end, escape;
};

const char* const kWords[] = {"the", "reference", "of", "Smith", "and", "Jones", "1987", "see",
                              "also", "p.", "12-14", "quoted", "in", "a", "longer", "passage"};
constexpr uint8_t kAttrs[] = {0, 0, 0, 0x40, 0x20, 0x08, 0x04, 0x60};

// The document's text as one run of characters with attributes, markers
// strewn in: plain ones, escaped ones, ones with an empty body, long ones
// that must run over several lines, start texts with no end text.
void TextRun(Draw& d, size_t chars, const MarkerTexts& m, std::string& text, Bytes& attrs) {
  auto add = [&](const std::string& s, uint8_t attr) {
    text += s;
    attrs.insert(attrs.end(), s.size(), attr);
  };
  while (text.size() < chars) {
    const uint32_t what = d.Below(20);
    const uint8_t attr = kAttrs[d.Below(sizeof kAttrs)];
    if (what < 3) {
      std::string body;
      const size_t len = d.OneIn(12) ? 300 + d.Below(500) : d.Below(30);
      while (body.size() < len) body += kWords[d.Below(16)] + std::string(" ");
      body.resize(len);
      const bool escaped = what == 0 && !m.escape.empty();
      add(m.start + (escaped ? m.escape : "") + body + m.end, attr);
    } else if (what == 3) {
      add(m.start.substr(0, 1), attr);  // half a start text
    } else if (what == 4 && d.OneIn(8)) {
      add(m.start + "never closed ", attr);
    } else {
      add(kWords[d.Below(16)], attr);
    }
    add(d.OneIn(9) ? "" : " ", 0);
  }
}

// A line record of the given characters, in pair or packed form; packed runs
// are sometimes too short or too long for the characters.
Bytes LineRecord(Draw& d, const std::string& text, const Bytes& attrs) {
  Bytes header(14);
  for (uint8_t& b : header) b = static_cast<uint8_t>(d.Below(256));
  if (!d.OneIn(4)) {
    header[13] = 0;
    return bctest::PairLine(text, text.empty() ? Bytes{0} : attrs, header);
  }
  std::vector<std::pair<uint8_t, uint8_t>> runs;
  for (size_t i = 0; i < attrs.size();) {
    size_t j = i;
    while (j < attrs.size() && attrs[j] == attrs[i] && j - i < 255) ++j;
    runs.push_back({attrs[i], static_cast<uint8_t>(j - i)});
    i = j;
  }
  if (!runs.empty() && d.OneIn(5)) runs.pop_back();
  if (d.OneIn(5)) runs.push_back({0x40, 9});
  Bytes record = bctest::PackedLine(text, runs);
  std::copy(header.begin(), header.begin() + 13, record.begin() + 4);
  return record;
}

// A record of another kind: fillers, old fillers, other document records,
// kinds blockcite drops, sometimes stray bytes before it.
Bytes OtherRecord(Draw& d) {
  static const uint8_t kTypes[] = {2, 4, 7, 8, 9, 10, 253, 3, 5, 100};
  const uint8_t type = kTypes[d.Below(sizeof kTypes)];
  Bytes content(d.Below(60));
  for (uint8_t& b : content) b = static_cast<uint8_t>(d.Below(256));
  if (type == 2) content.assign(content.size(), 0);
  Bytes stray = d.OneIn(3) ? Bytes{0x11, 0x00, 0x7E} : Bytes{};
  return bctest::Concat({stray, bctest::Rec(type, content)});
}

struct DocShape {
  size_t textChars;   // characters of the text, cut into lines
  bool damaged;       // a record with a wrong trailer two thirds of the way
  bool afterEnd;      // records after the end record
};

Bytes SampleDocument(uint32_t seed, const DocShape& shape, const MarkerTexts& m) {
  Draw d(seed);
  std::string text;
  Bytes attrs;
  TextRun(d, shape.textChars, m, text, attrs);
  std::vector<Bytes> records = {bctest::Rec(3, Bytes(302, 1)), bctest::PairLine("before the text [[x]]")};
  records.push_back(bctest::ShortRec(254));
  size_t at = 0;
  while (at < text.size()) {
    const size_t len = std::min<size_t>(text.size() - at, d.OneIn(10) ? 80 + d.Below(120) : d.Below(80));
    if (shape.damaged && at >= text.size() * 2 / 3) {
      records.push_back(bctest::RawRec(1, 20, Bytes(18, 'a'), 0x1234));
      break;
    }
    records.push_back(LineRecord(d, text.substr(at, len), Bytes(attrs.begin() + at, attrs.begin() + at + len)));
    if (d.OneIn(12)) records.push_back(OtherRecord(d));
    at += len;
  }
  records.push_back(bctest::ShortRec(255));
  if (shape.afterEnd) {
    records.push_back(bctest::PairLine("after the end [[y]] of it"));
    records.push_back(bctest::Rec(7, Bytes(5, 7)));
  }
  return bctest::DocFromRecords(records);
}

// Citation lines with format codes and every kind of line end; some empty,
// the last one without its line end.
std::string SampleCitations(uint32_t seed, int lines) {
  static const char kCodes[] = {2, 4, 16, 17, 19, 20, 21, 22, 23, 25, 5, 6};
  static const char* const kEnds[] = {"\r\n", "\r\n", "\r\n", "\n", "\r"};
  Draw d(seed);
  std::string out;
  for (int i = 0; i < lines; ++i) {
    const uint32_t words = d.OneIn(15) ? 0 : 1 + d.Below(14);
    for (uint32_t w = 0; w < words; ++w) {
      if (d.OneIn(3)) out += kCodes[d.Below(sizeof kCodes)];
      out += kWords[d.Below(16)];
      out += ' ';
    }
    if (i + 1 < lines) out += kEnds[d.Below(5)];
  }
  return out;
}

// Text for mode 2: lines with format codes, some longer than a line record
// with and without blanks, empty lines, every kind of line end.
std::string SampleText(uint32_t seed, int lines) {
  std::string out;
  Draw d(seed);
  for (int i = 0; i < lines; ++i) {
    if (d.OneIn(10)) {
      out += std::string(100 + d.Below(200), 'x');
    } else {
      out += SampleCitations(seed + static_cast<uint32_t>(i), 1 + static_cast<int>(d.Below(3)));
    }
    out += d.OneIn(6) ? "\n" : "\r\n";
  }
  return out;
}

const MarkerTexts kBrackets{"[[", "]]", "!"};
const MarkerTexts kSame{"##", "##", ""};
const MarkerTexts kLong{"<<cite", ">", "\\"};

using Case = qztest::DigestCase;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::vector<Case> Cases() {
  const Bytes small = SampleDocument(1, {6000, false, false}, kBrackets);
  const Bytes large = SampleDocument(2, {400000, false, true}, kBrackets);
  const Bytes same = SampleDocument(3, {20000, false, false}, kSame);
  const Bytes longStart = SampleDocument(4, {20000, false, false}, kLong);
  const Bytes damaged = SampleDocument(5, {30000, true, false}, kBrackets);
  const Bytes cites = Text(SampleCitations(6, 5000));
  const Bytes fewCites = Text(SampleCitations(7, 12));
  auto mode3 = [](const MarkerTexts& m) {
    return std::vector<std::string>{"3", "in.doc", "out.doc", "cit.txt", m.start, m.end,
                                    m.escape.empty() ? "-" : m.escape, "7", "1", "1"};
  };
  const std::vector<std::string> mode1 = {"1", "in.doc", "out.txt", "7", "1", "1"};
  const std::vector<std::string> mode2 = {"2", "in.txt", "out.doc", "7", "1", "1"};
  return {
      {"mode 3, small document",
       {{"in.doc", small}, {"cit.txt", cites}},
       mode3(kBrackets), 0, "out.doc",
       "5399e235a9fcb270aef822885afdf4ac0b433e023b2dbd9af4b4a974fa4d3ae8"},
      {"mode 3, several index blocks",
       {{"in.doc", large}, {"cit.txt", cites}},
       mode3(kBrackets), 0, "out.doc",
       "5cd63c783ff29bf280d85c00fe44ecd6ef7b79953f65685c1cd4fea8736245d8"},
      {"mode 3, citation file runs out",
       {{"in.doc", large}, {"cit.txt", fewCites}},
       mode3(kBrackets), 0, "out.doc",
       "bfdfcaf91ad92f6fef8bd26d3daf6324e4f37c95377f5747036015f35f969b30"},
      {"mode 3, empty citation file",
       {{"in.doc", small}, {"cit.txt", {}}},
       mode3(kBrackets), 0, "out.doc",
       "c743d7115db0b0c3c8896e6afbd55e848cf8a40feb30b8220358948b40cc4b4c"},
      {"mode 3, equal start and end texts",
       {{"in.doc", same}, {"cit.txt", cites}},
       mode3(kSame), 0, "out.doc",
       "e7ee6dd79ea1bc357b25d8ee34c3b714532d173aae5527b09b71e507c48783a9"},
      {"mode 3, long start text",
       {{"in.doc", longStart}, {"cit.txt", cites}},
       mode3(kLong), 0, "out.doc",
       "797c7ea69aff90628218e0a1baf7682720ab283b02337bcfe09ef02f3b883c1e"},
      {"mode 3, damaged document",
       {{"in.doc", damaged}, {"cit.txt", cites}},
       mode3(kBrackets), 253, "out.doc",
       "5d488c5b5467b9c588e39a8f0ff4df108bb6acf412ac760b3212d6560c8b64ee"},
      {"mode 3, not a block document",
       {{"in.doc", Text("plain text")}, {"cit.txt", cites}},
       mode3(kBrackets), 253, "out.doc",
       "0627ba2bd42ad27a62455824e6a4e9272fd395ac9c0cc1ea68b7eaaf6c173463"},
      {"mode 1, small document",
       {{"in.doc", small}},
       mode1, 0, "out.txt",
       "8e6e43aeef29ffeb6850e51215d8d00ff9b63920990cfe1e2c86d1fc092d150d"},
      {"mode 1, several index blocks",
       {{"in.doc", large}},
       mode1, 0, "out.txt",
       "493bc684333d6d2220a5cc63a9d613b589f5ffd010a2602be4ff11a9600f8a78"},
      {"mode 1, damaged document",
       {{"in.doc", damaged}},
       mode1, 253, "out.txt",
       "a6548532e95563928f2cbdd9f8b58063e587cf3773a5e3994a7edeaab4ff5c4f"},
      {"mode 2, text",
       {{"in.txt", Text(SampleText(8, 400))}},
       mode2, 0, "out.doc",
       "0a823e6fe087346c9361e2b09d7138b47444ff9293338a0fede1a4fbf461e3af"},
      {"mode 2, long text",
       {{"in.txt", Text(SampleText(9, 9000))}},
       mode2, 0, "out.doc",
       "06279a616729e56290f1731013a10c6073a63756d853df04e85103adabad7455"},
      {"mode 2, empty text",
       {{"in.txt", {}}},
       mode2, 0, "out.doc",
       "49a042877a1330d76de1ed898dd887c1e37b82a03e2696d0358e8ca4deb21aa2"},
  };
}

TEST(BlockciteOutputs, EqualTheKnownDigests) {
  const std::string blockcite = qztest::ProgramToRun("QZ_BLOCKCITE", "blockcite");
  qztest::TempDir scratch;
  const std::string root = qztest::CaseRoot(scratch.path());
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qztest::RunDigestCase(blockcite, std::string(qz::child::kLaunchWord), root, c), c.status);
    const std::string dir = qztest::CaseFolder(root, c.name);
    EXPECT_EQ(qztest::Sha256Hex(qztest::ReadFileBytes(dir + "/" + c.output)), c.digest);
    EXPECT_EQ(qztest::ReadFileText(dir + "/stdout.txt"), "");
  }
}

TEST(BlockciteOutputs, DigestOfKnownMessages) {
  EXPECT_EQ(qztest::Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(qztest::Sha256Hex(Text("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(qztest::Sha256Hex(Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(qztest::Sha256Hex(Bytes(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
