// Terminal key decoding: the bytes of the common terminals' keys against the
// DOS key sequences the programs read, whatever TERM says; sequences split
// across reads, a lone Esc, sequences that mean nothing here, and the
// sequences a terminal description adds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/screen.h"
#include "platform/terminal/keydecode.h"

namespace {

using plat::DecodedKey;
using plat::KeyDecoder;

std::string X(uint8_t scan) { return plat::ExtendedKey(scan); }

// Shows bytes as text for failure messages: ESC as \e, others in hex.
std::string Shown(const std::string& bytes) {
  std::string s;
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b == 27) {
      s += "\\e";
    } else if (b >= 32 && b < 127) {
      s += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      s += hex;
    }
  }
  return s;
}

struct Case {
  std::string raw;  // what the terminal sends for one key
  std::string dos;  // the DOS key bytes; empty: no key (the input is taken whole)
};

// One complete key each.
const std::vector<Case>& Keys() {
  static const std::vector<Case> cases = {
      // xterm, normal and application cursor modes
      {"\x1b[A", X(72)}, {"\x1b[B", X(80)}, {"\x1b[C", X(77)}, {"\x1b[D", X(75)},
      {"\x1bOA", X(72)}, {"\x1bOB", X(80)}, {"\x1bOC", X(77)}, {"\x1bOD", X(75)},
      {"\x1b[H", X(71)}, {"\x1b[F", X(79)}, {"\x1bOH", X(71)}, {"\x1bOF", X(79)},
      {"\x1b[1~", X(71)}, {"\x1b[2~", X(82)}, {"\x1b[3~", X(83)}, {"\x1b[4~", X(79)},
      {"\x1b[5~", X(73)}, {"\x1b[6~", X(81)}, {"\x1b[7~", X(71)}, {"\x1b[8~", X(79)},
      {"\x1bOP", X(59)}, {"\x1bOQ", X(60)}, {"\x1bOR", X(61)}, {"\x1bOS", X(62)},
      {"\x1b[Z", X(15)},
      // VT220 function keys
      {"\x1b[11~", X(59)}, {"\x1b[12~", X(60)}, {"\x1b[13~", X(61)}, {"\x1b[14~", X(62)},
      {"\x1b[15~", X(63)}, {"\x1b[17~", X(64)}, {"\x1b[18~", X(65)}, {"\x1b[19~", X(66)},
      {"\x1b[20~", X(67)}, {"\x1b[21~", X(68)}, {"\x1b[23~", X(133)}, {"\x1b[24~", X(134)},
      // Linux console
      {"\x1b[[A", X(59)}, {"\x1b[[B", X(60)}, {"\x1b[[C", X(61)}, {"\x1b[[D", X(62)},
      {"\x1b[[E", X(63)},
      // rxvt: Ctrl and Shift forms
      {"\x1bOa", X(141)}, {"\x1bOb", X(145)}, {"\x1bOc", X(116)}, {"\x1bOd", X(115)},
      {"\x1b[a", X(72)}, {"\x1b[b", X(80)}, {"\x1b[c", X(77)}, {"\x1b[d", X(75)},
      {"\x1b[7^", X(119)}, {"\x1b[8^", X(117)}, {"\x1b[5^", X(132)}, {"\x1b[6^", X(118)},
      {"\x1b[3^", X(147)}, {"\x1b[11^", X(94)}, {"\x1b[2$", X(82)}, {"\x1b[23$", X(135)},
      {"\x1b[7@", X(119)},
      // xterm modifiers: every Ctrl key of the key table, and the others
      {"\x1b[1;5C", X(116)}, {"\x1b[1;5D", X(115)}, {"\x1b[1;5H", X(119)},
      {"\x1b[1;5F", X(117)}, {"\x1b[5;5~", X(132)}, {"\x1b[6;5~", X(118)},
      {"\x1b[1;5A", X(141)}, {"\x1b[1;5B", X(145)}, {"\x1b[2;5~", X(146)},
      {"\x1b[3;5~", X(147)}, {"\x1b[1;5P", X(94)}, {"\x1b[15;5~", X(98)},
      {"\x1b[1;6C", X(116)},                        // Ctrl+Shift: the Ctrl key
      {"\x1b[1;2C", X(77)}, {"\x1b[1;2H", X(71)},   // Shift + a cursor key: the key
      {"\x1b[1;2P", X(84)}, {"\x1b[21;2~", X(93)},  // Shift + F1, F10
      {"\x1b[1;3C", X(157)}, {"\x1b[24;3~", X(140)}, {"\x1b[1;9A", X(152)},  // Alt, Meta
      {"\x1bO5C", X(116)}, {"\x1bO2P", X(84)},      // the older xterm form
      // keypad in application mode
      {"\x1bOM", "\r"}, {"\x1bOp", "0"}, {"\x1bOy", "9"}, {"\x1bOj", "*"}, {"\x1bOn", "."},
      {"\x1bOX", "="},
      // Alt + a character, Alt + a sequence
      {"\x1bx", X(45)}, {"\x1bX", X(45)}, {"\x1bq", X(16)}, {"\x1b" "1", X(120)},
      {"\x1b" "0", X(129)}, {"\x1b-", X(130)}, {"\x1b=", X(131)}, {"\x1b,", ""},
      {"\x1b\xC3\xA9", ""}, {"\x1b\x1b[A", X(152)}, {"\x1b\x1b[1~", X(151)},
      {"\x1b\x1bOP", X(104)},
      // complete sequences that mean nothing here: no key, nothing left over
      {"\x1b[200~", ""}, {"\x1b[16~", ""}, {"\x1b[99;5~", ""}, {"\x1b[?1;2c", ""},
      {"\x1b[I", ""}, {"\x1b[1;2;3A", ""}, {"\x1b[5;99~", ""}, {"\x1b[E", ""}, {"\x1b[G", ""},
      {"\x1bOE", ""}, {"\x1b[M !!", ""}, {"\x1b[2 q", ""},
      // characters
      {"a", "a"}, {"Z", "Z"}, {" ", " "}, {"\r", "\r"}, {"\n", "\r"}, {"\x7f", "\b"},
      {"\b", "\b"}, {"\t", "\t"}, {"\x01", "\x01"}, {"\x1a", "\x1a"},
      {"\xC3\xA9", "\x82"}, {"\xC3\xBC", "\x81"}, {"\xC2\xA3", "\x9C"},
      {"\xE2\x94\x82", "\xB3"}, {"\xE2\x82\xAC", ""}, {"\xF0\x9F\x98\x80", ""},
      {std::string(1, '\0'), ""}, {"\xFF", ""}, {"\x80", ""},
  };
  return cases;
}

