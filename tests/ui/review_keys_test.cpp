// Key reader: a key is matched against a table slot by its whole sequence,
// its length included. Alt-D arrives as 0;32, so its padded form equals the
// padded one-byte Esc; it must not act as Esc.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "support/tempdir.h"
#include "ui/keys.h"
#include "uifixture.h"

namespace {

using uitest::Ext;
using uitest::kEsc;
using uitest::UiTest;

constexpr uint8_t kAltDScan = 32;

TEST_F(UiTest, AltDIsNotTakenForEsc) {
  Keys(Ext(kAltDScan) + kEsc);
  Run([&] {
    char ch = 0;
    const int bells = con->BellCount();
    qz::ReadKey(ch, false, qz::CharRange(32, 255), qz::Commands({qz::kCmdEsc, qz::kCmdChar}));
    // Alt-D is in no slot: refused with the alarm; the reader goes on to Esc.
    EXPECT_EQ(qz::LastCommand, qz::kCmdEsc);
    EXPECT_EQ(con->BellCount(), bells + 1);
    EXPECT_EQ(con->PendingEvents(), 0u);
  });
}

TEST_F(UiTest, SlotHoldingAltDIsToldApartFromEsc) {
  // Slot 28 (F8 in the fixture's table) carries Alt-D instead.
  std::string table = uitest::KeyTableText();
  const std::string f8 = "27 66\r\n";
  table.replace(table.find(f8), f8.size(), "27 32\r\n");
  qztest::WriteFileText(dir / "ui.tbl", table);
  Keys(Ext(kAltDScan) + kEsc);
  Run([&] {
    char ch = 0;
    const qz::CommandSet cmds = qz::Commands({qz::kCmdEsc, 28});
    qz::ReadKey(ch, false, qz::CharSet{}, cmds);
    EXPECT_EQ(qz::LastCommand, 28);
    qz::ReadKey(ch, false, qz::CharSet{}, cmds);
    EXPECT_EQ(qz::LastCommand, qz::kCmdEsc);
    EXPECT_EQ(con->BellCount(), 0);
  });
}

}  // namespace
