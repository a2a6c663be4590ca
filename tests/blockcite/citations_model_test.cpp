// Mode 3 against a plain model of the replacement rules, on random
// documents: pair and packed lines, markers inside one line and across
// several, escaped markers, fillers and other records between the lines,
// citation files that run out. Every record of the new document but the
// fillers must equal the model's, byte by byte.
#include "blockcite/citations.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "docfixture.h"
#include "support/tempdir.h"

namespace qz::blockcite {
namespace {

using namespace bctest;

// One input record in two forms: raw is what goes into the document and is compared when a record
// is copied whole, text and attrs are what the model works on. For a line, attrs must hold one
// byte per character of text, since the model indexes and erases both by the same positions.
struct InRec {
  uint8_t type = 1;
  Bytes header;  // lines: 14 bytes
  std::string text;
  Bytes attrs;
  Bytes raw;  // the record as stored
};

constexpr const char* kStart = "[[";
constexpr const char* kEnd = "]]";
constexpr char kEscape = '!';

// Codes toggle their bit, so either code of a group turns it on or off: after "\x02" attr is 0x40,
// after "\x04" it is 0 again. True means the byte is used up and gives no character.
bool IsCode(uint8_t c, uint8_t& attr) {
  switch (c) {
    case 2: case 4: attr ^= 0x40; return true;
    case 16: case 17: case 21: case 23: attr ^= 0x20; return true;
    case 19: case 22: attr ^= 0x04; return true;
    case 20: case 25: attr ^= 0x08; return true;
    default: return false;
  }
}

// The replacement rules, record list in, record list out (fillers left out).
struct Model {
  std::vector<InRec> in;
  std::vector<std::string> cit;
  size_t nextCit = 0;
  size_t at = 0;
  std::vector<Bytes> out;

  // Line writer.
  Bytes hdr = Bytes(14, 0);
  Bytes pairs;
  int count = 0;
  // An empty line writes no record, so callers may finish at any point. hdr stays for the lines
  // that follow.
  void Finish() {
    if (count > 0) {
      Bytes content = hdr;
      content.insert(content.end(), pairs.begin(), pairs.end());
      out.push_back(Rec(1, content));
    }
    pairs.clear();
    count = 0;
  }
  void Add(uint8_t c, uint8_t a) {
    pairs.push_back(c);
    pairs.push_back(a);
    ++count;
    // The test comes after the character is counted: a blank as the 61st character ends the line,
    // one as the 60th does not, and without a blank the 79th character ends it.
    if ((count > 60 && c == ' ') || count > 78) Finish();
  }

  // The line buffer and the records held while reading ahead.
  std::string buf;
  Bytes battr;
  std::vector<const InRec*> held;
  bool ended = false;
  // Joins the next line's text to buf, dropping that line's header, and returns false once the
  // input or the end record is reached. Records of other types met on the way are held in order,
  // because at has already passed them and Run will not see them again. The pointers go into in,
  // which must not change meanwhile.
  bool More() {
    while (!ended && at < in.size()) {
      const InRec& r = in[at++];
      if (r.type == 1) {
        buf += r.text;
        battr.insert(battr.end(), r.attrs.begin(), r.attrs.end());
        return true;
      }
      if (r.type == 2 || r.type == 4) continue;
      held.push_back(&r);
      if (r.type == 255) ended = true;
    }
    ended = true;
    return false;
  }
  // Reads as many lines as position p needs; an empty line adds nothing, hence the loop. The
  // buffer grows only at its back, so earlier positions stay valid.
  bool Has(size_t p) {
    while (p >= buf.size())
      if (!More()) return false;
    return true;
  }
  // The end marker may be split between records: with "]" last in one line, the second "]" is
  // looked for at the start of the next.
  bool EndAt(size_t p) {
    for (size_t k = 0; kEnd[k]; ++k)
      if (!Has(p + k) || buf[p + k] != kEnd[k]) return false;
    return true;
  }

