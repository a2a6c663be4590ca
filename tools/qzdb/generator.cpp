/*
 * Builds a database in two stages: a plan held in memory, then the files written from it. Plan
 * sets up keys, journals and references, linked by vector index, with one seeded generator. Run
 * then reserves a placeholder for each key record, because references hold key handles, sets hold
 * reference handles and key records hold set heads. WriteReferences gathers the reference handles
 * of each key, WriteKeyRecords writes them as block chains and fills the placeholders, and
 * InsertKeys and WriteHeader finish the job. The steps depend on this order, and moving a random
 * draw changes what a seed produces.
 */
#include "generator.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "common/bytes.h"
#include "common/real48.h"
#include "database/create.h"
#include "database/database.h"
#include "common/pstring.h"
#include "database/header.h"
#include "database/keytables.h"
#include "database/setblock.h"
#include "platform/dosdir.h"
#include "platform/dosfile.h"
#include "platform/dospath.h"
#include "refformat.h"
#include "storage/btree.h"
#include "storage/pager.h"
#include "storage/recstore.h"
#include "ui/screen.h"

namespace qzdb {

using qz::RecHandle;

const char* DamageName(DamageKind k) {
  switch (k) {
    case DamageKind::kOrder:
      return "order";
    case DamageKind::kUnderfilled:
      return "under-filled block";
    case DamageKind::kEmptyBlock:
      return "empty block";
  }
  // Reached only for a value outside the enumeration, since each enumerator returns above.
  return "?";
}

namespace {

// Each number up to this fits the five base-36 digits IdOf has after its first letter; they reach
// 60466175.
constexpr int32_t kMaxRefs = 1000000;
// 1883 .. 1995: in the version-4 key form (2 bytes, upper-cased) no two of
// these years meet; 1880 and 1912 would.
constexpr int kFirstYear = 1883;
// The last year is 1883 + 113 - 1 = 1995. Tree 6 is planned with one key per year, at index year -
// kFirstYear.
constexpr int kYearSpan = 113;
constexpr uint8_t kTypeCount = 9;
constexpr uint8_t kHeaderFormFresh = 1;
// Fixed stamp, so that the same options give the same bytes.
constexpr std::array<uint8_t, 3> kStampDate{93, 6, 15};
constexpr std::array<uint8_t, 3> kStampTime{10, 30, 0};

// splitmix64: small, fast and the same on every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t Next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The remainder gives 0..n-1; n = 0 gives 0 and uses up no draw.
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
  int Range(int lo, int hi) { return lo + static_cast<int>(Below(static_cast<uint32_t>(hi - lo + 1))); }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53, so the result
  // can be 0 but never 1.
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  bool Chance(double p) { return Unit() < p; }
  // Rank in 0..n-1 with density falling steeply from 0: P(rank 0) = n^(-1/power).
  uint32_t Skewed(uint32_t n, double power) {
    // With n = 1000 and power 4, a draw of 0.5 gives 1000 * 0.0625 = 62 after truncation, so about
    // half of the draws land in the first 63 ranks.
    uint32_t r = static_cast<uint32_t>(static_cast<double>(n) * std::pow(Unit(), power));
    return std::min(r, n - 1);
  }

