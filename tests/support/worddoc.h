// Small Word for Windows 1.x / 2.0 documents written by code, for the tests
// and the fuzz seeds. It uses nothing of wincite but its layout constants
// (src/wincite/wordfile.h, where the format is described).
//
// A built document, in file order:
//
//   page 0   the FIB (1.x or 2.0 layout), zero up to fcMin
//   fcMin    the text: main, footnote, header, macro, annotation text
//   fcMac    with pictures: zero to the next page, then each picture as a
//            4-byte length (counting itself) and its data
//            the SEPXs, each a count byte and its bytes
//            zero to the next page, the CHPX FKP pages, the PAPX FKP pages
//            the tables in the order of their FIB offsets (the bin tables
//            and the section PLC among them)
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wctest {

using Bytes = std::vector<uint8_t>;

struct Run {
  int32_t cp;   // first character of the run (CP from the start of the text)
  Bytes props;  // CHPX bytes, or PAPX bytes (a zero byte makes them whole words)
};

struct Picture {
  int32_t cp;  // the picture character (1) in the text
  Bytes data;  // picture data after its 4-byte length
};

struct Section {
  int32_t cp;  // start of the section
  Bytes sepx;  // empty: no SEPX (fcSepx -1)
};

struct DocPlan {
  bool is20 = false;
  uint16_t flags = 0;
  int32_t fcMin = 384;
  std::string mainText, footnoteText, headerText, macroText, annotationText;
  std::vector<Run> chpRuns;  // ascending; text before the first run has no run
  std::vector<Run> papRuns;  // ascending
  size_t runsPerPage = 40;   // FKP pages hold at most this many runs
  // Each picture character gets a character run of its own naming its data;
  // the run after it goes on with the property in force before.
  std::vector<Picture> pictures;
  std::vector<Section> sections;  // the closing CP is the text length
  // Raw tables: FIB offset of the (fc, cb) pair -> bytes (PLCs and anything else).
  std::map<size_t, Bytes> tables;
};

// Total text length.
int32_t TextLength(const DocPlan& plan);

// A PLC: the CPs, then the items (items may be empty).
Bytes Plc(const std::vector<int32_t>& cps, const std::vector<Bytes>& items = {});

Bytes BuildDoc(const DocPlan& plan);

}  // namespace wctest
