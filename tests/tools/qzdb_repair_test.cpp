// qzdb repair: several databases in one run, the dry run against the run
// that follows it, write-protected and full-disk databases, databases
// marked in use, the command line and its reports (read back with the test
// tree's own JSON reader), and the same bytes as dbrepair.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "checker.h"
#include "database/create.h"
#include "database/database.h"
#include "database/header.h"
#include "database/keytables.h"
#include "database/setblock.h"
#include "dbrepair/correct.h"
#include "dbrepair/dbrepair.h"
#include "generator.h"
#include "platform/console.h"
#include "platform/screen.h"
#include "progressbar.h"
#include "qzdb.h"
#include "repairdb.h"
#include "repairreport.h"
#include "repairrun.h"
#include "storage/btree.h"
#include "storage/recstore.h"
#include "support/child.h"
#include "support/filelimit.h"
#include "support/json.h"
#include "support/tempdir.h"

namespace qzdb {
namespace {

namespace fs = std::filesystem;
using qztest::TempDir;

using Snapshot = std::map<std::string, std::vector<uint8_t>>;

using Outcome = qztest::RepairRun;
using qztest::Num;
using qztest::Object;
using qztest::Repair;

// Writes a generated database at dir and hands dir back, so that a path can be declared and its
// database made in one statement. The options come by value and their dir is overwritten here, so
// one MakeOptions can serve several directories. A failure is recorded with EXPECT, since ASSERT
// needs a function that returns void.
std::string Make(const std::string& dir, MakeOptions o, MakeReport* report = nullptr) {
  o.dir = dir;
  MakeReport r;
  EXPECT_TRUE(MakeDatabase(o, r)) << r.error;
  if (report != nullptr) *report = r;
  return dir;
}

// The two damage switches are passed on separately: light sets damage, heavy sets heavyDamage.
// With both false the database is made without injected damage, which the upgrade tests start
// from.
MakeOptions Options(int32_t refs, uint64_t seed, bool light, bool heavy, bool v4 = false) {
  MakeOptions o;
  o.refs = refs;
  o.seed = seed;
  o.damage = light;
  o.heavyDamage = heavy;
  o.version4 = v4;
  return o;
}

// The helpers that join a file name straight onto the directory need the closing slash. The
// command line, the reports and FilesBelow are given the path without it.
std::string Slash(const std::string& dir) { return dir + "/"; }

// Chooses both the index file and its key length in ChangeFirstEntry; the two have to match when
// the index is opened.
enum class Index { kKeys, kIds };

// Gives `change` the open store of the database in dir and the record of the
// first entry of `tree` in the key or the id index; in the id index, the
// first past the header's head key.
void ChangeFirstEntry(const std::string& dir, bool v4, Index index, int16_t tree,
                      const std::function<void(qz::RecStore&, qz::RecHandle)>& change) {
  // One flag decides the file, the key length and whether the head key is passed over, so that the
  // three cannot disagree.
  const bool ids = index == Index::kIds;
  const qz::DatabaseFileNames n = qz::FileNamesOf(Slash(dir), v4);
  qz::RecStore rs;
  ASSERT_EQ(qz::RS_Open(rs, n.map, n.blocks), 0);
  qz::KeyIndex ki;
  qz::LP_Open(ki, ids ? n.ids : n.keys, ids ? qz::kIdIndexKeyLength : qz::kKeyIndexKeyLength, 0);
  qz::LP_SelectTree(ki, tree);
  // The cursor is reset after the tree is chosen, so that the first LP_Next gives the first entry
  // of that tree.
  qz::LP_ResetCursor(ki);
  qz::RecHandle record;
  std::string text;
  // In the key index the body runs once and takes the first entry. In the id index it repeats
  // while the entry is the head key. The check of LP_OK inside the loop ends the walk when a tree
  // has no further entry, before the record is used.
  do {
    qz::LP_Next(ki, record, text);
    ASSERT_TRUE(qz::LP_OK);
  } while (ids && text == qz::HeadKeyText());
  // The change is made while the store is open, through the handle found in the index. RS_Close
  // comes last and its result is checked, so a change that could not be closed properly fails here
  // and not in a later repair.
  change(rs, record);
  qz::LP_Close(ki);
  ASSERT_EQ(qz::RS_Close(rs), 0);
}

// The first key of tree 1 gets a set whose head block names itself next.
void MakeSetChainLoop(const std::string& dir) {
  ChangeFirstEntry(dir, false, Index::kKeys, qz::kTreeKeys1, [](qz::RecStore& rs, qz::RecHandle key) {
    std::vector<uint8_t> rec;
    ASSERT_EQ(qz::RS_Read(rs, key, rec), 0);
    qz::SimpKeyRec k;
    ASSERT_TRUE(qz::DecodeSimpKeyRec(rec.data(), rec.size(), k));
    // The buffer is reused: from here rec holds the head block and no longer the key record. The
    // key was decoded into k before that, so k.setHead stays valid for the write back.
    ASSERT_EQ(qz::RS_Read(rs, k.setHead, rec), 0);
    k.setHead.Store(rec.data() + 2);  // Next := itself
    ASSERT_EQ(qz::RS_Replace(rs, k.setHead, rec), 0);
  });
}

// Counts the records in the store. A block freed by a repair is a record fewer, so the count
// before less the count after is what blocks_freed must report.
size_t RecordCount(const std::string& dir) { return qztest::ReadRecordsIn(Slash(dir)).size(); }

// Failure text for a check: the summary and at most the first ten findings, so that a badly
// damaged database does not flood the test log.
std::string Findings(const CheckReport& r) {
  std::string s = r.Summary();
  for (size_t i = 0; i < r.findings.size() && i < 10; ++i) s += "\n" + r.findings[i].text;
  return s;
}

class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::UseScriptedConsole(); }
  // Has to be declared before cd_, which is initialised from its path. Members are destroyed in
  // reverse order, so cd_ also goes before the directory does.
  TempDir tmp_;
  qztest::ScopedChdir cd_{tmp_.path()};  // the sort's work file goes here
};

