// The state of one mode-3 run, shared by its two halves: the text copy
// (textcopy.h), which reads the input document, writes the new text and
// fills the working files, and the reassembly (reassemble.h), which builds
// the rest of the new document from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "wincite/docin.h"
#include "wincite/docout.h"
#include "wincite/fkp.h"
#include "wincite/mode3.h"
#include "wincite/wordfile.h"
#include "wincite/workfile.h"

namespace qz::wincite {

inline constexpr size_t kPictRecord = 10;

struct WorkState {
  explicit WorkState(const CitationJob& j) : job(j) {}
  WorkState(const WorkState&) = delete;
  WorkState& operator=(const WorkState&) = delete;

  const CitationJob& job;
  SourceDoc in;
  OutputDoc out;
  uint8_t outFib[kFibBuffer] = {};

  WorkFile chpxFile{"chpx.$$$", kPageSize}, papxFile{"papx.$$$", kPageSize};
  WorkFile ftnRFile{"ftnR.$$$", kCpSize}, ftnTFile{"ftnT.$$$", kCpSize}, sectFile{"sect.$$$", kCpSize};
  WorkFile fldMomFile{"fldMom.$$$", kCpSize}, fldFtnFile{"fldFtn.$$$", kCpSize};
  WorkFile atnRFile{"atnR.$$$", kCpSize}, atnTFile{"atnT.$$$", kCpSize};
  WorkFile bkfFile{"Bkf.$$$", kCpSize}, bklFile{"Bkl.$$$", kCpSize};
  WorkFile sedFile{"sed.$$$", kSedSize}, pictFile{"pict.$$$", kPictRecord};

  // The order in which they are erased.
  std::vector<WorkFile*> AllWorkFiles() {
    return {&papxFile, &chpxFile, &ftnRFile, &ftnTFile, &sectFile, &pictFile, &sedFile,
            &fldMomFile, &fldFtnFile, &atnRFile, &atnTFile, &bkfFile, &bklFile};
  }

  FkpBuilder chpOut{false, [this](const uint8_t* p) { chpxFile.Append(p); }};
  FkpBuilder papOut{true, [this](const uint8_t* p) { papxFile.Append(p); }};

  void SetTable(size_t off, int32_t fc, uint16_t cb) {
    PutI32(outFib + off, fc);
    PutU16(outFib + off + fib::kCbOffset, cb);
  }

  // Left by the text copy for the reassembly: the picture block
  // [minPic, picEnd) of the input, and the field tables of the main and
  // footnote texts (the moved CPs of their kept entries, then the closing
  // CP, are in "fldMom.$$$" and "fldFtn.$$$").
  uint16_t pictureCount = 0;
  int32_t minPic = 0, maxPic = 0;
  int64_t picEnd = 0;
  FieldTable fieldsMain, fieldsFtn;
};

}  // namespace qz::wincite