TEST(KeyDecoder, EveryKnownSequenceGivesItsDosKey) {
  const KeyDecoder decoder;
  for (const Case& c : Keys()) {
    const size_t length = c.raw.size();
    const std::string& want = c.dos;
    for (bool waitOver : {false, true}) {
      const DecodedKey k = decoder.Decode(c.raw, waitOver);
      EXPECT_EQ(k.length, length) << Shown(c.raw) << (waitOver ? " (wait over)" : "");
      EXPECT_EQ(k.dos, want) << Shown(c.raw) << " gave " << Shown(k.dos);
      EXPECT_FALSE(k.isBreak) << Shown(c.raw);
    }
    // Whatever follows at once is left for the next key.
    const DecodedKey more = decoder.Decode(c.raw + "z", false);
    EXPECT_EQ(more.length, length) << Shown(c.raw) << " followed by z";
    EXPECT_EQ(more.dos, want) << Shown(c.raw) << " followed by z";
  }
}

// A key that arrives in two reads: every proper beginning of a sequence
// waits for the rest; once it is there, the key is read whole.
TEST(KeyDecoder, SequenceSplitAcrossReadsWaitsForTheRest) {
  const KeyDecoder decoder;
  for (const Case& c : Keys()) {
    const auto first = static_cast<uint8_t>(c.raw[0]);
    if (c.raw.size() < 2 || (first != 27 && first < 0xC2)) continue;
    for (size_t cut = 1; cut < c.raw.size(); ++cut) {
      const std::string part = c.raw.substr(0, cut);
      if (first == 27 && cut == 2 && c.raw[1] != '[' && c.raw[1] != 'O' && c.raw[1] != 27 &&
          static_cast<uint8_t>(c.raw[1]) < 0x80) {
        continue;  // ESC + a character is already a whole key
      }
      EXPECT_EQ(decoder.Decode(part, false).length, 0u)
          << Shown(part) << " of " << Shown(c.raw) << " should wait";
    }
  }
}

