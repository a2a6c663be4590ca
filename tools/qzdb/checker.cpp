/*
 * Checks a database directory without changing it and gathers the problems in a CheckReport. Run
 * takes a shared lock, stops at an interrupted journal or missing files, tests the record store
 * and both indexes, and walks an index only when its structure test found nothing. References are
 * decoded first, then key records and the set chains that hang from them. The sets and the
 * references each yield (tree, key, reference) triples, and CheckLinks merges the two sorted lists
 * to find links known to one side only. The header's counters are compared last, against what the
 * walks counted.
 */
#include "checker.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/real48.h"
#include "database/create.h"
#include "database/database.h"
#include "database/header.h"
#include "common/pstring.h"
#include "database/keytables.h"
#include "database/setblock.h"
#include "platform/dirlock.h"
#include "platform/dosfile.h"
#include "platform/exitchain.h"
#include "platform/dospath.h"
#include "refformat.h"
#include "storage/btree.h"
#include "storage/btree_check.h"
#include "storage/journal.h"
#include "storage/pager.h"
#include "storage/recstore.h"
#include "storage/recstore_check.h"
#include "ui/screen.h"

namespace qzdb {

using qz::RecHandle;

const char* CategoryName(Category c) {
  // The names stand in the order of the Category enumerators, because the value is used directly
  // as the index. A category added without a name here would give a null pointer, which the string
  // building in Summary cannot take.
  static const char* const kNames[kCategoryCount] = {"files", "store",  "index", "header",
                                                     "counter", "keyrec", "order", "fill",
                                                     "chain", "reference", "link", "journal"};
  return kNames[static_cast<int>(c)];
}

// Works from the counters, not from the kept findings, so the numbers stay right when there were
// more problems than texts kept. A category with no problem is left out of the list in brackets.
std::string CheckReport::Summary() const {
  std::string s = "qzdb check " + dir + ": ";
  if (Sound()) {
    s += "sound";
  } else {
    s += std::to_string(total) + (total == 1 ? " problem (" : " problems (");
    bool first = true;
    for (int c = 0; c < kCategoryCount; ++c) {
      if (perCategory[c] == 0) continue;
      if (!first) s += ", ";
      first = false;
      s += CategoryName(static_cast<Category>(c)) + std::string(" ") + std::to_string(perCategory[c]);
    }
    s += ")";
  }
  s += "; " + std::to_string(refs) + " references, keys";
  for (int t = 1; t <= 6; ++t) s += " " + std::to_string(t) + ":" + std::to_string(keys[t]);
  s += ", " + std::to_string(sets) + " sets of " + std::to_string(setEntries) + " handles";
  if (version4) s += " (version 4)";
  return s;
}

namespace {

constexpr size_t kWalkerLimit = 1000;
constexpr size_t kMaxTreeEntries = 4000000;  // more than 32767 pages could hold

std::string Num(RecHandle h) { return h.IsNil() ? "nil" : std::to_string(h.Number()); }

// Makes stored bytes printable for messages: control bytes, 127 and above become \x and two hex
// digits. Byte 200 is 0xC8, so it comes out as \xC8.
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Plain char may be signed; without the cast a byte from 128 up could be negative and index
    // kHex out of range.
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || u >= 127) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

struct Entry {
  std::string key;
  RecHandle handle;
};

// What is known of one key record. An entry exists as soon as an index or a reference names the
// record, even if it could not be read; readable tells whether decoding worked.
struct KeyInfo {
  std::string label;  // text of the key record (first name of a journal)
  bool readable = false;
};

// One reference as its components give it.
struct RefInfo {
  std::string id;
  RecHandle comp1;
  uint8_t type = 0;
  int16_t year = 0;
  // links1 holds keys of tree 1, links2 of tree 2 and editors of tree 4. A list stays empty when
  // its component could not be decoded, and editors also when the type is a journal type.
  std::vector<RecHandle> links1, links2, editors;
  RecHandle journal = RecHandle::Nil();
};

// One link between a key and a reference, in the same form whether it was found in a set or in a
// reference. The ordering by tree, key and reference is what lets CheckLinks merge the two lists.
struct Triple {
  int tree;
  uint32_t key;  // AsLong of the key record
  uint32_t ref;  // AsLong of the reference's component 1
  friend bool operator<(const Triple& a, const Triple& b) {
    return std::tie(a.tree, a.key, a.ref) < std::tie(b.tree, b.key, b.ref);
  }
};

class Checker {
 public:
  explicit Checker(CheckReport& r) : r_(r) {}
  void Run();

