// A small writer of Word for Windows 1.x/2.0 documents for the seeds (layout
// in src/wincite/wordfile.h): the FIB in page 0, the text at fcMin, the
// picture data, the SEPXs, the CHPX FKP pages, the PAPX FKP pages, then the
// tables in FIB order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzzsupport.h"

namespace qzfuzz {

struct WordRun {
  int32_t cp;   // first character of the run, counted from the start of the text
  Bytes props;  // CHPX bytes, or PAPX bytes (padded to whole words)
};

struct WordPicture {
  int32_t cp;  // the picture character (1) in the text
  Bytes data;  // the picture after its 4-byte length
};

struct WordSection {
  int32_t cp;  // start of the section
  Bytes sepx;  // empty: no SEPX
};

struct WordDocPlan {
  bool is20 = false;
  uint16_t flags = 0;
  int32_t fcMin = 384;
  std::string mainText, footnoteText, headerText, macroText, annotationText;
  std::vector<WordRun> chpRuns = {{0, {}}};  // ascending
  std::vector<WordRun> papRuns = {{0, {0, 0}}};
  size_t runsPerPage = 40;
  std::vector<WordPicture> pictures;  // each gets a character run of its own
  std::vector<WordSection> sections;  // the closing CP is the text length
  std::map<size_t, Bytes> tables;     // FIB offset of (fc, cb) -> table bytes
};

int32_t WordTextLength(const WordDocPlan& plan);
// A PLC: the CPs, then the items.
Bytes WordPlc(const std::vector<int32_t>& cps, const std::vector<Bytes>& items = {});
Bytes BuildWordDocument(const WordDocPlan& plan);

}  // namespace qzfuzz
