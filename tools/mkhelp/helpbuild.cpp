/*
 * Turns a help source text into an index file and a data file. RunMkhelp reads the source and
 * passes it through ParseHelpSource, which gives one entry for each @ line, then BuildHelpFiles,
 * which lays out both files in memory, and last WriteBoth, which puts them on the disk. An index
 * record stands at context number times record size, so the viewer can find it without a search.
 * The plain form stores the texts as they are; the compressed form writes them as one run of bits
 * under a single Huffman code whose tree goes into the data header. Parsing and building report a
 * fault by returning false with a message that starts with the source line, and they leave their
 * result argument untouched then.
 */
#include "mkhelp/helpbuild.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <queue>
#include <sstream>

#include "common/bytes.h"
#include "platform/screen.h"

namespace qz::mkhelp {

namespace {

constexpr char kComment = ';';
constexpr char kDirective = '@';
constexpr char kEscape = '\\';
constexpr size_t kSymbols = 256;
// Bit positions in the index and the header count from the start of the data file, not of the
// stream, so the header's bits are included.
constexpr uint64_t kStreamStartBit = uint64_t{kHelpStreamOffset} * 8;
// Largest value of the signed 32-bit position in an index record.
constexpr uint64_t kMaxBitPos = 0x7FFFFFFF;
// The plain index keeps offset and length in 16 bits each.
constexpr size_t kMaxPlainData = 0xFFFF;

std::string At(int line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

std::vector<std::string> Tokens(std::string_view s) {
  std::vector<std::string> out;
  std::istringstream in{std::string(s)};
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

// Accepts s only if the number takes up the whole of it: "12x", "+5" and the empty string fail,
// while "-1" passes and is left to the callers' range checks.
bool ToInt(const std::string& s, int& v) {
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  return ec == std::errc() && p == end;
}

// An empty line counts as blank too.
bool IsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Text line with its escapes resolved.
bool Unescape(std::string_view in, std::string& out, std::string& what) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != kEscape) {
      out.push_back(in[i]);
      continue;
    }
    if (i + 1 >= in.size()) {
      what = "a backslash ends the line (write \\\\ for a backslash)";
      return false;
    }
    const char c = in[++i];
    if (c == kEscape || c == kDirective || c == kComment) {
      out.push_back(c);
    } else if (c == '{') {
      const size_t close = in.find('}', i);
      int v = -1;
      // For \{65} the text between the braces is "65" and the result is the byte 'A'. An empty
      // pair of braces fails in ToInt, and a missing closing brace is caught before substr uses
      // its position.
      if (close == std::string_view::npos || !ToInt(std::string(in.substr(i + 1, close - i - 1)), v) ||
          v < 0 || v > 255) {
        what = "\\{n} needs a number from 0 to 255";
        return false;
      }
      out.push_back(static_cast<char>(v));
      // Leaves i on the closing brace; the loop's own step then moves past it.
      i = close;
    } else {
      what = std::string("unknown escape \\") + c;
      return false;
    }
  }
  return true;
}

// Fills e from the text after the @. "12 none" gives a context without text; "12 5 10 1 40" gives
// rows 5 to 10 and columns 1 to 40.
bool ParseDirective(std::string_view body, int lineNo, HelpEntry& e, std::string& error) {
  const std::vector<std::string> t = Tokens(body);
  if (t.empty() || !ToInt(t[0], e.context) || e.context < 1 || e.context > kMaxContext) {
    error = At(lineNo, "@ needs a context number from 1 to " + std::to_string(kMaxContext));
    return false;
  }
  // Kept so that BuildHelpFiles can still name the source line when a limit is passed later.
  e.sourceLine = lineNo;
  if (t.size() == 2 && (t[1] == "none" || t[1] == "NONE")) {
    e.hasText = false;
    return true;
  }
  int v[4];
  if (t.size() != 5 || !ToInt(t[1], v[0]) || !ToInt(t[2], v[1]) || !ToInt(t[3], v[2]) ||
      !ToInt(t[4], v[3])) {
    error = At(lineNo, "expected @<context> <top> <bottom> <left> <right> or @<context> none");
    return false;
  }
  // Both ends are inclusive, so a box of one cell is allowed. The check also makes the int16_t
  // casts below lossless.
  if (v[0] < 1 || v[0] > v[1] || v[1] > plat::kScreenRows || v[2] < 1 || v[2] > v[3] ||
      v[3] > plat::kScreenCols) {
    error = At(lineNo, "the box must lie within rows 1 to 25 and columns 1 to 80, top <= bottom, "
                       "left <= right");
    return false;
  }
  e.hasText = true;
  e.box = {static_cast<int16_t>(v[0]), static_cast<int16_t>(v[1]), static_cast<int16_t>(v[2]),
           static_cast<int16_t>(v[3])};
  return true;
}

// ---- Huffman code over the bytes of all texts

struct Code {
  // The way from the root to the leaf, first branch first; false is branch 0 and true is branch 1.
  std::vector<bool> bits;
};

// Builds the tree into header.tree and the code of every byte that occurs.
void BuildCode(const std::array<uint64_t, kSymbols>& freq, HelpTree& tree,
               std::array<Code, kSymbols>& codes) {
  // A reference is a leaf (symbol) or an internal node (index into kids).
  struct Ref {
    bool leaf;
    int id;
  };
  struct Item {
    uint64_t weight;
    int order;  // ties go to the older item, so the code is reproducible
    Ref ref;
    // With std::greater this puts the smallest weight on top of the queue, and the smaller order
    // among equal weights.
    bool operator>(const Item& o) const {
      return weight != o.weight ? weight > o.weight : order > o.order;
    }
  };
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
  int order = 0;
  for (size_t s = 0; s < kSymbols; ++s) {
    if (freq[s] > 0) queue.push({freq[s], order++, {true, static_cast<int>(s)}});
  }
  // With no text at all there is nothing to code, and tree and codes stay as the caller gave them.
  if (queue.empty()) return;
  if (queue.size() == 1) {
    // One byte value only: both branches of the root give it; its code is 0.
    const auto s = static_cast<uint8_t>(queue.top().ref.id);
    tree.SetBranch(0, 0, s, true);
    tree.SetBranch(0, 1, s, true);
    codes[s].bits = {false};
    return;
  }
  std::vector<std::array<Ref, 2>> kids;
  // Joins the two lightest items until one is left. With counts a 5, b 2, c 1, first c and b join
  // to weight 3 as kids[0], then that node and a join as kids[1], the root. The codes become a =
  // 1, c = 00, b = 01, so the eight bytes take 11 bits.
  while (queue.size() > 1) {
    const Item a = queue.top();
    queue.pop();
    const Item b = queue.top();
    queue.pop();
    kids.push_back({a.ref, b.ref});
    queue.push({a.weight + b.weight, order++, {false, static_cast<int>(kids.size() - 1)}});
  }
  // Number the internal nodes breadth first from the root, which is node 0.
  std::vector<int> number(kids.size(), -1);
  std::vector<int> byNumber;
  // The queue held at least two items before the loop, so the one left is an internal node and its
  // id indexes kids.
  const int root = queue.top().ref.id;
  number[root] = 0;
  byNumber.push_back(root);
  // byNumber grows while it is walked and so serves as the breadth-first queue; it is read by
  // index because push_back may move its storage.
  for (size_t i = 0; i < byNumber.size(); ++i) {
    for (const Ref& r : kids[byNumber[i]]) {
      if (!r.leaf) {
        number[r.id] = static_cast<int>(byNumber.size());
        byNumber.push_back(r.id);
      }
    }
  }
  // At most 256 leaves, so at most 255 internal nodes.
  for (size_t n = 0; n < byNumber.size(); ++n) {
    const auto& k = kids[byNumber[n]];
    for (int b = 0; b < 2; ++b) {
      const Ref& r = k[b];
      // A leaf's byte value and a node's number share one byte; the last argument tells them
      // apart. Node numbers reach 254 at most and fit.
      tree.SetBranch(static_cast<int>(n), b,
                     static_cast<uint8_t>(r.leaf ? r.id : number[r.id]), r.leaf);
    }
  }
  // Codes: walk down from the root.
  struct Walk {
    int node;
    std::vector<bool> path;
  };
  // Uses kids and its own indices, not the new numbers. Nodes may be visited in any order, since
  // each carries its whole path.
  std::vector<Walk> stack = {{root, {}}};
  while (!stack.empty()) {
    Walk w = std::move(stack.back());
    stack.pop_back();
    for (int b = 0; b < 2; ++b) {
      std::vector<bool> path = w.path;
      path.push_back(b == 1);
      const Ref& r = kids[w.node][b];
      if (r.leaf) {
        codes[r.id].bits = std::move(path);
      } else {
        stack.push_back({r.id, std::move(path)});
      }
    }
  }
}

// Appends bits to out, highest bit of a byte first: 1, 0, 1 gives 0xA0. The bits left over in the
// last byte stay 0. It holds a reference, so out must outlive it, and nothing else may append to
// out between calls.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(bool bit) {
    // A new byte is begun when a bit needs it, so no empty byte trails the stream when the count
    // is a multiple of 8.
    if (count_ % 8 == 0) out_.push_back(0);
    if (bit) out_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
    ++count_;
  }
  uint64_t count() const { return count_; }

 private:
  std::vector<uint8_t>& out_;
  uint64_t count_ = 0;
};

