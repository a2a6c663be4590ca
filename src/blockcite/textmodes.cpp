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

// Header record of a built document, offsets from the F5 byte. Every byte
// not listed is 0; the length word (302) and the trailer (-304) are set by
// MakeRecord.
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

bool ApplyFormatCode(uint8_t c, uint8_t& attr) {
  switch (c) {
    case 2: case 4:
      attr ^= kAttrBold;
      return true;
    case 16: case 17: case 21: case 23:
      attr ^= kAttrUnderline;
      return true;
    case 19: case 22:
      attr ^= kAttrLowered;
      return true;
    case 20: case 25:
      attr ^= kAttrRaised;
      return true;
    default:
      return false;
  }
}

BlockRecord DocumentHeaderRecord() {
  std::vector<uint8_t> content(kHeaderRecordSize - kRecordPrefix - kTrailerSize, 0);
  for (const HeaderByte& h : kHeaderBytes) content[h.offset - kRecordPrefix] = h.value;
  return MakeRecord(kTypeHeader, content);
}

void extractBlockText(std::string_view docPath, std::string_view textPath, uint16_t& exitStatus) {
  BlockReader in;
  openBlockDoc(in, docPath, exitStatus);
  if (exitStatus != plat::kOk) {
    closeBlockReader(in);
    return;
  }
  TextWriter out;
  exitStatus = out.create(textPath);
  if (exitStatus != plat::kOk) {
    closeBlockReader(in);
    return;
  }
  bool inText = false;
  uint32_t records = 0;
  BlockRecord record;
  std::vector<uint8_t> chars;
  for (;;) {
    if (++records % kRecordsPerTick == 0) child::spinnerTick();
    if (readRecord(in, record)) break;
    if (record.type() == kTypeTextStart) {
      inText = true;
    } else if (record.type() == kTypeLine && inText) {
      chars.clear();
      if (!LineCells(record, chars, nullptr)) {
        markDamaged(in, "text line: its character count runs past the record");
        break;
      }
      out.put(chars.data(), chars.size());
    }
  }
  if (in.damaged) exitStatus = child::kStatusNotADocument;
  out.close();
  closeBlockReader(in);
}

void buildBlockDoc(std::string_view textPath, std::string_view docPath, uint16_t& exitStatus) {
  TextReader text;
  exitStatus = text.open(textPath);
  if (exitStatus != plat::kOk) return;
  BlockWriter out;
  createBlockDoc(out, docPath);
  writeRecord(out, DocumentHeaderRecord());
  writeFiller(out, kHeaderFiller);
  writeShortRecord(out, kTypeTextStart);

  LineWriter line(out);
  while (!text.eof()) {
    uint8_t attr = 0;
    while (!text.eoln()) {
      uint8_t c = text.get();
      if (!ApplyFormatCode(c, attr)) line.addChar(c, attr, false);
    }
    text.skipLine();
    child::spinnerTick();
    line.addChar(kHardReturn, 0, true);
  }
  writeDocEnd(out);
  closeBlockDoc(out);
  text.close();
}

}  // namespace qz::blockcite
