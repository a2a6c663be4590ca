/*
 * Prepares and clears the surroundings of a user-interface test. SetUp writes the tables and
 * installs the scripted console before Run starts the screen and key table. TearDown puts the
 * global key and help hooks back and empties the clipboard, so nothing a test set there reaches
 * the next.
 */
#include "uifixture.h"

#include <vector>

#include "platform/datafile.h"
#include "platform/exitchain.h"
#include "ui/keys.h"
#include "ui/screen.h"

namespace uitest {

std::string Ext(uint8_t scan) { return plat::ExtendedKey(scan); }

void UiTest::SetUp() {
  cd = std::make_unique<qztest::ScopedChdir>(dir.path());
  qztest::WriteFileText(dir / "ui.tbl", KeyTableText());
  qztest::WriteFileText(dir / "ScColor.tbl", ColorTableText());
  qztest::WriteFileText(dir / "ScMono.tbl", ColorTableText());
  plat::SetProgramDir("");
  con = plat::UseScriptedConsole();
}

void UiTest::TearDown() {
  qz::HelpAction = nullptr;
  qz::ReadKey = qz::DefaultReadKey;
  qz::RejectedKeyAction = [] { qz::Alarm(); };
  qz::ClearClip();
  plat::ResetProgramDir();
  cd.reset();
}

int UiTest::Run(const std::function<void()>& body) {
  return plat::RunUiProgram([&] {
    qz::ScreenInit();
    qz::KeyTableInit();
    body();
  });
}

}  // namespace uitest
