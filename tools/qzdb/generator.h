// Deterministic sample databases: `qzdb make`.
//
// From a seed, writes N references (three components each), simple keys in
// trees 1, 2 and 4 with a skewed popularity (so that many sets span several
// blocks and the most popular hold a large share of all references),
// journals with up to four name forms, one publication-year key per year in
// tree 6, the identifier index with 6-character IDs and the head key, and a
// correct header. The same options always give the same files.
//
// Version 4 (--version 4) writes the old file names, the 58-byte header with
// 6-byte reals and 2-byte year keys, plus what version-4 databases may hold:
// journal names with stray blanks, journals whose names are equal once
// squashed, journals with only blank names (and one with none), references
// that link a key twice, and links to the key whose text is empty.
//
// Damage (--damage) is what the old reconstruct left behind: sets whose
// handles are out of order, and chains with under-filled or empty blocks.
// Everything else stays consistent; the report lists each damaged set.
// Light damage touches a few sets of every size (about one in sixty); heavy
// damage (--heavy-damage) every set of more than one handle: its handles
// shuffled out of order, in a chain of at least two blocks each holding 1 to
// 254 of them. The report then only counts the sets.
//
// The files are written through one pager (storage/pager.h) and committed
// at the end.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/handle.h"

namespace qzdb {

struct MakeOptions {
  std::string dir;        // database directory (created when missing)
  int32_t refs = 2000;
  uint64_t seed = 1;
  bool version4 = false;
  bool damage = false;       // light damage
  bool heavyDamage = false;  // every set of several handles
  bool force = false;     // replace the files of an existing database
};

enum class DamageKind { kOrder, kUnderfilled, kEmptyBlock };
const char* DamageName(DamageKind k);

struct InjectedDamage {
  int tree = 0;            // 1..6; journals are tree 3
  std::string key;         // the key record's text (a journal's first name)
  qz::RecHandle record;    // the key record
  DamageKind kind = DamageKind::kOrder;
};

struct Oddities {
  int strayBlankJournals = 0;
  int squashEqualJournals = 0;
  int blankJournals = 0;
  int repeatedLinks = 0;
  int emptyKeyLinks = 0;
};

struct MakeReport {
  std::string error;                 // empty on success
  int32_t refs = 0;
  std::array<int32_t, 7> keyCount{}; // per tree 1..6
  int32_t largestSet = 0;
  int32_t multiBlockSets = 0;
  std::vector<InjectedDamage> damage;
  int32_t heavilyDamagedSets = 0;
  Oddities oddities;
};

// Refs from 1 to 1 000 000. False with report.error set when the database
// cannot be written (nothing of an existing database is touched without
// options.force).
bool MakeDatabase(const MakeOptions& options, MakeReport& report);

}  // namespace qzdb
