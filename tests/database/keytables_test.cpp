/*
 * Checks the simple keys and the journals against a newly created database. A key or journal
 * record holds its text and the head of a chain of reference handles, so the tests compare what
 * the lookup finds, which records exist in the store, and the counters in DbHeader. Header, store
 * and index belong to the open database and are shared by the calls, which is why the fixture
 * creates and opens a new one before each test.
 */
#include <gtest/gtest.h>

#include "database/database.h"
#include "database/keytables.h"
#include "database/refset.h"
#include "dbtest_support.h"
#include "storage/btree.h"
#include "storage/recstore.h"

namespace qztest {
namespace {

using qz::RecHandle;

class KeyTablesTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    CreateAndOpen();
  }
  // Takes the chain head from the journal or simple key record and returns the references in chain
  // order. The block fills are dropped, so tests here do not depend on how a set is split into
  // blocks.
  std::vector<RecHandle> SetOf(RecHandle key, bool journal = false) {
    RecHandle head;
    if (journal) {
      std::array<std::string, 4> n;
      qz::GetJournKeyRec(key, n, head);
    } else {
      std::string t;
      qz::GetSimpKeyRec(key, t, head);
    }
    std::vector<RecHandle> v;
    std::vector<int> fills;
    ReadChain(head, v, fills);
    return v;
  }
  // Reads the store directly, so a missing record gives false. Asking through GetSimpKeyRec would
  // raise a fatal error instead.
  bool RecordExists(RecHandle h) {
    std::vector<uint8_t> rec;
    return qz::RS_Read(qz::DbStore(), h, rec) == 0;
  }
  RecHandle Journal(const std::string& name) {
    RecHandle h;
    bool found = false;
    qz::FindJournal(qz::kTreeJournals, name, h, found);
    EXPECT_TRUE(found) << name;
    return h;
  }
};