// One run meets four outcomes: light damage, heavy damage, a version-4 database without --upgrade,
// and a set that cannot be read. The reports come in the order of the arguments. The run's status
// is the damaged one, although the skipped database reports 3, and the good databases are still
// repaired.
TEST_F(RepairTest, SeveralDatabasesInOneRun) {
  MakeReport light, heavy;
  const std::string l = Make(tmp_ / "LIGHT.QZ", Options(2000, 11, true, false), &light);
  const std::string h = Make(tmp_ / "HEAVY.QZ", Options(2000, 12, false, true), &heavy);
  const std::string v4 = Make(tmp_ / "OLD.QZ", Options(600, 13, false, false, true));
  const std::string bad = Make(tmp_ / "BROKEN.QZ", Options(300, 14, false, false));
  MakeSetChainLoop(bad);
  // The handles are taken before the repair as the reference for afterwards: a repair may sort
  // sets and refill blocks, but each key must keep the same references.
  const auto lightHandles = qztest::HandlesOfEveryKey(Slash(l));
  const auto heavyHandles = qztest::HandlesOfEveryKey(Slash(h));
  const size_t lightRecords = RecordCount(l), heavyRecords = RecordCount(h);
  const Snapshot oldBytes = qztest::FilesBelow(v4);

  const Outcome o = Repair({"--json", l, h, v4, bad});
  EXPECT_EQ(o.status, kRepairDamaged) << o.err;
  ASSERT_EQ(o.lines.size(), 4u) << o.out;

  // Sets are counted by tree and record, so a set with two kinds of injected damage counts once:
  // one out of order and also badly filled gives 1 rewritten and 1 out of order. outOfOrder counts
  // injections and not sets, so the comparison below needs the generator to put at most one order
  // damage into a set.
  std::set<std::pair<int, uint32_t>> damagedSets;
  size_t outOfOrder = 0;
  for (const InjectedDamage& d : light.damage) {
    damagedSets.insert({d.tree, d.record.AsLong()});
    if (d.kind == DamageKind::kOrder) ++outOfOrder;
  }
  const qztest::Json jl = Object(o.lines[0]);
  EXPECT_EQ(jl["dir"].text, l);
  EXPECT_EQ(jl["result"].text, "done");
  EXPECT_EQ(Num(jl, "status"), 0u);
  EXPECT_EQ(Num(jl, "sets_rewritten"), damagedSets.size());
  EXPECT_EQ(Num(jl, "sets_out_of_order"), outOfOrder);
  EXPECT_EQ(Num(jl, "blocks_freed"), lightRecords - RecordCount(l));

  const qztest::Json jh = Object(o.lines[1]);
  EXPECT_EQ(jh["result"].text, "done");
  // Each heavily damaged set is expected in both figures, rewritten and out of order, so both are
  // compared with the same number.
  EXPECT_EQ(Num(jh, "sets_rewritten"), static_cast<uint64_t>(heavy.heavilyDamagedSets));
  EXPECT_EQ(Num(jh, "sets_out_of_order"), static_cast<uint64_t>(heavy.heavilyDamagedSets));
  EXPECT_EQ(Num(jh, "blocks_freed"), heavyRecords - RecordCount(h));
  EXPECT_GT(Num(jh, "blocks_freed"), 0u);

  const qztest::Json jv = Object(o.lines[2]);
  EXPECT_EQ(jv["result"].text, "skipped");
  EXPECT_EQ(Num(jv, "status"), 3u);
  EXPECT_FALSE(jv["upgraded"].boolean);
  ASSERT_EQ(jv["messages"].items.size(), 1u);
  EXPECT_NE(jv["messages"].items[0].text.find("--upgrade"), std::string::npos);
  EXPECT_EQ(qztest::FilesBelow(v4), oldBytes) << "a version-4 database is left alone without --upgrade";

  const qztest::Json jb = Object(o.lines[3]);
  EXPECT_EQ(jb["result"].text, "damaged");
  EXPECT_EQ(Num(jb, "status"), 1u);
  // The cause goes to standard error as plain text even with --json, while the JSON line on
  // standard output carries the result.
  EXPECT_NE(o.err.find("qzdb repair " + bad + ": Error 255 Getting Reference Set!!\n"), std::string::npos) << o.err;
  EXPECT_FALSE(qztest::HostFileExists(Slash(bad) + qz::kJournalName));

  for (const std::string& d : {l, h}) EXPECT_TRUE(CheckDatabase(d).Sound()) << Findings(CheckDatabase(d));
  EXPECT_EQ(qztest::HandlesOfEveryKey(Slash(l)), lightHandles);
  EXPECT_EQ(qztest::HandlesOfEveryKey(Slash(h)), heavyHandles);

  // With --upgrade the version-4 database is converted, then corrected; the
  // light one has nothing left to change.
  const Outcome again = Repair({"--upgrade", v4, l});
  EXPECT_EQ(again.status, kRepairDone) << again.err;
  ASSERT_EQ(again.lines.size(), 2u) << again.out;
  // rfind with position 0 can match at the start alone, so a result of 0 means that the line
  // begins with this text. The same test is used for the other summary lines.
  EXPECT_EQ(again.lines[0].rfind("qzdb repair " + v4 + ": done, upgraded from version 4; ", 0), 0u) << again.lines[0];
  EXPECT_EQ(again.lines[1].rfind("qzdb repair " + l + ": done; ", 0), 0u) << again.lines[1];
  EXPECT_NE(again.lines[1].find(" keys, 0 sets rewritten (0 out of order), 0 blocks refilled, 0 blocks freed; "),
            std::string::npos)
      << again.lines[1];
  const CheckReport upgraded = CheckDatabase(v4);
  EXPECT_TRUE(upgraded.Sound()) << Findings(upgraded);
  EXPECT_FALSE(upgraded.version4);
  EXPECT_EQ(upgraded.refs, 600);
}

