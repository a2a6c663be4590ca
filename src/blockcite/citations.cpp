#include "blockcite/citations.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "blockcite/blockdoc.h"
#include "blockcite/textio.h"
#include "blockcite/textmodes.h"
#include "child/child.h"
#include "platform/doserror.h"

namespace qz::blockcite {

namespace {

// The line buffer drops its front part once this many characters were passed.
constexpr size_t kCompactAfter = 4096;

class CitationJob {
 public:
  explicit CitationJob(const CitationParams& p)
      : start_(p.startText), end_(p.endText), escape_(p.escapeText) {}

  BlockReader in;
  BlockWriter out;
  TextReader citations;

  void Run() {
    RecordRef record;
    for (;;) {
      if (CopyUnchanged(record)) {
        Dispatch(record);
        continue;
      }
      if (!ReadRecordInRun(in, record)) {
        if (ReadRecordRef(in, record)) break;
        hit_ = nullptr;  // the reader may have gone on to another run
      }
      Dispatch(record);
    }
  }

 private:
  // The kinds of record written as they are.
  static bool IsCopiedKind(uint8_t type) {
    switch (type) {
      case kTypeHeader:
      case 7:
      case 8:
      case 9:
      case 10:
      case 253:
        return true;
      default:
        return false;
    }
  }

  void Dispatch(RecordRef record) {
    const uint8_t type = record.type();
    if (type == kTypeLine) {
      if (inText_ && !citations.Eof()) {
        // Most lines hold no marker: they are searched where they lie and
        // only a line with a start text goes to the line buffer.
        LineText text;
        if (!LineTextOf(record, text)) {
          MarkDamaged(in, kLineDamage);
          return;
        }
        const size_t found = FindInLine(text, start_);
        if (found != std::string::npos) {
          ClearBuffer();
          if (text.stride == 2) {
            // A pair-form line is read where it lies until the markers run
            // past it.
            view_ = text.chars;
            viewCount_ = text.count;
            inPlace_ = true;
          } else {
            LoadLine(record);
          }
          ProcessLine(record, found);
          return;
        }
      }
      writeRecord(out, record);
    } else if (IsCopiedKind(type)) {
      writeRecord(out, record);
    } else if (type == kTypeTextStart) {
      inText_ = true;
      writeTextStart(out);
    } else if (type == kTypeDocEnd) {
      writeDocEnd(out);
    }
    // Fillers are rebuilt where the new document needs them; other kinds
    // are dropped.
  }

  // Passes over the records from the read position on that lie in the run
  // one after the other and are certainly written as they are, and writes
  // them as one stretch: most of a document goes through here. What it
  // leaves for dispatch is what dispatch would write otherwise, or might: a
  // text line is certain to be kept when no citation is left to insert or
  // when none of its bytes is the start text's first character; a damaged
  // one is not.
  //
  // The record that stops the pass, when it is sound and lies in the run, is
  // handed out in `stopped` and passed as well (true): the next record for
  // dispatch.
  bool CopyUnchanged(RecordRef& stopped) {
    if (in.end) return false;
    const uint8_t* const from = in.run + in.at;
    const uint8_t* const runEnd = in.run + in.runBytes;
    // Neither changes before a record that stops the pass.
    const bool lineChecked = inText_ && !citations.Eof();
    const bool searched = lineChecked && !start_.empty();
    const uint8_t first = searched ? static_cast<uint8_t>(start_[0]) : 0;
    auto firstFrom = [&](const uint8_t* at) {
      const void* found = std::memchr(at, first, static_cast<size_t>(runEnd - at));
      return found ? static_cast<const uint8_t*>(found) : runEnd;
    };
    const uint8_t* p = from;
    // A line reaching `bound` stops the pass: the first start character at
    // or after p when searched (kept so through the pass), else the run's end.
    const uint8_t* bound = runEnd;
    if (searched) bound = hit_ != nullptr && hit_ >= p ? hit_ : firstFrom(p);
    size_t stop = 0;  // the size of the sound record that stops the pass
    while (p < runEnd && *p == kRecordMark) {
      const size_t size = SoundRecordAt(p, runEnd);
      if (size == 0) break;
      const uint8_t* const next = p + size;
      const uint8_t type = p[1];
      if (type == kTypeLine) {
        if (bound < next || (lineChecked && !SoundLineHoldsItsText(p))) {
          stop = size;
          break;
        }
      } else if (!IsCopiedKind(type)) {
        stop = size;
        break;
      } else if (bound < next) {
        bound = firstFrom(next);  // the character lies in a record copied as it is
      }
      p = next;
    }
    if (searched) hit_ = bound;
    if (p != from) {
      PutBytes(out, from, static_cast<size_t>(p - from));
      in.at += static_cast<size_t>(p - from);
    }
    if (stop == 0) return false;
    stopped = {p, stop};
    in.at += stop;
    return true;
  }