 private:
  uint64_t s_;
};

// Each syllable has two letters and occurs once, so words built from different digits differ.
const char* const kSyllables[] = {"ba", "ce", "di", "fo", "gu", "ha", "je", "ki", "lo", "mu",
                                  "na", "pe", "ri", "so", "tu", "va", "we", "xi", "yo", "za"};
constexpr uint32_t kSyllableCount = 20;

// A word unique to i: its base-20 digits as syllables, at least minSyl of them.
std::string Word(uint32_t i, int minSyl = 2) {
  // Digits come lowest first and are put in front: Word(21) has the digits 1, 1 and gives "Cece".
  // Word(3) has one digit, is padded with a leading 0 and gives "Bafo".
  std::string s;
  int n = 0;
  do {
    s.insert(0, kSyllables[i % kSyllableCount]);
    i /= kSyllableCount;
    ++n;
  } while (i > 0 || n < minSyl);
  s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

const char* const kCommon[] = {"the", "of", "in", "and", "on", "effects", "study", "analysis",
                               "cell", "model", "growth", "role", "new", "early", "human",
                               "structure", "control", "response", "theory", "methods"};

std::string Sentence(Rng& rng, int minWords, int maxWords) {
  int n = rng.Range(minWords, maxWords);
  std::string s;
  for (int w = 0; w < n; ++w) {
    if (!s.empty()) s += ' ';
    // Each word takes two draws: one chooses between an invented word (three in ten) and a common
    // one, the next picks it.
    if (rng.Chance(0.3)) {
      s += Word(rng.Below(4000), 2);
    } else {
      s += kCommon[rng.Below(20)];
    }
  }
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return qz::FitPString(s);
}

// A simple key on its way to disk: Plan sets text and used, Run reserves rec, WriteReferences
// collects refs, and WriteSet sets head to the first block of the chain.
struct KeyDef {
  std::string text;
  RecHandle rec;
  RecHandle head;
  std::vector<RecHandle> refs;
  bool used = false;  // a simple key exists only while a reference carries it
};

// All name forms share one record and one set. An empty string is an unused form, which InsertKeys
// passes over.
struct JournalDef {
  std::array<std::string, 4> names;
  RecHandle rec;
  RecHandle head;
  std::vector<RecHandle> refs;
};

// Links are indexes, not handles: k1, k2 and ed point into trees 1, 2 and 4, journal into
// journals_. Plan renumbers the tree indexes once unused keys are gone. journal counts only for a
// journal type, ed only for the other types.
struct RefDef {
  std::string id;
  uint8_t type = 0;
  int16_t year = 0;
  std::vector<uint32_t> k1, k2, ed;
  uint32_t journal = 0;
  uint32_t yearKey = 0;  // index in tree 6
};

// An 'R' and five base-36 digits, filled from the right: 37 gives "R00011". Digits sort before
// letters in ASCII, so the IDs ascend with i.
std::string IdOf(int32_t i) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(6, '0');
  uint32_t v = static_cast<uint32_t>(i);
  for (int p = 5; p >= 1 && v > 0; --p) {
    s[p] = kDigits[v % 36];
    v /= 36;
  }
  s[0] = 'R';
  return s;
}

// Version 4 keeps the year as a binary number, low byte first: 1883 is 0x075B and becomes the
// bytes 5B 07.
std::string YearText(int year, bool version4) {
  if (version4) {
    std::string s(2, '\0');
    s[0] = static_cast<char>(year & 0xFF);
    s[1] = static_cast<char>((year >> 8) & 0xFF);
    return s;
  }
  return qz::IntToText(year, 4);
}

// Picks count distinct ranks (as far as a few tries allow).
std::vector<uint32_t> PickDistinct(Rng& rng, uint32_t n, double power, int count) {
  std::vector<uint32_t> out;
  // Eight tries per wanted rank bound the loop when the skew keeps hitting the same ranks, so
  // fewer than count may come back. The first try is always kept, so a count of 1 or more never
  // gives an empty list.
  for (int tries = 0; static_cast<int>(out.size()) < count && tries < count * 8; ++tries) {
    uint32_t r = rng.Skewed(n, power);
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  }
  return out;
}

class Maker {
 public:
  // Holds references to both arguments, so they must outlive the object.
  Maker(const MakeOptions& o, MakeReport& r) : o_(o), r_(r), rng_(o.seed) {}
  bool Run();

 private:
  void Plan();
  void PlanJournals();
  bool Fail(const std::string& what) {
    r_.error = what;
    return false;
  }
  // Sets r_.error itself on failure, so that callers need only return false.
  bool Add(RecHandle& h, const std::vector<uint8_t>& bytes) {
    uint16_t err = qz::RS_Add(store_, h, bytes);
    if (err != 0) {
      r_.error = "record store error " + std::to_string(err) + " while writing";
      return false;
    }
    return true;
  }
  // Stores zero bytes just to obtain a handle. References can then link to a key whose record is
  // written later, when the head of its set is known.
  bool Reserve(RecHandle& h) { return Add(h, std::vector<uint8_t>(qz::kPlaceholderLength, 0)); }
  bool WriteReferences();
  bool WriteSet(int tree, const std::string& label, RecHandle rec, std::vector<RecHandle>& refs,
                RecHandle& head);
  bool WriteKeyRecords();
  void InsertKeys();
  bool WriteHeader();

  const MakeOptions& o_;
  MakeReport& r_;
  Rng rng_;
  std::string dir_;
  qz::DatabaseFileNames names_;
  // Declared before the store and the indexes that are opened on it, so it is destroyed after
  // them.
  std::unique_ptr<qz::Pager> pager_;
  qz::RecStore store_;
  std::unique_ptr<qz::KeyIndex> keys_ = std::make_unique<qz::KeyIndex>();
  std::unique_ptr<qz::KeyIndex> ids_ = std::make_unique<qz::KeyIndex>();
  RecHandle headerHandle_;

