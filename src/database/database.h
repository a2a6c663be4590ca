// The one open database: its directory, its four files and its header.
//
// A database is the directory DatabasesPath + DatabaseName + "." + DatabaseExt
// + "\" (never cut) holding
//
//   Qorfil2.Dat  record store, record map          (version 4: RefID.dat)
//   Qorfil1.Dat  record store, blocks               (version 4: Ref.dat)
//   Qorfil3.Dat  key index, trees 1 to 6 at pages 1 to 6   (version 4: Key.Idx)
//   Qorfil4.Dat  identifier index, tree 1 at page 1: the 6-character reference
//                identifiers and the head key (six 0xE1) of the header record
//                (version 4: RefID.IDX)
//
// and, while changes are not yet committed, the journal Qorfil.Jnl
// (storage/journal.h), which the main program never opens.
//
// The header layout is in database/header.h. Exactly one database is open at
// a time; its state is the module state below. Messages and the in-use
// question go through DbUi (database/dbui.h): on the screen, the one-line
// wait-for-space box and a yes/no box.
//
// Transactions. The four files share one pager (storage/pager.h): every
// change stays in its cache, or is journaled, until a commit. The commits
// are the safe points: CommitDatabase, FlushDatabase and CloseDatabase. The
// first MarkInUse of a session writes the flag through to the disk at once,
// inside the transaction it begins (so that the in-use flag is on disk before
// any other change is, and a rollback clears it). Each commit first writes
// the index pages, the block-file headers, the header record and the store's
// headers into the pager, so a committed state is always a whole, sound
// database. A safe point keeps the journal's file (made void) for the next
// transaction; the close removes it. A rollback forgets
// every change since the last safe point and closes the database; the end of
// the program, however it comes (a fatal error, a run-time error), rolls
// back what is not committed. An open for writing first applies a journal left by an
// interrupted run (before it looks at the file set, so that a half-done
// upgrade renaming is finished first) and says so.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/handle.h"
#include "database/fatalerror.h"  // ProductName, FatalError
#include "database/header.h"
#include "storage/btree.h"
#include "storage/recstore.h"

