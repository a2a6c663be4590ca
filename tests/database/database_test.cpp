#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/bytes.h"
#include "common/real48.h"
#include "database/create.h"
#include "database/database.h"
#include "database/openfailure.h"
#include "database/header.h"
#include "dbtest_support.h"
#include "platform/exitstatus.h"
#include "platform/dirlock.h"
#include "platform/exitchain.h"
#include "storage/btree.h"
#include "storage/journal.h"
#include "storage/pager.h"
#include "storage/recstore.h"

namespace qztest {
namespace {

using qz::RecHandle;

class DatabaseTest : public DbTest {
 protected:
  uint16_t Open(bool readVersion4 = false) {
    uint16_t err = 12345;
    qz::OpenDatabase(err, readVersion4);
    return err;
  }
  // Changes bytes of the stored version-5 header.
  void PatchHeader(const std::function<void(qz::HeaderRecord&)>& f) {
    std::vector<uint8_t> rec = StoredHeader();
    qz::HeaderRecord h = qz::DecodeHeader(rec.data(), rec.size());
    f(h);
    StoreHeader(qz::EncodeHeader(h));
  }
  // The database's files (and a journal) as bytes.
  std::map<std::string, std::vector<uint8_t>> Files() const {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : std::filesystem::directory_iterator(Dir())) {
      out[e.path().filename().string()] = ReadFileBytes(e.path().string());
    }
    return out;
  }
  // Leaves a journal as a process that died in the middle of a transaction
  // of `job` would: pages of the block file changed and spilled.
  void LeaveHotJournal(qz::JournalJob job, const std::string& extraFile = "") {
    qz::Pager p(Dir() + qz::kJournalName, qz::PagerAccess::kReadWrite, 16 * qz::kPagerPageBytes, job);
    int id = -1;
    ASSERT_EQ(p.AddFile(Dir() + qz::kStoreBlockName, id), 0);
    if (!extraFile.empty()) {
      int other = -1;
      ASSERT_EQ(p.AddFile(Dir() + extraFile, other), 0);
    }
    std::vector<uint8_t> junk(static_cast<size_t>(p.Size(id)), 0x5A);
    ASSERT_EQ(p.Write(id, 0, junk.data(), junk.size()), 0);
    std::vector<uint8_t> more(4096 * 20, 0x6B);
    ASSERT_EQ(p.Write(id, p.Size(id), more.data(), more.size()), 0);
    ASSERT_GT(p.GetStats().spills, 0u);
    p.Drop();
  }
  bool AllClosed() const { return !qz::StoreOpen && !qz::KeyIndexOpen && !qz::IdIndexOpen; }
  bool AllOpen() const { return qz::StoreOpen && qz::KeyIndexOpen && qz::IdIndexOpen; }
  std::string LastMessage() const { return messages_.empty() ? "" : messages_.back(); }
};

TEST_F(DatabaseTest, DirectoryName) {
  qz::DatabasesPath = "C:\\QZ\\";
  qz::DatabaseName = "REFS";
  EXPECT_EQ(qz::DatabaseDirectory(), "C:\\QZ\\REFS.QZ\\");
  // A full 64-character path and a 10-character name make 78 characters,
  // all of them kept.
  qz::DatabasesPath = std::string(63, 'p') + "\\";
  qz::DatabaseName = "TENLETTERS";
  EXPECT_EQ(qz::DatabaseDirectory(), std::string(63, 'p') + "\\TENLETTERS.QZ\\");
}

// A read-only open writes nothing and refuses every change: the store's with
// 105, the index's with run-time error 105; closing writes nothing either.
TEST_F(DatabaseTest, ReadOnlyOpenNeverWrites) {
  CreateFiles();
  const auto before = Files();
  uint16_t err = 1;
  qz::OpenDatabase(err, false, qz::DbAccess::kReadOnly);
  ASSERT_EQ(err, 0);
  EXPECT_TRUE(AllOpen());
  RecHandle h;
  EXPECT_EQ(qz::RS_Add(qz::DbStore(), h, std::vector<uint8_t>(20, 1)), plat::kErrNotOpenForOutput);
  EXPECT_EQ(qz::RS_Replace(qz::DbStore(), qz::HeaderHandle, std::vector<uint8_t>(128, 0)), plat::kErrNotOpenForOutput);
  EXPECT_EQ(qz::RS_Delete(qz::DbStore(), qz::HeaderHandle), plat::kErrNotOpenForOutput);
  qz::MarkInUse(1);
  EXPECT_EQ(qz::DbHeader.inUse, 0);
  qz::LP_SelectTree(qz::DbKeyIndex(), 1);
  int code = 0;
  try {
    qz::LP_Insert(qz::DbKeyIndex(), h, "KEY");
  } catch (const plat::ProgramHalt& e) {
    code = e.code();
  }
  EXPECT_EQ(code, plat::kErrNotOpenForOutput);
  uint16_t cerr = 1;
  qz::CommitDatabase(cerr);
  EXPECT_EQ(cerr, 0);
  qz::CloseDatabase(true, true, err);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(AllClosed());
  EXPECT_EQ(Files(), before);
}

// A journal left by an interrupted run: a read-only open refuses with 303 and
// touches nothing; an open for writing puts the files back, says which job
// was undone, and opens the database.
TEST_F(DatabaseTest, HotJournalIsRefusedReadOnlyAndUndoneForWriting) {
  const struct {
    qz::JournalJob job;
    const char* message;
  } cases[] = {
      {qz::JournalJob::kCorrection, qz::kMsgCorrectionUndone},
      {qz::JournalJob::kUpgrade, qz::kMsgUpgradeUndone},
      {qz::JournalJob::kChanges, qz::kMsgChangesUndone},
  };
  CreateFiles();
  const auto clean = Files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    LeaveHotJournal(c.job);
    const auto hot = Files();
    ASSERT_EQ(hot.count(qz::kJournalName), 1u);
    uint16_t err = 1;
    qz::OpenDatabase(err, false, qz::DbAccess::kReadOnly);
    EXPECT_EQ(err, qz::kDbErrHotJournal);
    EXPECT_TRUE(AllClosed());
    EXPECT_EQ(Files(), hot);
    messages_.clear();
    ExpectMessages(1);
    EXPECT_EQ(Open(), 0);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(LastMessage().find(c.message), std::string::npos) << LastMessage();
    EXPECT_TRUE(AllOpen());
    qz::CloseDatabase(false, false, err);
    EXPECT_EQ(Files(), clean);
  }
}

