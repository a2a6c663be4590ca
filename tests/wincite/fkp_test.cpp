/*
 * Tests the builder of 512-byte formatted pages and the helpers for character properties. Runs go
 * into a builder, which hands finished pages to a sink; the tests decode these pages again and
 * compare positions, properties and offsets with what was added. Finish has to be called before
 * the pages are looked at, since it writes out the last one. The later tests cover how two
 * properties combine and which codes count as format codes.
 */
#include "wincite/fkp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/bytes.h"

namespace {

using qz::wincite::CombineChp;
using qz::wincite::FkpBuilder;
using qz::wincite::PatternFor;
using qz::wincite::Props;

// Copies the 512 bytes of each page it is given. The function holds a pointer to this object, so
// the sink has to outlive the builder and stay where it is.
struct Sink {
  std::vector<std::vector<uint8_t>> pages;
  FkpBuilder::PageSink fn() {
    return [this](const uint8_t* p) { pages.emplace_back(p, p + 512); };
  }
};

// The runs of a finished page: (fc, property) pairs plus the closing FC.
struct PageRuns {
  std::vector<int32_t> fcs;
  std::vector<Props> props;
  std::vector<uint8_t> offsets;
};

// The last byte of a page holds the number of runs. The page starts with one FC more than that,
// then comes one offset byte per run: with 4 runs the FCs fill bytes 0 to 19 and the offsets 20 to
// 23.
PageRuns Decode(const std::vector<uint8_t>& page, bool paragraph) {
  PageRuns r;
  size_t crun = page[511];
  for (size_t i = 0; i <= crun; ++i) r.fcs.push_back(qz::GetI32(page.data() + 4 * i));
  for (size_t i = 0; i < crun; ++i) {
    uint8_t b = page[4 * (crun + 1) + i];
    r.offsets.push_back(b);
    Props p;
    // The offset byte counts in steps of two bytes, and 0 stands for a run without a property. The
    // byte it leads to is the length, in bytes for character runs and in 2-byte words for
    // paragraph runs.
    if (b != 0) {
      size_t len = page[2 * b] * (paragraph ? 2u : 1u);
      p.assign(page.begin() + 2 * b + 1, page.begin() + 2 * b + 1 + len);
    }
    r.props.push_back(p);
  }
  return r;
}

TEST(WinciteFkp, RunsAndPropertiesLandWhereTheReaderFindsThem) {
  Sink sink;
  FkpBuilder b(false, sink.fn());
  qz::wincite::addRun(b, 384, {});
  qz::wincite::addRun(b, 390, {0x01});
  qz::wincite::addRun(b, 395, {0x00, 0x08, 0x01});
  qz::wincite::addRun(b, 400, {0x01});  // equal to the second: stored once
  b.Finish(410);
  ASSERT_EQ(sink.pages.size(), 1u);
  PageRuns r = Decode(sink.pages[0], false);
  EXPECT_EQ(r.fcs, (std::vector<int32_t>{384, 390, 395, 400, 410}));
  EXPECT_EQ(r.props, (std::vector<Props>{{}, {0x01}, {0x00, 0x08, 0x01}, {0x01}}));
  EXPECT_EQ(r.offsets[0], 0);
  // Property {0x01} takes two bytes, its length and its value, and lies at 508, so both runs hold
  // the offset byte 254.
  EXPECT_EQ(r.offsets[1], r.offsets[3]);
  // Properties start at even offsets, from the top of the page down.
  EXPECT_EQ(r.offsets[1] * 2, 510 - 2);
}

TEST(WinciteFkp, ParagraphPropertyIsStoredInWords) {
  Sink sink;
  FkpBuilder b(true, sink.fn());
  // Five bytes do not fill whole words, so a zero is added and the property reads back as six
  // bytes.
  FkpBuilder::Placed at = qz::wincite::addRun(b, 384, {1, 2, 3, 4, 5});
  b.Finish(400);
  const auto& page = sink.pages.at(0);
  EXPECT_EQ(page[at.offset], 3);  // count of 2-byte words
  PageRuns r = Decode(page, true);
  EXPECT_EQ(r.props[0], (Props{1, 2, 3, 4, 5, 0}));
}

TEST(WinciteFkp, FullPageEndsAtTheNewRunAndTheRunStartsTheNext) {
  Sink sink;
  FkpBuilder b(false, sink.fn());
  int32_t fc = 384;
  std::vector<FkpBuilder::Placed> placed;
  // Distinct 20-byte properties: 22 bytes stored + 5 per run.
  for (int i = 0; i < 30; ++i) {
    Props p(20, static_cast<uint8_t>(i + 1));
    placed.push_back(qz::wincite::addRun(b, fc, p));
    fc += 3;
  }
  b.Finish(fc);
  ASSERT_GE(sink.pages.size(), 2u);
  std::vector<int32_t> starts;
  // Holds the FC at which the previous page closed. The next page has to begin there, so that no
  // stretch of text is left without a run.
  int32_t closing = 384;
  for (size_t p = 0; p < sink.pages.size(); ++p) {
    PageRuns r = Decode(sink.pages[p], false);
    EXPECT_EQ(r.fcs.front(), closing) << "page " << p;
    // The closing FC is left out because it comes again as the first FC of the next page; with it,
    // runs would be counted twice.
    starts.insert(starts.end(), r.fcs.begin(), r.fcs.end() - 1);
    closing = r.fcs.back();
    for (const Props& q : r.props) EXPECT_EQ(q.size(), 20u);
  }
  EXPECT_EQ(closing, fc);
  ASSERT_EQ(starts.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(starts[i], 384 + 3 * i);
  // Each placed property names the page and offset that hold it.
  for (size_t i = 0; i < placed.size(); ++i) {
    const auto& page = sink.pages.at(placed[i].page);
    EXPECT_EQ(page[placed[i].offset], 20);
    EXPECT_EQ(page[placed[i].offset + 1], static_cast<uint8_t>(i + 1));
  }
  EXPECT_EQ(placed.back().page, sink.pages.size() - 1);
}

TEST(WinciteFkp, RunAtOrBeforeTheLastRunsReplacesThem) {
  Sink sink;
  FkpBuilder b(false, sink.fn());
  qz::wincite::addRun(b, 384, {});
  qz::wincite::addRun(b, 390, {0x01});
  qz::wincite::addRun(b, 392, {0x04});
  qz::wincite::addRun(b, 390, {0x02});  // replaces the runs at 390 and 392
  qz::wincite::addRun(b, 388, {0x03});  // and again, from 388 on
  qz::wincite::addRun(b, 395, {});
  // What is left: the run at 388 dropped the one at 390, which had dropped those at 390 and 392
  // before. The run at 384 lies before them all and stays.
  b.Finish(400);
  PageRuns r = Decode(sink.pages.at(0), false);
  EXPECT_EQ(r.fcs, (std::vector<int32_t>{384, 388, 395, 400}));
  EXPECT_EQ(r.props, (std::vector<Props>{{}, {0x03}, {}}));
}

TEST(WinciteFkp, ContinuedPageNeverStartsBeforeTheLastPageEnded) {
  Sink sink;
  FkpBuilder b(false, sink.fn());
  int32_t fc = 384;
  // Stops at the run that made the first page go out. That run was added at fc before the last
  // step of 2, hence fc - 2 below.
  while (sink.pages.empty()) {
    qz::wincite::addRun(b, fc, Props(30, static_cast<uint8_t>(fc)));
    fc += 2;
  }
  int32_t pageStart = fc - 2;  // the run that did not fit starts the new page
  // Asks for a start inside the finished page, which can no longer change. The run is moved up to
  // pageStart and replaces the one already there, so the second page holds a single run.
  qz::wincite::addRun(b, pageStart - 10, {0x07});
  b.Finish(fc + 10);
  PageRuns first = Decode(sink.pages.at(0), false);
  PageRuns second = Decode(sink.pages.at(1), false);
  EXPECT_EQ(first.fcs.back(), pageStart);
  EXPECT_EQ(second.fcs, (std::vector<int32_t>{pageStart, fc + 10}));
  EXPECT_EQ(second.props, (std::vector<Props>{{0x07}}));
}

// A memo only spares the search: runs given with one build the same pages,
// and are placed at the same offsets, as runs given without, for runs that
// move on, stand still, go back, fill pages and reuse properties.
TEST(WinciteFkp, MemoLeavesThePagesAsTheSearchBuildsThem) {
  const std::vector<Props> pool = {{}, {0x01}, {0x02}, {0x00, 0x08, 0x01}, {0, 0, 0, 0, 0, 0, 0},
                                   Props(21, 0x33), Props(60, 0x44), {0x05, 0x06, 0x07}};
  for (bool paragraph : {false, true}) {
    SCOPED_TRACE(paragraph ? "paragraph runs" : "character runs");
    Sink plain, memoed;
    FkpBuilder a(paragraph, plain.fn()), b(paragraph, memoed.fn());
    // One memo for each property of the pool, handed in again whenever that property comes up.
    std::vector<FkpBuilder::Memo> memos(pool.size());
    uint32_t seed = 12345;
    int32_t fc = 384;
    for (int i = 0; i < 5000; ++i) {
      // A fixed seed gives the same runs each time, so a failure can be repeated. The unsigned
      // product wraps at 32 bits, which is well defined, and the shift drops the low bits, whose
      // pattern repeats soonest.
      seed = seed * 1103515245u + 12345u;
      const uint32_t r = seed >> 8;
      // The remainder is 0 to 10, so a step goes from -2 to 8; the line below keeps the position
      // from falling under 384.
      const int step = static_cast<int>(r % 11) - 2;  // now and then no move, or back by one or two
      fc = std::max(384, fc + step);
      const size_t k = (r >> 4) % pool.size();
      const FkpBuilder::Placed want = qz::wincite::addRun(a, fc, pool[k]);
      const FkpBuilder::Placed got = qz::wincite::addRun(b, fc, pool[k], &memos[k]);
      ASSERT_EQ(got.page, want.page) << "run " << i;
      ASSERT_EQ(got.offset, want.offset) << "run " << i;
    }
    a.Finish(fc + 1);
    b.Finish(fc + 1);
    // Makes sure that the runs filled many pages, so that the comparison covers page changes too.
    ASSERT_GT(plain.pages.size(), 20u);
    EXPECT_EQ(memoed.pages, plain.pages);
  }
}

TEST(WinciteFkp, EmptyPageStillCarriesItsClosingFc) {
  Sink sink;
  FkpBuilder b(false, sink.fn());
  b.Finish(384);
  PageRuns r = Decode(sink.pages.at(0), false);
  EXPECT_EQ(r.fcs, (std::vector<int32_t>{384}));
}

TEST(WinciteFkp, PropertyTooLongForAnyPageIsRefused) {
  Sink sink;
  FkpBuilder b(true, sink.fn());
  // 506 bytes with a length byte, two FCs, one offset byte and the run count need 517 bytes, more
  // than an empty page has.
  EXPECT_THROW(qz::wincite::addRun(b, 384, Props(506, 1)), qz::wincite::DamagedDocument);
}

// The shorter property counts as filled up with zeros. In the third case 0x06 and 0xFC give 0xFA
// while 0x40 cancels itself; in the second nothing is left, so the result is empty and not {0x00}.
TEST(WinciteCombine, ExclusiveOrThenTrailingZerosDropped) {
  struct Case {
    Props a, b, want;
  };
  const std::vector<Case> cases = {
      {{}, {0x01}, {0x01}},
      {{0x01}, {0x01}, {}},
      {{0x00, 0x40, 0, 0, 0, 0x06}, {0x00, 0x40, 0, 0, 0, 0xFC}, {0, 0, 0, 0, 0, 0xFA}},
      {{0x03, 0x00, 0x05}, {0x01}, {0x02, 0x00, 0x05}},
      {{0x01}, {0x01, 0x00, 0x00, 0x07}, {0x00, 0x00, 0x00, 0x07}},
      {{0x00, 0x00}, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(CombineChp(c.a, c.b), c.want);
}

// Under an exclusive or, the same pattern applied twice gives back the property it started from,
// so one pattern can serve both codes of a pair.
TEST(WinciteCombine, CodePairsShareOnePattern) {
  const std::vector<std::pair<uint8_t, uint8_t>> pairs = {{2, 4}, {16, 17}, {5, 6}, {20, 25}, {22, 19}, {21, 23}};
  for (auto [on, off] : pairs) {
    EXPECT_TRUE(qz::wincite::IsOnCode(on));
    EXPECT_FALSE(qz::wincite::IsOnCode(off));
    EXPECT_TRUE(qz::wincite::IsFormatCode(on) && qz::wincite::IsFormatCode(off));
    for (auto version : {qz::wincite::ChpVersion::k1x, qz::wincite::ChpVersion::k20}) {
      EXPECT_FALSE(PatternFor(on, version).empty());
      EXPECT_EQ(PatternFor(on, version), PatternFor(off, version));
    }
  }
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    bool listed = false;
    for (auto [on, off] : pairs) listed = listed || c == on || c == off;
    EXPECT_EQ(qz::wincite::IsFormatCode(static_cast<uint8_t>(c)), listed) << c;
  }
}

}  // namespace
