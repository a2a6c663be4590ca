/*
 * Converts between a block document and a plain text file. Extraction walks the records and copies
 * the characters of line records that follow the text-start record. Building writes a fixed
 * header, its filler and the text-start record, then passes each text line through AddCodedLine to
 * a LineWriter and finishes with the document end.
 */
#include "blockcite/textmodes.h"

#include <vector>

#include "blockcite/textio.h"
#include "child/child.h"
#include "common/bytes.h"
#include "platform/doserror.h"

namespace qz::blockcite {

namespace {

// Records between two spinner ticks while the text is extracted.
constexpr uint32_t kRecordsPerTick = 100;

// Header record of a built document (layout in blockdoc.h), offsets from the
// F5 byte. Every byte not listed is 0; the length word (302) and the trailer
// (-304) are set by MakeRecord.
struct HeaderByte {
  int offset;
  uint8_t value;
};
constexpr HeaderByte kHeaderBytes[] = {
    {4, 1},      {64, 1},     {124, 22},   {125, 5},    {126, 2},    {128, 1},    {129, 1},
    {133, 1},    {136, 0xE7}, {137, 3},    {138, 1},    {158, 1},    {160, 11},   {162, 8},
    {164, 8},    {166, 8},    {168, 0x50}, {170, 0x58}, {172, 0x44}, {174, 0x4C}, {175, 10},
    {176, 0x54}, {177, 15},   {178, 0x54}, {179, 20},   {180, 0x54}, {181, 25},   {182, 0x52},
    {183, 0x4B}, {302, 0xFF}, {303, 0xFF},
};

}  // namespace

BlockRecord DocumentHeaderRecord() {
  std::vector<uint8_t> content(kHeaderRecordSize - kRecordPrefix - kTrailerSize, 0);
  // Table offsets count from the start of the record, but content starts after the prefix, hence
  // the subtraction.
  for (const HeaderByte& h : kHeaderBytes) content[h.offset - kRecordPrefix] = h.value;
  return MakeRecord(kTypeHeader, content);
}

void extractBlockText(std::string_view docPath, std::string_view textPath, uint16_t& exitStatus) {
  BlockReader in;
  openBlockDoc(in, docPath, exitStatus);
  if (exitStatus != plat::kOk) {
    CloseBlockReader(in);
    return;
  }
  TextWriter out;
  exitStatus = out.Create(textPath);
  if (exitStatus != plat::kOk) {
    CloseBlockReader(in);
    return;
  }
  bool inText = false;
  uint32_t records = 0;
  RecordRef record;
  for (;;) {
    if (++records % kRecordsPerTick == 0) child::spinnerTick();
    if (ReadRecordRef(in, record)) break;
    if (record.type() == kTypeTextStart) {
      inText = true;
    } else if (record.type() == kTypeLine && inText) {
      LineText text;
      if (!LineTextOf(record, text)) {
        MarkDamaged(in, kLineDamage);
        break;
      }
      // Stride 1 means the characters lie side by side and can go out as one block; otherwise
      // at(i) picks them singly.
      if (text.stride == 1) {
        out.Put(text.chars, text.count);
      } else {
        for (size_t i = 0; i < text.count; ++i) out.Put(text.at(i));
      }
    }
  }
  if (in.damaged) exitStatus = child::kStatusNotADocument;
  out.Close();
  CloseBlockReader(in);
}

void buildBlockDoc(std::string_view textPath, std::string_view docPath, uint16_t& exitStatus) {
  TextReader text;
  exitStatus = text.Open(textPath);
  if (exitStatus != plat::kOk) return;
  BlockWriter out;
  createBlockDoc(out, docPath);
  writeRecord(out, DocumentHeaderRecord());
  writeFiller(out, kHeaderFiller);
  writeShortRecord(out, kTypeTextStart);

  LineWriter line(out);
  while (!text.Eof()) {
    AddCodedLine(text, line, [](uint32_t) {});
    // AddCodedLine stops in front of the line end without passing it, so without this call the
    // loop would stay on the same line.
    text.SkipLine();
    child::spinnerTick();
    // Added for each text line, also for a last one without a line end; an empty line gives a lone
    // hard return, an empty file none.
    line.addChar(kHardReturn, 0, true);
  }
  writeDocEnd(out);
  closeBlockDoc(out);
  text.Close();
}

}  // namespace qz::blockcite