  void ClearBuffer() {
    pairs_.clear();
    head_ = 0;
    ViewBuffer();
  }

  // The characters are read from pairs_ from now on.
  void ViewBuffer() {
    view_ = pairs_.data();
    viewCount_ = pairs_.size() / 2;
    inPlace_ = false;
  }

  // Appends the characters of a line record to the buffer.
  bool LoadLine(RecordRef record) {
    const bool sound = LinePairs(record, pairs_);
    ViewBuffer();
    if (sound) return true;
    MarkDamaged(in, kLineDamage);
    return false;
  }

  // Reads on to the next line record and appends its characters. Fillers met
  // on the way are dropped, other records are held and written after the
  // rebuilt line; the end record (or the end of the stream) ends the text.
  bool ReadAhead() {
    if (textEnded_) return false;
    if (inPlace_) {
      // The characters still needed of a line read where it lies go to the
      // buffer before the reader moves on.
      pairs_.assign(view_ + 2 * head_, view_ + 2 * viewCount_);
      head_ = 0;
      ViewBuffer();
    }
    BlockRecord record;
    for (;;) {
      if (readRecord(in, record)) {
        textEnded_ = true;
        return false;
      }
      const uint8_t type = record.type();
      if (type == kTypeLine) {
        if (!LoadLine(record.ref())) {
          textEnded_ = true;
          return false;
        }
        return true;
      }
      if (type == kTypeFiller || type == kTypeOldFiller) continue;
      held_.push_back(std::move(record));
      if (type == kTypeDocEnd) {
        textEnded_ = true;
        return false;
      }
    }
  }

  // Whether position p (from the front of the buffer) holds a character,
  // reading further line records as needed.
  bool Has(size_t p) {
    while (p >= count()) {
      if (!ReadAhead()) return false;
    }
    return true;
  }
  uint8_t charAt(size_t p) const { return view_[2 * (head_ + p)]; }
  // Characters in the buffer.
  size_t count() const { return viewCount_ - head_; }
  // The characters from position p on.
  LineText Buffered(size_t p = 0) const { return {view_ + 2 * (head_ + p), count() - p, 2}; }

  // The first occurrence of the start text that lies wholly inside the
  // characters buffered so far.
  bool FindStart(size_t& found) const {
    const size_t at = FindInLine(Buffered(), start_);
    if (at == std::string_view::npos) return false;
    found = at;
    return true;
  }

  // The position just past the first end text that begins at p or later,
  // reading further line records as needed; the end of the text when no end
  // text comes before it.
  // REQUIRES: p <= count().
  size_t PassEnd(size_t p) {
    if (end_.empty()) return p;
    for (;;) {
      const size_t at = FindInLine(Buffered(p), end_);
      if (at != std::string_view::npos) return p + at + end_.size();
      // None lies wholly in the buffer: one that begins before the last
      // end_.size() - 1 characters would have been found.
      const size_t size = count();
      if (size + 1 > end_.size()) p = std::max(p, size + 1 - end_.size());
      if (!ReadAhead()) return size;
    }
  }

  void CopyOut(size_t from, size_t to, LineWriter& line) {
    line.AddPairs(view_ + 2 * (head_ + from), to - from);
  }

