#include "database/keytables.h"

#include <vector>

#include "common/pstring.h"
#include "database/database.h"
#include "database/dbui.h"
#include "database/refset.h"
#include "database/setblock.h"
#include "ui/screen.h"

namespace qz {

namespace {

std::string Right3(uint16_t n) {
  std::string s = std::to_string(n);
  if (s.size() < 3) s.insert(0, 3 - s.size(), ' ');
  return s;
}

// Removes the tree entry of key only when it belongs to owner: a key that
// another record holds is not this record's to remove.
void RemoveOwnKey(int16_t tree, std::string_view key, RecHandle owner) {
  KeyIndex& ki = DbKeyIndex();
  LP_SelectTree(ki, tree);
  RecHandle h;
  LP_Find(ki, h, key);
  if (!LP_OK || !(h == owner)) return;
  LP_Remove(ki, h, key);
}

std::array<std::string, 4> Names(std::string_view n1, std::string_view n2, std::string_view n3,
                                 std::string_view n4) {
  return {FitPString(n1), FitPString(n2), FitPString(n3), FitPString(n4)};
}

}  // namespace

std::string KeyForm(std::string_view text) { return UpperText(FitPString(text)); }

void GetSimpKeyRec(RecHandle handle, std::string& text, RecHandle& setHead) {
  static std::vector<uint8_t> rec;  // keeps its room from read to read
  uint16_t err = RS_Read(DbStore(), handle, rec);
  SimpKeyRec r;
  if (err == 0 && !DecodeSimpKeyRec(rec.data(), rec.size(), r)) err = kRsBad;
  if (err != 0) CallFatalError("Data Base Error # " + Right3(err) + " Getting SimpKeyRec!!");
  text = std::move(r.text);
  setHead = r.setHead;
}

void GetJournKeyRec(RecHandle handle, std::array<std::string, 4>& names, RecHandle& setHead) {
  static std::vector<uint8_t> rec;  // keeps its room from read to read
  uint16_t err = RS_Read(DbStore(), handle, rec);
  JournKeyRec r;
  if (err == 0 && !DecodeJournKeyRec(rec.data(), rec.size(), r)) err = kRsBad;
  if (err != 0) CallFatalError("Data Base Error #" + std::to_string(err) + " Getting JournKeyRec!!");
  names = std::move(r.names);
  setHead = r.setHead;
}

namespace {

// The set head of a key record with `texts` leading texts, read in place; 0
// or the store's code (kRsBad for a record that does not hold one).
std::vector<uint8_t> gKeyRecordRoom;  // a long key record's copy; keeps its room from read to read

uint16_t ReadKeySetHead(RecHandle handle, int texts, RecHandle& setHead) {
  std::vector<uint8_t>& room = gKeyRecordRoom;
  const uint8_t* rec = nullptr;
  size_t length = 0;
  uint16_t err = RS_ReadView(DbStore(), handle, room, rec, length);
  if (err == 0 && !DecodeKeyRecSetHead(rec, length, texts, setHead)) err = kRsBad;
  return err;
}

// The fatal ends of the set head reads, out of their usual way through.
[[gnu::noinline]] void SimpKeyRecFailed(uint16_t err) {
  CallFatalError("Data Base Error # " + Right3(err) + " Getting SimpKeyRec!!");
}
[[gnu::noinline]] void JournKeyRecFailed(uint16_t err) {
  CallFatalError("Data Base Error #" + std::to_string(err) + " Getting JournKeyRec!!");
}

}  // namespace

void GetSimpKeySetHead(RecHandle handle, RecHandle& setHead) {
  RecHandle head;
  const uint16_t err = ReadKeySetHead(handle, 1, head);
  if (err != 0) SimpKeyRecFailed(err);
  setHead = head;
}

void GetJournKeySetHead(RecHandle handle, RecHandle& setHead) {
  RecHandle head;
  const uint16_t err = ReadKeySetHead(handle, 4, head);
  if (err != 0) JournKeyRecFailed(err);
  setHead = head;
}

void FindSimpKey(int16_t tree, std::string_view text, RecHandle& handle, bool& found) {
  handle = RecHandle::Nil();
  KeyIndex& ki = DbKeyIndex();
  LP_SelectTree(ki, tree);
  RecHandle h;
  LP_Find(ki, h, KeyForm(text));
  found = LP_OK;
  if (found) handle = h;
}

void AddSimpKey(int16_t tree, std::string_view text, RecHandle ref, RecHandle& key) {
  key = RecHandle::Nil();
  bool found = false;
  RecHandle existing;
  FindSimpKey(tree, text, existing, found);
  if (found) {
    key = existing;
    RecHandle head;
    GetSimpKeySetHead(existing, head);
    AddRefToSet(head, ref);
    return;
  }
  std::string own = FitPString(text);
  AdvanceKeyCount(tree);
  std::vector<uint8_t> placeholder(kPlaceholderLength, 0);
  if (RS_Add(DbStore(), key, placeholder) != 0) CallFatalError("Key " + own + " NOT ADDED!!");
  LP_Insert(DbKeyIndex(), key, KeyForm(own));
  SetBlock b;
  b.count = 1;
  b.entry[0] = ref;
  RecHandle head;
  NewSetBlock(b, head);
  if (RS_Replace(DbStore(), key, EncodeSimpKeyRec(own, head, key)) != 0) {
    CallFatalError("Key " + KeyForm(own) + " NOT ADDED!!");
  }
}

void DeleteSimpKey(int16_t tree, RecHandle key, RecHandle ref) {
  RecHandle head;
  GetSimpKeySetHead(key, head);
  SetBlock b;
  GetSetBlock(head, b);
  // The key goes only with its last reference, and only when that reference
  // is the one named; otherwise the reference it does hold would be left
  // linking a deleted record.
  if (b.count == 1 && b.next.IsNil() && b.entry[0] == ref) {
    std::string text;
    GetSimpKeyRec(key, text, head);  // its text, for the tree: the record read above, unchanged
    RetreatKeyCount(tree);
    RS_Delete(DbStore(), head);  // a failure loses nothing
    RemoveOwnKey(tree, KeyForm(text), key);
    if (RS_Delete(DbStore(), key) != 0) CallFatalError("Delete SimpKey Failure!!");
    return;
  }
  RemoveRefFromSet(head, ref, b);
}

void FindJournal(int16_t tree, std::string_view text, RecHandle& handle, bool& found) {
  handle = RecHandle::Nil();
  found = false;
  std::string t = KeyForm(text);
  KeyIndex& ki = DbKeyIndex();
  LP_SelectTree(ki, tree);
  RecHandle h;
  if (t.size() != kJournalSearchLength) {
    LP_Find(ki, h, t);
    found = LP_OK;
    if (found) handle = h;
    return;
  }
  // Keys that begin with the 100 characters lie together from the first key
  // not less than them; only an equal key counts as found.
  std::string k = t;
  LP_Seek(ki, h, k);
  if (!LP_OK || k.compare(0, kJournalSearchLength, t) != 0) return;
  found = (k == t);
  if (found) handle = h;
}

void DefineJournal(std::string_view name1, std::string_view name2, std::string_view name3,
                   std::string_view name4) {
  std::array<std::string, 4> names = Names(name1, name2, name3, name4);
  MarkInUse(AppCode);
  SetBlock empty;
  RecHandle head;
  NewSetBlock(empty, head);
  AdvanceKeyCount(kTreeJournals);
  RecHandle journal;
  std::vector<uint8_t> placeholder(kPlaceholderLength, 0);
  bool ok = RS_Add(DbStore(), journal, placeholder) == 0;
  if (ok) {
    KeyIndex& ki = DbKeyIndex();
    LP_SelectTree(ki, kTreeJournals);
    for (const auto& n : names) {
      if (!n.empty()) LP_Insert(ki, journal, KeyForm(n));
    }
    ok = RS_Replace(DbStore(), journal, EncodeJournKeyRec(names, head, journal)) == 0;
  }
  if (!ok) CallFatalError(" Problem with defining a journal name!!");
  if (AutoFlush) FlushOrStop();
}

void ChangeJournal(RecHandle journal, std::string_view name1, std::string_view name2,
                   std::string_view name3, std::string_view name4) {
  std::array<std::string, 4> names = Names(name1, name2, name3, name4);
  MarkInUse(AppCode);
  std::array<std::string, 4> old;
  RecHandle head;
  GetJournKeyRec(journal, old, head);
  for (const auto& n : old) {
    if (!n.empty()) RemoveOwnKey(kTreeJournals, KeyForm(n), journal);
  }
  if (RS_Replace(DbStore(), journal, EncodeJournKeyRec(names, head, journal)) != 0) {
    CallFatalError("Error Making changes to journal!!");
  }
  KeyIndex& ki = DbKeyIndex();
  LP_SelectTree(ki, kTreeJournals);
  for (const auto& n : names) {
    if (!n.empty()) LP_Insert(ki, journal, KeyForm(n));
  }
  if (AutoFlush) FlushOrStop();
}

void RemoveJournal(RecHandle journal) {
  MarkInUse(AppCode);
  std::array<std::string, 4> names;
  RecHandle head;
  GetJournKeyRec(journal, names, head);
  SetBlock b;
  GetSetBlock(head, b);
  if (b.count == 0 && b.next.IsNil()) {
    RetreatKeyCount(kTreeJournals);
    RS_Delete(DbStore(), head);  // a failure loses nothing
    for (const auto& n : names) {
      if (!n.empty()) RemoveOwnKey(kTreeJournals, KeyForm(n), journal);
    }
    if (RS_Delete(DbStore(), journal) != 0) {
      CallFatalError("problem with removing a journal name from system!!");
    }
  }
  if (AutoFlush) FlushOrStop();
}

void MoveRefToJournal(std::string_view name, RecHandle ref, RecHandle& journal) {
  journal = RecHandle::Nil();
  bool found = false;
  FindJournal(kTreeJournals, name, journal, found);
  if (!found) CallFatalError("Journal Not Found in system!!");
  std::array<std::string, 4> names;
  RecHandle head;
  GetJournKeyRec(journal, names, head);
  AddRefToSet(head, ref);
}

void UnlinkRefFromJournal(RecHandle journal, RecHandle ref) {
  RecHandle head;
  GetJournKeySetHead(journal, head);
  RemoveRefFromSet(head, ref);
}

}  // namespace qz
