// On-line help: the help key opens a scrolling box with the text for the
// screen in HelpContext; input goes on where it was when the box closes.
//
// "RuHelp.Idx": fixed records of 14 bytes, record n for context n (record 0
// is never used), little-endian:
//   offset 0  2  box interior, top row      (signed)
//   offset 2  2  bottom row                 (signed)
//   offset 4  2  left column                (signed)
//   offset 6  2  right column               (signed)
//   offset 8  4  bit position of the text in "RuHelp.DAt", counted from the
//                start of that file; negative = no help for this context
//   offset 12 2  length of the decoded text in bytes (signed)
//
// "RuHelp.DAt":
//   offset 0    4    end of the bit stream, a bit position from the start of the file
//   offset 4    510  decoding tree: 255 nodes, node j = 2 bytes: the value of its
//                    0-branch, then of its 1-branch
//   offset 514  64   leaf flags, 2 bits per node in node order, most significant bit
//                    of each byte first: for node j the first bit says whether the
//                    0-branch value is a character (1) or the number of the next
//                    node (0), the second bit the same for the 1-branch
//   offset 578  ...  the bit stream, most significant bit of each byte first
// Bit P is bit 7 - (P mod 8) of byte P div 8. Decoding starts at node 0,
// follows one branch per bit, and on reaching a character emits it and goes
// back to node 0.
//
// Older, uncompressed form (read by colorset): index records of 12 bytes:
//   offset 0  8  box interior as above
//   offset 8  2  byte offset of the text in "RuHelp.DAt" (unsigned)
//   offset 10 2  length of the text in bytes (unsigned)
// and the data file holds the texts as plain bytes. There is no "no help"
// marker.
//
// A text is a sequence of lines, each a length byte and that many
// characters; lines may carry style codes (bytes below 32, no width).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/boxes.h"

namespace qz {

inline constexpr char kHelpIndexName[] = "RuHelp.Idx";
inline constexpr char kHelpDataName[] = "RuHelp.DAt";

inline constexpr size_t kHelpIndexRecordSize = 14;
inline constexpr size_t kPlainIndexRecordSize = 12;
inline constexpr int kHelpTreeNodes = 255;
inline constexpr size_t kHelpNodesOffset = 4;
inline constexpr size_t kHelpNodesSize = 2 * kHelpTreeNodes;  // 510
inline constexpr size_t kHelpFlagsOffset = kHelpNodesOffset + kHelpNodesSize;  // 514
inline constexpr size_t kHelpFlagsSize = 64;
inline constexpr size_t kHelpStreamOffset = kHelpFlagsOffset + kHelpFlagsSize;  // 578
inline constexpr size_t kHelpMaxLines = 256;
inline constexpr size_t kPlainMaxLines = 100;
inline constexpr int64_t kHelpHeapReserve = 5000;   // free heap needed beyond the text
inline constexpr int64_t kPlainHeapReserve = 1024;
inline constexpr size_t kHelpReadBlock = 16384;      // data file read in blocks this size
inline constexpr int32_t kHelpMaxTextLength = 32767;

// Context of the screen being shown; 0 = none.
extern uint16_t HelpContext;

enum class HelpForm { kCompressed, kPlain };

struct HelpIndexRecord {
  BoxRect box;
  int32_t bitPos = -1;  // negative: no help for this context
  int16_t length = 0;
};
struct PlainIndexRecord {
  BoxRect box;
  uint16_t offset = 0;
  uint16_t length = 0;
};

void EncodeHelpIndexRecord(const HelpIndexRecord& rec, uint8_t out[kHelpIndexRecordSize]);
HelpIndexRecord DecodeHelpIndexRecord(const uint8_t in[kHelpIndexRecordSize]);
void EncodePlainIndexRecord(const PlainIndexRecord& rec, uint8_t out[kPlainIndexRecordSize]);
PlainIndexRecord DecodePlainIndexRecord(const uint8_t in[kPlainIndexRecordSize]);

// The decoding tree: node j's branch b (0 or 1) holds a character or the
// number of the next node.
struct HelpTree {
  std::array<uint8_t, kHelpNodesSize> nodes{};
  std::array<uint8_t, kHelpFlagsSize> flags{};

  uint8_t Value(int node, int branch) const { return nodes[static_cast<size_t>(node * 2 + branch)]; }
  bool IsChar(int node, int branch) const;
  // REQUIRES: 0 <= node < 255, branch 0 or 1.
  void SetBranch(int node, int branch, uint8_t value, bool isChar);
};

struct HelpDataHeader {
  uint32_t endBit = 0;
  HelpTree tree;
};

// Header from the first bytes of a data file; false when n is shorter than
// the 578 header bytes.
bool ParseHelpDataHeader(const uint8_t* p, size_t n, HelpDataHeader& header);
void WriteHelpDataHeader(const HelpDataHeader& header, uint8_t out[kHelpStreamOffset]);

// Reads up to n bytes of the data file from a byte offset; returns the count
// (0 past the end).
using HelpBlockReader = std::function<size_t(uint32_t offset, uint8_t* buf, size_t n)>;

// Decodes up to length characters from bit bitPos. Stops early at the end of
// the bit stream, at the end of the file, or at a branch naming a node that
// does not exist (a damaged tree).
std::string DecodeHelpText(const HelpDataHeader& header, uint32_t bitPos, size_t length,
                           const HelpBlockReader& read);

// The lines of a text (at most maxLines); a line whose length byte runs past
// the end of the text is cut there.
std::vector<std::string_view> SplitHelpLines(std::string_view text, size_t maxLines);

// Names the two files and installs ShowHelp as the key reader's help action.
// colorset passes HelpForm::kPlain.
void HelpInit(HelpForm form = HelpForm::kCompressed);
// The help action. Does nothing while help is showing already.
void ShowHelp();
bool HelpShowing();

// Messages.
inline constexpr char kHelpNoFiles[] = "Unable to open help files!!";
inline constexpr char kHelpNoContext[] = "Unable to locate help information";
inline constexpr char kHelpNoHelp[] = "No help available for this screen";
inline constexpr char kHelpNoRam[] = "Not Enough RAM to load Help screen";
inline constexpr char kHelpTitle[] = " On-Line Help!! ";
inline constexpr char kHelpKeys[] = " <Up> <Down> <Esc> ";

}  // namespace qz