std::filesystem::path TempName(const std::filesystem::path& path) {
  // += appends to the full name and keeps the extension, so two files that differ in extension
  // alone still get different temporary names.
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

bool WriteWhole(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Flushes before the state is tested; a full disk may show up only when the buffered bytes go
  // out.
  return static_cast<bool>(out.flush());
}

// Writes both files beside their final names first, then renames them, so
// that a failed write leaves the old pair in place.
bool WriteBoth(const std::filesystem::path& idx, const std::vector<uint8_t>& idxBytes,
               const std::filesystem::path& dat, const std::vector<uint8_t>& datBytes) {
  // The overloads with an error code do not throw on a file system error, and removing a file that
  // was not written is no error.
  std::error_code ec;
  if (!WriteWhole(TempName(idx), idxBytes) || !WriteWhole(TempName(dat), datBytes)) {
    std::filesystem::remove(TempName(idx), ec);
    std::filesystem::remove(TempName(dat), ec);
    return false;
  }
  std::filesystem::rename(TempName(idx), idx, ec);
  if (ec) return false;
  std::filesystem::rename(TempName(dat), dat, ec);
  return !ec;
}

}  // namespace

bool ParseHelpSource(std::string_view source, std::vector<HelpEntry>& entries, std::string& error) {
  std::vector<HelpEntry> out;
  std::map<int, int> seen;  // context -> line of its entry
  size_t pos = 0;
  int lineNo = 0;
  // A last line without a line feed is still read, while a line feed at the very end does not
  // begin another line.
  while (pos < source.size()) {
    size_t end = source.find('\n', pos);
    if (end == std::string_view::npos) end = source.size();
    std::string_view line = source.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Looks at the raw line before the escapes are resolved, so \; and \@ can begin a line of
    // text.
    if (!line.empty() && line[0] == kComment) continue;
    if (!line.empty() && line[0] == kDirective) {
      HelpEntry e;
      if (!ParseDirective(line.substr(1), lineNo, e, error)) return false;
      if (auto it = seen.find(e.context); it != seen.end()) {
        error = At(lineNo, "context " + std::to_string(e.context) + " was given on line " +
                               std::to_string(it->second) + " already");
        return false;
      }
      // Duplicates must be refused here, as BuildHelpFiles would let the later entry overwrite the
      // index record of the earlier one.
      seen[e.context] = lineNo;
      out.push_back(std::move(e));
      continue;
    }
    // Blank lines are allowed where no text can stand, so entries can be set apart in the source.
    if (out.empty() || !out.back().hasText) {
      if (IsBlank(line)) continue;
      error = At(lineNo, out.empty() ? "text before the first @ line"
                                     : "text after an @<context> none line");
      return false;
    }
    std::string text, what;
    if (!Unescape(line, text, what)) {
      error = At(lineNo, what);
      return false;
    }
    // Measured after unescaping, so \{65} counts as one character. The limit comes from the single
    // length byte in EncodeHelpText.
    if (text.size() > kMaxLineLength) {
      error = At(lineNo, "the line is longer than 255 characters");
      return false;
    }
    out.back().lines.push_back(std::move(text));
  }
  // Blank lines at the end of an entry are mostly spacing before the next @ line and would count
  // against the line limit; those at its start or in the middle remain.
  for (HelpEntry& e : out) {
    while (!e.lines.empty() && IsBlank(e.lines.back())) e.lines.pop_back();
  }
  entries = std::move(out);
  return true;
}