// The figures of the dry run are compared twice: field by field with the real run's report, and
// then with what the files themselves show. A mistake shared by both reports would pass the first
// comparison but not the second.
TEST_F(RepairTest, DryRunChangesNothingAndForetellsTheRun) {
  const std::vector<std::string> dirs = {Make(tmp_ / "LIGHT.QZ", Options(3000, 21, true, false)),
                                         Make(tmp_ / "HEAVY.QZ", Options(1500, 22, false, true))};
  // Covers the whole temporary directory and not just the databases. It is also the working
  // directory, so a work file left by the dry run would show up as a difference.
  const Snapshot before = qztest::FilesBelow(tmp_.path());
  // Sets, record counts and unsorted counts must be read before the real run, which changes all
  // three. They are stored in the order of dirs, and the loop below uses the same index i.
  std::vector<std::map<std::pair<int16_t, std::string>, qztest::SetImage>> sets;
  std::vector<size_t> records, unsorted;
  for (const std::string& d : dirs) {
    sets.push_back(qztest::ReadSetsIn(Slash(d)));
    records.push_back(RecordCount(d));
    unsorted.push_back(CheckDatabase(d).perCategory[static_cast<int>(Category::kOrder)]);
  }

  std::vector<std::string> args = {"--dry-run", "--json"};
  args.insert(args.end(), dirs.begin(), dirs.end());
  const Outcome dry = Repair(args);
  EXPECT_EQ(dry.status, kRepairDone) << dry.err;
  EXPECT_EQ(dry.err, "");
  EXPECT_TRUE(qztest::FilesBelow(tmp_.path()) == before) << "the dry run wrote, or left a file behind";

  const Outcome real = Repair({"--json", dirs[0], dirs[1]});
  EXPECT_EQ(real.status, kRepairDone) << real.err;
  ASSERT_EQ(dry.lines.size(), 2u);
  ASSERT_EQ(real.lines.size(), 2u);
  for (size_t i = 0; i < dirs.size(); ++i) {
    SCOPED_TRACE(dirs[i]);
    const qztest::Json d = Object(dry.lines[i]), r = Object(real.lines[i]);
    EXPECT_TRUE(d["dry_run"].boolean);
    EXPECT_FALSE(r["dry_run"].boolean);
    EXPECT_EQ(d["result"].text, "done");
    // The durations and the dry_run flag differ between the two runs, so the comparison names the
    // fields that must agree.
    for (const char* n : {"keys", "sets_rewritten", "sets_out_of_order", "blocks_refilled", "blocks_freed"}) {
      EXPECT_EQ(Num(d, n), Num(r, n)) << n;
    }
    // What the run changed, seen in the files: the sets whose blocks now
    // hold other handles (the names of a journal share one set), their
    // blocks, and the records gone.
    const auto after = qztest::ReadSetsIn(Slash(dirs[i]));
    std::set<uint32_t> changed;
    uint64_t refilled = 0;
    for (const auto& [key, img] : sets[i]) {
      const qztest::SetImage& now = after.at(key);
      // The entries are compared first, and then the old head block identifies the set, so two
      // names sharing one set add to the totals once. The refilled blocks are those the set has
      // now: a set that shrinks from 5 blocks to 3 adds 3 here, and the 2 that are gone show in
      // the record count.
      if (now.entries != img.entries && changed.insert(img.blocks[0].AsLong()).second) refilled += now.blocks.size();
    }
    EXPECT_GT(changed.size(), 0u);
    EXPECT_EQ(Num(d, "sets_rewritten"), changed.size());
    EXPECT_EQ(Num(d, "blocks_refilled"), refilled);
    EXPECT_EQ(Num(d, "blocks_freed"), records[i] - RecordCount(dirs[i]));
    EXPECT_EQ(Num(d, "sets_out_of_order"), unsorted[i]);
    EXPECT_TRUE(CheckDatabase(dirs[i]).Sound());
  }
}