  std::array<std::vector<KeyDef>, 7> trees_;  // 1, 2, 4, 6 used
  std::vector<JournalDef> journals_;
  std::vector<RefDef> refs_;
  // Runs parallel to refs_: the handle of component 1, which InsertKeys files under the ID of the
  // reference.
  std::vector<RecHandle> refHandles_;
  uint32_t emptyKey_[7] = {};  // version 4: index of the empty key per tree, +1
  std::array<std::vector<uint32_t>, 7> remap_;  // planned key index -> kept key index
  std::vector<int> damagePlan_;  // per set number: -1 none, else DamageKind
  // Counts the calls of WriteSet. They must come in the order in which WriteKeyRecords lists the
  // set sizes, or the planned damage falls on other sets.
  size_t setNumber_ = 0;
};

void Maker::PlanJournals() {
  // Plan computes realJournals by the same formula. The two must stay equal, because Plan takes
  // each index from there on for an odd version-4 journal.
  uint32_t nj = static_cast<uint32_t>(std::max(10, o_.refs / 100));
  for (uint32_t i = 0; i < nj; ++i) {
    JournalDef j;
    std::string w = Word(i, 2);
    j.names[0] = "Journal of " + w + " " + Word(i * 7 + 3, 2);
    j.names[1] = "J." + w + ".";
    if (i % 3 == 0) j.names[2] = w + " Review";
    if (i % 5 == 0) j.names[3] = "Acta " + w;
    if (o_.version4 && i % 17 == 5) {
      // Blanks the upgrade squashes away: after a full stop, doubled, at the ends.
      j.names[1] = "J. " + w + ".";
      if (i % 2 == 0) j.names[0] = " Journal of  " + w + " " + Word(i * 7 + 3, 2) + " ";
      ++r_.oddities.strayBlankJournals;
    }
    journals_.push_back(std::move(j));
  }
  if (!o_.version4) return;
  // Journals whose names equal another journal's once squashed.
  for (uint32_t i = 1; i < nj; i += std::max<uint32_t>(1, nj / 4)) {
    if (i % 17 == 5) continue;  // that one's second name already has the blank
    JournalDef d;
    // For i = 1 this is "J. Bace.", which without its blank equals "J.Bace.", the second name of
    // journal 1.
    d.names[0] = "J. " + Word(i, 2) + ".";
    journals_.push_back(std::move(d));
    ++r_.oddities.squashEqualJournals;
  }
  // Journals with only blank names, and one with no name at all.
  for (int k = 1; k <= 3; ++k) {
    JournalDef b;
    b.names[0] = std::string(static_cast<size_t>(k), ' ');
    if (k == 2) b.names[1] = std::string(5, ' ');
    journals_.push_back(std::move(b));
    ++r_.oddities.blankJournals;
  }
  // Must stay the last entry: Plan looks at uses.back() and drops this journal when no reference
  // has it.
  journals_.push_back(JournalDef{});
  ++r_.oddities.blankJournals;
}

void Maker::Plan() {
  const int32_t n = o_.refs;
  uint32_t v1 = static_cast<uint32_t>(std::max(40, n / 10));
  uint32_t v2 = static_cast<uint32_t>(std::max(40, n / 4));
  uint32_t v4 = static_cast<uint32_t>(std::max(20, n / 40));
  for (uint32_t i = 0; i < v1; ++i) {
    std::string t = Word(i, 2);
    if (i % 3 == 1) t += " " + std::string(kCommon[i % 20]);
    trees_[1].push_back({t, {}, {}, {}});
  }
  for (uint32_t i = 0; i < v2; ++i) {
    std::string t = Word(i, 2) + ", " + static_cast<char>('A' + i % 26) + ".";
    if (i % 4 == 0) t += static_cast<char>('A' + (i / 26) % 26) + std::string(".");
    trees_[2].push_back({t, {}, {}, {}});
  }
  for (uint32_t i = 0; i < v4; ++i) {
    trees_[4].push_back({Word(i + 7, 3) + ", " + static_cast<char>('A' + i % 26) + ".", {}, {}, {}});
  }
  for (int y = 0; y < kYearSpan; ++y) trees_[6].push_back({YearText(kFirstYear + y, o_.version4), {}, {}, {}});
  // The empty key goes behind the regular ones, outside the ranges v1, v2 and v4 given to
  // PickDistinct, so only the explicit links below reach it. Its index is stored after the push,
  // as the new size, hence the - 1 on use.
  if (o_.version4) {
    for (int t : {1, 2, 4}) {
      trees_[t].push_back({"", {}, {}, {}});
      emptyKey_[t] = static_cast<uint32_t>(trees_[t].size());
    }
  }
  PlanJournals();

  uint32_t realJournals = static_cast<uint32_t>(std::max(10, n / 100));
  refs_.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    RefDef& r = refs_[static_cast<size_t>(i)];
    r.id = IdOf(i + 1);
    r.type = static_cast<uint8_t>(rng_.Range(1, kTypeCount));
    // The square root favours later years: a draw of 0.25 gives 113 * 0.5 = 56 after truncation,
    // so 1939, and only about a quarter of the references are older. As Unit stays below 1, the
    // offset ends at 112.
    r.year = static_cast<int16_t>(kFirstYear + static_cast<int>(kYearSpan * std::sqrt(rng_.Unit())));
    r.k1 = PickDistinct(rng_, v1, 4.0, rng_.Range(1, 5));
    r.k2 = PickDistinct(rng_, v2, 3.0, rng_.Range(1, 4));
    if (IsJournalType(r.type)) {
      // Without the version-4 extras nj equals realJournals, so the test below stops before Chance
      // and takes no draw.
      uint32_t nj = static_cast<uint32_t>(journals_.size());
      // Mostly the regular journals; the odd version-4 ones get a share too.
      r.journal = (nj > realJournals && rng_.Chance(0.05))
                      ? realJournals + rng_.Below(nj - realJournals)
                      : rng_.Skewed(realJournals, 2.5);
    } else {
      r.ed = PickDistinct(rng_, v4, 2.0, rng_.Range(0, 2));
    }
    if (o_.version4) {
      // The second link makes WriteReferences add the handle to the set of that key twice as well.
      if (rng_.Chance(0.02) && !r.k1.empty()) {
        r.k1.push_back(r.k1[0]);  // the same key twice
        ++r_.oddities.repeatedLinks;
      }
      if (rng_.Chance(0.01)) {
        r.k1.push_back(emptyKey_[1] - 1);
        r.k2.push_back(emptyKey_[2] - 1);
        if (!IsJournalType(r.type)) r.ed.push_back(emptyKey_[4] - 1);
        ++r_.oddities.emptyKeyLinks;
      }
    }
    // Marked only after the version-4 links are added, so that the empty keys count as used too.
    for (uint32_t k : r.k1) trees_[1][k].used = true;
    for (uint32_t k : r.k2) trees_[2][k].used = true;
    for (uint32_t e : r.ed) trees_[4][e].used = true;
    trees_[6][static_cast<size_t>(r.year - kFirstYear)].used = true;
  }
  if (o_.version4) {
    // Each odd journal gets a reference where one can be spared, so that the
    // upgrade has references to move; the journal without any name is
    // reachable only through its references and goes when it has none.
    std::vector<int> uses(journals_.size(), 0);
    for (const RefDef& r : refs_) {
      if (IsJournalType(r.type)) ++uses[r.journal];
    }
    // Runs on from one odd journal to the next, so each reference is considered at most once. When
    // the references run out, the remaining odd journals stay without one.
    size_t next = 0;
    for (uint32_t j = realJournals; j < journals_.size(); ++j) {
      while (uses[j] == 0 && next < refs_.size()) {
        RefDef& r = refs_[next++];
        // A donor needs two references, so that giving one away never leaves a regular journal
        // without any.
        if (!IsJournalType(r.type) || r.journal >= realJournals || uses[r.journal] < 2) continue;
        --uses[r.journal];
        r.journal = j;
        ++uses[j];
      }
    }
    // No reference holds this index, and it is the last one, so removing it shifts nothing.
    if (uses.back() == 0) {
      journals_.pop_back();
      --r_.oddities.blankJournals;
    }
  }
  // Keys no reference carries are dropped, and the references renumbered.
  for (int t : {1, 2, 4, 6}) {
    auto& v = trees_[t];
    std::vector<uint32_t> newIndex(v.size());
    std::vector<KeyDef> kept;
    for (size_t i = 0; i < v.size(); ++i) {
      // The new index is the number of keys kept so far. If the first and third of three keys are
      // used, they become 0 and 1. A dropped key gets a number too, but no reference looks it up.
      newIndex[i] = static_cast<uint32_t>(kept.size());
      if (v[i].used) kept.push_back(std::move(v[i]));
    }
    v = std::move(kept);
    remap_[t] = newIndex;
  }
  // The journal index is left alone, since journals stay in the list even without references.
  for (RefDef& r : refs_) {
    for (uint32_t& k : r.k1) k = remap_[1][k];
    for (uint32_t& k : r.k2) k = remap_[2][k];
    for (uint32_t& k : r.ed) k = remap_[4][k];
    r.yearKey = remap_[6][static_cast<size_t>(r.year - kFirstYear)];
  }
}