 private:
  // Counts every finding but keeps the text of only the first kMaxKeptFindings, so a badly damaged
  // database cannot fill memory with messages while total and perCategory stay complete.
  void Add(Category c, std::string text, int tree = 0, RecHandle rec = RecHandle::Nil()) {
    ++r_.total;
    ++r_.perCategory[static_cast<int>(c)];
    if (r_.findings.size() < kMaxKeptFindings) r_.findings.push_back({c, tree, rec, std::move(text)});
  }
  std::vector<Entry> Walk(qz::KeyIndex& ki, int16_t tree);
  void CheckHeader(const std::vector<Entry>& ids);
  void CheckReferences(const std::vector<Entry>& ids);
  void CheckSimpleTree(int tree);
  void CheckJournals();
  void WalkSet(int tree, RecHandle rec, const std::string& where, RecHandle head, bool mayBeEmpty);
  void CheckLinks();
  void CheckCounters();
  std::string KeyWhere(int tree, RecHandle rec) const;

  bool HotJournal();

  // The report belongs to the caller and must outlive the Checker. Findings are written into it as
  // they arise, so they survive when a ProgramHalt ends Run early.
  CheckReport& r_;
  std::string dir_;
  bool v4_ = false;
  // Members are destroyed in reverse order of declaration, so the lock outlives the pager, and the
  // pager outlives the store and the indexes opened on it. Keep this order when adding members.
  plat::DirLock lock_;  // shared: no writer of the suite works on it meanwhile
  std::unique_ptr<qz::Pager> pager_;  // read-only
  qz::RecStore store_;
  std::unique_ptr<qz::KeyIndex> keys_ = std::make_unique<qz::KeyIndex>();
  std::unique_ptr<qz::KeyIndex> ids_ = std::make_unique<qz::KeyIndex>();
  bool keysSound_ = false;
  bool idsSound_ = false;
  qz::HeaderRecord header_;
  bool headerRead_ = false;

