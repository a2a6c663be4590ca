// Test fixture for the user-interface library: a scratch current directory
// holding a key table and a colour table, the data-file fallbacks off, and a
// fresh scripted console.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/screen.h"
#include "support/tempdir.h"

namespace uitest {

// Attributes of the colour table the fixture writes.
inline constexpr uint8_t kStd = 0x1F;
inline constexpr uint8_t kUnder = 0x1B;
inline constexpr uint8_t kHi = 0x30;
inline constexpr uint8_t kBold = 0x1E;
inline constexpr uint8_t kItalic = 0x1A;
inline constexpr uint8_t kSub = 0x1D;
inline constexpr uint8_t kSup = 0x1C;

// Fill character of the fixture's key table.
inline constexpr char kFill = '.';

// Keys as the scripted console takes them (DOS bytes).
inline const std::string kEnter = "\r";
inline const std::string kEsc = "\x1b";
inline const std::string kBksp = "\b";
std::string Ext(uint8_t scan);  // "\0" + scan code

// The fixture's key table: the same assignments as the shipped default
// (Enter, Backspace, Esc, F10 proceed, arrows, Tab, Ctrl-Right/Left, Ins,
// Del, Shift-Tab, F3, Home, End, F4, F5, Ctrl-Home/End, PgUp, PgDn, F1 help,
// Alt-X, F6, F2 menu, F7, F8, F9).
std::string KeyTableText(char fill = kFill);
std::string ColorTableText();

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the body after ScreenInit and KeyTableInit, inside the exit chain,
  // and returns the process status.
  int Run(const std::function<void()>& body);

  void Keys(std::string_view bytes) { con->Feed(bytes); }
  void Key(uint8_t scan) { con->FeedKey(scan); }
  std::string Row(int row) const { return con->RowText(row); }
  std::string Text(int col, int row, int len) const { return con->RowText(row, col, len); }
  uint8_t Attr(int col, int row) const { return con->AttrAt(col, row); }
  std::string File(const std::string& name) const { return dir / name; }

  qztest::TempDir dir;
  std::unique_ptr<qztest::ScopedChdir> cd;
  plat::ScriptedConsole* con = nullptr;
};

}  // namespace uitest
