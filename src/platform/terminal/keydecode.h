// Terminal input to DOS keys: a pure decoder over the bytes the terminal
// sends, so that tests check it from tables.
//
// The built-in knowledge covers the common terminals whatever TERM says:
//
//   ESC [ A..D  ESC O A..D        arrows (xterm normal / application cursor mode)
//   ESC [ H  ESC [ F  ESC O H  ESC O F     Home, End
//   ESC [ n ~                     1 Home, 2 Ins, 3 Del, 4 End, 5 PgUp, 6 PgDn,
//                                 7 Home, 8 End (rxvt), 11-15 F1-F5,
//                                 17-21 F6-F10, 23 F11, 24 F12 (VT220)
//   ESC O P..S                    F1-F4
//   ESC [ [ A..E                  F1-F5 (Linux console)
//   ESC [ Z                       Shift-Tab
//   ESC [ 1 ; m X, ESC [ n ; m ~  xterm modifiers: m - 1 = Shift 1 + Alt 2 + Ctrl 4
//   ESC O m X                     the same, older form
//   ESC [ n ^  ESC [ n $  ESC [ n @   rxvt Ctrl, Shift, Ctrl+Shift forms
//   ESC O a..d  ESC [ a..d        rxvt Ctrl + arrows, Shift + arrows
//   ESC O M, ESC O j..y, ESC O X  keypad in application mode (Enter, * + , - . / 0-9 =)
//   ESC + a letter, digit, - or = Alt + that key; ESC + a sequence: Alt + its key
//
// A modified key becomes its DOS form (Ctrl-Right 0;116, Ctrl-PgUp 0;132,
// Shift-F1 0;84, Alt-F1 0;104 ...); Shift alone leaves cursor keys as they
// are. The key strings of the terminal description are added on top
// (AddSequence): they never replace the meaning of a control sequence
// above, but an ESC + character sequence of theirs (VT52's ESC A for Up)
// comes before the Alt reading.
//
// A complete control sequence (ESC [ params final, ESC O final) that means
// nothing here is taken whole and yields no key, never Esc plus characters.
// Characters arrive as UTF-8 and become their code page 437 bytes; one
// without a glyph there yields no key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct DecodedKey {
  // Bytes of the input the key took. 0: the input so far is the start of a
  // longer sequence; decode again when more has come, or with the wait over.
  size_t length = 0;
  std::string dos;        // the DOS key bytes; empty for input that means no key
  bool isBreak = false;   // Ctrl-C read as a character
};

class KeyDecoder {
 public:
  // A sequence the terminal description gives for a key; ignored when it is
  // not an escape sequence or the built-in table already gives it a meaning.
  void AddSequence(std::string_view sequence, std::string dos);

  // The key at the front of the input (which must not be empty). With
  // waitOver, nothing more follows at once: a lone ESC is the Esc key, ESC
  // and one character Alt + it, and a sequence cut short means no key.
  DecodedKey Decode(std::string_view input, bool waitOver) const;

 private:
  struct Added {
    std::string sequence;
    std::string dos;
  };
  const Added* FindAdded(std::string_view sequence) const;
  std::vector<Added> added_;
};

// The key capabilities of a terminal description (terminfo names) and the
// DOS key each stands for, for AddSequence.
struct TerminfoKey {
  std::string capability;
  std::string dos;
};
std::vector<TerminfoKey> TerminfoKeys();

}  // namespace plat
