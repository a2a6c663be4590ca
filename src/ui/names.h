// Names from the file system and the settings file on the code page 437
// screen, and back.
//
// Linux names are UTF-8: a character that code page 437 has is shown as its
// byte (u with diaeresis is 0x81), any other as '?'. A text that is not
// UTF-8 is taken for code page 437 bytes already (a name from DOS) and shown
// as it is. A name edited in a field goes back in the encoding it came in:
// the characters at its start and end that the edit left alone keep their
// own bytes (a '?' there stays the character it stood for), the characters
// between are written in that encoding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz {

struct ScreenName {
  std::string shown;                // one code page 437 byte per character
  std::vector<std::string> pieces;  // the name's own bytes of each character
  bool utf8 = true;                 // false: the name is code page 437 bytes
};

ScreenName NameForScreen(std::string_view name);
// NameForScreen(name).shown.
std::string ShownName(std::string_view name);
// The name for the text `edited`, which was shown as before.shown.
std::string NameFromScreen(const ScreenName& before, std::string_view edited);

}  // namespace qz
