// Small Word for Windows 1.x / 2.0 documents for the tests, and a reader
// that takes the documents wincite writes apart again.
//
// A built document: the FIB in page 0, the text at fcMin, the picture data,
// the SEPXs, then the CHPX and PAPX FKP pages and last the tables, in the
// layout of src/wincite/wordfile.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wctest {

using Bytes = std::vector<uint8_t>;

struct Run {
  int32_t cp;   // first character of the run (CP from the start of the text)
  Bytes props;  // CHPX bytes, or PAPX bytes
};

struct Picture {
  int32_t cp;    // the picture character (1) in the text
  Bytes data;    // picture data after its 4-byte length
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
  std::vector<Picture> pictures;
  std::vector<Section> sections;  // the closing CP is the text length
  // Raw tables: FIB offset -> bytes (PLCs and anything else).
  std::map<size_t, Bytes> tables;
};

// Total text length.
int32_t TextLength(const DocPlan& plan);

// A PLC: the CPs, then the items of itemSize bytes (items may be empty).
Bytes Plc(const std::vector<int32_t>& cps, const std::vector<Bytes>& items = {});

Bytes BuildDoc(const DocPlan& plan);

// ---- reading a document back ----------------------------------------------

struct FkpRun {
  int32_t fc;
  Bytes props;
  uint32_t page;     // FKP page number in the file
  uint16_t offset;   // property offset in the page (0 none)
};

struct ParsedDoc {
  Bytes file;
  uint16_t ident = 0;
  int32_t fcMin = 0, fcMac = 0, cbMac = 0;
  int32_t ccpText = 0, ccpFtn = 0, ccpHdd = 0, ccpMcr = 0, ccpAtn = 0;
  std::string text;  // fcMin .. fcMac
  std::vector<FkpRun> chp, pap;
  std::vector<int32_t> chpPageFcs, papPageFcs;  // first FC of each page + closing FC
  uint32_t Fc(size_t off) const;
  uint16_t Cb(size_t off) const;
  Bytes Table(size_t off) const;
  // CPs of a PLC whose items have itemSize bytes.
  std::vector<int32_t> Cps(size_t off, size_t itemSize) const;
  Bytes Items(size_t off, size_t itemSize) const;
  // Character property in force at a text CP (empty when none).
  Bytes ChpAt(int32_t cp) const;
};

// Parses a document; problems (structure faults) go to *problems.
ParsedDoc ParseDoc(const Bytes& file, std::vector<std::string>* problems);

// The real WinWord documents kept in tests/wincite/documents (two 1.x and
// three 2.0 documents, two of them fast-saved), sorted by name.
std::vector<std::string> WinwordSamples();

// Fails the running test with every finding of the independent checker
// (wordcheck.h) on a document a job wrote with status 0.
void ExpectSoundDocument(const Bytes& file);

uint16_t U16(const Bytes& b, size_t off);
int32_t I32(const Bytes& b, size_t off);

}  // namespace wctest