// Needs the key and journal handles reserved by Run. It also draws the texts, so the random
// sequence goes on from where Plan stopped.
bool Maker::WriteReferences() {
  refHandles_.resize(refs_.size());
  for (size_t i = 0; i < refs_.size(); ++i) {
    const RefDef& d = refs_[i];
    bool journalType = IsJournalType(d.type);
    Component3 c3;
    if (journalType) {
      c3.journal = journals_[d.journal].rec;
      c3.fields = {std::to_string(rng_.Range(1, 120)),
                   std::to_string(rng_.Range(1, 900)) + "-" + std::to_string(rng_.Range(901, 999))};
    } else {
      for (uint32_t e : d.ed) c3.editors.push_back(trees_[4][e].rec);
      c3.fields = {Word(rng_.Below(300), 2) + " Press", Word(rng_.Below(100), 2)};
    }
    Component2 c2;
    c2.fields.push_back(Sentence(rng_, 1, 6));
    if (rng_.Chance(0.3)) {
      // Some long abstracts: records past the packed limit run through chain blocks.
      c2.fields.push_back(Sentence(rng_, 8, 40));
      if (rng_.Chance(0.3)) c2.fields.push_back(Sentence(rng_, 20, 40));
    }
    for (uint32_t k : d.k2) c2.links.push_back(trees_[2][k].rec);
    Component1 c1;
    c1.type = d.type;
    c1.year = d.year;
    c1.fields = {Sentence(rng_, 3, 14), d.id};
    for (uint32_t k : d.k1) c1.links.push_back(trees_[1][k].rec);

    RecHandle h2, h3, h1;
    // Component 1 holds the handles of the other two, so it is written last. Its handle stands for
    // the whole reference in sets and in the identifier index.
    if (!Add(h3, EncodeComponent3(c3, journalType))) return false;
    if (!Add(h2, EncodeComponent2(c2))) return false;
    c1.comp2 = h2;
    c1.comp3 = h3;
    if (!Add(h1, EncodeComponent1(c1))) return false;
    refHandles_[i] = h1;

    // A key linked twice gets the handle twice, so links and set entries agree in number.
    for (uint32_t k : d.k1) trees_[1][k].refs.push_back(h1);
    for (uint32_t k : d.k2) trees_[2][k].refs.push_back(h1);
    for (uint32_t e : d.ed) trees_[4][e].refs.push_back(h1);
    trees_[6][d.yearKey].refs.push_back(h1);
    if (journalType) journals_[d.journal].refs.push_back(h1);
  }
  return true;
}