  void Line(const InRec& r) {
    buf = r.text;
    battr = r.attrs;
    size_t found = buf.find(kStart);
    if (found == std::string::npos) {
      out.push_back(r.raw);
      return;
    }
    // An earlier line may have read up to the end of the input; within this line the flag stays
    // set, so a later marker cannot read past the end record.
    ended = false;
    hdr = r.header;
    // The source line may be packed, but Finish writes pairs, so byte 13 is not carried over.
    hdr[13] = 0;
    do {
      for (size_t i = 0; i < found; ++i) Add(static_cast<uint8_t>(buf[i]), battr[i]);
      // Text before the marker closes under the source line's header; what follows starts a new
      // line under an all-zero one. A marker at position 0 leaves nothing to write here.
      Finish();
      hdr.assign(14, 0);
      size_t p = found + 2;
      const bool escaped = Has(p) && buf[p] == kEscape;
      for (;;) {
        if (EndAt(p)) {
          p += 2;
          break;
        }
        // With no end marker the stretch runs to the end of all text read, and p equals
        // buf.size().
        if (!Has(p)) break;
        ++p;
      }
      // An escaped marker is copied with its delimiters, "!" and own attributes, and uses up no
      // citation.
      if (escaped) {
        for (size_t i = found; i < p; ++i) Add(static_cast<uint8_t>(buf[i]), battr[i]);
      } else if (nextCit < cit.size()) {
        uint8_t attr = 0;
        for (char ch : cit[nextCit]) {
          auto c = static_cast<uint8_t>(ch);
          if (!IsCode(c, attr)) Add(c, attr);
        }
        ++nextCit;
      }
      buf.erase(0, p);
      battr.erase(battr.begin(), battr.begin() + static_cast<long>(p));
      // Only text already in the buffer is searched; no further line is read to look for a start
      // marker.
      found = buf.find(kStart);
    } while (found != std::string::npos);
    for (size_t i = 0; i < buf.size(); ++i) Add(static_cast<uint8_t>(buf[i]), battr[i]);
    Finish();
    // Held records come out after the whole rewritten text, even those that stood between the
    // joined lines. Emptying held first keeps them from being written again after a later line.
    std::vector<const InRec*> later;
    later.swap(held);
    for (const InRec* h : later) Record(*h);
  }

