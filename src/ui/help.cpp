// The help viewer and the help-file decoder. The two file layouts are
// described in help.h.
#include "ui/help.h"

#include <algorithm>
#include <memory>
#include <new>

#include "common/bytes.h"
#include "platform/datafile.h"
#include "platform/dosfile.h"
#include "platform/exitchain.h"
#include "platform/heap.h"
#include "ui/keys.h"
#include "ui/screen.h"
#include "ui/uiinternal.h"

namespace qz {

// Used by ReadRecord as the record number in the index; 0 leads to the kHelpNoContext message.
uint16_t HelpContext = 0;

namespace {

HelpForm gForm = HelpForm::kCompressed;
// Blocks a second viewer: the viewer reads its keys through ReadKey, whose help action is ShowHelp
// itself.
bool gShowing = false;
std::string gIndexName = kHelpIndexName;
std::string gDataName = kHelpDataName;

constexpr int kHelpKeysLength = 19;  // length of " <Up> <Down> <Esc> "
constexpr int kFirstPrintable = 32;
constexpr int kLastCommand = 31;

}  // namespace

// ------------------------------------------------------------ file records

namespace {

// Both index forms start with the help box: top, bottom, left, right.
void PutBox(uint8_t* out, const BoxRect& box) {
  PutI16(out + 0, box.top);
  PutI16(out + 2, box.bottom);
  PutI16(out + 4, box.left);
  PutI16(out + 6, box.right);
}

// The braces fill BoxRect in the order of its declaration, so the order of its fields is tied to
// the file layout.
BoxRect GetBox(const uint8_t* in) { return {GetI16(in + 0), GetI16(in + 2), GetI16(in + 4), GetI16(in + 6)}; }

}  // namespace

void EncodeHelpIndexRecord(const HelpIndexRecord& rec, uint8_t out[kHelpIndexRecordSize]) {
  PutBox(out, rec.box);
  PutI32(out + 8, rec.bitPos);
  PutI16(out + 12, rec.length);
}

HelpIndexRecord DecodeHelpIndexRecord(const uint8_t in[kHelpIndexRecordSize]) {
  HelpIndexRecord rec;
  rec.box = GetBox(in);
  rec.bitPos = GetI32(in + 8);
  rec.length = GetI16(in + 12);
  return rec;
}

// Offset and length are unsigned here, so a text must start within the first 65536 bytes of the
// data file.
void EncodePlainIndexRecord(const PlainIndexRecord& rec, uint8_t out[kPlainIndexRecordSize]) {
  PutBox(out, rec.box);
  PutU16(out + 8, rec.offset);
  PutU16(out + 10, rec.length);
}

PlainIndexRecord DecodePlainIndexRecord(const uint8_t in[kPlainIndexRecordSize]) {
  PlainIndexRecord rec;
  rec.box = GetBox(in);
  rec.offset = GetU16(in + 8);
  rec.length = GetU16(in + 10);
  return rec;
}

bool HelpTree::IsChar(int node, int branch) const {
  // Branches are numbered through: node 5, branch 1 is bit 11, found in byte 1 after a shift by 7
  // - 3 = 4. The 255 nodes use 510 of the 512 flag bits.
  const size_t bit = static_cast<size_t>(node * 2 + branch);
  return (flags[bit / 8] >> (7 - bit % 8)) & 1;
}

void HelpTree::SetBranch(int node, int branch, uint8_t value, bool isChar) {
  const size_t bit = static_cast<size_t>(node * 2 + branch);
  nodes[bit] = value;
  // Same bit order as IsChar: bit 11 gives 0x80 >> 3 = 0x10. The flag is cleared as well as set,
  // so a branch can be given a new meaning later.
  const auto mask = static_cast<uint8_t>(0x80 >> (bit % 8));
  if (isChar) {
    flags[bit / 8] |= mask;
  } else {
    flags[bit / 8] &= static_cast<uint8_t>(~mask);
  }
}

bool ParseHelpDataHeader(const uint8_t* p, size_t n, HelpDataHeader& header) {
  ByteReader r(p, n);
  // One check after the three reads is enough, since the reader keeps a failure. The header is
  // filled in a local copy, so the caller's stays as it was when the data is too short.
  HelpDataHeader h;
  r.U32(h.endBit);
  r.Bytes(h.tree.nodes.data(), h.tree.nodes.size());
  r.Bytes(h.tree.flags.data(), h.tree.flags.size());
  if (!r.ok()) return false;
  header = h;
  return true;
}

void WriteHelpDataHeader(const HelpDataHeader& header, uint8_t out[kHelpStreamOffset]) {
  PutU32(out, header.endBit);
  std::copy(header.tree.nodes.begin(), header.tree.nodes.end(), out + kHelpNodesOffset);
  std::copy(header.tree.flags.begin(), header.tree.flags.end(), out + kHelpFlagsOffset);
}

// Walks the tree one bit at a time, holding one block of the file in memory and fetching the next
// through read when the position leaves it. Because each turn uses up a bit, even a tree whose
// branches run in a circle ends at endBit. A character whose bits are cut off by an early stop is
// not emitted.
std::string DecodeHelpText(const HelpDataHeader& header, uint32_t bitPos, size_t length,
                           const HelpBlockReader& read) {
  std::string out;
  out.reserve(length);
  std::vector<uint8_t> block(kHelpReadBlock);
  uint32_t blockStart = 0;
  size_t blockLen = 0;
  int node = 0;
  // The position has 64 bits so that it cannot wrap when endBit is near the 32-bit limit.
  for (uint64_t p = bitPos; out.size() < length && p < header.endBit; ++p) {
    const auto byte = static_cast<uint32_t>(p / 8);
    // True on the first turn, because blockLen is still 0. The first test keeps the unsigned
    // subtraction from wrapping.
    if (byte < blockStart || byte - blockStart >= blockLen) {
      // A block starts at the byte wanted, not at a multiple of the block size, so a short read is
      // simply followed by another from where it ended.
      blockStart = byte;
      blockLen = read(byte, block.data(), block.size());
      if (blockLen == 0) break;  // the file ends before the stream does
    }
    // The first bit after the 578 header bytes has position 4624: byte 578, shifted by 7.
    const int bit = (block[byte - blockStart] >> (7 - p % 8)) & 1;
    const uint8_t value = header.tree.Value(node, bit);
    if (header.tree.IsChar(node, bit)) {
      out.push_back(static_cast<char>(value));
      node = 0;
    } else if (value < kHelpTreeNodes) {
      node = value;
    } else {
      break;  // a branch to a node that does not exist
    }
  }
  return out;
}

std::vector<std::string_view> SplitHelpLines(std::string_view text, size_t maxLines) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size() && lines.size() < maxLines) {
    // The cast keeps lengths above 127 from turning negative.
    const size_t len = static_cast<uint8_t>(text[pos]);
    ++pos;
    const size_t take = std::min(len, text.size() - pos);
    // The lines are views into text, which must outlive them. The bytes 3 a b c 0 give "abc" and
    // an empty line; a length byte of 0 still moves pos on by one.
    lines.push_back(text.substr(pos, take));
    pos += take;
  }
  return lines;
}