TEST_F(KeyTablesTest, AddSimpKeyFoldsCaseAndKeepsTheCallersText) {
  RecHandle k1, k2;
  qz::AddSimpKey(2, "Smith, J.", H(10), k1);
  EXPECT_EQ(qz::DbHeader.keyCount[2], 1);
  // The second call only adds a reference: the counter stays at 1, and 5 goes in front of 10
  // because the set is kept in handle order.
  qz::AddSimpKey(2, "SMITH, j.", H(5), k2);  // only letter case differs
  EXPECT_EQ(k1, k2);
  EXPECT_EQ(qz::DbHeader.keyCount[2], 1);
  EXPECT_EQ(SetOf(k1), (std::vector<RecHandle>{H(5), H(10)}));
  std::string text;
  RecHandle head;
  qz::GetSimpKeyRec(k1, text, head);
  EXPECT_EQ(text, "Smith, J.");
  RecHandle found;
  bool ok = false;
  qz::FindSimpKey(2, "smith, J.", found, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(found, k1);
  qz::FindSimpKey(1, "Smith, J.", found, ok);  // trees are independent
  EXPECT_FALSE(ok);
  EXPECT_TRUE(found.IsNil());
  // The record's stored form: text, set head, its own handle.
  std::vector<uint8_t> rec;
  ASSERT_EQ(qz::RS_Read(qz::DbStore(), k1, rec), 0);
  EXPECT_EQ(rec, qz::EncodeSimpKeyRec("Smith, J.", head, k1));
}

TEST_F(KeyTablesTest, KeyFormFoldsOnlyAtoZ) {
  EXPECT_EQ(qz::KeyForm("abc xyz-\x81\xe9"), "ABC XYZ-\x81\xe9");
  // Key text is cut to 255 characters, the most that a one-byte length can give.
  EXPECT_EQ(qz::KeyForm(std::string(300, 'a')).size(), 255u);
}

TEST_F(KeyTablesTest, DeleteSimpKeyRemovesAKeyWithItsLastReference) {
  RecHandle k;
  qz::AddSimpKey(1, "Enzyme", H(7), k);
  std::string t;
  RecHandle head;
  // The head must be fetched before the delete, as it cannot be read from the key record once that
  // is gone.
  qz::GetSimpKeyRec(k, t, head);
  qz::DeleteSimpKey(1, k, H(7));
  EXPECT_EQ(qz::DbHeader.keyCount[1], 0);
  EXPECT_FALSE(RecordExists(k));
  EXPECT_FALSE(RecordExists(head));
  RecHandle f;
  bool ok = true;
  qz::FindSimpKey(1, "ENZYME", f, ok);
  EXPECT_FALSE(ok);
}

TEST_F(KeyTablesTest, DeleteSimpKeyLeavesAKeyWhoseOnlyReferenceIsAnother) {
  RecHandle k;
  qz::AddSimpKey(1, "Enzyme", H(7), k);
  // A set with one entry is not enough reason to remove the key; the entry must also be the given
  // reference.
  qz::DeleteSimpKey(1, k, H(8));  // 8 is not in the set
  EXPECT_EQ(qz::DbHeader.keyCount[1], 1);
  ASSERT_TRUE(RecordExists(k));
  EXPECT_EQ(SetOf(k), (std::vector<RecHandle>{H(7)}));
}

TEST_F(KeyTablesTest, DeleteSimpKeyTakesOneReferenceOutOfALargerSet) {
  RecHandle k;
  // A repeated reference is stored again, so the set is 10, 20, 20, 30, and deleting 20 once still
  // leaves one 20 behind.
  for (uint32_t v : {30u, 10u, 20u, 20u}) qz::AddSimpKey(4, "Editor, A.", H(v), k);
  qz::DeleteSimpKey(4, k, H(20));
  EXPECT_EQ(SetOf(k), (std::vector<RecHandle>{H(10), H(20), H(30)}));
  qz::DeleteSimpKey(4, k, H(99));
  EXPECT_EQ(SetOf(k), (std::vector<RecHandle>{H(10), H(20), H(30)}));
  EXPECT_EQ(qz::DbHeader.keyCount[4], 1);
}

TEST_F(KeyTablesTest, CounterRule) {
  RecHandle a, b, c;
  qz::AddSimpKey(6, "1990", H(1), a);
  EXPECT_EQ(qz::DbHeader.keyCount[6], 1);
  // Sets the counter too low on purpose while one key exists, so that the delete has to count down
  // from 0.
  qz::DbHeader.keyCount[6] = 0;
  qz::DeleteSimpKey(6, a, H(1));
  EXPECT_EQ(qz::DbHeader.keyCount[6], -1);  // 0 goes to -1 ...
  qz::AddSimpKey(6, "1991", H(1), b);
  EXPECT_EQ(qz::DbHeader.keyCount[6], -1);  // ... and then no longer moves
  qz::AddSimpKey(6, "1992", H(1), c);
  qz::DeleteSimpKey(6, c, H(1));
  EXPECT_EQ(qz::DbHeader.keyCount[6], -1);
}

TEST_F(KeyTablesTest, JournalsDefineFindChangeRemove) {
  // One journal counts once in keyCount[3], although its three names each lead to the same record.
  // The empty third name is passed over.
  qz::DefineJournal("Journal of Biology", "J.Biol.", "", "Biol J");
  EXPECT_EQ(qz::DbHeader.keyCount[3], 1);
  EXPECT_NE(qz::DbHeader.inUse, 0) << "a journal change marks the database in use";
  RecHandle j = Journal("journal of biology");
  EXPECT_EQ(Journal("J.BIOL."), j);
  EXPECT_EQ(Journal("biol j"), j);
  EXPECT_TRUE(SetOf(j, true).empty());

  // The record keeps its handle through the change; only the names and their keys are replaced.
  qz::ChangeJournal(j, "Biology Journal", "", "", "");
  RecHandle f;
  bool found = true;
  qz::FindJournal(3, "J.Biol.", f, found);
  EXPECT_FALSE(found) << "old names leave tree 3";
  EXPECT_EQ(Journal("BIOLOGY JOURNAL"), j);
  std::array<std::string, 4> names;
  RecHandle head;
  qz::GetJournKeyRec(j, names, head);
  EXPECT_EQ(names, (std::array<std::string, 4>{"Biology Journal", "", "", ""}));

  RecHandle moved;
  qz::MoveRefToJournal("biology journal", H(42), moved);
  EXPECT_EQ(moved, j);
  EXPECT_EQ(SetOf(j, true), (std::vector<RecHandle>{H(42)}));
  // A journal is removed only when its set is empty, so the reference has to be unlinked first.
  qz::RemoveJournal(j);  // still has a reference: nothing happens
  EXPECT_TRUE(RecordExists(j));
  EXPECT_EQ(qz::DbHeader.keyCount[3], 1);

  qz::UnlinkRefFromJournal(j, H(42));
  qz::RemoveJournal(j);
  EXPECT_FALSE(RecordExists(j));
  EXPECT_FALSE(RecordExists(head));
  EXPECT_EQ(qz::DbHeader.keyCount[3], 0);
  qz::FindJournal(3, "Biology Journal", f, found);
  EXPECT_FALSE(found);
}

TEST_F(KeyTablesTest, AutomaticFlushAfterEachJournalChange) {
  qz::AutoFlush = true;
  qz::DefineJournal("Nature", "", "", "");
  EXPECT_EQ(qz::DbHeader.inUse, 0) << "flushed at once";
  // StoredHeader opens the files a second time beside the open database, so it sees only what has
  // really been written.
  std::vector<uint8_t> rec = StoredHeader();
  qz::HeaderRecord onDisk = qz::DecodeHeader(rec.data(), rec.size());
  EXPECT_EQ(onDisk.inUse, 0);
  EXPECT_EQ(onDisk.keyCount[3], 1);
  EXPECT_EQ(onDisk.lastApp, qz::AppCode);
  qz::AutoFlush = false;
  qz::ChangeJournal(Journal("Nature"), "Nature (London)", "", "", "");
  // With AutoFlush off, the in-use mark is already in the file while the change still waits for
  // its flush.
  rec = StoredHeader();
  EXPECT_EQ(qz::DecodeHeader(rec.data(), rec.size()).inUse, 1) << "marked in use, not flushed";
}

TEST_F(KeyTablesTest, JournalWithoutNamesHasNoKey) {
  qz::DefineJournal("", "", "", "");
  // The record is counted even though no key leads to it.
  EXPECT_EQ(qz::DbHeader.keyCount[3], 1);
  qz::LP_SelectTree(qz::DbKeyIndex(), 3);
  qz::LP_ResetCursor(qz::DbKeyIndex());
  RecHandle h;
  std::string key;
  // The outcome comes back in LP_OK. After the cursor reset, a failed step means there is no first
  // key.
  qz::LP_Next(qz::DbKeyIndex(), h, key);
  EXPECT_FALSE(qz::LP_OK) << "tree 3 stays empty";
}

TEST_F(KeyTablesTest, ChangeJournalLeavesKeysOfOtherJournals) {
  qz::DefineJournal("Alpha", "", "", "");
  qz::DefineJournal("Beta", "", "", "");
  RecHandle beta = Journal("Beta");
  // A journal record that names "Alpha" without owning the key (the key
  // went to the first journal): changing it must not take Alpha's key away.
  RecHandle head;
  qz::SetBlock empty;
  qz::NewSetBlock(empty, head);
  // Writes the record behind the layer's back: it now lists "Alpha" as its second name, while the
  // key "Alpha" still leads to the other journal.
  ASSERT_EQ(qz::RS_Replace(qz::DbStore(), beta, qz::EncodeJournKeyRec({"Beta", "Alpha", "", ""}, head, beta)), 0);
  RecHandle alpha = Journal("Alpha");
  // To pass, the change must check that a key leads to this journal before it deletes it, and not
  // go by the name alone.
  qz::ChangeJournal(beta, "Gamma", "", "", "");
  EXPECT_EQ(Journal("Alpha"), alpha);
  EXPECT_EQ(Journal("Gamma"), beta);
}

TEST_F(KeyTablesTest, FindJournalWithAHundredCharacters) {
  std::string hundred(100, 'q');
  // This name has 116 characters and shares its first 100 with the search text.
  std::string longer = hundred + "rest of the name";
  qz::DefineJournal(longer, "", "", "");
  RecHandle f;
  bool found = true;
  qz::FindJournal(3, hundred, f, found);
  EXPECT_FALSE(found) << "a longer key that begins with the text is not it";
  qz::DefineJournal(hundred, "", "", "");
  // The exact key is now present next to the longer one, and capitals must find it as well.
  qz::FindJournal(3, std::string(100, 'Q'), f, found);
  EXPECT_TRUE(found);
  std::array<std::string, 4> names;
  RecHandle head;
  qz::GetJournKeyRec(f, names, head);
  EXPECT_EQ(names[0], hundred);
  // Same length as the stored name but with a different last character, so a near match must also
  // be refused.
  qz::FindJournal(3, std::string(99, 'q') + "z", f, found);
  EXPECT_FALSE(found);
}

TEST_F(KeyTablesTest, FailuresAreFatalWithTheirMessages) {
  EXPECT_EQ(Fatal([] {
              RecHandle j;
              qz::MoveRefToJournal("No such journal", H(1), j);
            }),
            "Journal Not Found in system!!");
  // A new database has no record with so high a number.
  RecHandle missing = qz::RecHandle::FromNumber(50000);
  std::string m = Fatal([&] {
    std::string t;
    RecHandle h;
    qz::GetSimpKeyRec(missing, t, h);
  });
  // Only the start and the wording are compared, which leaves the error number in between open.
  EXPECT_EQ(m.rfind("Data Base Error # ", 0), 0u) << m;
  EXPECT_NE(m.find(" Getting SimpKeyRec!!"), std::string::npos) << m;
  // A key record shorter than its text is damage: 255.
  RecHandle bad;
  // The length byte promises 20 characters, but only three follow.
  ASSERT_EQ(qz::RS_Add(qz::DbStore(), bad, std::vector<uint8_t>{20, 'a', 'b', 'c'}), 0);
  EXPECT_EQ(Fatal([&] {
              std::string t;
              RecHandle h;
              qz::GetSimpKeyRec(bad, t, h);
            }),
            "Data Base Error # 255 Getting SimpKeyRec!!");
  // The same damaged record read as a journal also gives 255, but this message has no space after
  // the #.
  EXPECT_EQ(Fatal([&] {
              std::array<std::string, 4> n;
              RecHandle h;
              qz::GetJournKeyRec(bad, n, h);
            }),
            "Data Base Error #255 Getting JournKeyRec!!");
}

}  // namespace
}  // namespace qztest