bool Maker::WriteSet(int tree, const std::string& label, RecHandle rec, std::vector<RecHandle>& refs,
                     RecHandle& head) {
  // The correct state is ascending handle order; the damage below starts from it.
  std::stable_sort(refs.begin(), refs.end());
  r_.largestSet = std::max<int32_t>(r_.largestSet, static_cast<int32_t>(refs.size()));
  if (refs.size() > static_cast<size_t>(qz::kSetBlockEntries)) ++r_.multiBlockSets;

  // Block sizes are planned apart from the handles. Damage to the fill changes only this list, so
  // no handle is lost, whatever the split.
  std::vector<size_t> sizes;
  for (size_t left = refs.size(); left > 0;) {
    size_t n = std::min<size_t>(left, qz::kSetBlockEntries);
    sizes.push_back(n);
    left -= n;
  }
  // A set without references, such as that of an unused journal, still gets one empty block, so
  // its head is a real handle.
  if (sizes.empty()) sizes.push_back(0);

  int plan = setNumber_ < damagePlan_.size() ? damagePlan_[setNumber_] : -1;
  // Advances for undamaged sets too, to stay in step with damagePlan_.
  ++setNumber_;
  if (o_.heavyDamage && refs.size() >= 2) {
    // Out of order (a shuffle that happens to ascend is turned round) in
    // blocks of 1 to 254 handles, at least two of them.
    for (size_t i = refs.size() - 1; i > 0; --i) std::swap(refs[i], refs[rng_.Below(static_cast<uint32_t>(i + 1))]);
    if (std::is_sorted(refs.begin(), refs.end())) std::reverse(refs.begin(), refs.end());
    sizes.clear();
    for (size_t left = refs.size(); left > 0;) {
      // The first block must leave at least one handle over, which forces a second block. For two
      // handles, most is 1 and the sizes are 1 and 1.
      const size_t most = std::min<size_t>(qz::kSetBlockEntries - 1, left == refs.size() ? left - 1 : left);
      const size_t n = 1 + rng_.Below(static_cast<uint32_t>(most));
      sizes.push_back(n);
      left -= n;
    }
    ++r_.heavilyDamagedSets;
  } else if (plan >= 0 && refs.size() >= 2 && refs.front() < refs.back()) {
    // The first and last of the sorted handles differ here, so two different handles exist and the
    // search below can end. A set that repeats a single handle is left as it is.
    DamageKind kind = static_cast<DamageKind>(plan);
    if (kind == DamageKind::kOrder) {
      // Two different handles at random places across the chain: swap them,
      // or reverse the run between them. Either leaves the set unsorted.
      size_t i, j;
      do {
        i = rng_.Below(static_cast<uint32_t>(refs.size()));
        j = rng_.Below(static_cast<uint32_t>(refs.size()));
      } while (refs[i] == refs[j]);
      if (rng_.Chance(0.5)) {
        std::swap(refs[i], refs[j]);
      } else {
        std::reverse(refs.begin() + static_cast<long>(std::min(i, j)),
                     refs.begin() + static_cast<long>(std::max(i, j)) + 1);
      }
    } else if (kind == DamageKind::kUnderfilled) {
      // Splits one block in two: with sizes 255 and 45, b = 0 and a = 100 give 100, 155 and 45.
      // With two or more handles the first block holds at least two, so the search ends.
      size_t b;
      do {
        b = rng_.Below(static_cast<uint32_t>(sizes.size()));
      } while (sizes[b] < 2);
      size_t a = 1 + rng_.Below(static_cast<uint32_t>(sizes[b] - 1));
      size_t rest = sizes[b] - a;
      sizes[b] = a;
      sizes.insert(sizes.begin() + static_cast<long>(b) + 1, rest);
    } else {
      // The position is at least 1, so the empty block never becomes the head; it can come last.
      size_t at = 1 + rng_.Below(static_cast<uint32_t>(sizes.size()));
      sizes.insert(sizes.begin() + static_cast<long>(at), 0);
    }
    r_.damage.push_back({tree, label, rec, kind});
  }

  // Blocks are written from the last, so each knows the handle of the next.
  RecHandle next = RecHandle::Nil();
  // Walks back through refs: each block takes the sizes[b] handles just before end.
  size_t end = refs.size();
  for (size_t b = sizes.size(); b-- > 0;) {
    qz::SetBlock blk;
    blk.count = static_cast<int16_t>(sizes[b]);
    blk.next = next;
    size_t start = end - sizes[b];
    for (size_t k = 0; k < sizes[b]; ++k) blk.entry[k] = refs[start + k];
    end = start;
    RecHandle h;
    if (!Add(h, qz::EncodeSetBlock(blk))) return false;
    next = h;
  }
  // After the loop next is the block written last, which is the first of the chain.
  head = next;
  return true;
}

