/*
 * Builds databases in temporary directories with the generator, runs the checker over them and
 * compares its report with what the generator says it made. Some tests then alter a finished
 * database, through the store and index functions or by overwriting raw bytes, and expect findings
 * of given categories. Several read the files before and after, which holds the check to reading
 * alone. The command line is tested by running the qzdb program and looking at its exit status and
 * output. Every test makes its own TempDir, so none depends on files left by another.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>

#include "checker.h"
#include "common/bytes.h"
#include "common/programinfo.h"
#include "database/create.h"
#include "database/database.h"
#include "database/header.h"
#include "database/setblock.h"
#include "generator.h"
#include "platform/dirlock.h"
#include "storage/btree.h"
#include "storage/journal.h"
#include "storage/pager.h"
#include "storage/recstore.h"
#include "support/tempdir.h"

namespace qzdb {
namespace {

using qz::RecHandle;
using qztest::TempDir;

// The options come by value, so a caller can use the same ones for several names. The path
// returned ends in a slash because callers append bare file names to it. A failed build is
// recorded with EXPECT and the path still comes back, so the calling test goes on.
std::string Make(const TempDir& tmp, const std::string& name, MakeOptions o, MakeReport* out = nullptr) {
  o.dir = tmp / name;
  MakeReport r;
  EXPECT_TRUE(MakeDatabase(o, r)) << r.error;
  if (out) *out = r;
  return o.dir + "/";
}

// The directory is left for Make to fill in; version and damage keep their defaults until the test
// sets them.
MakeOptions Options(int32_t refs, uint64_t seed) {
  MakeOptions o;
  o.refs = refs;
  o.seed = seed;
  return o;
}

// Every file of the directory with its bytes.
std::map<std::string, std::vector<uint8_t>> EveryFile(const std::string& dir) {
  // Keyed by full path, so that a key can be passed straight back to ReadFileBytes for the second
  // look.
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files[e.path().string()] = qztest::ReadFileBytes(e.path().string());
  return files;
}

// Stops after 20 findings to keep a failure message readable when a database is badly broken; the
// summary in front still describes the whole report.
std::string Describe(const CheckReport& r) {
  std::string s = r.Summary() + "\n";
  for (size_t i = 0; i < r.findings.size() && i < 20; ++i) s += r.findings[i].text + "\n";
  return s;
}

TEST(Qzdb, CleanDatabasesAreSound) {
  struct Case {
    int32_t refs;
    uint64_t seed;
    bool v4;
  };
  // Each size is built in both versions, and the size decides which of the conditional
  // expectations below apply.
  for (const Case& c : {Case{1, 1, false}, Case{1, 1, true}, Case{300, 2, false}, Case{300, 3, true}, Case{4000, 4, false}, Case{4000, 5, true}}) {
    TempDir tmp;
    MakeOptions o = Options(c.refs, c.seed);
    o.version4 = c.v4;
    MakeReport made;
    std::string dir = Make(tmp, "DB.QZ", o, &made);
    // Taken before the check runs; reading the files only afterwards would leave nothing to
    // compare with.
    const auto before = EveryFile(dir);
    CheckReport r = CheckDatabase(dir);
    for (const auto& [f, bytes] : before) EXPECT_EQ(qztest::ReadFileBytes(f), bytes) << f << ": the check wrote to it";
    EXPECT_TRUE(r.Sound()) << c.refs << (c.v4 ? " v4\n" : "\n") << Describe(r);
    EXPECT_EQ(r.version4, c.v4);
    EXPECT_EQ(r.refs, c.refs);
    // Trees are numbered from 1 to 6, so element 0 of the counts is not compared.
    for (int t = 1; t <= 6; ++t) EXPECT_EQ(r.keys[t], made.keyCount[t]) << t;
    // Only the 4000-reference databases are held to having sets that spread over several blocks;
    // the smaller ones make no such promise.
    if (c.refs >= 4000) {
      EXPECT_GT(made.multiBlockSets, 5) << "popular keys span several blocks";
      EXPECT_GT(made.largestSet, 1000);
    }
    // A version-4 database of one reference is exempt from showing the oddities. The larger one
    // must have them, as otherwise its sound result would say nothing about how the check treats
    // them.
    if (c.v4 && c.refs > 1) {
      EXPECT_GT(made.oddities.strayBlankJournals, 0);
      EXPECT_GT(made.oddities.squashEqualJournals, 0);
      EXPECT_GT(made.oddities.blankJournals, 0);
      EXPECT_GT(made.oddities.repeatedLinks, 0);
      EXPECT_GT(made.oddities.emptyKeyLinks, 0);
      // The two versions use different file names, so a version-4 directory has Ref.dat and must
      // not have Qorfil1.Dat.
      EXPECT_TRUE(std::filesystem::exists(dir + "Ref.dat"));
      EXPECT_FALSE(std::filesystem::exists(dir + "Qorfil1.Dat"));
    }
  }
}

TEST(Qzdb, SameSeedSameBytes) {
  TempDir tmp;
  MakeOptions o = Options(500, 42);
  // Damage is switched on so that the choice of what to damage must also follow from the seed
  // alone.
  o.damage = true;
  std::string a = Make(tmp, "A.QZ", o);
  std::string b = Make(tmp, "B.QZ", o);
  // The counterpart of the equality: a generator that ignored its seed would pass the comparison
  // of A and B, but not the one of A and C.
  o.seed = 43;
  std::string c = Make(tmp, "C.QZ", o);
  for (const char* f : {"Qorfil1.Dat", "Qorfil2.Dat", "Qorfil3.Dat", "Qorfil4.Dat"}) {
    EXPECT_EQ(qztest::ReadFileBytes(a + f), qztest::ReadFileBytes(b + f)) << f;
  }
  EXPECT_NE(qztest::ReadFileBytes(a + "Qorfil1.Dat"), qztest::ReadFileBytes(c + "Qorfil1.Dat"));
}

TEST(Qzdb, CheckReportsExactlyTheInjectedDamage) {
  struct Case {
    uint64_t seed;
    bool v4;
  };
  for (const Case& c : {Case{11, false}, Case{29, false}, Case{11, true}}) {
    bool v4 = c.v4;
    TempDir tmp;
    MakeOptions o = Options(3000, c.seed);
    o.damage = true;
    o.version4 = v4;
    MakeReport made;
    std::string dir = Make(tmp, "D.QZ", o, &made);
    // Damage is identified by tree and record handle, so what was injected and what was found can
    // be compared as sets, whatever order each was listed in.
    std::set<std::pair<int, uint32_t>> order, fill;
    for (const InjectedDamage& d : made.damage) {
      (d.kind == DamageKind::kOrder ? order : fill).insert({d.tree, d.record.AsLong()});
    }
    // Were either set empty, the comparison below could succeed without having tested that kind of
    // damage.
    ASSERT_FALSE(order.empty());
    ASSERT_FALSE(fill.empty());
    CheckReport r = CheckDatabase(dir);
    std::set<std::pair<int, uint32_t>> gotOrder, gotFill;
    for (const Finding& f : r.findings) {
      if (f.category == Category::kOrder) {
        gotOrder.insert({f.tree, f.record.AsLong()});
      } else if (f.category == Category::kFill) {
        gotFill.insert({f.tree, f.record.AsLong()});
      } else {
        // Injected damage must not show up under another category, so a finding of any other kind
        // fails the test by itself.
        ADD_FAILURE() << "unexpected finding: " << f.text;
      }
    }
    EXPECT_EQ(gotOrder, order);
    EXPECT_EQ(gotFill, fill);
    // The sets drop duplicates, so a finding reported twice would leave them equal. The total
    // catches it: 5 injected places must give 5 findings, not 6.
    EXPECT_EQ(r.total, made.damage.size());
  }
}

// Heavy damage: every set of more than one handle is out of order and in
// under-filled blocks; nothing else is wrong.
TEST(Qzdb, HeavyDamageReachesEverySetOfSeveralHandles) {
  TempDir tmp;
  MakeOptions o = Options(2000, 3);
  o.heavyDamage = true;
  MakeReport made;
  const std::string dir = Make(tmp, "H.QZ", o, &made);
  // Heavy damage is reported as a count of sets and not in the damage list, which stays empty.
  EXPECT_TRUE(made.damage.empty());
  CheckReport r = CheckDatabase(dir);
  EXPECT_GT(made.heavilyDamagedSets, 500);
  EXPECT_EQ(r.perCategory[static_cast<int>(Category::kOrder)], static_cast<size_t>(made.heavilyDamagedSets));
  EXPECT_EQ(r.perCategory[static_cast<int>(Category::kFill)], static_cast<size_t>(made.heavilyDamagedSets));
  // One order and one fill finding for each damaged set: 600 such sets would give 600 of each and
  // a total of 1200. As the two categories already use up the total, no finding of another kind
  // can hide in it.
  EXPECT_EQ(r.total, 2 * static_cast<size_t>(made.heavilyDamagedSets)) << Describe(r);
  // The sets of one handle are the rest.
  EXPECT_LT(static_cast<int64_t>(made.heavilyDamagedSets), r.sets);
}

// The check opens the files read-only: as a user who may not write them, on
// a write-protected directory, it runs and changes no byte.
TEST(Qzdb, ChecksAWriteProtectedDatabaseAsAnotherUser) {
  TempDir tmp;
  MakeOptions o = Options(500, 8);
  const std::string dir = Make(tmp, "RO.QZ", o);
  const auto before = EveryFile(dir);
  // Files lose their write permission first, then the directory, so that no file can be added
  // either. The temporary directory above it is opened to 0755 because the other user has to pass
  // through it to reach the database.
  for (const auto& [f, bytes] : before) ASSERT_EQ(chmod(f.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  const bool root = geteuid() == 0;
  // The change of user happens in a child process, since a process that gives up root cannot take
  // it back and the parent still has to restore permissions and compare files.
  const pid_t pid = fork();
  // The group is changed before the user, because after setuid the process no longer has the right
  // to change its group. The child leaves through _exit, which skips destructors and the test
  // runner's own ending in this copy of the process, and its exit code tells the parent which step
  // failed.
  if (pid == 0) {
    // Root writes through any permission: the child becomes nobody.
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    // The open must fail with EACCES in particular: a missing file would fail too, and would prove
    // nothing about permissions.
    if (open((dir + "Qorfil1.Dat").c_str(), O_RDWR) >= 0 || errno != EACCES) _exit(11);
    CheckReport r = CheckDatabase(dir);
    _exit(r.Sound() ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal must stop
  // the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not become another user, 11: the files were writable, 12: not sound";
  // Gives the owner write permission on the directory again, without which its entries could not
  // be removed.
  chmod(dir.c_str(), 0755);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    ++files;
    EXPECT_EQ(qztest::ReadFileBytes(e.path().string()), before.at(e.path().string())) << e.path();
  }
  EXPECT_EQ(files, before.size()) << "no file was added";
}

// A journal left by an interrupted correction: the check reports it as the
// one finding, says which program undoes it, exits 1 and touches nothing;
// once it is applied the database is sound again.
TEST(Qzdb, HotJournalIsReportedAndLeftAlone) {
  TempDir tmp;
  MakeOptions o = Options(800, 4);
  const std::string dir = Make(tmp, "HOT.QZ", o);
  {
    // Pages spilled past a tiny cache, then the process "dies".
    qz::Pager p(dir + qz::kJournalName, qz::PagerAccess::kReadWrite, 16 * qz::kPagerPageBytes,
                qz::JournalJob::kCorrection);
    int id = -1;
    ASSERT_EQ(p.AddFile(dir + qz::kStoreBlockName, id), 0);
    // Forty blocks of 4096 bytes, 163840 in all, are written against a cache of 16 pages so that
    // changed pages have to leave it early.
    std::vector<uint8_t> junk(4096 * 40, 0x5A);
    ASSERT_EQ(p.Write(id, 4096, junk.data(), junk.size()), 0);
    // Confirms that pages really were spilled; the rest of the test needs a journal left beside
    // changed data.
    ASSERT_GT(p.GetStats().spills, 0u);
    p.Drop();
  }
  ASSERT_TRUE(qztest::HostFileExists(dir + qz::kJournalName));
  // Taken after the interruption, so it includes both the half-changed store and the journal. The
  // comparison further down thus shows that the check neither undid the change nor removed the
  // journal.
  const auto before = EveryFile(dir);

  {
    // While a writer of the suite still holds the database its journal is
    // live, not an interrupted run's: the check says so and reads nothing.
    plat::DirLock writer;
    // The lock lasts as long as this block. The next check runs outside it and must judge the very
    // same journal differently, now that nobody holds the database.
    ASSERT_TRUE(writer.Acquire(dir, plat::LockKind::kExclusive));
    CheckReport held = CheckDatabase(dir);
    // ASSERT rather than EXPECT, as the next line reads the first finding and must not do so on an
    // empty list.
    ASSERT_EQ(held.total, 1u) << Describe(held);
    EXPECT_NE(held.findings[0].text.find("open in another program"), std::string::npos) << held.findings[0].text;
  }
  CheckReport r = CheckDatabase(dir);
  ASSERT_EQ(r.total, 1u) << Describe(r);
  EXPECT_EQ(r.findings[0].category, Category::kJournal);
  EXPECT_NE(r.findings[0].text.find("a correction was interrupted"), std::string::npos) << r.findings[0].text;
  EXPECT_NE(r.findings[0].text.find("dbrepair undoes them"), std::string::npos) << r.findings[0].text;
  // The output file lies beside the database directory, not in it, so it does not disturb the
  // files being compared.
  const std::string out = tmp / "out.txt";
  EXPECT_EQ(qztest::RunCommand(qztest::ProgramPath("qzdb") + " check " + dir + " > " + out), 1);
  EXPECT_NE(qztest::ReadFileText(out).find("journal: Qorfil.Jnl"), std::string::npos) << qztest::ReadFileText(out);
  for (const auto& [f, bytes] : before) EXPECT_EQ(qztest::ReadFileBytes(f), bytes) << f;

  // Undoes the interrupted write by putting the journal's content back; only then can the database
  // pass as sound.
  const qz::Recovery rec = qz::RecoverJournal(dir + qz::kJournalName);
  ASSERT_EQ(rec.error, 0) << rec.failure;
  EXPECT_TRUE(CheckDatabase(dir).Sound());
}

// Opens the files of a version-5 database for a test to change them.
struct Files {
  // The files stay open for the lifetime of the object, so it has to be destroyed before the
  // checker looks at the directory. The argument false asks for the version-5 file names.
  explicit Files(const std::string& dir) : names(qz::FileNamesOf(dir, false)) {
    EXPECT_EQ(qz::RS_Open(rs, names.map, names.blocks), 0);
    qz::LP_Open(keys, names.keys, 255, 0);
    qz::LP_Open(ids, names.ids, 6, 0);
  }
  ~Files() {
    qz::LP_Close(keys);
    qz::LP_Close(ids);
    qz::RS_Close(rs);
  }
  // The first key of a tree and its record.
  std::pair<std::string, RecHandle> First(int16_t tree) {
    // Selecting a tree changes state inside the index that the following calls work on. Each use
    // therefore selects its tree again instead of relying on the last one chosen.
    qz::LP_SelectTree(keys, tree);
    qz::LP_ResetCursor(keys);
    std::pair<std::string, RecHandle> e;
    qz::LP_Next(keys, e.second, e.first);
    // LP_Next gives its result through the shared flag LP_OK, which has to be read before another
    // index call changes it.
    EXPECT_TRUE(qz::LP_OK);
    return e;
  }
  qz::SimpKeyRec Key(RecHandle h) {
    std::vector<uint8_t> rec;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot be
    // used in a function that returns one.
    EXPECT_EQ(qz::RS_Read(rs, h, rec), 0);
    qz::SimpKeyRec k;
    EXPECT_TRUE(qz::DecodeSimpKeyRec(rec.data(), rec.size(), k));
    return k;
  }
  // The header record has no fixed place here: its handle is looked up in tree 1 of the identifier
  // index, under the key text for the header.
  RecHandle HeaderHandle() {
    qz::LP_SelectTree(ids, 1);
    RecHandle h;
    qz::LP_Find(ids, h, qz::HeadKeyText());
    return h;
  }
  // Reads, decodes, changes and writes back the whole header record, so a test names just the
  // field it wants wrong. The handle stays the same, and the index needs no change.
  void PatchHeader(const std::function<void(qz::HeaderRecord&)>& f) {
    std::vector<uint8_t> rec;
    RecHandle h = HeaderHandle();
    ASSERT_EQ(qz::RS_Read(rs, h, rec), 0);
    qz::HeaderRecord hdr = qz::DecodeHeader(rec.data(), rec.size());
    f(hdr);
    ASSERT_EQ(qz::RS_Replace(rs, h, qz::EncodeHeader(hdr)), 0);
  }
  qz::DatabaseFileNames names;
  qz::RecStore rs;
  qz::KeyIndex keys, ids;
};

TEST(Qzdb, CheckFindsInjectedCorruption) {
  struct Case {
    const char* name;
    std::function<void(Files&)> corrupt;
    // Each of these categories must turn up in the report.
    std::set<Category> expect;
    std::set<Category> allowed = {};  // may come too, by the shape of the data
  };
  const Case cases[] = {
      {"RefCount one too many", [](Files& f) { f.PatchHeader([](qz::HeaderRecord& h) { ++h.refCount; }); },
       {Category::kCounter}},
      {"in-use flag left set", [](Files& f) { f.PatchHeader([](qz::HeaderRecord& h) { h.inUse = 1; }); },
       {Category::kHeader}},
      {"header record cut short",
       [](Files& f) {
         std::vector<uint8_t> rec;
         RecHandle h = f.HeaderHandle();
         ASSERT_EQ(qz::RS_Read(f.rs, h, rec), 0);
         // The shortened record is still a proper one to the store; it is just too short for a
         // header, so the finding belongs to the header and not to the store.
         rec.resize(60);
         ASSERT_EQ(qz::RS_Replace(f.rs, h, rec), 0);
       },
       {Category::kHeader}},
      {"a reference taken out of a key's set",
       [](Files& f) {
         qz::SimpKeyRec k = f.Key(f.First(1).second);
         std::vector<uint8_t> rec;
         ASSERT_EQ(qz::RS_Read(f.rs, k.setHead, rec), 0);
         qz::SetBlock b;
         ASSERT_EQ(qz::DecodeSetBlock(rec.data(), rec.size(), b), qz::DecodeStatus::kOk);
         // Needs two entries or more, so that the block still holds one after the removal and the
         // set does not become empty.
         ASSERT_GE(b.count, 2);
         // Moves the entries down by one, which drops the first and keeps the others in order: 7,
         // 8, 9 becomes 8, 9 once the count goes from 3 to 2. No order finding is therefore
         // expected.
         for (int i = 0; i + 1 < b.count; ++i) b.entry[i] = b.entry[i + 1];
         --b.count;  // a shorter last or only block: a link finding and perhaps a fill one
         ASSERT_EQ(qz::RS_Replace(f.rs, k.setHead, qz::EncodeSetBlock(b)), 0);
       },
       {Category::kLink},
       {Category::kFill}},
      {"a set block with Count 300",
       [](Files& f) {
         qz::SimpKeyRec k = f.Key(f.First(2).second);
         std::vector<uint8_t> rec;
         ASSERT_EQ(qz::RS_Read(f.rs, k.setHead, rec), 0);
         // The count is the first two bytes of the raw record and is overwritten there, with the
         // rest of the block left as it was. The references of the set can then no longer be read
         // from it, hence a link finding next to the chain one.
         qz::PutI16(rec.data(), 300);
         ASSERT_EQ(qz::RS_Replace(f.rs, k.setHead, rec), 0);
       },
       {Category::kChain, Category::kLink}},
      {"a set chain that loops",
       [](Files& f) {
         qz::SimpKeyRec k = f.Key(f.First(6).second);
         std::vector<uint8_t> rec;
         ASSERT_EQ(qz::RS_Read(f.rs, k.setHead, rec), 0);
         // The handle of the next block follows the two-byte count. A walk that trusted it would
         // never end, so this case also shows that the check stops.
         k.setHead.Store(rec.data() + 2);  // Next := itself
         ASSERT_EQ(qz::RS_Replace(f.rs, k.setHead, rec), 0);
       },
       {Category::kChain},
       {Category::kLink, Category::kFill}},
      {"a key record with the wrong Self",
       [](Files& f) {
         RecHandle h = f.First(4).second;
         qz::SimpKeyRec k = f.Key(h);
         // Text and set head are written back unchanged, which leaves the Self handle as the one
         // thing wrong.
         ASSERT_EQ(qz::RS_Replace(f.rs, h, qz::EncodeSimpKeyRec(k.text, k.setHead, RecHandle::FromNumber(3))), 0);
       },
       {Category::kKeyRecord}},
      {"a key removed from its tree",
       [](Files& f) {
         auto [key, h] = f.First(1);
         qz::LP_SelectTree(f.keys, 1);
         RecHandle gone;
         // Only the index entry goes; the key record and its set stay in the store. References
         // that name the key lose their way to it, and the number of keys no longer agrees with
         // the header.
         qz::LP_Remove(f.keys, gone, key);
       },
       {Category::kLink, Category::kCounter}},
  };
  TempDir tmp;
  MakeOptions o = Options(600, 5);
  // Built once and copied for each case, so that every corruption starts from the same sound
  // database and none adds to another.
  std::string clean = Make(tmp, "CLEAN.QZ", o);
  int n = 0;
  for (const Case& c : cases) {
    std::string dir = tmp / ("C" + std::to_string(n++) + ".QZ") + "/";
    std::filesystem::copy(clean, dir);
    {
      // The inner block closes the files before the check opens them.
      Files f(dir);
      c.corrupt(f);
    }
    CheckReport r = CheckDatabase(dir);
    std::set<Category> got;
    for (const Finding& fd : r.findings) got.insert(fd.category);
    EXPECT_FALSE(r.Sound()) << c.name;
    for (Category want : c.expect) {
      EXPECT_EQ(got.count(want), 1u) << c.name << ": no " << CategoryName(want) << "\n" << Describe(r);
    }
    // The reverse direction: a category found must be listed. One in neither set gives 0 and
    // fails; one listed by mistake in both would give 2 and fail as well.
    for (Category g : got) {
      EXPECT_EQ(c.expect.count(g) + c.allowed.count(g), 1u) << c.name << ": also " << CategoryName(g) << "\n" << Describe(r);
    }
  }
}

TEST(Qzdb, DamagedFilesAreReportedNotFollowed) {
  TempDir tmp;
  MakeOptions o = Options(400, 9);
  std::string clean = Make(tmp, "CLEAN.QZ", o);
  struct Case {
    const char* name;
    const char* file;
    size_t offset;
    std::vector<uint8_t> bytes;
    Category expect;
  };
  // Each row overwrites a few bytes at a fixed offset. In the first two, D0 07 is read low byte
  // first as 2000, which is over the limit of 1000 in the row's name; the third puts the value 77
  // at byte 1792, the fourth four bytes at byte 20.
  const Case cases[] = {
      {"index page bytes-used above 1000", "Qorfil3.Dat", 1007 + 3, {0xD0, 0x07}, Category::kIndex},
      {"identifier index page bytes-used above 1000", "Qorfil4.Dat", 1007 + 3, {0xD0, 0x07}, Category::kIndex},
      {"data block of an unknown kind", "Qorfil1.Dat", 256 * 7, {77}, Category::kStore},
      {"map entry naming a block past the end", "Qorfil2.Dat", 4 * 5, {0xFE, 0xFE, 0x10, 1}, Category::kStore},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string dir = tmp / ("X" + std::to_string(n++) + ".QZ") + "/";
    std::filesystem::copy(clean, dir);
    std::vector<uint8_t> bytes = qztest::ReadFileBytes(dir + c.file);
    // Without this, a patch reaching past the end of the file would make std::copy write outside
    // the vector.
    ASSERT_LE(c.offset + c.bytes.size(), bytes.size()) << c.name;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.offset));
    qztest::WriteFileBytes(dir + c.file, bytes);
    // Read again after the patch, so the later comparison is with the damaged file and not the
    // clean one.
    std::vector<uint8_t> before = qztest::ReadFileBytes(dir + c.file);
    CheckReport r = CheckDatabase(dir);
    EXPECT_FALSE(r.Sound()) << c.name;
    // Other categories may come along, unlike in the test above, since one broken page or block
    // can hide much of what depends on it.
    EXPECT_GT(r.perCategory[static_cast<int>(c.expect)], 0u) << c.name << "\n" << Describe(r);
    EXPECT_EQ(qztest::ReadFileBytes(dir + c.file), before) << c.name << ": the check wrote to the file";
  }
}

// make --version 4: the header's journal count is exactly what the check
// sees, whether the journal without any name got a reference (it is then
// reachable through it) or was left out (nothing could reach it).
TEST(QzdbVersion4, HeaderCountsTheJournalsTheCheckSees) {
  struct Case {
    int32_t refs;
    uint64_t seed;
  };
  std::set<int> blankJournalsSeen;
  for (const Case& c : {Case{1, 1}, Case{300, 3}, Case{1200, 7}, Case{1200, 11}}) {
    TempDir tmp;
    MakeOptions o;
    o.dir = tmp / "V4.QZ";
    o.refs = c.refs;
    o.seed = c.seed;
    o.version4 = true;
    MakeReport made;
    // Stops at a failed build instead of checking a directory that may be incomplete.
    ASSERT_TRUE(MakeDatabase(o, made)) << made.error;
    blankJournalsSeen.insert(made.oddities.blankJournals);
    CheckReport r = CheckDatabase(o.dir + "/");
    EXPECT_EQ(r.keys[3], made.keyCount[3]) << c.refs << " seed " << c.seed;
    EXPECT_EQ(r.perCategory[static_cast<size_t>(Category::kCounter)], 0u)
        << c.refs << " seed " << c.seed << ": " << (r.findings.empty() ? "" : r.findings[0].text);
    EXPECT_TRUE(r.Sound()) << r.Summary();
  }
  // Both forms are in the table: three blank journals and the nameless one
  // left out, and all four kept.
  EXPECT_EQ(blankJournalsSeen, (std::set<int>{3, 4}));
}

TEST(Qzdb, CommandLine) {
  TempDir tmp;
  std::string qzdb = qztest::ProgramPath("qzdb");
  std::string db = tmp / "CMD.QZ";
  std::string out = tmp / "out.txt";
  // Both output streams go to one file that each run overwrites, so whatever reads it sees the
  // latest command alone.
  auto run = [&](const std::string& args) { return qztest::RunCommand(qzdb + " " + args + " > " + out + " 2>&1"); };
  auto lastLine = [&] {
    std::string t = qztest::ReadFileText(out);
    while (!t.empty() && t.back() == '\n') t.pop_back();
    // When the text has a single line, rfind returns npos, and adding 1 wraps it round to 0, so
    // the whole text is returned.
    return t.substr(t.rfind('\n') + 1);
  };
  EXPECT_EQ(run("make " + db + " --refs 300 --seed 1"), 0);
  EXPECT_EQ(run("check " + db), 0);
  EXPECT_NE(lastLine().find("sound"), std::string::npos) << lastLine();
  std::vector<uint8_t> before = qztest::ReadFileBytes(db + "/Qorfil1.Dat");
  // Exit status 2 means that the command was refused, while 1 is kept for a check that found
  // something wrong. The bytes compared next show that the refusal came before anything was
  // written.
  EXPECT_EQ(run("make " + db + " --refs 300 --seed 2"), 2) << "an existing database is not replaced";
  EXPECT_EQ(qztest::ReadFileBytes(db + "/Qorfil1.Dat"), before);
  EXPECT_EQ(run("make " + db + " --refs 300 --seed 2 --damage --force"), 0);
  // The limit shortens the list of findings but changes neither the exit status nor the closing
  // summary line.
  EXPECT_EQ(run("check " + db + " --limit 1"), 1);
  // rfind with position 0 can match nowhere but at the start, so this tests what the line begins
  // with.
  EXPECT_EQ(lastLine().rfind("qzdb check", 0), 0u) << lastLine();
  EXPECT_NE(lastLine().find("problem"), std::string::npos) << lastLine();
  // A database that does not exist counts as a failed check, status 1, not as wrong usage. The
  // slash binds tighter than the plus, so the path is joined first.
  EXPECT_EQ(run("check " + tmp / "NONE.QZ"), 1);
  // The empty string runs the program with no arguments at all.
  for (const char* bad : {"", "frobnicate", "make", "make x --refs 0", "make x --refs ten", "make x --version 3",
                          "check", "check a b", "make x --bogus"}) {
    EXPECT_EQ(run(bad), 2) << bad;
  }
  for (const char* help : {"--help", "-h"}) {
    EXPECT_EQ(run(help), 0) << help;
    const std::string text = qztest::ReadFileText(out);
    EXPECT_EQ(text.rfind("usage: qzdb make DIR", 0), 0u) << text;
    EXPECT_NE(text.find("check DIR  reports every broken invariant"), std::string::npos) << text;
  }
  EXPECT_EQ(run("--version"), 0);
  EXPECT_EQ(qztest::ReadFileText(out), std::string("qzdb ") + qz::SuiteVersion() + "\n");
  // --version after make is the database version, not this one.
  EXPECT_EQ(run("make " + tmp / "V4.QZ" + " --refs 20 --seed 3 --version 4"), 0);
  EXPECT_NE(qztest::ReadFileText(out).find("(version 4)"), std::string::npos);
}

}  // namespace
}  // namespace qzdb