TEST(KeyDecoder, LoneEscAndSequencesCutShort) {
  const KeyDecoder decoder;
  struct Cut {
    std::string raw;
    size_t length;
    std::string dos;
  } cases[] = {
      {"\x1b", 1, "\x1b"},          // Esc, after the wait
      {"\x1b\x1b", 1, "\x1b"},      // Esc twice: the first now, the second on its own
      {"\x1bO", 2, X(24)},          // Alt-O
      {"\x1b[", 2, ""},             // Alt-[ has no DOS key
      {"\x1b[1;5", 5, ""},          // a sequence cut short: dropped whole
      {"\x1b[[", 3, ""},
      {"\x1b\x1b[1", 1, "\x1b"},    // Esc, then the cut sequence on its own
      {"\xC3", 1, ""},              // a character cut short
      {"\x1b[1\r", 3, ""},          // a stray byte ends a sequence; Enter stays
      {"\x1bO\t", 2, ""},
      {"\xC3" "a", 1, ""},          // a lead byte without its continuation
  };
  for (const Cut& c : cases) {
    const DecodedKey k = decoder.Decode(c.raw, true);
    EXPECT_EQ(k.length, c.length) << Shown(c.raw);
    EXPECT_EQ(k.dos, c.dos) << Shown(c.raw) << " gave " << Shown(k.dos);
  }
  // Before the wait is over, the lone Esc waits.
  EXPECT_EQ(decoder.Decode("\x1b", false).length, 0u);
  // A sequence that never ends is not waited for without end.
  const std::string endless = "\x1b[" + std::string(40, '1');
  EXPECT_EQ(decoder.Decode(endless, false).length, 32u);
  EXPECT_EQ(decoder.Decode(endless, false).dos, "");
}

TEST(KeyDecoder, CtrlCReadAsACharacterIsTheBreak) {
  const KeyDecoder decoder;
  const DecodedKey k = decoder.Decode("\x03", false);
  EXPECT_EQ(k.length, 1u);
  EXPECT_TRUE(k.isBreak);
  EXPECT_EQ(k.dos, "");
}

TEST(KeyDecoder, TerminalDescriptionAddsSequencesWithoutReplacingAny) {
  KeyDecoder decoder;
  // Without additions: VT52's ESC A is Alt-A, the Linux console's Shift-F1
  // and Shift-Tab mean nothing.
  EXPECT_EQ(decoder.Decode("\x1b" "A", false).dos, X(30));
  EXPECT_EQ(decoder.Decode("\x1b[25~", false).dos, "");
  decoder.AddSequence("\x1b" "A", X(72));       // VT52 Up
  decoder.AddSequence("\x1b?q", X(79));         // VT52 keypad 1 in application mode
  decoder.AddSequence("\x1b[25~", X(84));       // Linux console Shift-F1
  decoder.AddSequence("\x1b\t", X(15));         // Linux console Shift-Tab
  decoder.AddSequence("\x1b[1~", X(59));        // would make Home F1: refused
  decoder.AddSequence("\x1bOx", X(68));         // VT100 keypad F10: keypad 8 stays
  decoder.AddSequence("\x7f", "\b");            // not an escape sequence: ignored
  struct Added {
    std::string raw;
    std::string dos;
  } cases[] = {
      {"\x1b" "A", X(72)}, {"\x1b?q", X(79)}, {"\x1b[25~", X(84)}, {"\x1b\t", X(15)},
      {"\x1b[1~", X(71)},  {"\x1bOx", "8"},   {"\x1b[A", X(72)},   {"\x1bx", X(45)},
  };
  for (const Added& c : cases) {
    const DecodedKey k = decoder.Decode(c.raw, false);
    EXPECT_EQ(k.length, c.raw.size()) << Shown(c.raw);
    EXPECT_EQ(k.dos, c.dos) << Shown(c.raw) << " gave " << Shown(k.dos);
  }
  // The beginning of an added sequence waits for the rest.
  EXPECT_EQ(decoder.Decode("\x1b?", false).length, 0u);
  EXPECT_EQ(decoder.Decode("\x1b?", true).length, 2u);
}

TEST(KeyDecoder, TerminfoCapabilitiesNameTheirDosKeys) {
  struct Want {
    const char* capability;
    std::string dos;
  } wants[] = {
      {"kf1", X(59)},   {"kf10", X(68)},  {"kf11", X(133)}, {"kf12", X(134)}, {"kf13", X(84)},
      {"kf22", X(93)},  {"kf24", X(136)}, {"kf25", X(94)},  {"kf36", X(138)}, {"khome", X(71)},
      {"kcbt", X(15)},  {"kent", "\r"},   {"kLFT5", X(115)}, {"kRIT5", X(116)}, {"kHOM5", X(119)},
      {"kEND5", X(117)}, {"kPRV5", X(132)}, {"kNXT5", X(118)}, {"kDC3", X(163)}, {"kLFT", X(75)},
  };
  const std::vector<plat::TerminfoKey> keys = plat::TerminfoKeys();
  for (const Want& w : wants) {
    const std::string* found = nullptr;
    for (const plat::TerminfoKey& k : keys)
      if (k.capability == w.capability) found = &k.dos;
    ASSERT_NE(found, nullptr) << w.capability;
    EXPECT_EQ(*found, w.dos) << w.capability;
  }
}

}  // namespace