// Run as a user who may not write the files, on a write-protected
// directory: check and the dry run work, the repair fails for want of the
// right to write, and no byte changes.
TEST_F(RepairTest, WriteProtectedDatabaseAsAnotherUser) {
  const std::string dir = Make(tmp_ / "RO.QZ", Options(2000, 31, true, false));
  const Snapshot before = qztest::FilesBelow(dir);
  // The files are made read-only before the directory loses its write permission. With the
  // directory at 0555, the other user cannot create a file such as a journal in it either. The
  // parent is opened to 0755 so that this user can reach the database at all.
  for (const auto& e : fs::directory_iterator(dir)) ASSERT_EQ(chmod(e.path().c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
  const qztest::ChildResult child = qztest::RunInChild(
      [&](std::string& text) {
        // Proves that the permissions take effect for this user before anything is concluded from
        // them. If the open succeeds, or fails for a reason other than EACCES, the test ends with
        // 10, since the later results would mean nothing.
        if (open((dir + "/" + qz::kStoreBlockName).c_str(), O_RDWR) >= 0 || errno != EACCES) return 10;
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const int check = QzdbMain({"check", dir}, out, err);
        // The child returns one string, so its parts are divided by the control character 0x1e:
        // check output, dry run report, real report, real errors. JSON escapes control characters,
        // so a report cannot contain the divider.
        text = qztest::ReadBack(out) + qztest::ReadBack(err) + "\x1e";
        std::fclose(out);
        std::fclose(err);
        if (check != kExitProblems) return 11;
        const Outcome dry = Repair({"--dry-run", "--json", dir});
        const Outcome real = Repair({"--json", dir});
        text += dry.out + "\x1e" + real.out + "\x1e" + real.err;
        return dry.status == kRepairDone && real.status == kRepairUnfinished ? 0 : 12;
      },
      true);
  // Write permission comes back before the first assertion, because a failed ASSERT leaves the
  // test at once and the directory could then not be emptied.
  chmod(dir.c_str(), 0755);
  ASSERT_EQ(child.status, 0) << "10: the files were writable, 11: check, 12: repair\n" << child.text;
  const size_t a = child.text.find('\x1e'), b = child.text.find('\x1e', a + 1), c = child.text.find('\x1e', b + 1);
  ASSERT_NE(c, std::string::npos) << child.text;
  EXPECT_NE(child.text.substr(0, a).find("qzdb check " + dir + ": "), std::string::npos);
  // The part between two dividers has b - a - 1 characters, and one less is taken to drop the
  // final newline. With a = 10 and b = 31 the part is 11 to 30, and 11 to 29 is parsed.
  const qztest::Json dry = Object(child.text.substr(a + 1, b - a - 2));
  EXPECT_EQ(dry["result"].text, "done");
  EXPECT_GT(Num(dry, "sets_rewritten"), 0u);
  const qztest::Json real = Object(child.text.substr(b + 1, c - b - 2));
  EXPECT_EQ(real["result"].text, "failed");
  EXPECT_EQ(Num(real, "sets_rewritten"), 0u);
  const std::string err = child.text.substr(c + 1);
  EXPECT_NE(err.find("qzdb repair " + dir + ": Access denied"), std::string::npos) << err;
  EXPECT_TRUE(qztest::FilesBelow(dir) == before) << "a byte changed";
}

// The first reference of a version-4 database gets a component 1 shorter
// than its fixed fields.
void CutFirstReference(const std::string& dir) {
  ChangeFirstEntry(dir, true, Index::kIds, qz::kIdTree, [](qz::RecStore& rs, qz::RecHandle ref) {
    ASSERT_EQ(qz::RS_Replace(rs, ref, std::vector<uint8_t>{1, 2, 3}), 0);
  });
}

// An upgrade that meets damage is undone whole: the version-4 files stay as
// they were, the cause is named, and the databases after it are repaired.
TEST_F(RepairTest, UpgradeThatMeetsDamageIsUndone) {
  // The damaged database stands first on the command line, so that the second one shows that the
  // run goes on after the upgrade has been undone. The snapshot is taken after the reference is
  // cut, and therefore includes the damage.
  const std::string old = Make(tmp_ / "OLD.QZ", Options(500, 91, false, false, true));
  CutFirstReference(old);
  const std::string next = Make(tmp_ / "NEXT.QZ", Options(500, 92, true, false));
  const Snapshot before = qztest::FilesBelow(old);
  const Outcome o = Repair({"--upgrade", "--json", old, next});
  EXPECT_EQ(o.status, kRepairDamaged);
  ASSERT_EQ(o.lines.size(), 2u) << o.out;
  const qztest::Json j = Object(o.lines[0]);
  EXPECT_EQ(j["result"].text, "damaged");
  EXPECT_FALSE(j["upgraded"].boolean);
  ASSERT_EQ(j["messages"].items.size(), 2u) << o.lines[0];
  EXPECT_EQ(j["messages"].items[0].text, "Upgrade Error : Unreadable reference in version 4 database");
  EXPECT_EQ(j["messages"].items[1].text, "Database: " + old + "/");
  EXPECT_TRUE(qztest::FilesBelow(old) == before) << "the conversion was rolled back";
  EXPECT_EQ(Object(o.lines[1])["result"].text, "done");
  // The test made nothing but directories here, so a plain file at this level was left by the run.
  for (const auto& e : fs::directory_iterator(tmp_.path())) {
    EXPECT_TRUE(e.is_directory()) << e.path() << ": a work file was left";
  }
}

// The disk fills up part-way (the block file may not grow, and only the last
// key needs it to): the database is as at its last safe point, the message
// names the cause, and the next run finishes.
TEST_F(RepairTest, FullDiskLeavesTheLastSafePointAndTheNextRunFinishes) {
  std::vector<qztest::SetSpec> specs;
  // Six sets of 600 handles in ranges that do not overlap: set 2 starts from 3000 and set 3 from
  // 4000. Their blocks are full, so they can be sorted in place without a larger file. ZGROW sorts
  // after A0 to A5 and is therefore corrected last.
  for (uint32_t i = 0; i < 6; ++i) specs.push_back({1, "A" + std::to_string(i), {}, qztest::FullBlocks(qztest::Shuffled(1000 + 1000 * i, 600))});
  // Three packed records become one long record of 240 handles, which needs
  // new blocks at the end of the file.
  std::vector<uint32_t> grow = qztest::Shuffled(50000, 240);
  specs.push_back({1, "ZGROW", {}, qztest::Blocks(grow, {80, 80, 80})});
  qztest::RepairDb db(tmp_, "FULL", specs, 60000);
  // Directory() ends in a slash; it is cut off so that the path matches the one in the messages.
  const std::string dir = db.Directory().substr(0, db.Directory().size() - 1);
  const auto before = db.ReadSets();
  // The limit is the exact present size of the block file: blocks can be rewritten in place, but
  // the first one added at the end fails.
  const auto size = fs::file_size(db.Directory() + qz::kStoreBlockName);
  // The setting outlives the run, so it is put back to 0 below, before the second repair and the
  // tests that follow.
  qz::SetCommitBound(1);  // a safe point after every key that wrote
  Outcome full;
  {
    // Held in a block of its own, because the second repair has to let the file grow.
    const qztest::FileSizeLimit limit(static_cast<int64_t>(size));
    ASSERT_TRUE(limit.Set());
    full = Repair({"--json", dir});
  }
  qz::SetCommitBound(0);

  EXPECT_EQ(full.status, kRepairUnfinished);
  ASSERT_EQ(full.lines.size(), 1u) << full.out;
  const qztest::Json j = Object(full.lines[0]);
  EXPECT_EQ(j["result"].text, "failed");
  EXPECT_EQ(Num(j, "commits"), 6u) << "a safe point after each of the keys before";
  EXPECT_EQ(full.err, "qzdb repair " + dir + ": File size limit reached writing Qorfil1.Dat\n");
  EXPECT_FALSE(qztest::HostFileExists(db.Directory() + qz::kJournalName));
  auto after = db.ReadSets();
  for (uint32_t i = 0; i < 6; ++i) {
    const std::pair<int16_t, std::string> key{1, "A" + std::to_string(i)};
    std::vector<uint32_t> want = before.at(key).All();
    std::sort(want.begin(), want.end());
    EXPECT_EQ(after.at(key).All(), want) << key.second << " was corrected before the last safe point";
  }
  // The failed key must be as it was, with the same entries in the same blocks: what was written
  // for it after the sixth safe point is undone.
  EXPECT_EQ(after.at({1, "ZGROW"}).entries, before.at({1, "ZGROW"}).entries);

  const Outcome next = Repair({dir});
  EXPECT_EQ(next.status, kRepairDone) << next.err;
  after = db.ReadSets();
  std::sort(grow.begin(), grow.end());
  EXPECT_EQ(after.at({1, "ZGROW"}).All(), grow);
  EXPECT_EQ(db.ReadHeaderBytes()[qz::kHdrInUse], 0);
}

// The in-use flag: left by a correction cut short, the database is opened
// and finished; left by another program, it is skipped untouched.
TEST_F(RepairTest, DatabaseMarkedInUse) {
  struct Case {
    uint8_t lastApp;
    const char* result;
  };
  // The application code in the header decides: with kRepairAppCode the flag is taken as the mark
  // of an unfinished correction and the run goes on, while 0 and 2 are refused.
  for (const Case& c : {Case{qz::kRepairAppCode, "done"}, Case{0, "skipped"}, Case{2, "skipped"}}) {
    SCOPED_TRACE(c.lastApp);
    const std::string dir = tmp_ / ("USE" + std::to_string(c.lastApp) + ".QZ");
    Make(dir, Options(800, 51, true, false));
    qztest::PatchHeaderIn(Slash(dir), [&](qz::HeaderRecord& h) {
      h.inUse = 1;
      h.lastApp = c.lastApp;
    });
    // Taken after the header is patched, so that for a skipped database the comparison also covers
    // the flag and the application code.
    const Snapshot before = qztest::FilesBelow(dir);
    const Outcome o = Repair({dir});
    ASSERT_EQ(o.lines.size(), 1u);
    EXPECT_NE(o.lines[0].find(std::string(": ") + c.result + ";"), std::string::npos) << o.lines[0];
    const uint8_t inUse = qztest::ReadHeaderBytesIn(Slash(dir))[qz::kHdrInUse];
    if (std::string(c.result) == "done") {
      EXPECT_EQ(o.status, kRepairDone);
      EXPECT_EQ(inUse, 0);
    } else {
      EXPECT_EQ(o.status, kRepairUnfinished);
      EXPECT_EQ(o.err, "qzdb repair " + dir + ": marked in use by another program (application " +
                           std::to_string(c.lastApp) +
                           ") that has not closed it: not opened (dbrepair asks whether to open it all the same)\n");
      EXPECT_TRUE(qztest::FilesBelow(dir) == before);
    }
  }
}

TEST_F(RepairTest, CommandLineRefusesWhatItCannotRepairBeforeDoingAnything) {
  // The database is damaged on purpose: if the run began on it before looking at the second
  // argument, its bytes would change and the last check would fail.
  const std::string good = Make(tmp_ / "GOOD.QZ", Options(300, 61, true, false));
  const Snapshot before = qztest::FilesBelow(good);
  fs::create_directories(tmp_ / "plain");
  fs::create_directories(tmp_ / "A\\B.QZ");
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // The path of the temporary directory is known at run time, so {tmp} stands for it and is
  // replaced in the loop. The last case names a file that exists, which is still refused as no
  // directory.
  const Case cases[] = {
      {{}, "qzdb: no database directory given\n"},
      {{"--bogus", good}, "qzdb: unknown option --bogus\n"},
      {{good, tmp_ / "NONE.QZ"}, "qzdb repair: {tmp}/NONE.QZ: no such directory\n"},
      {{good, tmp_ / "plain"}, "qzdb repair: {tmp}/plain: not a database directory: its name is not NAME.QZ\n"},
      {{good, tmp_ / "A\\B.QZ"}, "qzdb repair: {tmp}/A\\B.QZ: the database layer's DOS names do not reach"},
      {{good, good + "/Qorfil1.Dat"}, "no such directory"},
  };
  for (const Case& c : cases) {
    const Outcome o = Repair(c.args);
    std::string want = c.err;
    if (const size_t at = want.find("{tmp}"); at != std::string::npos) want.replace(at, 5, tmp_.path());
    EXPECT_EQ(o.status, kExitUsage) << want;
    EXPECT_NE(o.err.find(want), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "") << want;
  }
  EXPECT_TRUE(qztest::FilesBelow(good) == before) << "nothing was done";
}

// Names in any spelling the file system allows: letter case, a path longer
// than the 64 characters of a DOS path, a leading '-' after "--",
// control characters and bytes that are not UTF-8. The summary shows control
// characters as \xNN; the JSON gives the bytes back.
TEST_F(RepairTest, DirectoryNamesOfEveryKind) {
  const std::string deep = tmp_ / "a-folder-whose-name-is-long/and-another-below-it-as-long";
  // As given on the command line, from the current directory.
  const std::vector<std::string> names = {"lower.qz", deep + "/DEEP.QZ", "-DASH.QZ",
                                          "new\nline.QZ", "caf\xc3\xa9.QZ", "\xe9t\xe9.QZ"};
  ASSERT_GT(names[1].size(), 64u);
  for (const std::string& n : names) {
    // A bare name such as lower.qz has an empty parent path, which cannot be created. Made
    // absolute first, its parent is the working directory, and for the deep name the missing
    // folders are made.
    fs::create_directories(fs::absolute(n).parent_path());
    Make(n, Options(300, 71, true, false));
  }
  std::vector<std::string> args = {"--json", "--"};
  args.insert(args.end(), names.begin(), names.end());
  const Outcome json = Repair(args);
  EXPECT_EQ(json.status, kRepairDone) << json.err;
  ASSERT_EQ(json.lines.size(), names.size()) << json.out;
  for (size_t i = 0; i < names.size(); ++i) {
    const qztest::Json j = Object(json.lines[i]);
    EXPECT_EQ(j["dir"].text, names[i]);
    EXPECT_EQ(j["result"].text, "done") << names[i];
    EXPECT_GT(Num(j, "sets_rewritten"), 0u) << names[i];
    EXPECT_TRUE(CheckDatabase(names[i]).Sound()) << names[i];
  }
  // The same database was repaired just above, so the dry run has nothing to change and its counts
  // are 0. The time at the end varies, so only the unit is checked.
  const Outcome text = Repair({"--dry-run", names[3]});
  EXPECT_EQ(text.out.rfind("qzdb repair --dry-run new\\x0aline.QZ: done; ", 0), 0u) << text.out;
  EXPECT_NE(text.out.find(" keys, 0 sets to rewrite (0 out of order), 0 blocks to refill, 0 blocks to free; "),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.substr(text.out.size() - 3), " s\n");
  EXPECT_EQ(Repair({"-DASH.QZ"}).status, kExitUsage) << "an option unless after --";
}

TEST(RepairReport, JsonStringsAreValidUtf8AndGiveTheBytesBack) {
  struct Case {
    std::string bytes;
    const char* json;
  };
  // Strings holding a zero byte are given with their length, since a plain literal would end at
  // the zero.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {std::string("\x01\n\x1f\x7f", 4), R"("\u0001\u000a\u001f\u007f")"},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x9a", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x9a\""},
      {"\xe9t\xe9", R"("\udce9t\udce9")"},
      {"\xc0\x80", R"("\udcc0\udc80")"},                  // overlong
      {"\xed\xa0\x80", R"("\udced\udca0\udc80")"},        // an encoded surrogate
      {"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},  // above U+10FFFF
      {"\xe2\x82", R"("\udce2\udc82")"},                  // cut short
      {"\x80x", R"("\udc80x")"},
  };
  for (const Case& c : cases) {
    const std::string got = JsonString(c.bytes);
    EXPECT_EQ(got, c.json);
    qztest::Json j;
    std::string error;
    ASSERT_TRUE(qztest::ParseJson(got, j, error)) << error << " " << got;
    EXPECT_EQ(j.text, c.bytes) << got;
  }
}

// The bar has 20 cells of 5 percent: 50 of 200 is 25 percent and fills 5. The time left follows
// from the pace so far: 50 keys in 5 seconds leave 150 keys, or 15 seconds. It is left out at 0
// done and once the total is reached. Counts above the total, and a total of 0, show 100 percent.
// A width of 30 gives 29 columns, the last one staying free.
TEST(RepairReport, ProgressBarLine) {
  struct Case {
    int64_t done, total, millis;
    int width;
    const char* line;
  };
  const Case cases[] = {
      {0, 200, 0, 120, "DB.QZ correcting [....................]   0% 0/200 keys, 0:00 elapsed"},
      {50, 200, 5000, 120, "DB.QZ correcting [#####...............]  25% 50/200 keys, 0:05 elapsed, about 0:15 left"},
      {200, 200, 61000, 120, "DB.QZ correcting [####################] 100% 200/200 keys, 1:01 elapsed"},
      {9, 3, 3723000, 120, "DB.QZ correcting [####################] 100% 9/3 keys, 1:02:03 elapsed"},
      {1, 0, 50, 120, "DB.QZ correcting [####################] 100% 1/0 keys, 0:00 elapsed"},
      {50, 200, 5000, 30, "DB.QZ correcting [#####......"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressBar::Line("DB.QZ", "correcting", "keys", c.done, c.total, c.millis, c.width), c.line);
  }
  // A name of several-byte characters is cut between characters.
  EXPECT_EQ(ProgressBar::Line("\xc3\xa9\xc3\xa9\xc3\xa9", "x", "keys", 0, 1, 0, 3), "\xc3\xa9\xc3\xa9");
}

// The same database, corrected (and first upgraded) by dbrepair on the
// scripted console and by qzdb repair, ends with the same bytes (the header's
// date and time aside).
TEST_F(RepairTest, SameBytesAsDbrepair) {
  struct Case {
    const char* name;
    MakeOptions options;
    const char* answer;  // to the upgrade question
  };
  const Case cases[] = {{"HEAVY", Options(2000, 81, false, true), ""},
                        {"LIGHT", Options(2000, 82, true, false), ""},
                        {"OLD", Options(800, 83, false, false, true), "Y"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = tmp_ / c.name;
    const std::string viaDbrepair = base + "/screen/" + c.name + ".QZ";
    const std::string viaQzdb = base + "/tool/" + c.name + ".QZ";
    fs::create_directories(fs::path(viaDbrepair).parent_path());
    fs::create_directories(fs::path(viaQzdb).parent_path());
    // Generated once and then copied before either program runs, so that both start from identical
    // bytes and a difference at the end comes from the repair.
    Make(viaDbrepair, c.options);
    fs::copy(viaDbrepair, viaQzdb);

    plat::ScriptedConsole* con = plat::UseScriptedConsole();
    // The keys are queued before DbRepairMain starts, in the order in which it will ask. An empty
    // answer adds no key, which suits the two databases that are not asked about an upgrade.
    con->Feed(" ");
    con->FeedKey(plat::scan::kF10);
    con->Feed(c.answer);
    con->Feed(" ");
    int status = -1;
    {
      qztest::ScopedChdir cd(base + "/screen");
      status = qz::DbRepairMain({c.name});
    }
    // dbrepair ran inside this process, so its database state is dropped before qzdb repair opens
    // the other copy.
    qz::DropDatabaseState();
    EXPECT_EQ(status, 0);
    // A key left over would mean that dbrepair asked fewer questions than expected and perhaps
    // ended early.
    EXPECT_EQ(con->PendingEvents(), 0u);

    const Outcome o = Repair({"--upgrade", viaQzdb});
    EXPECT_EQ(o.status, kRepairDone) << o.err;
    EXPECT_TRUE(qztest::FilesWithoutStampIn(viaDbrepair + "/") == qztest::FilesWithoutStampIn(viaQzdb + "/"));
    EXPECT_EQ(fs::file_size(viaDbrepair + "/" + qz::kStoreBlockName), fs::file_size(viaQzdb + "/" + qz::kStoreBlockName));
    EXPECT_TRUE(CheckDatabase(viaQzdb).Sound());
  }
}

TEST(RepairCommand, HelpDocumentsTheReports) {
  TempDir tmp;
  const std::string out = tmp / "out.txt";
  ASSERT_EQ(qztest::RunCommand(qztest::ProgramPath("qzdb") + " --help > " + out), 0);
  const std::string help = qztest::ReadFileText(out);
  // The passages are matched as they are printed, line break included, so wrapping the help text
  // differently makes this fail.
  for (const char* text : {"qzdb repair [--upgrade] [--dry-run] [--json] DIR...",
                           "qzdb repair DIR: RESULT; K keys, S sets rewritten (O out of order),",
                           "\"sets_out_of_order\": O", "a full disk or a\nwrite-protected database gives 3"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
  // The program itself: the summary on standard output, nothing else.
  const std::string db = tmp / "CMD.QZ";
  ASSERT_EQ(qztest::RunCommand(qztest::ProgramPath("qzdb") + " make " + db + " --refs 300 --seed 9 --damage > /dev/null"), 0);
  const std::string err = tmp / "err.txt";
  EXPECT_EQ(qztest::RunCommand(qztest::ProgramPath("qzdb") + " repair " + db + " > " + out + " 2> " + err), 0);
  const std::string line = qztest::ReadFileText(out);
  EXPECT_EQ(line.rfind("qzdb repair " + db + ": done; ", 0), 0u) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  // Standard error is a file here and not a terminal, so no progress bar may appear in it.
  EXPECT_EQ(qztest::ReadFileText(err), "");
}

}  // namespace
}  // namespace qzdb