  // The next citation line, with its format codes turned into attributes.
  // Nothing when the citation file is used up.
  void InsertCitation(LineWriter& line) {
    if (citations.Eof()) return;
    AddCodedLine(citations, line, [](uint32_t n) { child::SpinnerTicks(n); });  // one tick a character
    citations.SkipLine();
  }

  void DropFront(size_t p) {
    head_ += p;
    if (!inPlace_ && head_ > kCompactAfter && head_ > count()) {
      pairs_.erase(pairs_.begin(), pairs_.begin() + static_cast<std::ptrdiff_t>(2 * head_));
      head_ = 0;
      ViewBuffer();
    }
  }

  // Rebuilds a line that holds a marker at `found`, with whatever following
  // line records its markers run over. `first` is the line record; only its
  // header is used, before anything further is read.
  void ProcessLine(RecordRef first, size_t found) {
    textEnded_ = false;
    LineWriter line(out);
    uint8_t header[kLineHeaderSize];
    std::copy(first.body(), first.body() + kLineHeaderSize, header);
    header[kLineFormOffset] = 0;  // the rebuilt lines are in pair form
    line.SetHeader(header);
    do {
      CopyOut(0, found, line);
      line.FinishLine();
      line.ClearHeader();
      // The end text is looked for behind the start text, so a marker whose
      // end text equals its start text (or is empty) still ends.
      const size_t afterStart = found + start_.size();
      const bool escaped = escape_.size() == 1 && Has(afterStart) &&
                           charAt(afterStart) == static_cast<uint8_t>(escape_[0]);
      const size_t p = PassEnd(afterStart);
      if (escaped) {
        CopyOut(found, p, line);
      } else {
        InsertCitation(line);
      }
      DropFront(p);
    } while (FindStart(found));
    CopyOut(0, count(), line);
    line.FinishLine();
    ClearBuffer();

    // What was read ahead may have left the run.
    hit_ = nullptr;
    std::vector<BlockRecord> held;
    held.swap(held_);
    for (const BlockRecord& r : held) Dispatch(r.ref());
  }

  std::string start_, end_, escape_;
  std::vector<uint8_t> pairs_;     // the line buffer: (character, attribute) pairs
  // The characters being rebuilt: those of pairs_, or the pairs of the line
  // record that holds the marker, where it lies, until more are needed.
  const uint8_t* view_ = nullptr;
  size_t viewCount_ = 0;
  bool inPlace_ = false;  // view_ is the line record's
  size_t head_ = 0;                // characters before it are dropped
  std::vector<BlockRecord> held_;       // records met while reading ahead
  bool textEnded_ = false;
  bool inText_ = false;
  // The first byte of the run at or after the record being looked at that
  // equals the start text's first character, or the end of the run; null
  // when not known.
  const uint8_t* hit_ = nullptr;
};

}  // namespace

void replaceBlockCitations(const CitationParams& params, uint16_t& exitStatus) {
  CitationJob job(params);
  uint16_t inputStatus = plat::kOk;
  openBlockDoc(job.in, params.inputPath, inputStatus);
  if (uint16_t rc = job.citations.Open(params.citationPath); rc != plat::kOk) {
    CloseBlockReader(job.in);
    exitStatus = rc;
    return;
  }
  createBlockDoc(job.out, params.outputPath);
  // The new document takes about as many blocks as the old one, a few more
  // where the citations are longer than their markers: room for as many is
  // set aside at once. What a shorter one leaves over is given back at the
  // end.
  if (inputStatus == plat::kOk) job.out.file.Reserve(job.in.fileBlocks * kBlockSize);
  if (inputStatus != plat::kOk) {
    closeBlockDoc(job.out);
    CloseBlockReader(job.in);
    job.citations.Close();
    exitStatus = inputStatus;
    return;
  }
  job.Run();
  closeBlockDoc(job.out);
  CloseBlockReader(job.in);
  job.citations.Close();
  if (job.in.damaged) exitStatus = child::kStatusNotADocument;
}

}  // namespace qz::blockcite