// Puts a length byte before each line: "Hi" becomes 2, 'H', 'i', and an empty line a single 0.
// Lines must be no longer than 255 bytes, which ParseHelpSource ensures.
std::string EncodeHelpText(const HelpEntry& entry) {
  std::string text;
  for (const std::string& line : entry.lines) {
    text.push_back(static_cast<char>(line.size()));
    text += line;
  }
  return text;
}

bool BuildHelpFiles(const std::vector<HelpEntry>& entries, HelpForm form, HelpFiles& out,
                    std::string& error) {
  const bool plain = form == HelpForm::kPlain;
  const size_t maxLines = plain ? kPlainMaxLines : kHelpMaxLines;
  const size_t maxLength = plain ? kMaxPlainData : static_cast<size_t>(kHelpMaxTextLength);
  int lastContext = 0;
  // Runs parallel to entries; an entry without text keeps an empty string.
  std::vector<std::string> texts(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const HelpEntry& e = entries[i];
    lastContext = std::max(lastContext, e.context);
    if (!e.hasText) continue;
    if (e.lines.size() > maxLines) {
      error = At(e.sourceLine, "context " + std::to_string(e.context) + " has " +
                                   std::to_string(e.lines.size()) + " lines; the viewer shows " +
                                   std::to_string(maxLines));
      return false;
    }
    texts[i] = EncodeHelpText(e);
    if (texts[i].size() > maxLength) {
      error = At(e.sourceLine, "context " + std::to_string(e.context) + " is " +
                                   std::to_string(texts[i].size()) + " bytes long; at most " +
                                   std::to_string(maxLength));
      return false;
    }
  }

  const size_t recordSize = plain ? kPlainIndexRecordSize : kHelpIndexRecordSize;
  HelpFiles files;
  // One record for each number from 0 to the highest context, so contexts 2 and 7 give 8 records.
  // Without entries there is still the record of context 0.
  files.index.assign(static_cast<size_t>(lastContext + 1) * recordSize, 0);
  if (plain) {
    // Unused records stay all zero: an empty box, which the viewer refuses.
    for (size_t i = 0; i < entries.size(); ++i) {
      const HelpEntry& e = entries[i];
      if (!e.hasText) continue;
      // Checks the sum of all texts so far, which keeps the 16-bit offset below from wrapping
      // around.
      if (files.data.size() + texts[i].size() > kMaxPlainData) {
        error = At(e.sourceLine, "the texts pass the 65535 bytes that the older index can address");
        return false;
      }
      PlainIndexRecord rec;
      rec.box = e.box;
      rec.offset = static_cast<uint16_t>(files.data.size());
      rec.length = static_cast<uint16_t>(texts[i].size());
      EncodePlainIndexRecord(rec, &files.index[static_cast<size_t>(e.context) * recordSize]);
      files.data.insert(files.data.end(), texts[i].begin(), texts[i].end());
    }
    out = std::move(files);
    return true;
  }

  // Gives the contexts without an entry a default record; the loop over the entries overwrites the
  // others.
  for (int c = 0; c <= lastContext; ++c) {
    EncodeHelpIndexRecord(HelpIndexRecord{}, &files.index[static_cast<size_t>(c) * recordSize]);
  }
  // Counts over all texts, length bytes included, since these go through the same code. A byte
  // left out here would have no code and vanish from the stream.
  std::array<uint64_t, kSymbols> freq{};
  for (const std::string& t : texts) {
    for (char ch : t) ++freq[static_cast<uint8_t>(ch)];
  }
  HelpDataHeader header;
  std::array<Code, kSymbols> codes;
  BuildCode(freq, header.tree, codes);

  std::vector<uint8_t> stream;
  BitWriter bits(stream);
  for (size_t i = 0; i < entries.size(); ++i) {
    const HelpEntry& e = entries[i];
    HelpIndexRecord rec;
    rec.box = e.box;
    if (e.hasText) {
      // Texts follow one another without padding to a whole byte: if the first takes 11 bits, the
      // second starts at kStreamStartBit + 11.
      const uint64_t at = kStreamStartBit + bits.count();
      for (char ch : texts[i]) {
        for (bool b : codes[static_cast<uint8_t>(ch)].bits) bits.Put(b);
      }
      // Tests the end of the text, which covers its start as well, so the cast to int32_t below
      // cannot overflow.
      if (kStreamStartBit + bits.count() > kMaxBitPos) {
        error = At(e.sourceLine, "the coded texts pass the largest bit position of the index");
        return false;
      }
      rec.bitPos = static_cast<int32_t>(at);
      // The length in bytes before coding, not the number of bits.
      rec.length = static_cast<int16_t>(texts[i].size());
    }
    EncodeHelpIndexRecord(rec, &files.index[static_cast<size_t>(e.context) * recordSize]);
  }
  // One past the last bit used, again counted from the start of the file.
  header.endBit = static_cast<uint32_t>(kStreamStartBit + bits.count());
  // Reserves the header's room first, so that the stream begins exactly at kHelpStreamOffset, as
  // the bit positions assume.
  files.data.assign(kHelpStreamOffset, 0);
  WriteHelpDataHeader(header, files.data.data());
  files.data.insert(files.data.end(), stream.begin(), stream.end());
  out = std::move(files);
  return true;
}

