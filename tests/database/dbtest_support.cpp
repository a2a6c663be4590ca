/*
 * Supplies the fixture and the chain helpers for the database-layer tests. SetUp points the
 * layer's global variables at a scratch folder and clears the header, so CreateFiles and a later
 * OpenDatabase work on the same TEST.QZ directory that Dir names. Fatal swaps in a handler that
 * ends the running code by exception, and TearDown puts the default handler back. StoredHeader and
 * StoreHeader go to the files through a record store of their own.
 */
#include "dbtest_support.h"

#include <filesystem>

#include "database/create.h"
#include "database/database.h"
#include "database/fatalerror.h"
#include "database/refset.h"
#include "platform/exitchain.h"
#include "storage/btree.h"
#include "storage/recstore.h"
#include "ui/screen.h"

namespace qztest {

namespace {
constexpr int kMessageRow = 24;
}

void DbTest::SetUp() {
  con_ = plat::UseScriptedConsole();
  con_->onKey = [this](uint8_t) {
    std::string row = con_->RowText(kMessageRow);
    if (row.find("Type <space> to continue") != std::string::npos) messages_.push_back(row);
  };
  qz::LP_InitCache();
  qz::DatabaseLayerInit();
  qz::DatabasesPath = tmp_.path() + "/";
  qz::DatabaseName = "TEST";
  qz::DatabaseExt = "QZ";
  qz::AppCode = 1;
  qz::AutoFlush = false;
  qz::DbHeader = qz::HeaderRecord{};
  qz::HeaderIsOldForm = false;
}

void DbTest::TearDown() {
  // Let go of whatever a test left open, writing nothing.
  qz::DropDatabaseState();
  qz::FatalError = [](std::string_view m) { qz::DefaultFatalError(m); };
}

std::string DbTest::Dir() const { return tmp_.path() + "/TEST.QZ/"; }

void DbTest::CreateFiles(bool version4) {
  std::filesystem::create_directories(tmp_.path() + "/TEST.QZ");
  ASSERT_EQ(qz::CreateDatabase(Dir(), version4), 0);
}

void DbTest::CreateAndOpen() {
  CreateFiles(false);
  uint16_t err = 1;
  qz::OpenDatabase(err, false);
  ASSERT_EQ(err, 0);
}

std::string DbTest::Fatal(const std::function<void()>& f) {
  std::string got;
  qz::FatalError = [&got](std::string_view m) {
    // The text is copied out before Halt, which throws ProgramHalt and so leaves this handler at
    // once.
    got = std::string(m);
    plat::Halt(77);
  };
  // If f raises nothing, got stays empty.
  try {
    f();
  } catch (const plat::ProgramHalt&) {
  }
  qz::FatalError = [](std::string_view m) { qz::DefaultFatalError(m); };
  return got;
}

void DbTest::ExpectMessages(int n) {
  for (int i = 0; i < n; ++i) con_->Feed(" ");
}

std::vector<uint8_t> DbTest::StoredHeader(bool version4) {
  qz::DatabaseFileNames n = qz::FileNamesOf(Dir(), version4);
  qz::RecStore rs;
  EXPECT_EQ(qz::RS_Open(rs, n.map, n.blocks), 0);
  std::vector<uint8_t> rec;
  // The header is the first record a new database gets.
  EXPECT_EQ(qz::RS_Read(rs, qz::RecHandle::FromNumber(1), rec), 0);
  EXPECT_EQ(qz::RS_Close(rs), 0);
  return rec;
}

void DbTest::StoreHeader(const std::vector<uint8_t>& bytes, bool version4) {
  qz::DatabaseFileNames n = qz::FileNamesOf(Dir(), version4);
  qz::RecStore rs;
  ASSERT_EQ(qz::RS_Open(rs, n.map, n.blocks), 0);
  ASSERT_EQ(qz::RS_Replace(rs, qz::RecHandle::FromNumber(1), bytes), 0);
  ASSERT_EQ(qz::RS_Close(rs), 0);
}

qz::RecHandle WriteChain(const std::vector<qz::RecHandle>& handles, const std::vector<int>& fills) {
  qz::RecHandle next = qz::RecHandle::Nil();
  size_t end = handles.size();
  // Built from the last block back, because each block needs the handle of its successor. With 5
  // handles and fills {2, 3}, block 1 takes handles 2 to 4 with a nil next, then block 0 takes 0
  // and 1. The fills must add up to the number of handles, since end counts down from there.
  for (size_t b = fills.size(); b-- > 0;) {
    qz::SetBlock blk;
    blk.count = static_cast<int16_t>(fills[b]);
    blk.next = next;
    size_t start = end - static_cast<size_t>(fills[b]);
    for (int k = 0; k < fills[b]; ++k) blk.entry[k] = handles[start + k];
    end = start;
    qz::NewSetBlock(blk, next);
  }
  return next;
}

void ReadChain(qz::RecHandle head, std::vector<qz::RecHandle>& handles, std::vector<int>& fills) {
  handles.clear();
  fills.clear();
  // The limit on blocks ends the walk even if a damaged chain leads back into itself.
  for (qz::RecHandle cur = head; !cur.IsNil() && fills.size() < 100000;) {
    qz::SetBlock b;
    qz::GetSetBlock(cur, b);
    for (int i = 0; i < b.count; ++i) handles.push_back(b.entry[i]);
    fills.push_back(b.count);
    cur = b.next;
  }
}

}  // namespace qztest