// While another program holds the database (its live journal in the
// directory), an open for writing is refused with 304 and touches nothing:
// it would otherwise take the journal for an interrupted run's and undo it.
// A reader is refused only by a writer.
TEST_F(DatabaseTest, DatabaseHeldByAnotherProgramIsNotOpened) {
  CreateFiles();
  LeaveHotJournal(qz::JournalJob::kCorrection);
  const auto live = Files();
  struct Case {
    plat::LockKind held;
    qz::DbAccess access;
    uint16_t err;
  } cases[] = {
      {plat::LockKind::kExclusive, qz::DbAccess::kReadWrite, qz::kDbErrInUse},
      {plat::LockKind::kExclusive, qz::DbAccess::kReadOnly, qz::kDbErrInUse},
      {plat::LockKind::kShared, qz::DbAccess::kReadWrite, qz::kDbErrInUse},
      {plat::LockKind::kShared, qz::DbAccess::kReadOnly, qz::kDbErrHotJournal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.held)) + " " + std::to_string(static_cast<int>(c.access)));
    plat::DirLock other;  // another open file description: as another process
    ASSERT_TRUE(other.Acquire(Dir(), c.held));
    messages_.clear();
    if (c.err == qz::kDbErrInUse) ExpectMessages(1);
    uint16_t err = 1;
    qz::OpenDatabase(err, false, c.access);
    EXPECT_EQ(err, c.err);
    EXPECT_TRUE(AllClosed());
    EXPECT_EQ(Files(), live);
    if (c.err == qz::kDbErrInUse) {
      EXPECT_NE(LastMessage().find("Error 304 opening database!"), std::string::npos) << LastMessage();
      ASSERT_FALSE(con_->AfterExitLines().empty());
      EXPECT_NE(con_->AfterExitLines().back().find("is open in another program"), std::string::npos)
          << con_->AfterExitLines().back();
    }
  }
  // Once the other program has ended, the journal is undone and the lock is
  // this program's until the close.
  ExpectMessages(1);
  ASSERT_EQ(Open(), 0);
  plat::DirLock other;
  EXPECT_FALSE(other.Acquire(Dir(), plat::LockKind::kShared));
  uint16_t err = 1;
  qz::CloseDatabase(false, false, err);
  EXPECT_TRUE(other.Acquire(Dir(), plat::LockKind::kExclusive));
}

