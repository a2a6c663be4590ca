// The conversion of an open version-4 database: journal pass, reference
// pass, retirement of journals, year pass, header, renames. Layouts of the
// components and the old year keys: upgrade/v4format.h; of the work lists:
// upgrade/worklists.h.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/bytes.h"
#include "database/database.h"
#include "database/dbui.h"
#include "database/fatalerror.h"
#include "database/keytables.h"
#include "database/progress.h"
#include "database/refset.h"
#include "database/setblock.h"
#include "platform/dosdir.h"
#include "platform/dosfile.h"
#include "platform/dospath.h"
#include "platform/exitchain.h"
#include "platform/heap.h"
#include "storage/btree.h"
#include "storage/recstore.h"
#include "ui/screen.h"
#include "upgrade/upgrade.h"
#include "upgrade/upgradeui.h"
#include "upgrade/v4format.h"
#include "upgrade/worklists.h"

namespace qz {

namespace {

constexpr char kOwnExtension[] = "QZ";
constexpr uint8_t kTypeAfterOtherExtension = 2;

constexpr int kComponents = 3;

// The lists live at module level so that the error screen can erase their
// swap files.
WorkList& BadJournals() {
  static WorkList list(kBadJournalEntrySize, kBadJournalBudget, kBadJournalFile);
  return list;
}
WorkList& YearHold() {
  static WorkList list(kYearHoldEntrySize, kYearHoldBudget, kYearHoldFile);
  return list;
}

[[noreturn]] void Fail(const std::string& message) { CallFatalError(message); }

// What RemoveLinks has to do for a component's links: whether some link
// occurs more than once, and whether one names the key with the empty text.
struct LinkSurvey {
  bool repeats = false;
  bool linksEmpty = false;
};

// One component of the reference being converted. It is looked at where
// the store holds it (bytes, length), which holds only until the next access
// to the store; a component that is to change is copied into buf first (a
// long record the store puts into buf itself).
struct Component {
  std::vector<uint8_t> buf;
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  bool read = false;
  bool inBuf = false;  // bytes and length are buf's
  bool changed = false;
  RecHandle addr;
  size_t first = 0;  // offset of the link list
  int count = 0;     // links in it
  LinkSurvey survey;
  RecHandle journal;  // a journal reference's component 3: its journal
  std::span<const uint8_t> View() const { return {bytes, length}; }
};

class Converter {
 public:
  explicit Converter(const UpgradeUi& ui) : ui_(ui) {}
  // True when the database was converted; false when the user stopped the
  // conversion (it was rolled back: the database is version 4 as it was).
  bool Run();

 private:
  int64_t CountKeys(KeyIndex& ki, int16_t tree);
  void JournalPass();
  // False when the journal's names stay as they are (tree 3 unchanged).
  bool ConvertJournal(RecHandle r);
  void IndexRetired();
  void ReferencePass();
  void ConvertReference(RecHandle a);
  void ReadComponent(Component& c, RecHandle addr);
  void KeepComponent(Component& c);
  void FindComponentLinks(Component& c, size_t textOffset, size_t tail);
  void RekeyOldYear(int16_t year, RecHandle a);
  // Surveys the links for RemoveLinks and keeps the component when they
  // are to change.
  void SurveyComponent(Component& c, int16_t tree);
  LinkSurvey SurveyLinks(const Component& c, RecHandle empty);
  // Whether some link occurs more than once: a sorted copy tells.
  [[gnu::noinline]] bool LinksRepeat(const Component& c);
  void RemoveLinks(Component& c, int16_t tree, RecHandle a);
  void MoveJournal(Component& c3, RecHandle a);
  void RetireJournals();
  void YearPass();
  void MergeYearKey(const YearHoldEntry& e, RecHandle into);

