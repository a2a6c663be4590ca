// Edges of the replacement: an FKP page filled to its last byte, character
// runs and bookmarks that begin inside a replaced marker, and fields a
// marker takes with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "docfixture.h"
#include "support/tempdir.h"
#include "wincite/fkp.h"
#include "wincite/mode3.h"
#include "wincite/wordfile.h"

namespace {

using namespace wctest;
using qz::wincite::FkpBuilder;
using qz::wincite::Props;

const Bytes kPap = {0, 0, 0, 0, 0, 0, 0};

struct Result {
  uint16_t status = 0xFFFF;
  ParsedDoc doc;
  std::vector<std::string> problems;
};

Result RunOn(const DocPlan& plan, const std::string& citations) {
  qztest::TempDir dir;
  qztest::ScopedChdir cd(dir.path());
  qztest::WriteFileBytes(dir / "in.doc", BuildDoc(plan));
  qztest::WriteFileText(dir / "cit.txt", citations);
  Result r;
  qz::wincite::ReplaceCitations({"in.doc", "out.doc", "cit.txt", "{", "}", "\\"}, r.status);
  Bytes out = qztest::ReadFileBytes(dir / "out.doc");
  if (out.size() >= 512) r.doc = ParseDoc(out, &r.problems);
  if (r.status == 0) ExpectSoundDocument(out);
  return r;
}

// The first property stored on an empty page starts below an odd free
// pointer and takes one byte more than its rounded size. When that byte is
// the last one the page had, the page is full: the offset bytes of the
// closing run must not reach the stored property.
TEST(WinciteMarkerEdges, PropertyFillingThePageExactlyStaysWhole) {
  struct Case {
    const char* name;
    bool paragraph;
    size_t emptyRuns;
    size_t len;
  };
  // 5 bytes per empty run; the property then takes what is left to the byte.
  const std::vector<Case> cases = {{"after 50 runs", false, 50, 251}, {"after 60 runs", false, 60, 201}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint8_t>> pages;
    FkpBuilder b(c.paragraph, [&](const uint8_t* p) { pages.emplace_back(p, p + 512); });
    int32_t fc = 384;
    for (size_t i = 0; i < c.emptyRuns; ++i) b.AddRun(fc++, nullptr, 0);
    Props prop(c.len);
    for (size_t i = 0; i < c.len; ++i) prop[i] = static_cast<uint8_t>(0x80 | (i & 0x3F));
    qz::wincite::addRun(b, fc++, prop);
    qz::wincite::addRun(b, fc++, {});
    b.Finish(fc);

    // Every run, read back from the pages, has the property it was given.
    size_t seen = 0;
    for (const std::vector<uint8_t>& page : pages) {
      size_t crun = page[511];
      for (size_t i = 0; i < crun; ++i, ++seen) {
        uint8_t o = page[4 * (crun + 1) + i];
        Props got;
        if (o != 0) {
          size_t len = page[2u * o] * (c.paragraph ? 2u : 1u);
          ASSERT_LE(2u * o + 1 + len, 511u);
          got.assign(page.begin() + 2 * o + 1, page.begin() + 2 * o + 1 + static_cast<std::ptrdiff_t>(len));
        }
        EXPECT_EQ(got, seen == c.emptyRuns ? prop : Props{}) << "run " << seen;
      }
    }
    EXPECT_EQ(seen, c.emptyRuns + 2);
  }
}

// Runs that begin inside a marker cover the replacement from its start:
// the citation gets the marker's base formatting and the text after it the
// formatting it had, however long the replacement is.
TEST(WinciteMarkerEdges, RunInsideMarkerDoesNotSpillPastTheReplacement) {
  const Bytes kFont = {0x00, 0x08, 0x03};  // byte 0 clear: the base is the same
  struct Case {
    const char* name;
    std::string line;
  };
  const std::vector<Case> cases = {{"empty", ""}, {"shorter", "Q"}, {"longer", "Quite a long citation"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocPlan s = PlainDoc("ab{xyz}cd\r");
    s.chpRuns.push_back({4, kFont});  // another font from the y inside the marker on
    Result r = RunOn(s, c.line + "\r\n");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.problems.empty()) << (r.problems.empty() ? "" : r.problems.front());
    ASSERT_EQ(r.doc.MainText(), "ab" + c.line + "cd\r");
    EXPECT_EQ(r.doc.ChpAt(1), Bytes{});
    for (size_t k = 0; k < c.line.size() + 2; ++k) {
      EXPECT_EQ(r.doc.ChpAt(static_cast<int32_t>(2 + k)), kFont) << "CP " << 2 + k;
    }
  }
}

// Runs that begin inside a long marker, more than the page has room for,
// never run ahead of the text: a full page ends where the new text stands,
// and the runs after the replacement follow it. Character runs inside a
// marker, and paragraph runs inside a marker that runs to the end of the
// main text.
TEST(WinciteMarkerEdges, ManyRunsInsideAMarkerNeverRunAheadOfTheText) {
  const Bytes kBold = {0x01}, kItalic = {0x02}, kFont = {0x00, 0x08, 0x03};
  struct Case {
    const char* name;
    DocPlan plan;
    std::string wantMain;
    Bytes chpAfter;  // the property of the text after the replacement
  };
  std::vector<Case> cases;
  {
    // 30 runs before the marker, 80 inside it.
    DocPlan s;
    s.mainText = std::string(60, 'p') + "{" + std::string(400, 'm') + "}tail\r";
    for (int32_t cp = 0; cp < 60; cp += 2) s.chpRuns.push_back({cp, cp % 4 == 0 ? kBold : Bytes{}});
    for (int32_t cp = 62; cp < 460; cp += 5) s.chpRuns.push_back({cp, cp % 10 == 2 ? kItalic : kFont});
    s.papRuns = {{0, kPap}};
    cases.push_back({"character runs", s, std::string(60, 'p') + "Ctail\r", kFont});
  }
  {
    // 150 paragraphs inside a marker with no end text.
    DocPlan s;
    s.mainText = "intro {";
    s.papRuns = {{0, kPap}};
    for (int i = 0; i < 150; ++i) {
      s.mainText += "line\r";
      s.papRuns.push_back({static_cast<int32_t>(s.mainText.size()), {static_cast<uint8_t>(i % 3), 0, 0, 0, 0, 0, 0}});
    }
    s.papRuns.pop_back();  // none starts at the end of the text
    s.footnoteText = "note\r";
    s.chpRuns = {{0, {}}};
    cases.push_back({"paragraph runs", s, "intro C", Bytes{}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = RunOn(c.plan, "C\r\n");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.problems.empty()) << (r.problems.empty() ? "" : r.problems.front());
    EXPECT_EQ(r.doc.MainText(), c.wantMain);
    EXPECT_EQ(r.doc.ChpAt(static_cast<int32_t>(c.wantMain.size()) - 1), c.chpAfter);
  }
}

// A field whose characters a replaced marker takes with it leaves the
// field table with it: the table lists the field characters the new text
// holds, each with its own descriptor.
TEST(WinciteMarkerEdges, FieldsInsideAMarkerLeaveTheFieldTable) {
  namespace fib = qz::wincite::fib;
  struct Case {
    const char* name;
    std::string main;
    std::string line;
    std::string want;            // the new main text
    std::vector<int32_t> cps;    // its field table
    Bytes items;
  };
  const std::string kTwoFields = "a{b\x13" "F\x14" "R\x15" "c}d \x13" "G\x14" "S\x15" " e\r";
  const std::vector<Case> cases = {
      {"marker holds the first field", kTwoFields, "Cite", "aCited \x13" "G\x14" "S\x15" " e\r", {7, 9, 11, 15},
       {19, 4, 20, 5, 21, 6}},
      {"marker without its end runs over both", "a{b\x13" "F\x14" "R\x15" "c \x13" "G\x14" "S\x15" " e\r", "", "a", {1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocPlan s = PlainDoc(c.main);
    std::vector<int32_t> in;
    for (size_t i = 0; i < c.main.size(); ++i) {
      if (c.main[i] >= 19 && c.main[i] <= 21) in.push_back(static_cast<int32_t>(i));
    }
    in.push_back(static_cast<int32_t>(c.main.size()));
    std::vector<Bytes> flds;
    for (uint8_t k = 1; k < in.size(); ++k) flds.push_back({static_cast<uint8_t>(c.main[in[k - 1]]), k});
    s.tables[fib::kFldMom] = Plc(in, flds);
    Result r = RunOn(s, c.line + "\r\n");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.problems.empty()) << (r.problems.empty() ? "" : r.problems.front());
    ASSERT_EQ(r.doc.MainText(), c.want);
    if (c.items.empty()) {
      EXPECT_EQ(r.doc.Cb(fib::kFldMom), 0);
      continue;
    }
    EXPECT_EQ(r.doc.Cb(fib::kFldMom), 4 * c.cps.size() + c.items.size());
    EXPECT_EQ(r.doc.Cps(fib::kFldMom, 2), c.cps);
    EXPECT_EQ(r.doc.Items(fib::kFldMom, 2), c.items);
  }
}

// A bookmark around the inside of a marker ends up at the end of the
// replacement, never with its end before its start; next to an escaped or
// unanswered start text it keeps its place among the characters.
TEST(WinciteMarkerEdges, BookmarkInsideAMarkerKeepsItsEndAfterItsStart) {
  namespace fib = qz::wincite::fib;
  struct Case {
    const char* name;
    std::string main;
    int32_t first, last;  // the bookmark in the input
    std::string lines;
    std::string want;
    int32_t wantFirst, wantLast;
  };
  const std::string kErr = qz::wincite::kMarkerErrorText;
  const std::vector<Case> cases = {
      {"empty citation", "ab{xy}cd\r", 3, 5, "\r\n", "abcd\r", 2, 2},
      {"citation of one", "ab{xy}cd\r", 3, 5, "Q\r\n", "abQcd\r", 3, 3},
      {"longer citation", "ab{xy}cd\r", 3, 5, "Longer\r\n", "abLongercd\r", 8, 8},
      {"around the whole marker", "ab{xy}cd\r", 2, 6, "\r\n", "abcd\r", 2, 2},
      {"at the escape", "ab{\\xy\r", 3, 4, "", "ab{xy\r", 3, 3},
      {"no line left", "ab{xy}\r", 3, 5, "", "ab{" + kErr + "xy}\r", 3 + static_cast<int32_t>(kErr.size()),
       5 + static_cast<int32_t>(kErr.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocPlan s = PlainDoc(c.main);
    int32_t len = static_cast<int32_t>(c.main.size());
    s.tables[fib::kBkf] = Plc({c.first, len}, {{0, 0}});
    s.tables[fib::kBkl] = Plc({c.last, len});
    Result r = RunOn(s, c.lines);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.problems.empty()) << (r.problems.empty() ? "" : r.problems.front());
    ASSERT_EQ(r.doc.MainText(), c.want);
    int32_t outLen = static_cast<int32_t>(c.want.size());
    EXPECT_EQ(r.doc.Cps(fib::kBkf, 2), (std::vector<int32_t>{c.wantFirst, outLen}));
    EXPECT_EQ(r.doc.Cps(fib::kBkl, 0), (std::vector<int32_t>{c.wantLast, outLen}));
  }
}

}  // namespace
