// The whole dbrepair run on damaged databases: bytes patched at computed
// offsets of a real database. Each run ends with its message and leaves
// every file of the user (the four database files and the settings file)
// byte for byte as it was, with no work file left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "database/database.h"
#include "database/setblock.h"
#include "dbrepair/dbrepair.h"
#include "dbrepair/settings.h"
#include "platform/console.h"
#include "repairdb.h"
#include "storage/btree.h"
#include "storage/recstore.h"

namespace {

using qztest::RepairDb;
using qztest::SetSpec;
using Bytes = std::vector<uint8_t>;

constexpr char kName[] = "SAMPLE";
constexpr int16_t kTree1Root = 1;  // page of tree 1's root in the key index

// Every set is sorted already: a sound copy of this database is read and
// left alone, so whatever a damaged run writes is a fault.
std::vector<SetSpec> Sets() {
  std::vector<uint32_t> big;
  for (uint32_t i = 1; i <= 257; ++i) big.push_back(i * 3);
  return {
      {1, "SMITH", {}, {{4, 9}}},
      {1, "TAYLOR", {}, {std::vector<uint32_t>(big.begin(), big.begin() + 255), {big[255], big[256]}}},
      {2, "JONES", {}, {{5, 6, 7}}},
      {6, "1990", {}, {{3}}},
  };
}

// Files of the database directory and the settings file, by name.
std::map<std::string, Bytes> Snapshot(const qztest::TempDir& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (e.is_regular_file()) files[e.path().string()] = qztest::ReadFileBytes(e.path().string());
  }
  return files;
}

// Byte offset of a set block's record in the block file: the record is small
// enough to sit in a slot (a block of 11-byte slots for a 2-entry block).
struct Place {
  size_t mapOffset;    // its map entry in the map file
  size_t blockOffset;  // its first byte in the block file
};

Place Locate(const Bytes& map, const Bytes& blocks, qz::RecHandle h, size_t recordLength) {
  const size_t mapOffset = size_t{h.Number()} * qz::kRsMapRecordSize;
  const qz::MapEntry me = qz::MapEntry::Decode(&map.at(mapOffset));
  const size_t slotSize = std::max<size_t>(recordLength, 4);
  const size_t blockStart = size_t{me.block} * qz::kRsBlockSize;
  EXPECT_EQ(blocks.at(blockStart), recordLength) << "not a slot block for records of this length";
  return {mapOffset, blockStart + (me.slot - 1u) * slotSize + 1};
}

class DamagedDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { console_ = plat::UseScriptedConsole(); }

  // Runs the program through the please-read screen and the proceed key and
  // returns its status; the standard output goes to out_.
  int Run() {
    qztest::ScopedChdir cd(dir_.path());
    console_->Feed(" ");
    console_->FeedKey(plat::scan::kF10);
    console_->Feed("   ");
    testing::internal::CaptureStdout();
    int status = qz::DbRepairMain({});
    out_ = testing::internal::GetCapturedStdout();
    // The process would end here; a run stopped halfway leaves the database
    // layer open, so let its files go unwritten before the next case.
    uint16_t err = 0;
    qz::CloseDatabase(false, false, err);
    qz::LP_InitCache();
    return status;
  }

  void WriteSettings() {
    qz::SettingsRecord r = qz::DefaultSettings(dir_.path() + "/");
    qz::SetSettingsText(r, qz::kSetDefaultName, qz::kSetNameCap, kName);
    qztest::ScopedChdir cd(dir_.path());
    qz::SaveSettings(r);
  }

  plat::ScriptedConsole* console_ = nullptr;
  qztest::TempDir dir_;
  std::string out_;
};

struct Files {
  Bytes map, blocks, keys;
};

struct Case {
  const char* name;
  std::function<void(const RepairDb& db, Files& f)> patch;
  std::string stdoutText;  // in the standard output; empty: none expected
  std::string screenText;  // on the error screen; empty: none expected
};

std::vector<Case> Cases() {
  auto head = [](const RepairDb& db, const char* key) { return db.ReadSets().at({1, key}).blocks; };
  return {
      {"index page bytes used past 1000",
       [](const RepairDb&, Files& f) { qz::PutU16(&f.keys.at(kTree1Root * qz::kPageSize + qz::kOffBytesUsed), 1200); },
       std::string("\\") + qz::kKeyIndexName + " is damaged: page 1: bytes used 1200 exceed 1000\n"
       "Program Halted\n",
       ""},
      {"index key running past its page's entries",
       [](const RepairDb&, Files& f) { f.keys.at(kTree1Root * qz::kPageSize + qz::kPageHeader) = 255; },
       std::string("\\") + qz::kKeyIndexName + " is damaged: page 1: entry at position 1 runs past the used area",
       ""},
      {"map entry naming a block past the end",
       [head](const RepairDb& db, Files& f) {
         const Place p = Locate(f.map, f.blocks, head(db, "SMITH")[0], 11);
         qz::PutU24(&f.map.at(p.mapOffset), static_cast<uint32_t>(f.blocks.size() / qz::kRsBlockSize + 40));
       },
       "", "Error 255 Getting Reference Set!!"},
      {"set chain that loops",
       [head](const RepairDb& db, Files& f) {
         const auto blocks = head(db, "TAYLOR");
         const Place last = Locate(f.map, f.blocks, blocks[1], 11);
         blocks[0].Store(&f.blocks.at(last.blockOffset + 2));
       },
       "", "Error 255 Getting Reference Set!!"},
      {"set block Count of 300",
       [head](const RepairDb& db, Files& f) {
         const Place p = Locate(f.map, f.blocks, head(db, "SMITH")[0], 11);
         qz::PutI16(&f.blocks.at(p.blockOffset), 300);
       },
       "", "Error 255 Getting Reference Set!!"},
  };
}

TEST_F(DamagedDatabaseTest, EndsWithItsMessageAndChangesNoFile) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.path() + "/" + kName + ".QZ");
    RepairDb db(dir_, kName, Sets(), 260);
    WriteSettings();
    const std::string d = db.Directory();
    Files f{qztest::ReadFileBytes(d + qz::kStoreMapName), qztest::ReadFileBytes(d + qz::kStoreBlockName),
            qztest::ReadFileBytes(d + qz::kKeyIndexName)};
    c.patch(db, f);
    qztest::WriteFileBytes(d + qz::kStoreMapName, f.map);
    qztest::WriteFileBytes(d + qz::kStoreBlockName, f.blocks);
    qztest::WriteFileBytes(d + qz::kKeyIndexName, f.keys);
    const auto before = Snapshot(dir_);

    console_ = plat::UseScriptedConsole();
    std::vector<std::string> screens;
    console_->onKey = [&](uint8_t) { screens.push_back(console_->ScreenText()); };
    const int status = Run();
    screens.push_back(console_->ScreenText());

    EXPECT_EQ(Snapshot(dir_), before) << "a file was changed, added or left behind";
    if (c.stdoutText.empty()) {
      EXPECT_EQ(out_, "");
    } else {
      EXPECT_NE(out_.find(c.stdoutText), std::string::npos) << out_;
    }
    bool shown = false, success = false;
    for (const std::string& s : screens) {
      shown = shown || (!c.screenText.empty() && s.find(c.screenText) != std::string::npos);
      success = success || s.find(qz::kMsgSuccess) != std::string::npos;
    }
    EXPECT_FALSE(success);
    if (!c.screenText.empty()) {
      EXPECT_TRUE(shown) << screens.back();
      EXPECT_EQ(status, plat::kFailedEndStatus);
    } else {
      EXPECT_EQ(status, 0);
    }
  }
}

}  // namespace