  bool inText = false;
  void Record(const InRec& r) {
    switch (r.type) {
      case 1:
        // Lines before the 254 record, empty lines and lines after the last citation is used are
        // copied as stored, markers included.
        if (inText && nextCit < cit.size() && r.text.size() > 0) Line(r);
        else out.push_back(r.raw);
        break;
      case 254:
        inText = true;
        out.push_back(r.raw);
        break;
      case 255: case 3: case 7: case 8: case 9: case 10: case 253:
        out.push_back(r.raw);
        break;
      default:
        break;
    }
  }
  void Run() {
    while (at < in.size()) Record(in[at++]);
  }
};

TEST(BlockciteCitationsModel, RandomDocumentsAgreeWithTheRules) {
  qztest::TempDir dir;
  // The fixed seed gives the same documents on every run, so a reported document number can be
  // reproduced.
  std::mt19937 rng(2024);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Single brackets let markers form across two pieces, and also leave halves and unmatched ends.
  const std::string pieces[] = {"a", "bc", " ", "  ", "[[", "]]", "[", "]", "!", "word ", "x"};
  for (int doc = 0; doc < 150; ++doc) {
    std::vector<InRec> recs;
    InRec header;
    header.type = 3;
    header.raw = Rec(3, Bytes(30, 7));
    recs.push_back(header);
    InRec filler;
    filler.type = 2;
    filler.raw = Filler(20);
    recs.push_back(filler);
    if (pick(4) != 0) {
      InRec before;
      before.text = "[[before the text]]";
      before.header = Header14(3);
      before.attrs = Bytes(before.text.size(), 0x20);
      before.raw = PairLine(before.text, {0x20}, before.header);
      recs.push_back(before);
    }
    InRec start;
    start.type = 254;
    start.raw = ShortRec(254);
    recs.push_back(start);
    const int lines = 1 + pick(25);
    for (int l = 0; l < lines; ++l) {
      const int other = pick(10);
      if (other == 0 || other == 1) {
        InRec o;
        o.type = other == 0 ? 7 : static_cast<uint8_t>(2 + 2 * pick(2));  // 7, or a filler 2 or 4
        o.raw = o.type == 7 ? Rec(7, Bytes(9, 1)) : Rec(o.type, Bytes(12, 0));
        recs.push_back(o);
      }
      InRec r;
      // The last piece may overshoot len, up to 99 characters, so some lines exceed the 79 a
      // rewritten line can hold.
      const int len = pick(6) == 0 ? 0 : 1 + pick(95);
      while (static_cast<int>(r.text.size()) < len) r.text += pieces[pick(static_cast<int>(std::size(pieces)))];
      r.header = Header14(static_cast<uint8_t>(1 + pick(200)), 0);
      if (pick(4) == 0 && !r.text.empty()) {
        std::vector<std::pair<uint8_t, uint8_t>> runs;
        size_t covered = 0;
        while (covered < r.text.size()) {
          uint8_t a = static_cast<uint8_t>(pick(2) ? 0x40 : 0x08);
          // Runs are clipped to add up to exactly the text length: 25 characters may become runs
          // of 20 and 5. attrs gets the same runs expanded.
          uint8_t n = static_cast<uint8_t>(std::min<size_t>(1 + pick(20), r.text.size() - covered));
          runs.push_back({a, n});
          r.attrs.insert(r.attrs.end(), n, a);
          covered += n;
        }
        r.raw = PackedLine(r.text, runs);
        r.header.assign(r.raw.begin() + 4, r.raw.begin() + 18);
      } else {
        for (size_t i = 0; i < r.text.size(); ++i) r.attrs.push_back(static_cast<uint8_t>(pick(3) * 0x20));
        r.raw = PairLine(r.text, r.attrs.empty() ? Bytes{0} : r.attrs, r.header);
      }
      recs.push_back(r);
    }
    InRec end;
    end.type = 255;
    end.raw = ShortRec(255);
    recs.push_back(end);

    std::vector<std::string> cit;
    std::string citText;
    const int citCount = pick(12);
    for (int c = 0; c < citCount; ++c) {
      std::string line = "Cite" + std::to_string(c) + (pick(2) ? " \x02" "bold\x04 and \x10it\x11" : "");
      // Makes the citation wrap: "Cite0" and 70 z's put the blank at character 76, which ends the
      // line, while the form with codes has 87 characters before the blank and is cut at 79.
      if (pick(5) == 0) line += std::string(70, 'z') + " tail";
      cit.push_back(line);
      citText += line + "\r\n";
    }

    std::vector<Bytes> raws;
    for (const auto& r : recs) raws.push_back(r.raw);
    qztest::WriteFileBytes(dir / "in.doc", DocFromRecords(raws));
    qztest::WriteFileText(dir / "cit.txt", citText);
    uint16_t status = 0;
    replaceBlockCitations({dir / "in.doc", dir / "out.doc", dir / "cit.txt", kStart, kEnd, "!"}, status);
    ASSERT_EQ(status, 0) << "document " << doc;
    ParsedDoc parsed = ParseDoc(qztest::ReadFileBytes(dir / "out.doc"));
    ASSERT_TRUE(parsed.ok) << parsed.error;
    std::string error;
    std::vector<Bytes> got;
    // Fillers depend on where records fall in the blocks, which the model does not follow.
    for (const auto& r : ParseRecords(parsed.stream, &error))
      if (r.type != 2) got.push_back(r.bytes);
    ASSERT_EQ(error, "");

    Model m;
    m.in = recs;
    m.cit = cit;
    m.Run();
    ASSERT_EQ(got.size(), m.out.size()) << "document " << doc;
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], m.out[i]) << "document " << doc << " record " << i;
  }
}

}  // namespace
}  // namespace qz::blockcite