namespace qz {

// Error numbers of this layer (besides 0, the record-store numbers and 255).
inline constexpr uint16_t kDbErrRealRange = 207;      // an old-form counter does not fit 32 bits
inline constexpr uint16_t kDbErrNoDirectory = 300;    // the database directory is missing
inline constexpr uint16_t kDbErrNotUpgraded = 301;    // version-4 files, upgrade declined
inline constexpr uint16_t kDbErrVersion4Open = 302;   // opening the version-4 files failed
inline constexpr uint16_t kDbErrHotJournal = 303;     // an interrupted run's journal is still there
inline constexpr uint16_t kDbErrInUse = 304;          // another program of the suite has it open
inline constexpr uint16_t kDbErrHeaderWrite = 994;    // writing the header on close failed
inline constexpr uint16_t kDbErrStoreClose = 995;     // closing the record store failed
inline constexpr uint16_t kDbErrFailed = 999;         // an open or flush step failed

inline constexpr size_t kMaxProductName = 30;
inline constexpr size_t kMaxDatabaseExt = 3;

// File names inside the database directory.
inline constexpr char kStoreMapName[] = "Qorfil2.Dat";
inline constexpr char kStoreBlockName[] = "Qorfil1.Dat";
inline constexpr char kKeyIndexName[] = "Qorfil3.Dat";
inline constexpr char kIdIndexName[] = "Qorfil4.Dat";
inline constexpr char kV4StoreMapName[] = "RefID.dat";
inline constexpr char kV4StoreBlockName[] = "Ref.dat";
inline constexpr char kV4KeyIndexName[] = "Key.Idx";
inline constexpr char kV4IdIndexName[] = "RefID.IDX";
inline constexpr char kJournalName[] = "Qorfil.Jnl";

// Messages of the open that applies a journal.
inline constexpr char kMsgCorrectionUndone[] = "Interrupted correction: its last part was undone";
inline constexpr char kMsgUpgradeUndone[] = "The interrupted upgrade was undone";
inline constexpr char kMsgUpgradeFinished[] = "The interrupted upgrade was finished";
inline constexpr char kMsgChangesUndone[] = "Interrupted changes to the database were undone";

enum class DbAccess { kReadWrite, kReadOnly };

inline constexpr uint16_t kKeyIndexKeyLength = 255;
inline constexpr uint16_t kIdIndexKeyLength = 6;
inline constexpr int16_t kIdTree = 1;  // identifier index tree of the IDs and the head key

// Key trees of the key index (root page = tree number).
inline constexpr int16_t kTreeKeys1 = 1;      // simple keys of component 1
inline constexpr int16_t kTreeKeys2 = 2;      // simple keys of component 2
inline constexpr int16_t kTreeJournals = 3;   // journal names
inline constexpr int16_t kTreeEditors = 4;    // editors
inline constexpr int16_t kTreeUnused = 5;
inline constexpr int16_t kTreeYears = 6;      // publication years

// ---- Global database state ----
extern std::string DatabasesPath;  // ends with a backslash, used as typed
extern std::string DatabaseName;   // up to 10 characters
extern std::string DatabaseExt;    // up to 3 characters
extern uint8_t AppCode;            // stored in the header when a change begins
extern bool AutoFlush;             // flush after each journal change (settings byte 396)

extern HeaderRecord DbHeader;
extern OldHeader DbOldHeader;      // the 58-byte buffer of an old-form header
extern RecHandle HeaderHandle;
extern bool HeaderIsOldForm;
extern bool StoreOpen, KeyIndexOpen, IdIndexOpen;

// Called when a version-5 open finds a version-4 file set; true when the
// database has been converted. Default: false.
extern std::function<bool()> UpgradeHook;

// The three file objects of the open database.
RecStore& DbStore();
KeyIndex& DbKeyIndex();
KeyIndex& DbIdIndex();

// DatabasesPath + DatabaseName + "." + DatabaseExt + "\", whole (never cut).
std::string DatabaseDirectory();

// Start-up of this unit: default fatal-error procedure, the screen's
// messages and question (DbUi, database/dbui.h) and upgrade hook, open flags
// cleared.
void DatabaseLayerInit();

// err 0: the three files are open and DbHeader is loaded. Otherwise 300, 301,
// 302, 303, 207, 999 or a record-store number (the open's message shown
// first). A read-only open never writes a byte: it applies no journal (a
// journal left by an interrupted run gives 303), every change asked of its
// files is refused, and closing it writes nothing.
void OpenDatabase(uint16_t& err, bool readVersion4, DbAccess access = DbAccess::kReadWrite);
// 994 header write failed, 995 store close failed. Old-form headers are
// written back in the 58-byte form whatever the arguments.
void CloseDatabase(bool writeHeader, bool markClean, uint16_t& err);
// Nothing when InUse is clear or commits are held; otherwise writes
// everything, clears InUse and commits. 999 on failure.
void FlushDatabase(uint16_t& err);
// A safe point: commits every pending change with the header as it is. 999
// on failure (the database stays open with its changes pending, and
// DatabaseFailure says why: the caller rolls back).
void CommitDatabase(uint16_t& err);
// The same, with the commit's writes and syncs done in the background while
// the caller goes on (storage/pager.h): 0 says only that the commit began;
// a failure of it shows at the next safe point (or close), which then rolls
// back to the state before it.
void CommitDatabaseInBackground(uint16_t& err);
// Waits for the last of those: 999 when it failed (DatabaseFailure says
// why: the caller rolls back).
void SettleDatabase(uint16_t& err);
// Forgets every change since the last safe point, puts the files back and
// closes the database. Not 0 when the files could not be put back (the
// journal stays for the next open).
uint16_t RollbackDatabase();
// RollbackDatabase when the open database has changes not committed (or a
// failed commit); nothing otherwise.
void RollbackPendingChanges();
// Bytes changed since the last safe point.
int64_t PendingDatabaseBytes();
// The cause of the last failed write or commit ("Disk full writing
// Qorfil1.Dat"), or "" when none failed.
std::string DatabaseFailure();
// Its process status (platform/exitstatus.h): 4 for a full disk.
int DatabaseFailureStatus();
// While held, FlushDatabase (AutoFlush) commits nothing: the upgrade is one
// transaction.
void HoldCommits(bool hold);
// The open files take the version-5 names at the next commit, inside its
// transaction (the upgrade). REQUIRES: no change pending.
uint16_t RenameToVersion5AtCommit();
// Forgets the open database as a process that dies does: nothing is written,
// every file is let go (crash tests).
void DropDatabaseState();
// Flush; a failure is fatal ("Unable to Flush database to disk!!").
void FlushOrStop();
// LastApp := app; the first change of a session sets InUse on disk at once
// (written through, not committed). A write that fails is fatal; TryMarkInUse
// returns false instead (DatabaseFailure says why, the caller rolls back).
void MarkInUse(uint8_t app);
bool TryMarkInUse(uint8_t app);
// The header record at HeaderHandle, 128 bytes.
void ReadHeader(uint16_t& err);
void WriteHeader(uint16_t& err);

bool DatabaseFilesPresent(std::string_view dir);
bool Version4FilesPresent(std::string_view dir);

// Counter rule: a counter moves only while it is not negative.
void AdvanceKeyCount(int tree);
void RetreatKeyCount(int tree);

}  // namespace qz
