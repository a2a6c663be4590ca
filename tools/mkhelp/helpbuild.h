// mkhelp: builds the help files "RuHelp.Idx" and "RuHelp.DAt" (layouts in
// src/ui/help.h) from a plain text source.
//
// Source grammar, line by line (CR LF or LF):
//   ; anything                 a comment, anywhere
//   @<n> <top> <bottom> <left> <right>
//                              starts the text of context n (1 to 32767) in a box
//                              with that interior (rows 1 to 25, columns 1 to 80)
//   @<n> none                  context n has no help
//   any other line             a line of the current text (at most 255 bytes)
// In text lines a backslash starts an escape: \\ is a backslash, \@ and \;
// are the characters themselves (so a text line may begin with them), and
// \{n} is the byte n (0 to 255), for the style codes: \{2} bold on,
// \{4} bold flip, \{16} italic on, \{17} italic flip, \{21} underline on,
// \{23} underline flip, \{20} superscript on, \{25} superscript flip,
// \{22} subscript on, \{19} subscript flip. Blank lines at the end of a
// text are dropped. Contexts without an entry get "no help" records.
//
// The compressed form codes all texts with one Huffman code over their
// bytes; the older plain form (--plain) stores them as they are.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ui/help.h"

namespace qz::mkhelp {

inline constexpr int kMaxContext = 32767;
inline constexpr size_t kMaxLineLength = 255;

struct HelpEntry {
  int context = 0;
  bool hasText = false;  // false: "@n none"
  BoxRect box;
  std::vector<std::string> lines;
  int sourceLine = 0;  // line of the @ directive
};

struct HelpFiles {
  std::vector<uint8_t> index;
  std::vector<uint8_t> data;
};

// Parses a source; on failure error reads "line 12: ..." and entries is
// left as it was.
bool ParseHelpSource(std::string_view source, std::vector<HelpEntry>& entries, std::string& error);

// The text of an entry as the viewer reads it: each line a length byte and
// its characters.
std::string EncodeHelpText(const HelpEntry& entry);

// Builds both files. Fails (with a message) when a text is too long or has
// more lines than the viewer of that form shows.
bool BuildHelpFiles(const std::vector<HelpEntry>& entries, HelpForm form, HelpFiles& out,
                    std::string& error);

// The program: mkhelp [--plain] <source> [<output folder>]. Writes the two
// files into the folder (default: the current one), replacing them only
// when both are complete. Returns the exit status: 0, 1 bad input or a
// failed write, 2 wrong arguments.
int RunMkhelp(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qz::mkhelp