bool Maker::WriteKeyRecords() {
  // Damage goes to a few sets of every size, half of it to sets of several
  // blocks when there are any.
  std::vector<size_t> sizes;
  // Lists the sets in the same order as the writing loops below; the index in sizes is the set
  // number WriteSet counts.
  for (int t : {1, 2, 4, 6}) {
    for (const KeyDef& k : trees_[t]) sizes.push_back(k.refs.size());
  }
  for (const JournalDef& j : journals_) sizes.push_back(j.refs.size());
  damagePlan_.assign(sizes.size(), -1);
  if (o_.damage && !o_.heavyDamage) {
    std::vector<size_t> big, small;
    for (size_t i = 0; i < sizes.size(); ++i) {
      if (sizes[i] > static_cast<size_t>(qz::kSetBlockEntries)) {
        big.push_back(i);
      } else if (sizes[i] >= 2) {
        small.push_back(i);
      }
    }
    // One pick per sixty sets, but at least six: 1200 sets give 20.
    size_t want = std::max<size_t>(6, sizes.size() / 60);
    for (size_t k = 0; k < want; ++k) {
      // Even k takes a set of several blocks, odd k a smaller one, and either list stands in when
      // the other is empty. With both filled, k % 4 = 0 and 2 give large sets disorder and a split
      // block, while 1 and 3 give small sets disorder and an empty block.
      std::vector<size_t>& from = (k % 2 == 0 && !big.empty()) || small.empty() ? big : small;
      if (from.empty()) break;
      // Half of it disorder, the correction's main work; the rest block fill.
      DamageKind kind = k % 4 < 2 ? DamageKind::kOrder : k % 4 == 2 ? DamageKind::kUnderfilled : DamageKind::kEmptyBlock;
      // The same set can be picked twice; the later kind then replaces the earlier, so fewer sets
      // than want may be damaged.
      damagePlan_[from[rng_.Below(static_cast<uint32_t>(from.size()))]] = static_cast<int>(kind);
    }
  }
  for (int t : {1, 2, 4, 6}) {
    for (KeyDef& k : trees_[t]) {
      // WriteSet comes first because it fills in the head that the key record stores. The record
      // replaces its placeholder, as references already link to that handle.
      if (!WriteSet(t, k.text, k.rec, k.refs, k.head)) return false;
      uint16_t err = qz::RS_Replace(store_, k.rec, qz::EncodeSimpKeyRec(k.text, k.head, k.rec));
      if (err != 0) return Fail("record store error " + std::to_string(err) + " writing a key");
    }
  }
  for (JournalDef& j : journals_) {
    if (!WriteSet(qz::kTreeJournals, j.names[0], j.rec, j.refs, j.head)) return false;
    uint16_t err = qz::RS_Replace(store_, j.rec, qz::EncodeJournKeyRec(j.names, j.head, j.rec));
    if (err != 0) return Fail("record store error " + std::to_string(err) + " writing a journal");
  }
  return true;
}