  // Indexed by tree number 1 to 6; element 0 is unused. CheckLinks treats a record with no entry
  // here as no key of that tree.
  std::array<std::map<uint32_t, KeyInfo>, 7> keyRecs_;  // per tree, by AsLong of the record
  std::array<std::map<std::string, RecHandle>, 7> keyByForm_;
  // Maps component 1 of a reference to its position in refs_. Sets hold component 1 handles, so
  // this is the way back from a set entry to an identifier.
  std::unordered_map<uint32_t, size_t> refByComp1_;
  std::vector<RefInfo> refs_;
  // fromSets_ is filled by WalkSet, one triple per set entry; fromRefs_ is filled by CheckLinks,
  // one per link found in a reference. Repeated triples are kept, since the comparison counts
  // them.
  std::vector<Triple> fromSets_;
  std::vector<Triple> fromRefs_;
  int32_t tree5Entries_ = 0;
};

// Reads a whole tree into memory in index order. The selected tree and the cursor belong to the
// KeyIndex, so two walks of one index cannot be interleaved; callers work on the returned list
// instead.
std::vector<Entry> Checker::Walk(qz::KeyIndex& ki, int16_t tree) {
  std::vector<Entry> out;
  qz::LP_SelectTree(ki, tree);
  qz::LP_ResetCursor(ki);
  for (;;) {
    Entry e;
    qz::LP_Next(ki, e.handle, e.key);
    // LP_OK is the status LP_Next leaves behind and must be read before another index call. The
    // size limit ends the walk even if the tree never reports its end.
    if (!qz::LP_OK || out.size() >= kMaxTreeEntries) break;
    out.push_back(std::move(e));
  }
  return out;
}

std::string Checker::KeyWhere(int tree, RecHandle rec) const {
  auto it = keyRecs_[tree].find(rec.AsLong());
  std::string label = it != keyRecs_[tree].end() ? it->second.label : "?";
  return "tree " + std::to_string(tree) + " key " + Quoted(label) + " (record " + Num(rec) + ")";
}

// Finds and decodes the header record. If there is none or it cannot be read, headerRead_ stays
// false and CheckCounters has nothing to compare.
void Checker::CheckHeader(const std::vector<Entry>& ids) {
  RecHandle hh = RecHandle::Nil();
  for (const Entry& e : ids) {
    // The header record is reached through a special key stored among the identifiers, which is
    // why CheckReferences has to step over the same key.
    if (e.key == qz::HeadKeyText()) hh = e.handle;
  }
  if (hh.IsNil()) {
    Add(Category::kHeader, "identifier index: no head key, so no header record");
    return;
  }
  std::vector<uint8_t> rec;
  uint16_t err = qz::RS_Read(store_, hh, rec);
  if (err != 0) {
    Add(Category::kHeader, "header record " + Num(hh) + ": unreadable (error " + std::to_string(err) + ")");
    return;
  }
  std::string where = "header record " + Num(hh) + ": ";
  if (v4_) {
    if (rec.size() < qz::kOldHeaderSize) {
      Add(Category::kHeader, where + std::to_string(rec.size()) + " bytes, shorter than the 58 of the old form");
    }
    qz::OldHeader old = qz::OldHeaderFromRecord(rec.data(), rec.size());
    // The old form is converted into header_, so that the head key test below and CheckCounters
    // work on one form for both versions.
    if (!qz::OldHeaderToHeader(old, header_)) {
      Add(Category::kHeader, where + "a counter does not fit a 32-bit integer");
    }
  } else {
    if (rec.size() < qz::kHeaderSize) {
      Add(Category::kHeader, where + std::to_string(rec.size()) + " bytes, shorter than 128");
    }
    header_ = qz::DecodeHeader(rec.data(), rec.size());
    if (header_.version != qz::kVersionCurrent && header_.version != qz::kVersionOld) {
      Add(Category::kHeader, where + "version " + Quoted(header_.version) + " is not \"1990a\" or \"1988\"");
    }
    if (header_.inUse != 0) {
      Add(Category::kHeader, where + "in-use flag set: the last session ended without a flush or a clean close");
    }
  }
  if (header_.headKey != qz::HeadKeyText()) Add(Category::kHeader, where + "head key field is wrong");
  headerRead_ = true;
}

// Decodes the three components of each reference into refs_. A reference whose component 1 fails
// is dropped, since that record holds the handles of the other two; a failure in component 2 or 3
// only leaves the links of that part empty. Set entries for such lost links then also turn up as
// findings in CheckLinks.
void Checker::CheckReferences(const std::vector<Entry>& ids) {
  for (const Entry& e : ids) {
    if (e.key == qz::HeadKeyText()) continue;
    std::string where = "reference " + Quoted(e.key) + " (record " + Num(e.handle) + ")";
    if (e.key.size() != qz::kIdIndexKeyLength) Add(Category::kReference, where + ": identifier is not 6 characters");
    // Component 1 is what identifies a reference in the sets, so a second identifier leading to
    // the same record could not be told apart there. It is reported and not added to refs_.
    if (refByComp1_.count(e.handle.AsLong()) != 0) {
      Add(Category::kReference, where + ": component 1 shared with reference " + Quoted(refs_[refByComp1_[e.handle.AsLong()]].id));
      continue;
    }
    RefInfo ri;
    ri.id = e.key;
    ri.comp1 = e.handle;
    std::vector<uint8_t> rec;
    Component1 c1;
    uint16_t err = qz::RS_Read(store_, e.handle, rec);
    if (err != 0) {
      Add(Category::kReference, where + ": component 1 unreadable (error " + std::to_string(err) + ")");
      continue;
    }
    // The component decoders return the reason for a failure as text; an empty string means
    // success.
    std::string why = DecodeComponent1(rec, c1);
    if (!why.empty()) {
      Add(Category::kReference, where + ": component 1: " + why);
      continue;
    }
    ri.type = c1.type;
    ri.year = c1.year;
    ri.links1 = c1.links;
    Component2 c2;
    err = qz::RS_Read(store_, c1.comp2, rec);
    if (err != 0) {
      Add(Category::kReference, where + ": component 2 (record " + Num(c1.comp2) + ") unreadable (error " + std::to_string(err) + ")");
    } else if (!(why = DecodeComponent2(rec, c2)).empty()) {
      Add(Category::kReference, where + ": component 2: " + why);
    } else {
      ri.links2 = c2.links;
    }
    // The type decides how component 3 is laid out: a journal type gives one journal handle, other
    // types a list of editors. The decoder has to be told which.
    bool jt = IsJournalType(c1.type);
    Component3 c3;
    err = qz::RS_Read(store_, c1.comp3, rec);
    if (err != 0) {
      Add(Category::kReference, where + ": component 3 (record " + Num(c1.comp3) + ") unreadable (error " + std::to_string(err) + ")");
    } else if (!(why = DecodeComponent3(rec, jt, c3)).empty()) {
      Add(Category::kReference, where + ": component 3: " + why);
    } else if (jt) {
      ri.journal = c3.journal;
    } else {
      ri.editors = c3.editors;
    }
    // The size before the push is the index the new element will get, so this line must stay ahead
    // of push_back.
    refByComp1_[e.handle.AsLong()] = refs_.size();
    refs_.push_back(std::move(ri));
  }
}

// Follows the chain of set blocks from head, recording a triple for each entry and testing order
// and fill. An unreadable block, a bad block or a loop ends the walk; the entries read up to there
// still count.
void Checker::WalkSet(int tree, RecHandle rec, const std::string& where, RecHandle head, bool mayBeEmpty) {
  ++r_.sets;
  std::unordered_set<uint32_t> seen;
  std::vector<int> counts;
  RecHandle prev = RecHandle::Nil();
  bool havePrev = false;
  bool orderReported = false;
  size_t entries = 0;
  for (RecHandle cur = head; !cur.IsNil();) {
    std::string blockWhere = where + ": set block " + std::to_string(counts.size() + 1) + " (record " + Num(cur) + ")";
    // A block met a second time means the chain is a loop, which would otherwise never reach a nil
    // link.
    if (!seen.insert(cur.AsLong()).second) {
      Add(Category::kChain, blockWhere + ": the chain comes back to this block", tree, rec);
      break;
    }
    std::vector<uint8_t> data;
    uint16_t err = qz::RS_Read(store_, cur, data);
    if (err != 0) {
      Add(Category::kChain, blockWhere + ": unreadable (error " + std::to_string(err) + ")", tree, rec);
      break;
    }
    qz::SetBlock b;
    qz::DecodeStatus st = qz::DecodeSetBlock(data.data(), data.size(), b);
    if (st != qz::DecodeStatus::kOk) {
      Add(Category::kChain, blockWhere + (st == qz::DecodeStatus::kBadCount ? ": Count outside 0..255" : ": record shorter than its entries"), tree, rec);
      break;
    }
    for (int i = 0; i < b.count; ++i) {
      RecHandle h = b.entry[i];
      // prev is carried from block to block, so the order is tested across block borders too.
      // Equal neighbours pass here; a doubled entry is found by the merge in CheckLinks. Only the
      // first break in a set is reported, as one misplaced entry can upset many that follow.
      if (havePrev && h < prev && !orderReported) {
        Add(Category::kOrder, blockWhere + ": entry " + std::to_string(i + 1) + " (" + Num(h) + ") is below the entry before it (" + Num(prev) + ")", tree, rec);
        orderReported = true;
      }
      prev = h;
      havePrev = true;
      fromSets_.push_back({tree, rec.AsLong(), h.AsLong()});
      ++entries;
    }
    counts.push_back(b.count);
    cur = b.next;
  }
  r_.setEntries += static_cast<int64_t>(entries);
  size_t n = counts.size();
  size_t underfilled = 0, empty = 0, first = 0;
  for (size_t b = 0; b < n; ++b) {
    bool last = (b + 1 == n);
    // Blocks before the last must be full, and the last may be empty only if it is the sole block.
    // With counts 0, 0, 5 the first two are bad and the last is fine: the message names block 1 of
    // 3, with 0 under-filled and 2 empty.
    bool bad = last ? (counts[b] == 0 && n > 1) : counts[b] < qz::kSetBlockEntries;
    if (!bad) continue;
    if (underfilled + empty == 0) first = b;
    if (counts[b] == 0) {
      ++empty;
    } else {
      ++underfilled;
    }
  }
  if (underfilled + empty > 0) {
    Add(Category::kFill, where + ": set block " + std::to_string(first + 1) + " of " + std::to_string(n) + " holds " +
                             std::to_string(counts[first]) + " entries (blocks under-filled before the last: " + std::to_string(underfilled) +
                             ", empty: " + std::to_string(empty) + ")", tree, rec);
  }
  // A single empty block passes the fill rule above, so a key that must have references is tested
  // for it separately. Journals are allowed to have none.
  if (n == 1 && counts[0] == 0 && !mayBeEmpty) {
    Add(Category::kLink, where + ": the key has no references", tree, rec);
  }
}

// Checks a tree in which each key has its own record: the record must give back the key, name
// itself in its Self field and have the length its text calls for. Then its set is walked.
void Checker::CheckSimpleTree(int tree) {
  std::vector<Entry> entries = Walk(*keys_, static_cast<int16_t>(tree));
  r_.keys[tree] = static_cast<int32_t>(entries.size());
  for (const Entry& e : entries) {
    std::string where = "tree " + std::to_string(tree) + " key " + Quoted(e.key) + " (record " + Num(e.handle) + ")";
    // The entry is created before the record is read, so that CheckLinks still knows an unreadable
    // record as a key of this tree.
    KeyInfo& info = keyRecs_[tree][e.handle.AsLong()];
    if (info.readable) {
      Add(Category::kKeyRecord, where + ": record also belongs to another key of the tree", tree, e.handle);
      continue;
    }
    // The index key serves as the label until the record's own text is known, so messages about an
    // unreadable record still name something.
    info.label = e.key;
    keyByForm_[tree][e.key] = e.handle;
    std::vector<uint8_t> rec;
    uint16_t err = qz::RS_Read(store_, e.handle, rec);
    qz::SimpKeyRec k;
    if (err != 0) {
      Add(Category::kKeyRecord, where + ": unreadable (error " + std::to_string(err) + ")", tree, e.handle);
      continue;
    }
    if (!qz::DecodeSimpKeyRec(rec.data(), rec.size(), k)) {
      Add(Category::kKeyRecord, where + ": record shorter than its text and set head", tree, e.handle);
      continue;
    }
    info.label = k.text;
    info.readable = true;
    where = "tree " + std::to_string(tree) + " key " + Quoted(k.text) + " (record " + Num(e.handle) + ")";
    // The index holds the text in the form KeyForm makes, so converting the stored text again must
    // give the key that led here.
    if (qz::KeyForm(k.text) != e.key) Add(Category::kKeyRecord, where + ": text does not give the key " + Quoted(e.key), tree, e.handle);
    if (!k.hasSelf || !(k.self == e.handle)) Add(Category::kKeyRecord, where + ": Self field is " + (k.hasSelf ? Num(k.self) : "missing"), tree, e.handle);
    if (rec.size() != qz::PackedPStringSize(k.text) + 6) Add(Category::kKeyRecord, where + ": record is " + std::to_string(rec.size()) + " bytes, not the sum of its fields", tree, e.handle);
    if (!v4_ && k.text.empty()) Add(Category::kKeyRecord, where + ": empty key text", tree, e.handle);
    WalkSet(tree, e.handle, where, k.setHead, false);
  }
}

// Tree 3 differs from the simple trees in that one journal record can have several names, each
// with its own key. The entries are therefore grouped by record, and names and keys are tested in
// both directions. It needs refs_, so CheckReferences has to run first.
void Checker::CheckJournals() {
  std::vector<Entry> entries = Walk(*keys_, qz::kTreeJournals);
  std::map<uint32_t, RecHandle> journals;  // by AsLong
  std::map<uint32_t, std::vector<std::string>> keysOf;
  for (const Entry& e : entries) {
    journals[e.handle.AsLong()] = e.handle;
    keysOf[e.handle.AsLong()].push_back(e.key);
  }
  std::map<std::string, RecHandle> owner;
  for (const Entry& e : entries) owner[e.key] = e.handle;
  // Journals that a reference links but no key leads to are added, so their records and sets are
  // checked as well. emplace leaves those already found through the index as they are.
  for (const RefInfo& r : refs_) {
    if (IsJournalType(r.type) && !r.journal.IsNil()) journals.emplace(r.journal.AsLong(), r.journal);
  }
  const int t = qz::kTreeJournals;
  for (const auto& [id, h] : journals) {
    std::string where = "journal record " + Num(h);
    KeyInfo& info = keyRecs_[t][id];
    std::vector<uint8_t> rec;
    uint16_t err = qz::RS_Read(store_, h, rec);
    qz::JournKeyRec j;
    if (err != 0) {
      Add(Category::kKeyRecord, where + ": unreadable (error " + std::to_string(err) + ")", t, h);
      continue;
    }
    if (!qz::DecodeJournKeyRec(rec.data(), rec.size(), j)) {
      Add(Category::kKeyRecord, where + ": record shorter than its names and set head", t, h);
      continue;
    }
    info.label = j.names[0];
    info.readable = true;
    where = "tree 3 journal " + Quoted(j.names[0]) + " (record " + Num(h) + ")";
    if (!j.hasSelf || !(j.self == h)) Add(Category::kKeyRecord, where + ": Self field is " + (j.hasSelf ? Num(j.self) : "missing"), t, h);
    std::set<std::string> forms;
    for (const auto& n : j.names) {
      if (n.empty()) continue;
      if (!v4_ && qz::SquashSpaces(n) != n) {
        Add(Category::kKeyRecord, where + ": name " + Quoted(n) + " has stray blanks", t, h);
      }
      std::string f = qz::KeyForm(n);
      forms.insert(f);
      // First direction: a name must have a key, and that key must lead to this record. In a
      // version 4 database a key that leads to another journal is accepted.
      auto it = owner.find(f);
      if (it == owner.end()) {
        Add(Category::kKeyRecord, where + ": name " + Quoted(n) + " has no key in tree 3", t, h);
      } else if (!(it->second == h) && !v4_) {
        Add(Category::kKeyRecord, where + ": name " + Quoted(n) + " is the key of journal record " + Num(it->second), t, h);
      }
    }
    // Second direction: a key that leads here must come from one of the record's names, which
    // catches keys left over from a name no longer in the record.
    for (const auto& k : keysOf[id]) {
      if (forms.count(k) == 0) Add(Category::kKeyRecord, where + ": key " + Quoted(k) + " is none of its names", t, h);
    }
    WalkSet(t, h, where, j.setHead, true);
  }
  // Counts records, not keys: a journal with three names adds 1. CheckCounters compares the
  // header's third counter with this number.
  r_.keys[t] = static_cast<int32_t>(journals.size());
}

// Lists the links the references state and compares them with the entries the sets hold. Both
// lists must be complete first, so this runs after the references, the simple trees and the
// journals.
void Checker::CheckLinks() {
  // Records a link only if its target is a known key of the tree. A link to another record is
  // reported once here and kept out of the merge, where it would be reported again as missing from
  // a set.
  auto expect = [&](int tree, RecHandle key, const RefInfo& r, const char* what) {
    if (keyRecs_[tree].count(key.AsLong()) == 0) {
      Add(Category::kLink, "reference " + Quoted(r.id) + ": " + what + " links record " + Num(key) + ", which is no key of tree " + std::to_string(tree));
      return;
    }
    fromRefs_.push_back({tree, key.AsLong(), r.comp1.AsLong()});
  };
  for (const RefInfo& r : refs_) {
    for (int pass = 0; pass < 3; ++pass) {
      const std::vector<RecHandle>& links = pass == 0 ? r.links1 : pass == 1 ? r.links2 : r.editors;
      int tree = pass == 0 ? 1 : pass == 1 ? 2 : 4;
      const char* what = pass == 0 ? "component 1" : pass == 1 ? "component 2" : "editor list";
      std::set<uint32_t> once;
      for (RecHandle k : links) {
        // A repeated link is reported, except in version 4, but is still passed on to expect, so
        // the set must hold the reference as often as it is linked.
        if (!once.insert(k.AsLong()).second && !v4_) {
          Add(Category::kLink, "reference " + Quoted(r.id) + ": " + what + " links " + KeyWhere(tree, k) + " twice");
        }
        expect(tree, k, r, what);
      }
    }
    if (IsJournalType(r.type)) expect(qz::kTreeJournals, r.journal, r, "component 3");
    // References store the year as a number and not as a handle, so its key has to be rebuilt.
    // Version 4 uses the two bytes of the integer, low byte first: 1990 is 0x07C6 and gives the
    // bytes C6 07. The newer form uses the year as text.
    std::string yearKey = qz::KeyForm(v4_ ? std::string{static_cast<char>(r.year & 0xFF), static_cast<char>((r.year >> 8) & 0xFF)}
                                          : qz::IntToText(r.year, 4));
    auto it = keyByForm_[qz::kTreeYears].find(yearKey);
    if (it == keyByForm_[qz::kTreeYears].end()) {
      Add(Category::kLink, "reference " + Quoted(r.id) + ": year " + std::to_string(r.year) + " has no key in tree 6");
    } else {
      fromRefs_.push_back({qz::kTreeYears, it->second.AsLong(), r.comp1.AsLong()});
    }
  }
  std::sort(fromRefs_.begin(), fromRefs_.end());
  std::sort(fromSets_.begin(), fromSets_.end());
  auto idOf = [&](uint32_t comp1) -> std::string {
    auto it = refByComp1_.find(comp1);
    return it == refByComp1_.end() ? "" : refs_[it->second].id;
  };
  size_t i = 0, j = 0;
  // Merges the two sorted lists. The smaller head is a link the other side lacks; equal heads
  // cancel one for one. If a reference links a key once and the set holds it twice, the first pair
  // cancels and the second set entry is left over, hence "once more" in the message.
  while (i < fromRefs_.size() || j < fromSets_.size()) {
    if (j == fromSets_.size() || (i < fromRefs_.size() && fromRefs_[i] < fromSets_[j])) {
      const Triple& x = fromRefs_[i++];
      RecHandle key = RecHandle::FromLong(x.key);
      Add(Category::kLink, KeyWhere(x.tree, key) + ": reference " + Quoted(idOf(x.ref)) + " links the key but is not in its set", x.tree, key);
    } else if (i == fromRefs_.size() || fromSets_[j] < fromRefs_[i]) {
      const Triple& x = fromSets_[j++];
      RecHandle key = RecHandle::FromLong(x.key);
      std::string id = idOf(x.ref);
      // An empty identifier means the handle is not component 1 of a reference in refs_, so the
      // set entry is reported by record number.
      if (id.empty()) {
        Add(Category::kLink, KeyWhere(x.tree, key) + ": set holds record " + std::to_string(RecHandle::FromLong(x.ref).Number()) + ", which is no reference", x.tree, key);
      } else {
        Add(Category::kLink, KeyWhere(x.tree, key) + ": set holds reference " + Quoted(id) + " (once more) than the reference links it", x.tree, key);
      }
    } else {
      ++i;
      ++j;
    }
  }
}

// Compares the header's counters with the walks. Run calls it only when both indexes were walked,
// since otherwise the counts would be zero and each counter would seem wrong.
void Checker::CheckCounters() {
  if (!headerRead_) return;
  for (int t = 1; t <= qz::kKeyTrees; ++t) {
    int32_t have = t == 5 ? tree5Entries_ : r_.keys[t];
    if (header_.keyCount[t] != have) {
      Add(Category::kCounter, "header: KeyCount " + std::to_string(t) + " is " + std::to_string(header_.keyCount[t]) +
                                  ", tree " + std::to_string(t) + " holds " + std::to_string(have) + (t == 3 ? " journals" : " keys"));
    }
  }
  if (header_.refCount != r_.refs) {
    Add(Category::kCounter, "header: RefCount is " + std::to_string(header_.refCount) + ", the identifier index holds " + std::to_string(r_.refs) + " references");
  }
}

// A journal whose header is whole means an interrupted run's changes may be
// in the files; one whose header is torn was left before any of them were.
bool Checker::HotJournal() {
  qz::JournalJob job = qz::JournalJob::kChanges;
  const qz::JournalState st = qz::InspectJournal(dir_ + qz::kJournalName, &job);
  // Only these two states stop the check. In the others the files are examined as they are.
  if (st != qz::JournalState::kUndo && st != qz::JournalState::kRenaming) return false;
  const char* who = job == qz::JournalJob::kCorrection ? "a correction"
                    : job == qz::JournalJob::kUpgrade  ? "an upgrade"
                                                       : "a run";
  std::string text = std::string(qz::kJournalName) + ": " + who + " was interrupted; ";
  if (st == qz::JournalState::kRenaming) {
    text += "its renaming of the files was cut short, and dbrepair finishes it when it next opens the database";
  } else {
    text += "the files hold its unfinished changes, and dbrepair undoes them when it next opens the database";
  }
  Add(Category::kJournal, text);
  return true;
}

// The order of the steps matters: lock, journal, files, store, index structure, then contents.
// Each early return leaves a finding that says why nothing further was checked.
void Checker::Run() {
  dir_ = r_.dir;
  // File names are made by appending to dir_, so it has to end in a separator; the directory test
  // below gets the name without it.
  if (!dir_.empty() && !plat::IsSeparator(dir_.back())) dir_ += '/';
  std::string bare = dir_.empty() ? dir_ : dir_.substr(0, dir_.size() - 1);
  if (dir_.empty() || !plat::DirExists(bare)) {
    Add(Category::kFiles, r_.dir + ": no such directory");
    return;
  }
  if (!lock_.Acquire(dir_, plat::LockKind::kShared)) {
    Add(Category::kFiles, r_.dir + ": open in another program (dbrepair or qzdb repair); check it when that has ended");
    return;
  }
  // Comes before the test for the files, because a renaming cut short could otherwise show up as
  // missing files.
  if (HotJournal()) return;
  v4_ = qz::Version4FilesPresent(dir_);
  r_.version4 = v4_;
  qz::DatabaseFileNames n = qz::FileNamesOf(dir_, v4_);
  bool missing = false;
  // The loop goes through the whole list before giving up, so that one run names all missing
  // files.
  for (const std::string& f : {n.map, n.blocks, n.keys, n.ids}) {
    if (!plat::FileExists(f)) {
      Add(Category::kFiles, f + ": missing");
      missing = true;
    }
  }
  if (missing) return;

  pager_ = std::make_unique<qz::Pager>(dir_ + qz::kJournalName, qz::PagerAccess::kReadOnly);
  uint16_t err = qz::RS_Open(store_, *pager_, n.map, n.blocks);
  if (err != 0) {
    Add(Category::kStore, n.map + ": cannot be opened (error " + std::to_string(err) + ")");
    return;
  }
  for (auto& f : qz::RS_Check(store_, kWalkerLimit)) Add(Category::kStore, "record store: " + f);

  // The files are only read, through a read-only pager: every write the
  // layers might try is refused.
  qz::LP_Open(*keys_, *pager_, n.keys, qz::kKeyIndexKeyLength, 0);
  qz::LP_Open(*ids_, *pager_, n.ids, qz::kIdIndexKeyLength, 0);
  static constexpr std::array<int16_t, 6> kKeyRoots{1, 2, 3, 4, 5, 6};
  static constexpr std::array<int16_t, 1> kIdRoots{qz::kIdTree};
  auto keyProblems = qz::LP_CheckIndex(*keys_, kKeyRoots, kWalkerLimit);
  for (auto& f : keyProblems) Add(Category::kIndex, "key index: " + f);
  auto idProblems = qz::LP_CheckIndex(*ids_, kIdRoots, kWalkerLimit);
  for (auto& f : idProblems) Add(Category::kIndex, "identifier index: " + f);
  keysSound_ = keyProblems.empty();
  idsSound_ = idProblems.empty();

  // Walking a damaged tree could loop or return nonsense entries, so the contents are looked at
  // only when the structure test found no problem.
  if (idsSound_) {
    std::vector<Entry> ids = Walk(*ids_, qz::kIdTree);
    CheckHeader(ids);
    CheckReferences(ids);
    r_.refs = static_cast<int32_t>(refs_.size());
  } else {
    Add(Category::kIndex, "identifier index damaged: header and references not checked");
  }
  if (keysSound_) {
    // Trees 3 and 5 are left out: journals need their own check, and tree 5 is only counted.
    for (int t : {1, 2, 4, 6}) CheckSimpleTree(t);
    CheckJournals();
    tree5Entries_ = static_cast<int32_t>(Walk(*keys_, qz::kTreeUnused).size());
    r_.keys[5] = tree5Entries_;
  } else {
    Add(Category::kIndex, "key index damaged: keys and sets not checked");
  }
  // With one side missing, the merge would report each link of the other side as a fault, so both
  // indexes must have been walked.
  if (keysSound_ && idsSound_) {
    CheckLinks();
    CheckCounters();
  }
}

}  // namespace

// Runs the check and returns whatever it found, even when it was cut short. The report is declared
// before the Checker because the Checker keeps a reference to it.
CheckReport CheckDatabase(const std::string& dir) {
  CheckReport r;
  r.dir = dir;
  Checker c(r);
  try {
    c.Run();
  } catch (const plat::ProgramHalt&) {
    // The storage layers end the program on a file they cannot read at all
    // (an index header naming pages outside the file, say); here that is one
    // more finding, not the end of the tool.
    ++r.total;
    // The counters are raised by hand here, outside Add, so this finding is kept even when the
    // limit on kept texts has been reached.
    ++r.perCategory[static_cast<int>(Category::kIndex)];
    r.findings.push_back({Category::kIndex, 0, qz::RecHandle::Nil(),
                          "an index file is damaged beyond reading; the check stopped there"});
  }
  return r;
}

}  // namespace qzdb
