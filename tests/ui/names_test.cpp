// Names from the file system on the code page 437 screen and back.
#include "ui/names.h"

#include <gtest/gtest.h>

namespace {

// A name that is valid UTF-8 throughout is converted character by character, with one "?" for each
// character the code page lacks, however many bytes it had. One invalid sequence makes the whole
// name pass through byte for byte.
TEST(Names, ShownThroughCodePage437) {
  const struct {
    const char* what;
    std::string name;
    std::string shown;
  } cases[] = {
      {"ASCII", "/home/me/refs/", "/home/me/refs/"},
      {"letters code page 437 has", "B\xC3\xBC" "cher \xC3\x89t\xC3\xA9 \xC3\x9F", "B\x81" "cher \x90t\x82 \xE1"},
      {"letters it lacks", "\xD0\x96uk \xE2\x82\xAC", "?uk ?"},
      {"four-byte character", "a\xF0\x9F\x98\x80" "b", "a?b"},
      {"not UTF-8: code page 437 bytes from DOS", "B\x81" "CHER", "B\x81" "CHER"},
      {"overlong form is not UTF-8", "\xC0\xAF", "\xC0\xAF"},
      {"cut-off sequence is not UTF-8", "ab\xC3", "ab\xC3"},
  };
  for (const auto& c : cases) EXPECT_EQ(qz::ShownName(c.name), c.shown) << c.what;
}

// What the user left unchanged keeps its stored bytes, so the "?" in "/home/?uk/" becomes the two
// bytes D0 96 again. Text typed anew is encoded: 94 becomes C3 B6, and a typed "?" stays a "?".
TEST(Names, EditedNamesGoBackInTheirOwnEncoding) {
  const std::string path = "/home/\xD0\x96uk/B\xC3\xBC" "cher/";  // "/home/Zhe-uk/Buecher/"
  const qz::ScreenName sn = qz::NameForScreen(path);
  ASSERT_EQ(sn.shown, "/home/?uk/B\x81" "cher/");
  const struct {
    const char* what;
    std::string edited;
    std::string stored;
  } cases[] = {
      {"unchanged", sn.shown, path},
      {"appended", sn.shown + "\x84/", path + "\xC3\xA4/"},
      {"end cut", "/home/?uk/", "/home/\xD0\x96uk/"},
      {"middle changed", "/home/?uk/R\x94mer/", "/home/\xD0\x96uk/R\xC3\xB6mer/"},
      {"replaced", "/srv/?/", "/srv/?/"},
      {"emptied", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qz::NameFromScreen(sn, c.edited), c.stored) << c.what;
  // A name of code page 437 bytes stays in those bytes.
  const qz::ScreenName dos = qz::NameForScreen("C:\\B\x81" "CHER\\");
  EXPECT_EQ(qz::NameFromScreen(dos, "C:\\B\x81" "CHER\\NEU\\"), "C:\\B\x81" "CHER\\NEU\\");
  // Here 84 is not turned into C3 A4, since the original name was not UTF-8.
  EXPECT_EQ(qz::NameFromScreen(dos, "C:\\\x84\\"), "C:\\\x84\\");
}

}  // namespace