void Maker::InsertKeys() {
  // Sorted insertion keeps the page cache warm.
  for (int t : {1, 2, 4, 6}) {
    std::vector<std::pair<std::string, RecHandle>> entries;
    for (const KeyDef& k : trees_[t]) entries.emplace_back(qz::KeyForm(k.text), k.rec);
    std::sort(entries.begin(), entries.end());
    qz::LP_SelectTree(*keys_, static_cast<int16_t>(t));
    for (const auto& [key, h] : entries) qz::LP_Insert(*keys_, h, key);
  }
  std::vector<std::pair<std::string, RecHandle>> names;
  for (const JournalDef& j : journals_) {
    for (const auto& n : j.names) {
      // A journal gets one entry per name it has. One without names gets none and can be reached
      // only through its references.
      if (!n.empty()) names.emplace_back(qz::KeyForm(n), j.rec);
    }
  }
  std::sort(names.begin(), names.end());
  qz::LP_SelectTree(*keys_, qz::kTreeJournals);
  for (const auto& [key, h] : names) qz::LP_Insert(*keys_, h, key);

  qz::LP_SelectTree(*ids_, qz::kIdTree);
  // The IDs ascend with i, so this insertion is in sorted order without a sort.
  for (size_t i = 0; i < refs_.size(); ++i) qz::LP_Insert(*ids_, refHandles_[i], refs_[i].id);
}

