/*
 * Writes version-4 databases key by key, runs dbrepair or the conversion alone on them, and reads
 * back the converted result. The builder and the readers share the one open database behind the qz
 * globals, so each database is closed before another is opened. A key is created with an empty set
 * before any reference links it, because a reference joins sets through the stored key records.
 * Closing the builder copies its counters into the header and only then applies a test's header
 * patch.
 */
#include "v4fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "checker.h"
#include "common/bytes.h"
#include "database/create.h"
#include "database/database.h"
#include "database/keytables.h"
#include "database/refset.h"
#include "database/setblock.h"
#include "dbrepair/dbrepair.h"
#include "platform/exitchain.h"
#include "platform/screen.h"
#include "refformat.h"
#include "storage/btree.h"
#include "storage/recstore.h"
#include "upgrade/v4format.h"

namespace qztest {

namespace {

constexpr int kStatusStopped = 60;

// OpenDatabase is given no path: these globals tell it which database to open, so they are set
// before each open.
void SelectGlobals(const std::string& base, const std::string& name) {
  qz::DatabasesPath = base;
  qz::DatabaseName = name;
  qz::DatabaseExt = "QZ";
}

// Only the handle is kept; it becomes the set head stored in a key record.
RecHandle NewEmptySet() {
  qz::SetBlock b;
  RecHandle head;
  qz::NewSetBlock(b, head);
  return head;
}

// A key record is encoded with its own handle, which is not known until something is stored. A
// record of zeros obtains the handle, and RS_Replace then puts the real record under it.
RecHandle Placeholder() {
  RecHandle h;
  std::vector<uint8_t> p(qz::kPlaceholderLength, 0);
  EXPECT_EQ(qz::RS_Add(qz::DbStore(), h, p), 0);
  return h;
}

// A run that ended on the error screen leaves the files open, as a program
// that ends would: they are let go here without writing anything.
void DropOpenDatabase() { qz::DropDatabaseState(); }

}  // namespace

V4Db::V4Db(const TempDir& base, const std::string& name) : base_(base.path() + "/"), name_(name) {
  std::filesystem::create_directories(Dir());
  EXPECT_EQ(qz::CreateDatabase(Dir(), true), 0);
  qz::LP_InitCache();
  qz::DatabaseLayerInit();
  SelectGlobals(base_, name_);
  // Starts as a failure, so an open that never sets it is not taken for success.
  uint16_t err = 1;
  qz::OpenDatabase(err, true);
  EXPECT_EQ(err, 0);
  // After a failed open, Close and the destructor do nothing.
  open_ = err == 0;
}

// A test that needs the files finished before its scope ends calls Close itself; the second call
// is then skipped.
V4Db::~V4Db() {
  if (open_) Close();
}

// The record keeps the text as given, while the index entry uses its KeyForm.
RecHandle V4Db::Key(int16_t tree, const std::string& text) {
  RecHandle h = Placeholder();
  RecHandle head = NewEmptySet();
  EXPECT_EQ(qz::RS_Replace(qz::DbStore(), h, qz::EncodeSimpKeyRec(text, head, h)), 0);
  qz::LP_SelectTree(qz::DbKeyIndex(), tree);
  qz::LP_Insert(qz::DbKeyIndex(), h, qz::KeyForm(text));
  EXPECT_TRUE(qz::LP_OK) << "key " << text << " of tree " << tree << " exists already";
  ++keyCount[static_cast<size_t>(tree)];
  return h;
}

RecHandle V4Db::OldYear(int16_t year) {
  uint8_t b[2];
  qz::PutI16(b, year);
  // The braces build exactly two characters even when one is zero, as for year 200 (0x00C8); a
  // C-string constructor would stop at the zero.
  return Key(qz::kTreeYears, std::string{static_cast<char>(b[0]), static_cast<char>(b[1])});
}

RecHandle V4Db::Journal(const std::array<std::string, 4>& names) {
  RecHandle h = Placeholder();
  RecHandle head = NewEmptySet();
  EXPECT_EQ(qz::RS_Replace(qz::DbStore(), h, qz::EncodeJournKeyRec(names, head, h)), 0);
  qz::LP_SelectTree(qz::DbKeyIndex(), qz::kTreeJournals);
  for (const auto& n : names) {
    if (!n.empty()) qz::LP_Insert(qz::DbKeyIndex(), h, qz::KeyForm(n));
  }
  // Counts journals, not names: one with three names adds three index entries but only 1 here.
  ++keyCount[qz::kTreeJournals];
  // Remembered so that AddToSet decodes this record as a journal.
  journals_.insert(h.AsLong());
  return h;
}

// Finds the set head in the stored key record, which is only read here. A failed ASSERT leaves
// this method alone; the caller carries on.
void V4Db::AddToSet(RecHandle key, RecHandle ref) {
  std::vector<uint8_t> rec;
  ASSERT_EQ(qz::RS_Read(qz::DbStore(), key, rec), 0);
  RecHandle head;
  if (journals_.count(key.AsLong()) != 0) {
    qz::JournKeyRec j;
    ASSERT_TRUE(qz::DecodeJournKeyRec(rec.data(), rec.size(), j));
    head = j.setHead;
  } else {
    qz::SimpKeyRec s;
    ASSERT_TRUE(qz::DecodeSimpKeyRec(rec.data(), rec.size(), s));
    head = s.setHead;
  }
  qz::AddRefToSet(head, ref);
}

// The id is inserted as given, without KeyForm. Each call counts as one reference in the header,
// whether or not a component was stored for it.
void V4Db::AddId(const std::string& id, RecHandle comp1) {
  qz::LP_SelectTree(qz::DbIdIndex(), qz::kIdTree);
  qz::LP_Insert(qz::DbIdIndex(), comp1, id);
  EXPECT_TRUE(qz::LP_OK) << id;
  ++refCount;
}

// Components are stored in the order 3, 2, 1, since component 1 carries the handles of the other
// two.
RecHandle V4Db::Reference(const RefDesc& r) {
  const bool journalType = qz::IsJournalRefType(r.type);
  RecHandle h3, h2, h1;
  EXPECT_EQ(qz::RS_Add(qz::DbStore(), h3, Comp3Bytes(journalType, r.journal, r.editors)), 0);
  EXPECT_EQ(qz::RS_Add(qz::DbStore(), h2, Comp2Bytes({"Title of " + r.id}, r.k2)), 0);
  std::vector<uint8_t> c1 = Comp1Bytes(r.type, r.year, {"Author " + r.id, r.id}, r.k1);
  // The last 7 bytes are the two 3-byte handles and one final byte. In a 40-byte component, h2
  // goes to 33-35, h3 to 36-38, and byte 39 stays as encoded.
  const size_t tail = c1.size() - 7;
  h2.Store(c1.data() + tail);
  h3.Store(c1.data() + tail + 3);
  EXPECT_EQ(qz::RS_Add(qz::DbStore(), h1, c1), 0);
  // Each link puts the reference in the key's set once more, unless the
  // reference joins each key once.
  std::unordered_set<uint32_t> joined;
  // One `joined` set serves all three lists: a key in both k1 and k2 gets the reference twice by
  // default, but once with oncePerKey.
  auto join = [&](RecHandle k) {
    if (!r.oncePerKey || joined.insert(k.AsLong()).second) AddToSet(k, h1);
  };
  for (RecHandle k : r.k1) join(k);
  for (RecHandle k : r.k2) join(k);
  for (RecHandle k : r.editors) join(k);
  // Bypasses `join`, so oncePerKey has no effect on the journal's set.
  if (journalType && !r.journal.IsNil()) AddToSet(r.journal, h1);
  RecHandle y;
  qz::LP_SelectTree(qz::DbKeyIndex(), qz::kTreeYears);
  qz::LP_Find(qz::DbKeyIndex(), y, qz::OldYearKey(r.year));
  // Year keys are not made on demand: without an earlier OldYear for this year, the reference is
  // in no year set.
  if (qz::LP_OK) AddToSet(y, h1);
  AddId(r.id, h1);
  return h1;
}

// Joins no set, whatever links the bytes hold; a test adds those with AddToSet.
RecHandle V4Db::RawReference(const std::string& id, std::vector<uint8_t> comp1,
                             const std::vector<uint8_t>& comp2, const std::vector<uint8_t>& comp3,
                             bool patchTail) {
  RecHandle h3, h2, h1;
  EXPECT_EQ(qz::RS_Add(qz::DbStore(), h3, comp3), 0);
  EXPECT_EQ(qz::RS_Add(qz::DbStore(), h2, comp2), 0);
  // The size test lets a deliberately short component be stored unpatched; the subtraction below
  // would otherwise wrap around.
  if (patchTail && comp1.size() >= 7) {
    h2.Store(comp1.data() + comp1.size() - 7);
    h3.Store(comp1.data() + comp1.size() - 4);
  }
  EXPECT_EQ(qz::RS_Add(qz::DbStore(), h1, comp1), 0);
  AddId(id, h1);
  return h1;
}

void V4Db::Close() {
  if (!open_) return;
  // Trees are numbered from 1, so element 0 is not copied.
  for (int t = 1; t <= qz::kKeyTrees; ++t) qz::DbHeader.keyCount[static_cast<size_t>(t)] = keyCount[static_cast<size_t>(t)];
  qz::DbHeader.refCount = refCount;
  uint16_t err = 1;
  qz::CloseDatabase(true, true, err);
  EXPECT_EQ(err, 0);
  open_ = false;
  // The patch has to follow CloseDatabase, which writes the header and would overwrite an earlier
  // change.
  if (!patchHeader) return;
  const qz::DatabaseFileNames n = qz::FileNamesOf(Dir(), true);
  qz::RecStore store;
  ASSERT_EQ(qz::RS_Open(store, n.map, n.blocks), 0);
  {
    qz::KeyIndex ids;
    qz::LP_Open(ids, n.ids, qz::kIdIndexKeyLength, 0);
    qz::LP_SelectTree(ids, qz::kIdTree);
    RecHandle h;
    // The header is an ordinary record, reached through a reserved key in the identifier index.
    // Replacing it under the same handle leaves that entry valid.
    qz::LP_Find(ids, h, qz::HeadKeyText());
    EXPECT_TRUE(qz::LP_OK);
    std::vector<uint8_t> rec;
    EXPECT_EQ(qz::RS_Read(store, h, rec), 0);
    patchHeader(rec);
    EXPECT_EQ(qz::RS_Replace(store, h, rec), 0);
    qz::LP_Close(ids);
  }
  EXPECT_EQ(qz::RS_Close(store), 0);
}

// The handles of components 2 and 3 are not set here; Reference and RawReference write them into
// the encoded tail.
std::vector<uint8_t> Comp1Bytes(uint8_t type, int16_t year, const std::vector<std::string>& fields,
                                const std::vector<RecHandle>& links) {
  qzdb::Component1 c;
  c.type = type;
  c.year = year;
  c.fields = fields;
  c.links = links;
  return qzdb::EncodeComponent1(c);
}

std::vector<uint8_t> Comp2Bytes(const std::vector<std::string>& fields,
                                const std::vector<RecHandle>& links) {
  qzdb::Component2 c;
  c.fields = fields;
  c.links = links;
  return qzdb::EncodeComponent2(c);
}

std::vector<uint8_t> Comp3Bytes(bool journalType, RecHandle journal,
                                const std::vector<RecHandle>& editors) {
  qzdb::Component3 c;
  c.journal = journal;
  c.editors = editors;
  c.fields = {"Press"};
  return qzdb::EncodeComponent3(c, journalType);
}

// The text must lie within one captured screen. A message drawn and replaced between two key reads
// is not found.
bool RunResult::Showed(const std::string& text) const {
  for (const std::string& s : screens) {
    if (s.find(text) != std::string::npos) return true;
  }
  return false;
}

RunResult RunDbRepair(const std::string& base, const std::string& name, const std::string& answer,
                      const std::string& after) {
  RunResult r;
  plat::ScriptedConsole* con = plat::UseScriptedConsole();
  // Set before the run, so that the first key read is captured too.
  con->onKey = [&](uint8_t) { r.screens.push_back(con->ScreenText()); };
  con->Feed(" ");
  con->FeedKey(plat::scan::kF10);
  con->Feed(answer);
  con->Feed(after);
  {
    ScopedChdir cd(base);
    r.status = qz::DbRepairMain({name});
  }
  DropOpenDatabase();
  // Keys left over show that the run ended before reading all of its script.
  r.pendingKeys = con->PendingEvents();
  r.afterExit = con->AfterExitLines();
  return r;
}

// No keys are fed to the console. Halt turns a false from UpgradeDatabase into the status that
// RunUiProgram returns.
int UpgradeAlone(const std::string& base, const std::string& name, const qz::UpgradeUi& ui) {
  plat::UseScriptedConsole();
  return plat::RunUiProgram([&] {
    qz::StartRepairUnits();
    qz::AutoFlush = true;
    qz::DatabasesPath = base;
    qz::DatabaseName = name;
    qz::DatabaseExt = "QZ";
    qz::ProductName = "Quorza";
    if (!qz::UpgradeDatabase(ui)) plat::Halt(kStatusStopped);
  });
}

std::vector<std::string> FileNames(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order; sorting makes two listings comparable.
  std::sort(out.begin(), out.end());
  return out;
}

std::map<std::string, std::vector<uint8_t>> FileSetBytes(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  // The name is appended directly, so `dir` must end in '/'.
  for (const std::string& n : FileNames(dir)) out[n] = ReadFileBytes(dir + n);
  return out;
}

void WithDatabase(const std::string& base, const std::string& name,
                  const std::function<void()>& body) {
  qz::DatabaseLayerInit();
  SelectGlobals(base, name);
  uint16_t err = 1;
  qz::OpenDatabase(err, false);
  // On failure the body never runs, and whatever the caller meant to collect stays empty.
  ASSERT_EQ(err, 0) << "the converted database does not open";
  body();
  // Closed piece by piece instead of through CloseDatabase, so no header is written; the flags are
  // then cleared to match.
  qz::LP_Close(qz::DbKeyIndex());
  qz::LP_Close(qz::DbIdIndex());
  qz::RS_Close(qz::DbStore());
  qz::StoreOpen = qz::KeyIndexOpen = qz::IdIndexOpen = false;
}

std::vector<RecHandle> SetAt(RecHandle head) {
  std::vector<RecHandle> out;
  std::unordered_set<uint32_t> seen;
  // `seen` ends a chain that loops: blocks A, B, A give the entries of A and B once each. Repeated
  // entries inside blocks are kept, so double joins stay visible.
  for (RecHandle cur = head; !cur.IsNil() && seen.insert(cur.AsLong()).second;) {
    qz::SetBlock b;
    qz::GetSetBlock(cur, b);
    for (int i = 0; i < b.count; ++i) out.push_back(b.entry[static_cast<size_t>(i)]);
    cur = b.next;
  }
  return out;
}

// A key with an empty set gives an empty vector, not nullopt.
std::optional<std::vector<RecHandle>> SetOfKey(int16_t tree, const std::string& text) {
  RecHandle key;
  bool found = false;
  qz::FindSimpKey(tree, text, key, found);
  if (!found) return std::nullopt;
  std::string t;
  RecHandle head;
  qz::GetSimpKeyRec(key, t, head);
  return SetAt(head);
}

// `handle` and `refs` may be null, and are left untouched when the name is not found.
std::optional<std::array<std::string, 4>> JournalNamed(const std::string& name, RecHandle* handle,
                                                        std::vector<RecHandle>* refs) {
  RecHandle h;
  bool found = false;
  qz::FindJournal(qz::kTreeJournals, name, h, found);
  if (!found) return std::nullopt;
  std::array<std::string, 4> names;
  RecHandle head;
  qz::GetJournKeyRec(h, names, head);
  if (handle) *handle = h;
  if (refs) *refs = SetAt(head);
  return names;
}

std::vector<uint8_t> RecordAt(RecHandle h) {
  std::vector<uint8_t> rec;
  EXPECT_EQ(qz::RS_Read(qz::DbStore(), h, rec), 0);
  return rec;
}

std::vector<RecHandle> LinksOf(const std::vector<uint8_t>& comp, int which) {
  if (which == 1) {
    qzdb::Component1 c;
    EXPECT_EQ(qzdb::DecodeComponent1(comp, c), "");
    return c.links;
  }
  if (which == 2) {
    qzdb::Component2 c;
    EXPECT_EQ(qzdb::DecodeComponent2(comp, c), "");
    return c.links;
  }
  qzdb::Component3 c;
  // Decoded with the journal flag off, so pass component 3 of a non-journal reference. The
  // decoders return an error text, empty on success.
  EXPECT_EQ(qzdb::DecodeComponent3(comp, false, c), "");
  return c.editors;
}

// Collects every key before returning, so a caller can look up sets in the same index while
// looping without disturbing this cursor.
std::vector<std::string> TreeKeys(int16_t tree) {
  std::vector<std::string> out;
  qz::KeyIndex& ki = qz::DbKeyIndex();
  qz::LP_SelectTree(ki, tree);
  qz::LP_ResetCursor(ki);
  RecHandle h;
  std::string k;
  for (qz::LP_Next(ki, h, k); qz::LP_OK; qz::LP_Next(ki, h, k)) out.push_back(k);
  return out;
}

std::string CheckFindings(const std::string& dir) {
  qzdb::CheckReport r = qzdb::CheckDatabase(dir);
  if (r.Sound()) return "";
  std::string out = r.Summary() + "\n";
  // Caps the failure message: 50 findings give the summary and the first 20.
  for (size_t i = 0; i < r.findings.size() && i < 20; ++i) out += r.findings[i].text + "\n";
  return out;
}

}  // namespace qztest