// ------------------------------------------------------------ the viewer

namespace {

// What a help text needs to be shown: its box and its lines.
struct LoadedHelp {
  BoxRect box;
  std::string text;
  size_t maxLines = kHelpMaxLines;
};

// Why no text could be loaded; empty when one was.
using Outcome = std::string;

// Fits a box from a file onto the screen; false when nothing of it is left.
bool FitBox(BoxRect& b) {
  // The limits also guarantee Browse a width and a height of at least 1.
  b.top = std::max<int16_t>(b.top, 1);
  b.left = std::max<int16_t>(b.left, 1);
  b.bottom = std::min<int16_t>(b.bottom, kScreenRows);
  b.right = std::min<int16_t>(b.right, kScreenCols);
  return b.top <= b.bottom && b.left <= b.right;
}

// Reads the record of HelpContext; an I/O failure ends the program.
bool ReadRecord(plat::File& idx, size_t recordSize, uint8_t* rec) {
  int64_t size = 0;
  plat::CheckIo(idx.Size(&size));
  // A partial record at the end does not count: 75 bytes of 14-byte records make 5, so the
  // contexts 1 to 4 are found.
  const int64_t records = size / static_cast<int64_t>(recordSize);
  if (HelpContext < 1 || HelpContext >= records) return false;
  plat::CheckIo(idx.Seek(static_cast<int64_t>(HelpContext) * static_cast<int64_t>(recordSize)));
  plat::CheckIo(idx.ReadExact(rec, recordSize));
  return true;
}

// Returns how many bytes were really read. A short count is no error here: the decoder takes 0 as
// the end of the file, and the loaders check or cut by the count.
size_t ReadAt(plat::File& f, uint32_t offset, uint8_t* buf, size_t n) {
  plat::CheckIo(f.Seek(offset));
  size_t got = 0;
  plat::CheckIo(f.Read(buf, n, &got));
  return got;
}

Outcome LoadCompressed(plat::File& idx, plat::File& dat, LoadedHelp& help) {
  uint8_t raw[kHelpIndexRecordSize];
  if (!ReadRecord(idx, kHelpIndexRecordSize, raw)) return kHelpNoContext;
  const HelpIndexRecord rec = DecodeHelpIndexRecord(raw);
  // Tested before the box, so that a context marked as having no help gets its own message
  // whatever its box holds.
  if (rec.bitPos < 0) return kHelpNoHelp;
  help.box = rec.box;
  if (!FitBox(help.box)) return kHelpNoContext;
  const size_t length = rec.length < 0 ? 0 : static_cast<size_t>(rec.length);
  // The text and a reserve must both fit: 2000 bytes of text need more than 7000 free.
  if (plat::MaxAvail() <= static_cast<int64_t>(length) + kHelpHeapReserve) return kHelpNoRam;

  uint8_t head[kHelpStreamOffset];
  HelpDataHeader header;
  if (!ParseHelpDataHeader(head, ReadAt(dat, 0, head, sizeof head), header)) return kHelpNoFiles;
  help.text = DecodeHelpText(header, static_cast<uint32_t>(rec.bitPos), length,
                             [&dat](uint32_t offset, uint8_t* buf, size_t n) {
                               return ReadAt(dat, offset, buf, n);
                             });
  help.maxLines = kHelpMaxLines;
  return {};
}

Outcome LoadPlain(plat::File& idx, plat::File& dat, LoadedHelp& help) {
  uint8_t raw[kPlainIndexRecordSize];
  if (!ReadRecord(idx, kPlainIndexRecordSize, raw)) return kHelpNoContext;
  const PlainIndexRecord rec = DecodePlainIndexRecord(raw);
  help.box = rec.box;
  if (!FitBox(help.box)) return kHelpNoContext;
  if (plat::MaxAvail() <= static_cast<int64_t>(rec.length) + kPlainHeapReserve) return kHelpNoRam;
  help.text.assign(rec.length, '\0');
  // The text shrinks to what the file delivered, so no zero bytes of the buffer are left to be
  // taken for empty lines.
  help.text.resize(ReadAt(dat, rec.offset, reinterpret_cast<uint8_t*>(help.text.data()), rec.length));
  help.maxLines = kPlainMaxLines;
  return {};
}

// The line as it fills a box row of width cells: cut after width
// characters (style codes take no cell), padded with blanks.
std::string FitLine(std::string_view line, int width) {
  std::string out;
  int cells = 0;
  for (char c : line) {
    const bool code = static_cast<uint8_t>(c) < kFirstPrintable;
    // The test stands before the append, so style codes right after the last cell are still kept;
    // the next printable character ends the line. cells thus never exceeds width, and the padding
    // below cannot go negative.
    if (!code && cells == width) break;
    out.push_back(c);
    if (!code) ++cells;
  }
  out.append(static_cast<size_t>(width - cells), ' ');
  return out;
}

// Writes a text hi-lighted on a frame line from column col, cut to the
// frame's width (corners included) and to the screen, so that a box too
// narrow for it leaves nothing outside what CloseBox puts back.
void WriteOnFrame(std::string_view text, int col, int row, const BoxRect& rect) {
  if (row < 1 || row > kScreenRows) return;
  const int from = std::max(1, rect.left - 1);
  const int to = std::min(kScreenCols, rect.right + 1);
  int first = col;
  if (first < from) {
    // Cuts the part left of the frame. For interior columns 10 to 14 the 16-character title would
    // start at column 5: four characters go, it starts at 9, and the cut below leaves 7 up to
    // column 15.
    text.remove_prefix(std::min(text.size(), static_cast<size_t>(from - first)));
    first = from;
  }
  if (first > to) return;
  text = text.substr(0, static_cast<size_t>(to - first + 1));
  WriteHilite(text, first, row);
}

// Repaints the whole box after each key. first is the 1-based number of the text line in the top
// row, and the keys change nothing else, so each turn needs only first to draw the page.
void Browse(const LoadedHelp& help) {
  BoxRect rect;
  SavedScreen saved;
  const BoxRect& b = help.box;
  OpenBox(rect, saved, b.left, b.top, b.right, b.bottom);
  const int titleCol = TitleColumn(rect, static_cast<int>(std::string_view(kHelpTitle).size()));
  WriteOnFrame(kHelpTitle, titleCol, rect.top - 1, rect);
  const int keysCol = rect.left + (rect.right - rect.left - kHelpKeysLength) / 2;
  WriteOnFrame(kHelpKeys, keysCol, rect.bottom + 1, rect);
  GotoXY(std::clamp(keysCol, 1, kScreenCols), std::min(rect.bottom + 1, kScreenRows));

  const std::vector<std::string_view> lines = SplitHelpLines(help.text, help.maxLines);
  const int height = rect.bottom - rect.top + 1;
  const int width = rect.right - rect.left + 1;
  // Scrolling stops when the last line stands in the top row. An empty text counts as one line,
  // which keeps first at 1.
  const int last = std::max<int>(1, static_cast<int>(lines.size()));
  // A page step keeps one line of the old page in view, and moves at least
  // one line in a box of one row.
  const int step = std::max(1, height - 1);
  int first = 1;
  for (;;) {
    for (int i = 0; i < height; ++i) {
      const size_t n = static_cast<size_t>(first + i);
      // Rows past the end of the text get an empty line, which FitLine turns into blanks that wipe
      // the previous page.
      const std::string_view line = n <= lines.size() ? lines[n - 1] : std::string_view();
      FastWriteCoded(FitLine(line, width), rect.left, rect.top + i);
    }
    char ch = 0;
    ReadKey(ch, false, CharRange(kFirstPrintable, 255), CommandRange(0, kLastCommand));
    switch (LastCommand) {
      case kCmdUp:
        if (first > 1) --first;
        break;
      case kCmdDown:
        if (first < last) ++first;
        break;
      case kCmdPageUp:
        first = first - height - 1 > 1 ? first - step : 1;
        break;
      case kCmdFirst:
        first = 1;
        break;
      case kCmdPageDown:
        // With 25 lines in a box of 10 rows, first goes 1, 10, 19, 25.
        first = first + height - 1 < last ? first + step : last;
        break;
      case kCmdLast:
        first = last;
        break;
      default:
        break;
    }
    // Stands outside the switch because a break in there would leave only the switch.
    if (LastCommand == kCmdEsc || LastCommand == kCmdHelpExit) break;
  }
  CloseBox(saved);
}

// Clears the showing flag however the viewer is left.
struct ShowingGuard {
  ShowingGuard() { gShowing = true; }
  ~ShowingGuard() { gShowing = false; }
};

}  // namespace