bool Maker::WriteHeader() {
  qz::HeaderRecord h;
  h.headKey = qz::HeadKeyText();
  for (int t : {1, 2, 4, 6}) h.keyCount[t] = static_cast<int32_t>(trees_[t].size());
  // Counts journals, not the names inserted into the tree.
  h.keyCount[3] = static_cast<int32_t>(journals_.size());
  h.refCount = static_cast<int32_t>(refs_.size());
  for (int t = 1; t <= qz::kKeyTrees; ++t) r_.keyCount[t] = h.keyCount[t];
  r_.refs = h.refCount;
  std::vector<uint8_t> img;
  if (o_.version4) {
    qz::OldHeader old{};
    old[qz::kOldReserved] = 1;  // the old layer's own fields, carried as they are
    qz::Real48 extra = qz::Int32ToReal48(static_cast<int32_t>(o_.seed % 1000));
    // The six bytes of the real fill offsets 1 to 6 after kOldReserved, so the next field starts
    // at 7.
    std::copy(extra.begin(), extra.end(), old.begin() + qz::kOldReserved + 1);
    qz::PutU16(old.data() + qz::kOldReserved + 7, 0x0400);
    qz::HeaderToOldHeader(h, old);
    img.assign(old.begin(), old.end());
  } else {
    h.headerForm = kHeaderFormFresh;
    h.version = qz::kVersionCurrent;
    h.lastDate = kStampDate;
    h.lastTime = kStampTime;
    img = qz::EncodeHeader(h);
  }
  // The header record exists since CreateDatabase; Run found its handle through the head key.
  uint16_t err = qz::RS_Replace(store_, headerHandle_, img);
  if (err != 0) return Fail("record store error " + std::to_string(err) + " writing the header");
  return true;
}

bool Maker::Run() {
  if (o_.refs < 1 || o_.refs > kMaxRefs) return Fail("--refs must be between 1 and 1000000");
  dir_ = o_.dir;
  if (dir_.empty()) return Fail("no database directory given");
  // File names are formed by appending to dir_, so it must end in a separator; the directory calls
  // get the path without it.
  if (!plat::IsSeparator(dir_.back())) dir_ += '/';
  std::string bare = dir_.substr(0, dir_.size() - 1);
  if (!plat::DirExists(bare)) {
    if (plat::MakeDir(bare) != 0) return Fail("cannot create the directory " + bare);
  }
  // Looks for the files of both versions, so that a new database never lies beside one of the
  // other form. Without force the first file found ends the run before anything is deleted.
  for (bool v4 : {false, true}) {
    qz::DatabaseFileNames n = qz::FileNamesOf(dir_, v4);
    for (const std::string& f : {n.map, n.blocks, n.keys, n.ids}) {
      if (plat::FileExists(f) && !o_.force) {
        return Fail(f + " exists already; give --force to replace the database");
      }
      if (plat::FileExists(f)) plat::DeleteFile(f);
    }
  }
  names_ = qz::FileNamesOf(dir_, o_.version4);
  uint16_t err = qz::CreateDatabase(dir_, o_.version4);
  if (err != 0) return Fail("record store error " + std::to_string(err) + " creating the files");

  Plan();
  pager_ = std::make_unique<qz::Pager>(dir_ + qz::kJournalName, qz::PagerAccess::kReadWrite);
  err = qz::RS_Open(store_, *pager_, names_.map, names_.blocks);
  if (err != 0) return Fail("record store error " + std::to_string(err) + " opening the files");
  qz::LP_Open(*keys_, *pager_, names_.keys, qz::kKeyIndexKeyLength, 0);
  qz::LP_Open(*ids_, *pager_, names_.ids, qz::kIdIndexKeyLength, 0);
  qz::LP_SelectTree(*ids_, qz::kIdTree);
  qz::LP_Find(*ids_, headerHandle_, qz::HeadKeyText());
  // LP_OK is shared state set by index calls, so it is read right after LP_Find.
  bool ok = qz::LP_OK;
  if (!ok) r_.error = "the new identifier index lacks the head key";

  // From here on ok short-circuits: after the first failure nothing more is written, and r_.error
  // keeps the first cause.
  for (JournalDef& j : journals_) ok = ok && Reserve(j.rec);
  for (int t : {1, 2, 4, 6}) {
    for (KeyDef& k : trees_[t]) ok = ok && Reserve(k.rec);
  }
  ok = ok && WriteReferences() && WriteKeyRecords();
  if (ok) InsertKeys();
  ok = ok && WriteHeader();

  // The indexes and the store are closed on failure too, before the pager rolls back or commits.
  qz::LP_Close(*keys_);
  qz::LP_Close(*ids_);
  err = qz::RS_Close(store_);
  if (ok && err != 0) return Fail("record store error " + std::to_string(err) + " closing the files");
  if (!ok) {
    pager_->Rollback();
    return false;
  }
  if (pager_->Commit() != 0) return Fail(pager_->Failure());
  return true;
}

}  // namespace

// Clears the report first, so nothing from an earlier run is left in its counts or its error text.
bool MakeDatabase(const MakeOptions& options, MakeReport& report) {
  report = MakeReport{};
  Maker m(options, report);
  return m.Run();
}

}  // namespace qzdb
