// Test fixture for the user-interface library: a scratch current directory
// holding the key table and the colour table of support/uitables.h, the
// data-file fallbacks off, and a fresh scripted console.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/screen.h"
#include "support/tempdir.h"
#include "support/uitables.h"

namespace uitest {

// Keys as the scripted console takes them (DOS bytes).
inline const std::string kEnter = "\r";
inline const std::string kEsc = "\x1b";
inline const std::string kBksp = "\b";
std::string Ext(uint8_t scan);  // "\0" + scan code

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
