// Word for Windows 1.x / 2.0 binary documents, as far as wincite reads,
// writes and adjusts them.
//
// FILE LAYOUT (all integers little-endian; a page is 512 bytes)
//
//   0x000  File Information Block (FIB), below; page 0 is zero after it
//   fcMin  the text, one byte per character: main text, footnote text,
//          header text, macro text, annotation text, one after the other
//   fcMac  end of the text; then, in any order, the tables named by the FIB
//          and the formatted disk pages (FKPs) of character and paragraph
//          properties, each FKP a whole, page-aligned 512-byte page
//
// FIB, the fields used (fc = 32-bit file position, cb = 16-bit byte count,
// ccp = 32-bit character count). Offsets 0x00..0xF9 are the same in both
// versions:
//
//   0x00 wIdent    0xA59B (1.x) or 0xA5DB (2.0)
//   0x02 nFib      33 (1.x) or 45 (2.0)
//   0x0A flags     0x0004 complex (fast-saved, text not in one piece),
//                  0x0008 has pictures
//   0x18 fcMin  0x1C fcMac  0x20 cbMac (end of the file's data)
//   0x34 ccpText 0x38 ccpFtn 0x3C ccpHdd 0x40 ccpMcr 0x44 ccpAtn
//   0x58..      (fc, cb) pairs of the tables, 6 bytes each:
//               0x58 original style sheet, 0x5E style sheet,
//               0x64 footnote reference PLC, 0x6A footnote text PLC,
//               0x70 annotation reference PLC, 0x76 annotation text PLC,
//               0x7C section PLC, 0x82 page descriptors, 0x88 paragraph
//               heights, 0x8E glossary names, 0x94 glossary PLC,
//               0x9A header PLC, 0xA0 CHPX bin table, 0xA6 PAPX bin table,
//               0xAC section-table PLC, 0xB2 font names,
//               0xB8 / 0xBE / 0xC4 / 0xCA / 0xD0 field PLCs of the main,
//               header, footnote, annotation and macro texts,
//               0xD6 bookmark names, 0xDC bookmark first PLC,
//               0xE2 bookmark last PLC, 0xE8 command table, 0xEE macro PLC,
//               0xF4 macro names
//   1.x:  0xFA printer environment, 0x100 window state, 0x106 document
//         properties (DOP), 0x10C associated strings, 0x112 complex part;
//         0x136 cpnBteChp, 0x138 cpnBtePap (16-bit page counts)
//   2.0:  0xFA printer driver, 0x100 portrait printer environment,
//         0x106 landscape printer environment, 0x10C window state,
//         0x112 DOP, 0x118 associated strings, 0x11E complex part;
//         0x13E pnChpFirst, 0x140 pnPapFirst, 0x142 cpnBteChp,
//         0x144 cpnBtePap (16-bit)
//
// PLC: (n + 1) 4-byte CPs, ascending, then n data items of a fixed size.
//   section PLC items: 6-byte section descriptors
//     (bytes 0-1 flags, bytes 2-5 fcSepx, -1 when there is none);
//   a SEPX: a count byte and that many bytes.
//
// Bin table: (n + 1) 4-byte FCs, then n 16-bit FKP page numbers.
//
// FKP page (512 bytes):
//   0 .. 4(crun+1)-1         crun + 1 FCs: run i covers [fc i, fc i+1)
//   4(crun+1) .. +crun-1     one byte per run: property offset / 2, 0 = none
//   ... properties, stored from the top of the page downwards:
//       a count byte and the bytes (CHPX: count bytes; PAPX: count words)
//   511                      crun
//
// Character properties (CHPX: the first bytes of a run's character
// properties; bytes past the count are 0). The bytes the writers set (the
// format codes by exclusive or, fkp.h), in the layout of the document's
// version:
//
//   1.x  offset  bits   meaning
//        0       0x01   bold (code 2)
//        0       0x02   italic (code 16)
//        1       0x02   special character: a picture, a field character
//                       (read, never set)
//        1       0x08   the font of bytes 2-3 is set (code 5)
//        1       0x20   the underline of byte 7 is set (code 21)
//        1       0x40   the position of byte 5 is set (codes 20, 22)
//        2-3            font number: 1 (code 5)
//        5              position in half points, signed: 0x06 raised
//                       (code 20), 0xFC lowered (code 22)
//        7       0x70   underline kind: 0x10 single (code 21)
//        8-10           fcPic, the picture's 24-bit file position (patched
//                       when the text before it moves)
//
//   2.0  0       0x01   bold
//        0       0x02   italic
//        2       0x01   colour set, 0x02 font set, 0x04 size set,
//                0x08   underline set, 0x10 position set
//        4-5            font number: 1
//        9       0xE0   underline kind: 0x20 single
//        10             position in half points: 0x06 raised, 0xFC lowered
//        14-16          fcPic
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace qz::wincite {

inline constexpr size_t kPageSize = 512;
inline constexpr size_t kCpSize = 4;    // a CP or an FC in a PLC or a bin table
inline constexpr size_t kBinEntry = 6;  // a bin table's FC and 16-bit page number
// The items of the PLCs read and written here, after their CPs.
inline constexpr size_t kFrdSize = 2;  // footnote reference
inline constexpr size_t kSedSize = 6;  // section descriptor
inline constexpr size_t kFldSize = 2;  // field descriptor
inline constexpr size_t kBkfSize = 2;  // bookmark first
// A bin table counts its bytes in 16 bits (the closing FC included) and names
// its pages by 16-bit page numbers: no document has more pages than these.
inline constexpr size_t kMaxBinPages = (0xFFFF - kCpSize) / kBinEntry;
inline constexpr int64_t kMaxPages = 0x10000;
inline constexpr int32_t kTextStart = 384;  // fcMin of every document written here

inline constexpr uint16_t kIdent1x = 0xA59B;
inline constexpr uint16_t kIdent20 = 0xA5DB;
inline constexpr uint16_t kNFib1x = 33;
// The other identification words of a 1.x document written here.
inline constexpr uint16_t kProduct1x = 0x209F;
inline constexpr uint16_t kLanguage1x = 2;
inline constexpr uint16_t kCreator1x = 0x19;

inline constexpr uint16_t kFlagComplex = 0x0004;
inline constexpr uint16_t kFlagPictures = 0x0008;

inline constexpr size_t kFibSize1x = 314;
inline constexpr size_t kFibSize20 = 0x146;
inline constexpr size_t kFibBuffer = kTextStart;  // the FIB is kept with page 0's first 384 bytes

// FIB offsets shared by both versions.
namespace fib {
inline constexpr size_t kIdent = 0x00;
inline constexpr size_t kNFib = 0x02;
inline constexpr size_t kProduct = 0x04;
inline constexpr size_t kLanguage = 0x06;
inline constexpr size_t kFlags = 0x0A;
inline constexpr size_t kCreator = 0x0C;
inline constexpr size_t kFcMin = 0x18;
inline constexpr size_t kFcMac = 0x1C;
inline constexpr size_t kCbMac = 0x20;
inline constexpr size_t kCcpText = 0x34;
inline constexpr size_t kCcpFtn = 0x38;
inline constexpr size_t kCcpHdd = 0x3C;
inline constexpr size_t kCcpMcr = 0x40;
inline constexpr size_t kCcpAtn = 0x44;

inline constexpr size_t kStshfOrig = 0x58;
inline constexpr size_t kStshf = 0x5E;
inline constexpr size_t kFtnRef = 0x64;
inline constexpr size_t kFtnTxt = 0x6A;
inline constexpr size_t kAtnRef = 0x70;
inline constexpr size_t kAtnTxt = 0x76;
inline constexpr size_t kSed = 0x7C;
inline constexpr size_t kPgd = 0x82;
inline constexpr size_t kPhe = 0x88;
inline constexpr size_t kGlsyNames = 0x8E;
inline constexpr size_t kGlsy = 0x94;
inline constexpr size_t kHdd = 0x9A;
inline constexpr size_t kBteChp = 0xA0;
inline constexpr size_t kBtePap = 0xA6;
inline constexpr size_t kSea = 0xAC;
inline constexpr size_t kFfn = 0xB2;
inline constexpr size_t kFldMom = 0xB8;
inline constexpr size_t kFldHdr = 0xBE;
inline constexpr size_t kFldFtn = 0xC4;
inline constexpr size_t kFldAtn = 0xCA;
inline constexpr size_t kFldMcr = 0xD0;
inline constexpr size_t kBkmkNames = 0xD6;
inline constexpr size_t kBkf = 0xDC;
inline constexpr size_t kBkl = 0xE2;
inline constexpr size_t kCmds = 0xE8;
inline constexpr size_t kPlcMcr = 0xEE;
inline constexpr size_t kMcrNames = 0xF4;
inline constexpr size_t kCbOffset = 4;  // cb follows its fc
}  // namespace fib

// The version-dependent part of the FIB and of the character properties.
struct FibLayout {
  bool is20 = false;
  size_t printerTables[3] = {0, 0, 0};  // plain copies; unused entries 0
  size_t printerTableCount = 0;
  size_t windowState = 0;
  size_t dop = 0;
  size_t assoc = 0;
  size_t complexPart = 0;
  size_t pnChpFirst = 0;  // 0: not present in this version
  size_t pnPapFirst = 0;
  size_t cpnBteChp = 0;
  size_t cpnBtePap = 0;
  size_t fibSize = 0;
  size_t fcPicOffset = 0;  // offset of the 24-bit picture position within the CHPX bytes
};

const FibLayout& LayoutFor(uint16_t wIdent);

// The picture position a CHPX holds at FibLayout::fcPicOffset: 3 bytes,
// low byte first.
inline constexpr int64_t kPictureRange = int64_t{1} << 24;
inline int32_t GetPicturePosition(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
inline void PutPicturePosition(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}

// Writes the identification words of a 1.x document (wIdent, nFib,
// product, language, creator) into the FIB.
void PutIdentification1x(uint8_t* out);

// True for the identifiers of the two versions handled.
inline bool IsKnownIdent(uint16_t wIdent) { return wIdent == kIdent1x || wIdent == kIdent20; }

// The input document contradicts itself or its own size. Caught by the job,
// which ends with kStatusNotADocument.
class DamagedDocument : public std::runtime_error {
 public:
  explicit DamagedDocument(const std::string& where) : std::runtime_error(where) {}
};

}  // namespace qz::wincite