// Returns 0 when both files are written, 1 when reading, building or writing fails, and 2 for a
// wrong command line. Options may stand before or after the names.
int RunMkhelp(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  constexpr char kUsage[] = "usage: mkhelp [--plain] <source> [<output folder>]";
  HelpForm form = HelpForm::kCompressed;
  std::vector<std::string> names;
  for (const std::string& a : args) {
    if (a == "--plain") {
      form = HelpForm::kPlain;
    } else if (!a.empty() && a[0] == '-') {
      err << "mkhelp: unknown option " << a << "\n" << kUsage << "\n";
      return 2;
    } else {
      names.push_back(a);
    }
  }
  if (names.empty() || names.size() > 2) {
    err << kUsage << "\n";
    return 2;
  }
  // Binary mode passes bytes through unchanged on every platform; ParseHelpSource removes the
  // carriage returns itself.
  std::ifstream in(names[0], std::ios::binary);
  if (!in) {
    err << "mkhelp: cannot read " << names[0] << "\n";
    return 1;
  }
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<HelpEntry> entries;
  std::string error;
  HelpFiles files;
  if (!ParseHelpSource(source, entries, error) || !BuildHelpFiles(entries, form, files, error)) {
    err << "mkhelp: " << names[0] << ": " << error << "\n";
    return 1;
  }
  const std::filesystem::path folder = names.size() > 1 ? names[1] : ".";
  if (!WriteBoth(folder / kHelpIndexName, files.index, folder / kHelpDataName, files.data)) {
    err << "mkhelp: cannot write the help files in " << folder.string() << "\n";
    return 1;
  }
  // Size of the texts before compression, with their length bytes, so that the report can be
  // compared with the bytes written.
  size_t textBytes = 0;
  for (const HelpEntry& e : entries) textBytes += e.hasText ? EncodeHelpText(e).size() : 0;
  out << "mkhelp: " << entries.size() << " contexts, " << textBytes << " bytes of text, "
      << files.index.size() << " + " << files.data.size() << " bytes written"
      << (form == HelpForm::kPlain ? " (plain form)" : "") << "\n";
  return 0;
}

}  // namespace qz::mkhelp