  const UpgradeUi& ui_;
  bool otherExtension_ = false;
  // EmptyKeyAddr: the key of tree t (1, 2, 4) whose text is empty, or nil.
  std::unique_ptr<std::array<RecHandle, 5>> emptyKey_;
  // Retired journal -> the journal that finally takes its place.
  std::unordered_map<uint32_t, RecHandle> retired_;
  std::array<Component, kComponents> components_;  // of the reference in hand
  // The reference pass's years before 1915 (RekeyOldYear): the old keys,
  // by their two bytes, already looked for, and the set heads of the
  // 4-character keys found, by year (nil: not known).
  std::vector<bool> oldKeyDone_;
  std::vector<RecHandle> yearSetHead_;
  std::vector<uint32_t> linkValues_;  // SurveyLinks's sorted copy
};

// ---- set helpers -------------------------------------------------------

// The entries of a set in chain order, with the set layer's loop guard.
std::vector<RecHandle> SetMembers(RecHandle head) {
  std::vector<RecHandle> out;
  ChainWalk walk;
  for (RecHandle cur = head; !cur.IsNil();) {
    walk.Visit(cur);
    const SetBlockBytes b = GetSetBlockBytes(cur);
    for (int i = 0; i < b.count; ++i) {
      out.push_back(RecHandle::FromBytes(b.entries + kHandleSize * static_cast<size_t>(i)));
    }
    cur = b.next;
  }
  return out;
}

// Deletes the blocks of a chain that nothing reaches any more. Freeing only
// gives space back, so a block that cannot be read ends the freeing instead
// of the conversion.
void FreeChain(RecHandle head) {
  ChainWalk walk;
  for (RecHandle cur = head; !cur.IsNil() && !walk.Seen(cur);) {
    std::vector<uint8_t> rec;
    SetBlock b;
    if (RS_Read(DbStore(), cur, rec) != 0 ||
        DecodeSetBlock(rec.data(), rec.size(), b) != DecodeStatus::kOk) {
      return;
    }
    RS_Delete(DbStore(), cur);
    cur = b.next;
  }
}

// A key record that its tree no longer holds: its set and the record go.
void FreeUnkeyedSimpKey(RecHandle key) {
  std::vector<uint8_t> rec;
  SimpKeyRec k;
  if (RS_Read(DbStore(), key, rec) != 0 || !DecodeSimpKeyRec(rec.data(), rec.size(), k)) return;
  FreeChain(k.setHead);
  RS_Delete(DbStore(), key);
}

// ---- the passes ----------------------------------------------------------

int64_t Converter::CountKeys(KeyIndex& ki, int16_t tree) {
  LP_SelectTree(ki, tree);
  LP_ResetCursor(ki);
  int64_t n = 0;
  RecHandle h;
  std::string key;
  for (LP_Next(ki, h, key); LP_OK; LP_Next(ki, h, key)) ++n;
  return n;
}

bool Converter::Run() {
  otherExtension_ = DatabaseExt != kOwnExtension;
  const FatalErrorProc savedFatal = FatalError;
  const uint8_t savedApp = AppCode;
  FatalError = ui_.fatal;

  AppCode = kUpgradeAppCode;
  uint16_t err = 0;
  OpenDatabase(err, true);
  if (err == kDbErrRealRange) Fail(kMsgV4Counter);
  if (err != 0) Fail(kMsgV4OpenFailed);
  // One transaction from here to the renames: AutoFlush commits nothing, and
  // the commit of the close gives the files their version-5 names.
  HoldCommits(true);
  if (RenameToVersion5AtCommit() != 0) Fail(kMsgV4OpenFailed);
  DbHeader.headKey = HeadKeyText();
  DbHeader.headerForm = kHeaderFormUpgrade;
  DbHeader.version = kVersionCurrent;
  DbHeader.inUse = 1;
  DateStamp(DbHeader.lastDate.data());
  TimeStamp(DbHeader.lastTime.data());
  DbHeader.lastApp = AppCode;
  HeaderIsOldForm = false;

  KeyIndex& keys = DbKeyIndex();
  const int64_t journalKeys = CountKeys(keys, kTreeJournals);
  const int64_t total = static_cast<int64_t>(DbHeader.refCount) + DbHeader.keyCount[kTreeYears] +
                        journalKeys;
  ui_.open("Upgrading the \"" + DatabaseName + "\" database",
           static_cast<int32_t>(std::clamp<int64_t>(total, 0, INT32_MAX)));

  emptyKey_ = std::make_unique<std::array<RecHandle, 5>>();
  for (int16_t t : {kTreeKeys1, kTreeKeys2, kTreeEditors}) {
    LP_SelectTree(keys, t);
    RecHandle h;
    LP_Find(keys, h, "");
    (*emptyKey_)[static_cast<size_t>(t)] = LP_OK ? h : RecHandle::Nil();
  }

  // Each pass ends at once when the user stops the conversion.
  BadJournals().Create(BadJournalRows(DbHeader.keyCount[kTreeJournals], journalKeys));
  JournalPass();
  if (!StopRequested) IndexRetired();
  if (!StopRequested) ReferencePass();
  if (!StopRequested) RetireJournals();
  BadJournals().Dispose();
  if (!StopRequested) YearPass();
  emptyKey_.reset();

  if (StopRequested) {
    // Nothing of the conversion is kept: the files are version 4 as they were.
    RollbackDatabase();
    HoldCommits(false);
    DisposeUpgradeLists();
    ui_.close();
    FatalError = savedFatal;
    AppCode = savedApp;
    return false;
  }
  HoldCommits(false);
  // The commit writes the version-5 header and renames the files.
  CloseDatabase(true, true, err);
  // The closing message has been shown; the database is version 4 as it was.
  if (err != 0) Fail("Error " + std::to_string(err) + " closing database!");
  ui_.close();
  FatalError = savedFatal;
  AppCode = savedApp;
  return true;
}

void Converter::JournalPass() {
  KeyIndex& keys = DbKeyIndex();
  LP_SelectTree(keys, kTreeJournals);
  LP_ResetCursor(keys);
  RecHandle h;
  std::string key;
  LP_Next(keys, h, key);
  while (LP_OK) {
    ui_.step();
    if (StopRequested) return;
    if (!ConvertJournal(h)) {
      // Tree 3 is as it was: the walk goes on from where it is.
      LP_Next(keys, h, key);
      continue;
    }
    // The conversion changed tree 3: find the place again from the key just
    // handled, and step past it when it is still there.
    LP_SelectTree(keys, kTreeJournals);
    std::string at = key;
    LP_Seek(keys, h, at);
    if (LP_OK && at == key) LP_Next(keys, h, at);
    key = at;
  }
}

bool Converter::ConvertJournal(RecHandle r) {
  std::array<std::string, 4> names;
  RecHandle head;
  GetJournKeyRec(r, names, head);
  bool changed = false;
  for (std::string& n : names) {
    std::string s = SquashSpaces(n);
    if (s != n) {
      changed = true;
      n = s;
    }
  }
  if (!changed) return false;
  // A squashed name that another journal holds as its key retires this one.
  bool duplicate = false;
  RecHandle d;
  for (const std::string& s : names) {
    if (s.empty()) continue;
    RecHandle h;
    bool found = false;
    FindJournal(kTreeJournals, s, h, found);
    if (found && !(h == r)) {
      duplicate = true;
      d = h;
      break;
    }
  }

  if (duplicate) {
    std::array<std::string, 4> dn;
    RecHandle dh;
    GetJournKeyRec(d, dn, dh);
    const std::string& ident = SquashSpaces(dn[0]).empty() ? dn[1] : dn[0];
    names = {PlaceholderName(kReplaceTag, r), "", "", ""};
    if (!BadJournals().Append(EncodeBadJournalEntry({names[0], ident, r, d}))) Fail(kMsgListFull);
  } else if (names[0].empty() && names[1].empty() && names[2].empty() && names[3].empty()) {
    names[0] = PlaceholderName(kEmptyTag, r);
    RecHandle u;
    bool found = false;
    FindJournal(kTreeJournals, kUnknownJournal, u, found);
    if (!found) {
      DefineJournal(kUnknownJournal, "", "", "");
      FindJournal(kTreeJournals, kUnknownJournal, u, found);
      if (!found) Fail("Journal Not Found in system!!");
    }
    if (!BadJournals().Append(EncodeBadJournalEntry({names[0], kUnknownJournal, r, u}))) {
      Fail(kMsgListFull);
    }
  } else {
    for (size_t i = 0; i + 1 < names.size(); ++i) {
      if (names[i].empty()) continue;
      for (size_t j = i + 1; j < names.size(); ++j) {
        if (names[j] == names[i]) names[j].clear();
      }
    }
  }
  ChangeJournal(r, names[0], names[1], names[2], names[3]);
  return true;
}

// The journal that finally takes a retired journal's place: a replacement
// that is itself retired hands on to its own replacement.
void Converter::IndexRetired() {
  retired_.clear();
  WorkList& list = BadJournals();
  std::unordered_map<uint32_t, RecHandle> direct;
  for (uint32_t i = 0; i < list.Count(); ++i) {
    BadJournalEntry e = DecodeBadJournalEntry(list.Get(i).data());
    direct.emplace(e.retired.AsLong(), e.replacement);  // the first entry counts
  }
  for (const auto& [from, to] : direct) {
    RecHandle rep = to;
    for (size_t steps = 0; steps < direct.size(); ++steps) {
      auto it = direct.find(rep.AsLong());
      if (it == direct.end()) break;
      rep = it->second;
    }
    retired_.emplace(from, rep);
  }
}

void Converter::ReferencePass() {
  oldKeyDone_.assign(size_t{1} << 16, false);
  yearSetHead_.assign(static_cast<size_t>(kLastOldYear - INT16_MIN + 1), RecHandle::Nil());
  KeyIndex& ids = DbIdIndex();
  LP_SelectTree(ids, kIdTree);
  LP_ResetCursor(ids);
  const std::string head = HeadKeyText();
  RecHandle h;
  std::string key;
  ui_.step();
  LP_Next(ids, h, key);
  while (LP_OK && !StopRequested) {
    if (key != head) ConvertReference(h);
    ui_.step();
    LP_Next(ids, h, key);
  }
}

void Converter::ReadComponent(Component& c, RecHandle addr) {
  c.addr = addr;
  if (RS_ReadView(DbStore(), addr, c.buf, c.bytes, c.length) != 0) Fail(kMsgUnreadable);
  c.inBuf = c.bytes == c.buf.data();
  c.read = true;
}

// A short record is copied from where the store holds it into the buffer's
// room; the heap check is the one the store's own copy makes.
void Converter::KeepComponent(Component& c) {
  if (c.inBuf) return;
  if (plat::MaxAvail() < static_cast<int64_t>(c.length)) Fail(kMsgUnreadable);
  c.buf.assign(c.bytes, c.bytes + c.length);
  c.bytes = c.buf.data();
  c.inBuf = true;
}

void Converter::SurveyComponent(Component& c, int16_t tree) {
  c.survey = SurveyLinks(c, (*emptyKey_)[static_cast<size_t>(tree)]);
  if (c.survey.repeats || c.survey.linksEmpty) KeepComponent(c);
}

// The failure screen for a component whose links cannot be found; kept
// apart so that the usual way through FindComponentLinks builds no message.
[[noreturn]] [[gnu::noinline]] void FailLinks(const LinkList& l, size_t length) {
  switch (l.status) {
    case LinkStatus::kCountError:
      Fail(kMsgCountError + std::to_string(l.countShown) + " " + std::to_string(l.first) + " " +
           std::to_string(length));
    case LinkStatus::kNoEnd:
      Fail(kMsgNoEndOfKeys + std::to_string(l.count));
    default:
      Fail(kMsgUnreadable);
  }
}

void Converter::FindComponentLinks(Component& c, size_t textOffset, size_t tail) {
  const LinkList l = FindLinks(c.View(), textOffset, tail);
  if (l.status != LinkStatus::kOk) FailLinks(l, c.length);
  c.first = l.first;
  c.count = l.count;
}

void Converter::ConvertReference(RecHandle a) {
  // The components' buffers keep their room from reference to reference.
  std::array<Component, kComponents>& c = components_;
  for (Component& k : c) {
    k.read = k.changed = false;
    k.first = 0;
    k.count = 0;
    k.survey = LinkSurvey{};
  }
  Component& c1 = c[0];
  Component& c2 = c[1];
  Component& c3 = c[2];

  // Each component is looked over before the next is read; what the steps
  // below need of it is taken out, and one they change is kept in its
  // buffer.
  ReadComponent(c1, a);
  if (c1.length < kComp1TextOffset) Fail(kMsgUnreadable);
  FindComponentLinks(c1, kComp1TextOffset, kComp1Tail);
  const size_t tail = c1.first + kLinkSize * static_cast<size_t>(c1.count);
  const RecHandle comp2 = RecHandle::FromBytes(c1.bytes + tail + kComp1Comp2Offset);
  const RecHandle comp3 = RecHandle::FromBytes(c1.bytes + tail + kComp1Comp3Offset);
  const uint8_t oldType = c1.bytes[kComp1TypeOffset];
  const int16_t year = GetI16(c1.bytes + kComp1YearOffset);
  SurveyComponent(c1, kTreeKeys1);
  if (otherExtension_) {
    KeepComponent(c1);
    c1.buf[kComp1TypeOffset] = kTypeAfterOtherExtension;
    c1.changed = true;
  }
  const uint8_t type = otherExtension_ ? kTypeAfterOtherExtension : oldType;
  const bool journalType = IsJournalRefType(type);

  ReadComponent(c2, comp2);
  FindComponentLinks(c2, kComp2TextOffset, kComp2Tail);
  SurveyComponent(c2, kTreeKeys2);

  if (journalType) {
    if (BadJournals().Count() > 0) {
      ReadComponent(c3, comp3);
      if (c3.length < kLinkSize) Fail(kMsgUnreadable);
      c3.journal = RecHandle::FromBytes(c3.bytes);
      if (retired_.contains(c3.journal.AsLong())) KeepComponent(c3);
    }
  } else {
    ReadComponent(c3, comp3);
    EditorList e = FindEditors(c3.View());
    if (!e.found) Fail(kMsgNoEndOfEditors + std::to_string(e.count));
    c3.first = 0;
    c3.count = e.count;
    SurveyComponent(c3, kTreeEditors);
  }

  if (year <= kLastOldYear) RekeyOldYear(year, a);

  // Most components have nothing to remove.
  auto removeLinks = [&](Component& k, int16_t tree) {
    if (k.survey.repeats || k.survey.linksEmpty) RemoveLinks(k, tree, a);
  };
  removeLinks(c1, kTreeKeys1);
  removeLinks(c2, kTreeKeys2);
  if (!journalType) removeLinks(c3, kTreeEditors);
  if (journalType && c3.read) MoveJournal(c3, a);

  for (int i = 0; i < kComponents; ++i) {
    Component& k = c[static_cast<size_t>(i)];
    if (!k.read || !k.changed) continue;
    if (RS_Replace(DbStore(), k.addr, k.buf) != 0) Fail(kMsgWriteComp + std::to_string(i + 1));
  }
}

// Years before 1915: the old key goes from tree 6 (with its record and set,
// which nothing else reaches), the reference joins the 4-character key.
//
// Nothing of the pass puts a 2-byte key into tree 6, so an old key once
// looked for is not looked for again; and the set head of a 4-character key
// found once is kept until an old key's record goes (which, in a damaged
// database, might be that key's record too).
void Converter::RekeyOldYear(int16_t year, RecHandle a) {
  const std::string oldKey = OldYearKey(year);
  const size_t oldIndex = static_cast<size_t>(static_cast<uint8_t>(oldKey[0])) << 8 |
                          static_cast<uint8_t>(oldKey[1]);
  if (!oldKeyDone_[oldIndex]) {
    oldKeyDone_[oldIndex] = true;
    KeyIndex& keys = DbKeyIndex();
    LP_SelectTree(keys, kTreeYears);
    RecHandle old;
    LP_Remove(keys, old, oldKey);
    if (LP_OK) {
      RetreatKeyCount(kTreeYears);
      FreeUnkeyedSimpKey(old);
      std::fill(yearSetHead_.begin(), yearSetHead_.end(), RecHandle::Nil());
    }
  }
  RecHandle& known = yearSetHead_[static_cast<size_t>(year - INT16_MIN)];
  if (!known.IsNil()) {
    AddRefToSetOnce(known, a);
    return;
  }
  const std::string text = IntToText(year, 4);
  RecHandle key;
  bool found = false;
  FindSimpKey(kTreeYears, text, key, found);
  if (found) {
    RecHandle head;
    GetSimpKeySetHead(key, head);
    AddRefToSetOnce(head, a);
    known = head;
  } else {
    AddSimpKey(kTreeYears, text, a, key);
  }
}

// One look over a component's links for RemoveLinks: whether some link
// occurs more than once, and whether one names the key `empty` (nil: none).
// It holds until RemoveLinks: nothing before it changes the empty key of the
// component's tree.
// A mask of 64 bits, one for each link's hash, tells most lists free of
// repeats; only a list where two links share a bit is sorted to tell.
LinkSurvey Converter::SurveyLinks(const Component& c, RecHandle empty) {
  LinkSurvey s;
  const bool hasEmpty = !empty.IsNil();
  const uint32_t emptyValue = empty.AsLong();
  uint64_t seen = 0;
  bool clash = false;
  const uint8_t* p = c.bytes + c.first;
  for (int i = 0; i < c.count; ++i, p += kLinkSize) {
    const uint32_t value = RecHandle::FromBytes(p).AsLong();
    if (hasEmpty && value == emptyValue) s.linksEmpty = true;
    const uint64_t bit = uint64_t{1} << ((value * 0x9E3779B1u) >> 26);
    clash = clash || (seen & bit) != 0;
    seen |= bit;
  }
  if (clash) s.repeats = LinksRepeat(c);
  return s;
}

// Kept apart from the usual way through SurveyLinks, which needs none of it.
bool Converter::LinksRepeat(const Component& c) {
  linkValues_.clear();
  const uint8_t* p = c.bytes + c.first;
  for (int i = 0; i < c.count; ++i, p += kLinkSize) linkValues_.push_back(RecHandle::FromBytes(p).AsLong());
  std::sort(linkValues_.begin(), linkValues_.end());
  return std::adjacent_find(linkValues_.begin(), linkValues_.end()) != linkValues_.end();
}

// The component's links are those SurveyComponent looked over; when they
// are to change, the component is in its buffer.
void Converter::RemoveLinks(Component& c, int16_t tree, RecHandle a) {
  // Links are compared as numbers, read where they lie in the record.
  auto link = [&c](int i) { return LinkAt(c.buf, c.first, i).AsLong(); };
  RecHandle& empty = (*emptyKey_)[static_cast<size_t>(tree)];
  // The cuts below keep the first copy of every link, so the survey still
  // holds for the empty key's link after them.
  const LinkSurvey survey = c.survey;
  // Repeated links: every later copy is cut out; the set keeps the
  // reference exactly once when it holds it more often.
  for (int i = 0; survey.repeats && i < c.count; ++i) {
    const uint32_t value = link(i);
    int cut = 0;
    for (int j = c.count - 1; j > i; --j) {
      if (link(j) == value) {
        CutLink(c.buf, c.first, j);
        --c.count;
        ++cut;
      }
    }
    if (cut == 0) continue;
    c.changed = true;
    RecHandle head;
    GetSimpKeySetHead(RecHandle::FromLong(value), head);
    KeepRefOnce(head, a);
  }
  // The link to the key with the empty text.
  if (!survey.linksEmpty) return;
  const uint32_t emptyValue = empty.AsLong();
  for (int i = 0; i < c.count; ++i) {
    if (link(i) != emptyValue) continue;
    DeleteSimpKey(tree, empty, a);
    CutLink(c.buf, c.first, i);
    --c.count;
    c.changed = true;
    // The key may have gone with its last reference; its handle is then
    // free for the next new record and no longer names the empty key.
    bool found = false;
    FindSimpKey(tree, "", empty, found);
    if (!found) empty = RecHandle::Nil();
    return;
  }
}

// Component 3 is in its buffer when its journal was retired.
void Converter::MoveJournal(Component& c3, RecHandle a) {
  const RecHandle journal = c3.journal;
  auto it = retired_.find(journal.AsLong());
  if (it == retired_.end()) return;
  const RecHandle rep = it->second;
  rep.Store(c3.buf.data());
  c3.changed = true;
  UnlinkRefFromJournal(journal, a);
  RecHandle head;
  GetJournKeySetHead(rep, head);
  AddRefToSet(head, a);
}

void Converter::RetireJournals() {
  WorkList& list = BadJournals();
  for (uint32_t i = 0; i < list.Count(); ++i) {
    BadJournalEntry e = DecodeBadJournalEntry(list.Get(i).data());
    RemoveJournal(e.retired);
  }
}

void Converter::YearPass() {
  KeyIndex& keys = DbKeyIndex();
  const int64_t yearKeys = CountKeys(keys, kTreeYears);
  WorkList& list = YearHold();
  list.Create(YearHoldRows(DbHeader.keyCount[kTreeYears], yearKeys));

  LP_SelectTree(keys, kTreeYears);
  LP_ResetCursor(keys);
  RecHandle h;
  std::string key;
  for (LP_Next(keys, h, key); LP_OK; LP_Next(keys, h, key)) {
    ui_.step();
    if (StopRequested) return;  // Run disposes of the lists
    YearHoldEntry e;
    std::string text;
    GetSimpKeyRec(h, text, e.setHead);
    e.key = h;
    if (text.size() == 2 && key.size() == 2) {
      e.year = OldYearOfText(text);
      const std::string full = IntToText(e.year, 4);
      e.text = full;
      e.oldKey = key;
      if (RS_Replace(DbStore(), h, EncodeSimpKeyRec(full, e.setHead, h)) != 0) Fail(kMsgPutYears);
    } else {
      e.year = YearOfText(text);
      e.text = text;
    }
    if (!list.Append(EncodeYearHoldEntry(e))) Fail(kMsgListFull);
  }

  for (uint32_t i = 0; i < list.Count(); ++i) {
    YearHoldEntry e = DecodeYearHoldEntry(list.Get(i).data());
    if (e.oldKey.empty()) continue;  // a text key stays as it is
    LP_SelectTree(keys, kTreeYears);
    RecHandle removed;
    LP_Remove(keys, removed, e.oldKey);
    if (!LP_OK) continue;
    const std::string text = IntToText(e.year, 4);
    RecHandle existing;
    bool found = false;
    FindSimpKey(kTreeYears, text, existing, found);
    if (found && !(existing == e.key)) {
      MergeYearKey(e, existing);
    } else if (!found) {
      LP_SelectTree(keys, kTreeYears);
      LP_Insert(keys, e.key, KeyForm(text));
    }
  }
  list.Dispose();
}

// The 4-character key of the year exists already: the references of the
// rewritten 2-byte key join its set, each once, and the 2-byte key goes.
void Converter::MergeYearKey(const YearHoldEntry& e, RecHandle into) {
  RecHandle intoHead;
  GetSimpKeySetHead(into, intoHead);
  std::set<uint32_t> have;
  for (RecHandle r : SetMembers(intoHead)) have.insert(r.AsLong());
  for (RecHandle r : SetMembers(e.setHead)) {
    if (have.insert(r.AsLong()).second) AddRefToSet(intoHead, r);
  }
  FreeChain(e.setHead);
  RS_Delete(DbStore(), e.key);
  RetreatKeyCount(kTreeYears);
}

}  // namespace

void DisposeUpgradeLists() {
  BadJournals().Dispose();
  YearHold().Dispose();
}

bool UpgradeDatabase(const UpgradeUi& ui) {
  Converter c(ui);
  try {
    return c.Run();
  } catch (const plat::ProgramHalt&) {
    // The program ends inside the conversion: the work lists' swap files go
    // (the end of the program rolls the database back).
    DisposeUpgradeLists();
    throw;
  }
}

}  // namespace qz
