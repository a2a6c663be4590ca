// Reading back the Word for Windows 1.x / 2.0 documents wincite writes, and
// the real WinWord documents the tests run on. The documents the tests
// build come from support/worddoc.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/worddoc.h"

namespace wctest {

// A document of its main text and footnote text alone: one character run
// without properties, one paragraph run with empty properties.
DocPlan PlainDoc(const std::string& main, const std::string& footnote = "");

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
  // The main text: the first ccpText characters.
  std::string MainText() const { return text.substr(0, static_cast<size_t>(ccpText)); }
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