// A journal that cannot be applied (a file it names is gone) stays; the open
// says why and fails with 303.
TEST_F(DatabaseTest, JournalThatCannotBeAppliedStopsTheOpen) {
  CreateFiles();
  qztest::WriteFileBytes(Dir() + "EXTRA.DAT", std::vector<uint8_t>(4096, 1));
  LeaveHotJournal(qz::JournalJob::kCorrection, "EXTRA.DAT");
  std::filesystem::remove(Dir() + "EXTRA.DAT");
  const auto hot = Files();
  ExpectMessages(1);
  EXPECT_EQ(Open(), qz::kDbErrHotJournal);
  // The sentence in the box, the cause under it and on standard error.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("Error 303 opening database!"), std::string::npos) << messages_[0];
  ASSERT_FALSE(con_->AfterExitLines().empty());
  EXPECT_NE(con_->AfterExitLines().back().find("EXTRA.DAT is missing"), std::string::npos)
      << con_->AfterExitLines().back();
  EXPECT_TRUE(AllClosed());
  EXPECT_EQ(Files(), hot);
}

// While commits are held (the upgrade) a flush commits nothing; the first
// change of a session writes the in-use flag through at once.
TEST_F(DatabaseTest, HeldCommitsAndTheInUseFlagWrittenThrough) {
  CreateAndOpen();
  qz::MarkInUse(1);
  EXPECT_EQ(qz::DecodeHeader(StoredHeader().data(), StoredHeader().size()).inUse, 1)
      << "the flag is on disk at once";
  const auto marked = Files();
  RecHandle h;
  ASSERT_EQ(qz::RS_Add(qz::DbStore(), h, std::vector<uint8_t>(40, 7)), 0);
  qz::HoldCommits(true);
  uint16_t err = 1;
  qz::FlushDatabase(err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(Files(), marked) << "a held flush wrote";
  qz::HoldCommits(false);
  qz::FlushDatabase(err);
  EXPECT_EQ(err, 0);
  EXPECT_NE(Files(), marked);
  EXPECT_EQ(qz::DecodeHeader(StoredHeader().data(), StoredHeader().size()).inUse, 0);
}

// The flag belongs to the transaction it begins: a rollback before the next
// safe point leaves the database as it was, flag clear and no journal.
TEST_F(DatabaseTest, RollbackAfterTheInUseFlagClearsItAgain) {
  CreateAndOpen();
  const auto before = Files();
  qz::MarkInUse(1);
  RecHandle h;
  ASSERT_EQ(qz::RS_Add(qz::DbStore(), h, std::vector<uint8_t>(40, 7)), 0);
  ASSERT_EQ(qz::DecodeHeader(StoredHeader().data(), StoredHeader().size()).inUse, 1);
  EXPECT_EQ(qz::RollbackDatabase(), 0);
  EXPECT_EQ(Files(), before) << "the flag and the journal stayed";
}

TEST_F(DatabaseTest, SecondOpenIs255AndLeavesTheOpenDatabaseAlone) {
  CreateAndOpen();
  ExpectMessages(1);
  EXPECT_EQ(Open(), qz::kRsBad);
  EXPECT_NE(LastMessage().find("Error 255 opening database!"), std::string::npos) << LastMessage();
  EXPECT_TRUE(AllOpen());
  RecHandle h;
  EXPECT_EQ(qz::RS_Add(qz::DbStore(), h, std::vector<uint8_t>(20, 1)), 0);
  uint16_t err = 1;
  qz::CloseDatabase(true, true, err);
  EXPECT_EQ(err, 0);
}

TEST_F(DatabaseTest, MissingDirectoryIs300) {
  EXPECT_EQ(Open(), qz::kDbErrNoDirectory);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(DatabaseTest, MissingFilesGiveTheirMessageAnd999) {
  CreateFiles();
  std::filesystem::remove(Dir() + "Qorfil3.Dat");
  ExpectMessages(1);
  EXPECT_EQ(Open(), qz::kDbErrFailed);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(LastMessage().find("One or more database files are missing!"), std::string::npos);
  EXPECT_TRUE(AllClosed());
}

TEST_F(DatabaseTest, CleanOpenAndClose) {
  CreateFiles();
  ASSERT_EQ(Open(), 0);
  EXPECT_TRUE(AllOpen());
  EXPECT_FALSE(qz::HeaderIsOldForm);
  EXPECT_EQ(qz::DbHeader.version, "1990a");
  EXPECT_EQ(qz::HeaderHandle, RecHandle::FromNumber(1));
  uint16_t err = 1;
  qz::CloseDatabase(true, true, err);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(AllClosed());
  EXPECT_TRUE(messages_.empty());
  // InUse was clear: the header is written without a new stamp.
  qz::HeaderRecord h = qz::DecodeHeader(StoredHeader().data(), StoredHeader().size());
  EXPECT_EQ(h.inUse, 0);
  EXPECT_EQ(h.lastDate, (std::array<uint8_t, 3>{}));
}

TEST_F(DatabaseTest, MarkInUseFlushAndClose) {
  CreateFiles();
  ASSERT_EQ(Open(), 0);
  qz::MarkInUse(5);
  qz::HeaderRecord onDisk = qz::DecodeHeader(StoredHeader().data(), StoredHeader().size());
  EXPECT_EQ(onDisk.inUse, 1) << "the first change is marked on disk at once";
  EXPECT_EQ(onDisk.lastApp, 5);
  uint16_t err = 1;
  qz::FlushDatabase(err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(qz::DbHeader.inUse, 0);
  onDisk = qz::DecodeHeader(StoredHeader().data(), StoredHeader().size());
  EXPECT_EQ(onDisk.inUse, 0);
  EXPECT_NE(onDisk.lastDate[1], 0) << "the flush stamps the date";
  qz::MarkInUse(1);
  qz::CloseDatabase(true, false, err);  // not clean: stays marked
  EXPECT_EQ(err, 0);
  onDisk = qz::DecodeHeader(StoredHeader().data(), StoredHeader().size());
  EXPECT_EQ(onDisk.inUse, 1);
}

// The system's message stays; the line under it says that the answer, not
// a fault, kept the database closed, and the run counts as stopped.
TEST_F(DatabaseTest, InUseAnsweredNoClosesAndReports999) {
  CreateFiles();
  PatchHeader([](qz::HeaderRecord& h) { h.inUse = 1; });
  std::string question;
  con_->onKey = [&](uint8_t) {
    for (int r = 9; r <= 11; ++r) {
      std::string row = con_->RowText(r);
      if (row.find("Database may be corrupted") != std::string::npos) question = row;
    }
    std::string msg = con_->RowText(24);
    if (msg.find("Type <space>") != std::string::npos) messages_.push_back(msg);
  };
  con_->Feed("n");
  ExpectMessages(1);
  EXPECT_EQ(Open(), qz::kDbErrFailed);
  EXPECT_NE(question.find("Database may be corrupted, open it any way?"), std::string::npos) << question;
  EXPECT_NE(LastMessage().find("Error 999 opening database!"), std::string::npos) << LastMessage();
  const std::vector<std::string> report = {"Error 999 opening database!", qz::kOpenDeclinedCause};
  EXPECT_EQ(con_->AfterExitLines(), report);
  EXPECT_EQ(plat::FailedEndStatus(), plat::kStatusStopped);
  EXPECT_TRUE(AllClosed());
  qz::HeaderRecord h = qz::DecodeHeader(StoredHeader().data(), StoredHeader().size());
  EXPECT_EQ(h.inUse, 1) << "nothing written";
}

TEST_F(DatabaseTest, InUseAnsweredYesOpens) {
  CreateFiles();
  PatchHeader([](qz::HeaderRecord& h) { h.inUse = 1; });
  con_->Feed("y");
  EXPECT_EQ(Open(), 0);
  EXPECT_TRUE(AllOpen());
}

TEST_F(DatabaseTest, OpenFailuresWithTheirOwnMessages) {
  struct Case {
    const char* name;
    std::function<void(qz::HeaderRecord&)> patch;
    const char* message;
  };
  const Case cases[] = {
      {"bad head key", [](qz::HeaderRecord& h) { h.headKey = "ABCDEF"; }, "QzDbOpen - bad HeadKey; database corrupted!"},
      {"unknown version", [](qz::HeaderRecord& h) { h.version = "1991"; }, "Application not compatible with database version."},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(Dir());
    CreateFiles();
    PatchHeader(c.patch);
    messages_.clear();
    ExpectMessages(1);
    EXPECT_EQ(Open(), qz::kDbErrFailed) << c.name;
    ASSERT_EQ(messages_.size(), 1u) << c.name;
    EXPECT_NE(LastMessage().find(c.message), std::string::npos) << c.name << ": " << LastMessage();
    EXPECT_TRUE(AllClosed()) << c.name;
  }
}

TEST_F(DatabaseTest, ShortHeaderRecordReadsWithZeros) {
  CreateFiles();
  std::vector<uint8_t> img = qz::EncodeHeader([] {
    qz::HeaderRecord h;
    h.headKey = qz::HeadKeyText();
    h.version = "1990a";
    h.keyCount[1] = 7;
    h.inUse = 1;
    return h;
  }());
  img.resize(20);  // up to the version text and KeyCount 1 (in part)
  StoreHeader(img);
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(qz::DbHeader.keyCount[2], 0);
  EXPECT_EQ(qz::DbHeader.inUse, 0);
}

TEST_F(DatabaseTest, Header1988IsWrittenBackInTheOldForm) {
  CreateFiles();
  PatchHeader([](qz::HeaderRecord& h) {
    h.version = "1988";
    h.keyCount[1] = 12;
    h.refCount = 34;
  });
  ASSERT_EQ(Open(), 0);
  EXPECT_TRUE(qz::HeaderIsOldForm);
  qz::MarkInUse(1);
  EXPECT_EQ(qz::DbHeader.inUse, 0) << "an old-form header is never marked in use";
  qz::FlushOrStop();  // does nothing, and is not fatal
  qz::DbHeader.keyCount[1] = 13;
  uint16_t err = 1;
  qz::CloseDatabase(true, true, err);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(AllClosed());
  std::vector<uint8_t> rec = StoredHeader();
  ASSERT_EQ(rec.size(), qz::kOldHeaderSize);
  qz::OldHeader old = qz::OldHeaderFromRecord(rec.data(), rec.size());
  qz::HeaderRecord back;
  ASSERT_TRUE(qz::OldHeaderToHeader(old, back));
  EXPECT_EQ(back.keyCount[1], 13);
  EXPECT_EQ(back.refCount, 34);
}

TEST_F(DatabaseTest, Version4SetIsTestedFirst) {
  CreateFiles(false);
  CreateFiles(true);  // both file sets in one directory
  int calls = 0;
  qz::UpgradeHook = [&calls] {
    ++calls;
    return false;
  };
  EXPECT_EQ(Open(false), qz::kDbErrNotUpgraded);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(AllClosed());
  // A hook that converts lets the version-5 open go on.
  qz::UpgradeHook = [&calls] {
    ++calls;
    return true;
  };
  EXPECT_EQ(Open(false), 0);
  EXPECT_FALSE(qz::HeaderIsOldForm);
}

TEST_F(DatabaseTest, ThreeVersion4FilesAreNoVersion4Database) {
  CreateFiles(false);
  CreateFiles(true);
  std::filesystem::remove(Dir() + "Key.Idx");
  bool called = false;
  qz::UpgradeHook = [&called] { return called = true; };
  EXPECT_EQ(Open(false), 0);
  EXPECT_FALSE(called);
}

TEST_F(DatabaseTest, Version4OpenConvertsTheHeaderAndWritesItBack) {
  CreateFiles(true);
  qz::OldHeader old = qz::OldHeaderFromRecord(StoredHeader(true).data(), qz::kOldHeaderSize);
  qz::HeaderRecord h;
  h.headKey = qz::HeadKeyText();
  for (int t = 1; t <= 6; ++t) h.keyCount[t] = 100 * t;
  h.refCount = 4321;
  qz::HeaderToOldHeader(h, old);
  for (int i = 49; i < 58; ++i) old[i] = static_cast<uint8_t>(0xA0 + i);
  StoreHeader(std::vector<uint8_t>(old.begin(), old.end()), true);

  ASSERT_EQ(Open(true), 0);
  EXPECT_TRUE(qz::HeaderIsOldForm);
  EXPECT_TRUE(AllOpen());
  EXPECT_EQ(qz::DbHeader.keyCount[3], 300);
  EXPECT_EQ(qz::DbHeader.refCount, 4321);
  EXPECT_EQ(qz::DbHeader.reserved, (std::array<uint8_t, 8>{}));
  qz::DbHeader.refCount = 4322;
  uint16_t err = 1;
  qz::CloseDatabase(false, false, err);  // the old form is written whatever the arguments
  EXPECT_EQ(err, 0);
  std::vector<uint8_t> rec = StoredHeader(true);
  ASSERT_EQ(rec.size(), qz::kOldHeaderSize);
  for (int i = 49; i < 58; ++i) EXPECT_EQ(rec[i], 0xA0 + i) << i;
  int32_t refs = 0;
  ASSERT_EQ(qz::Real48ToInt32(rec.data() + 43, refs), qz::RealResult::kOk);
  EXPECT_EQ(refs, 4322);
}

TEST_F(DatabaseTest, Version4RealOutOfRangeIs207AndClosesTheFiles) {
  CreateFiles(true);
  std::vector<uint8_t> rec = StoredHeader(true);
  rec[13] = 129 + 40;  // KeyCount 2 about 2^40
  StoreHeader(rec, true);
  EXPECT_EQ(Open(true), qz::kDbErrRealRange);
  EXPECT_TRUE(AllClosed());
}

TEST_F(DatabaseTest, Version4OpenFailureIs302) {
  CreateFiles(true);
  // The identifier index without the head key.
  qz::KeyIndex ids;
  qz::LP_Open(ids, Dir() + "RefID.IDX", 6, 0);
  qz::LP_SelectTree(ids, 1);
  RecHandle h;
  qz::LP_Remove(ids, h, qz::HeadKeyText());
  qz::LP_Close(ids);
  EXPECT_EQ(Open(true), qz::kDbErrVersion4Open);
  EXPECT_TRUE(AllClosed());
  EXPECT_FALSE(qz::HeaderIsOldForm);
}

TEST_F(DatabaseTest, FlushOrStopIsFatalWhenTheFlushFails) {
  CreateFiles();
  ASSERT_EQ(Open(), 0);
  qz::MarkInUse(1);
  uint16_t err = 0;
  qz::CloseDatabase(false, false, err);
  qz::DbHeader.inUse = 1;  // changes pending, but nothing open to write them to
  EXPECT_EQ(Fatal([] { qz::FlushOrStop(); }), "Unable to Flush database to disk!!");
}

}  // namespace
}  // namespace qztest
