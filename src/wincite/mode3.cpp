#include "wincite/mode3.h"

#include <cstring>
#include <memory>

#include "child/child.h"
#include "common/bytes.h"
#include "wincite/mode3work.h"
#include "wincite/reassemble.h"
#include "wincite/textcopy.h"

namespace qz::wincite {

namespace {

// The new FIB: a 2.0 input keeps its identification words, a 1.x one gets
// those of a 1.x document; the picture flag carries over.
void BuildOutFib(WorkState& w) {
  uint8_t* out = w.outFib;
  const uint8_t* in = w.in.fib();
  std::memset(out, 0, kFibBuffer);
  if (w.in.layout().is20) {
    for (size_t off : {fib::kIdent, fib::kNFib, fib::kProduct, fib::kLanguage, fib::kCreator}) {
      PutU16(out + off, GetU16(in + off));
    }
  } else {
    PutIdentification1x(out);
  }
  PutU16(out + fib::kFlags, GetU16(in + fib::kFlags) & kFlagPictures);
}

// Creates the output, opens the input and starts the working files. False
// (with exitStatus set) when the job cannot go on.
bool OpenFiles(WorkState& w, uint16_t& exitStatus) {
  exitStatus = w.out.Create(w.job.outPath);
  if (exitStatus != 0) return false;
  exitStatus = w.in.Open(w.job.inPath);
  if (exitStatus != 0) return false;
  for (WorkFile* f : w.AllWorkFiles()) f->Create();
  if (!w.in.ReadFib()) {
    exitStatus = child::kStatusNotADocument;
    return false;
  }
  return true;
}

void CleanUp(WorkState& w) {
  w.out.Close();
  w.in.Close();
  for (WorkFile* f : w.AllWorkFiles()) f->Erase();
}

}  // namespace

void ReplaceCitations(const CitationJob& job, uint16_t& exitStatus) {
  auto w = std::make_unique<WorkState>(job);
  try {
    if (OpenFiles(*w, exitStatus)) {
      BuildOutFib(*w);
      TextCopy copy(*w, exitStatus);
      copy.Start();
      copy.Run();
      AssembleDocument(*w);
    }
    CleanUp(*w);
  } catch (const DamagedDocument&) {
    w->out.Empty();
    CleanUp(*w);
    exitStatus = child::kStatusNotADocument;
  }
}

}  // namespace qz::wincite
