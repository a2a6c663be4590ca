#include "uifixture.h"

#include <vector>

#include "platform/datafile.h"
#include "platform/exitchain.h"
#include "ui/keys.h"
#include "ui/screen.h"

namespace uitest {

std::string Ext(uint8_t scan) { return plat::ExtendedKey(scan); }

std::string KeyTableText(char fill) {
  struct Slot {
    const char* name;
    const char* seq;
  };
  static const Slot kSlots[30] = {
      {"Enter", "13"},      {"Backspace", "8"},   {"Esc", "27"},        {"F10", "27 68"},
      {"Up", "27 72"},      {"Down", "27 80"},    {"Right", "27 77"},   {"Left", "27 75"},
      {"Tab", "9"},         {"Ctrl-Right", "27 116"}, {"Ctrl-Left", "27 115"}, {"Ins", "27 82"},
      {"Del", "27 83"},     {"Shift-Tab", "27 15"}, {"F3", "27 61"},    {"Home", "27 71"},
      {"End", "27 79"},     {"F4", "27 62"},      {"F5", "27 63"},      {"Ctrl-Home", "27 119"},
      {"Ctrl-End", "27 117"}, {"PgUp", "27 73"},  {"PgDn", "27 81"},    {"F1", "27 59"},
      {"Alt-X", "27 45"},   {"F6", "27 64"},      {"F2", "27 60"},      {"F7", "27 65"},
      {"F8", "27 66"},      {"F9", "27 67"},
  };
  std::string t;
  t += std::string(kSlots[0].name) + "\r\n";
  t += std::string(kSlots[29].name) + "\r\n";
  for (int k = 1; k <= 28; ++k) t += std::string(kSlots[k].name) + "\r\n";
  for (const Slot& s : kSlots) t += std::string(s.seq) + "\r\n";
  t += std::string(1, fill) + "\r\n";
  return t;
}

std::string ColorTableText() {
  std::string t;
  for (int v : {kStd, kUnder, kHi, kBold, kItalic, kSub, kSup}) t += std::to_string(v) + "\r\n";
  return t;
}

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