void HelpInit(HelpForm form) {
  gForm = form;
  gIndexName = kHelpIndexName;
  gDataName = kHelpDataName;
  // Until this runs HelpAction is empty, and the key reader passes over the help key.
  HelpAction = ShowHelp;
}

bool HelpShowing() { return gShowing; }

// Runs from inside the key reader, in the middle of some other prompt, so it notes cursor, clip
// switch and cursor position first and puts them back at the end.
void ShowHelp() {
  // Must come before the guard, whose destructor would otherwise clear the flag of the viewer
  // still open.
  if (gShowing) return;
  ShowingGuard guard;
  const bool cursorWasOn = CursorVisible();
  CursorOff();
  bool clipOn = false;
  int clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
  GetClip(clipOn, clipLeft, clipTop, clipRight, clipBottom);
  SetClipOn(false);
  const int cursorCol = WhereX();
  const int cursorRow = WhereY();

  plat::File idx, dat;
  const std::string idxPath = plat::FindDataFile(gIndexName);
  const std::string datPath = plat::FindDataFile(gDataName);
  if (idx.Open(idxPath, plat::OpenMode::kRead) != plat::kOk ||
      dat.Open(datPath, plat::OpenMode::kRead) != plat::kOk) {
    WaitSpace(kHelpNoFiles);
  } else {
    auto help = std::make_unique<LoadedHelp>();
    const Outcome outcome =
        gForm == HelpForm::kCompressed ? LoadCompressed(idx, dat, *help) : LoadPlain(idx, dat, *help);
    // The text is in memory by now, so the files are not held open while the user reads.
    idx.Close();
    dat.Close();
    if (!outcome.empty()) {
      WaitSpace(outcome);
    } else {
      Browse(*help);
    }
  }

  // The viewer's own keys have overwritten LastCommand; the caller finds the help command again.
  LastCommand = kCmdHelp;
  GotoXY(cursorCol, cursorRow);
  SetClipOn(clipOn);
  if (cursorWasOn) CursorOn();
}

}  // namespace qz
