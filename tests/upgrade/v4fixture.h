// Test fixture: version-4 databases written key by key (with any oddity or
// damage a test needs), the dbrepair run on the scripted console that
// upgrades them, and readers of the converted database.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/handle.h"
#include "platform/console.h"
#include "support/tempdir.h"
#include "upgrade/upgrade.h"

namespace qztest {

using qz::RecHandle;

// One reference of a fixture database.
struct RefDesc {
  std::string id;               // 6 characters
  uint8_t type = 2;             // 1, 4, 6 journal types
  int16_t year = 1990;
  std::vector<RecHandle> k1, k2, editors;
  RecHandle journal;            // journal types
  bool oncePerKey = false;      // join each linked key's set once only
};

// A version-4 database <base>/<name>.QZ, open while the object builds it.
class V4Db {
 public:
  V4Db(const TempDir& base, const std::string& name = "OLD");
  ~V4Db();

  // A SimpKeyRec with an empty set, keyed by its upper-cased text.
  RecHandle Key(int16_t tree, const std::string& text);
  // A year key of tree 6: the two bytes of the year (keyed upper-cased).
  RecHandle OldYear(int16_t year);
  // A JournKeyRec with an empty set; each non-empty name is a key of tree 3.
  RecHandle Journal(const std::array<std::string, 4>& names);
  // The three components; the reference joins the set of every key it
  // links, once per link, its journal's set and its year key's set (when
  // the 2-byte key of its year exists). Returns component 1.
  RecHandle Reference(const RefDesc& r);
  // Components given as bytes: comp1 is completed with the handles of the
  // other two (patchTail: at the 6 bytes before its last byte).
  RecHandle RawReference(const std::string& id, std::vector<uint8_t> comp1,
                         const std::vector<uint8_t>& comp2, const std::vector<uint8_t>& comp3,
                         bool patchTail = true);
  void AddToSet(RecHandle key, RecHandle ref);
  // The identifier-index entry alone.
  void AddId(const std::string& id, RecHandle comp1);
  // Header counters as they will be written (the builder counts what it
  // made; a test may set other values).
  std::array<int32_t, 7> keyCount{};
  int32_t refCount = 0;
  // Applied to the stored 58-byte header record after Close has written it.
  std::function<void(std::vector<uint8_t>&)> patchHeader;
  // Writes the 58-byte header and closes the files.
  void Close();

  const std::string& Base() const { return base_; }  // the databases path, ending in '/'
  const std::string& Name() const { return name_; }
  std::string Dir() const { return base_ + name_ + ".QZ/"; }

 private:
  std::string base_;
  std::string name_;
  bool open_ = false;
  std::unordered_set<uint32_t> journals_;
};

// Encoders of the reference components (layouts in upgrade/v4format.h).
std::vector<uint8_t> Comp1Bytes(uint8_t type, int16_t year, const std::vector<std::string>& fields,
                                const std::vector<RecHandle>& links);
std::vector<uint8_t> Comp2Bytes(const std::vector<std::string>& fields,
                                const std::vector<RecHandle>& links);
std::vector<uint8_t> Comp3Bytes(bool journalType, RecHandle journal,
                                const std::vector<RecHandle>& editors);

// dbrepair on the scripted console from the databases path, with the
// database name as its argument. The keys: the please-read space, the
// proceed key, then `answer` at "Upgrade database?", then `after`.
struct RunResult {
  int status = -1;
  std::vector<std::string> screens;  // the screen whenever a key was read
  size_t pendingKeys = 0;
  std::vector<std::string> afterExit;
  bool Showed(const std::string& text) const;
};
RunResult RunDbRepair(const std::string& base, const std::string& name, const std::string& answer,
                      const std::string& after);
// The conversion alone of <base>/<name>.QZ, as the upgrade prompt's Yes
// starts it, with the settings' default AutoFlush (each journal change asks
// for a flush); its work files go to the current directory. The run's exit
// status, 60 when the conversion was stopped.
int UpgradeAlone(const std::string& base, const std::string& name,
                 const qz::UpgradeUi& ui = qz::ScreenUpgradeUi());
// The keys of an upgrade that succeeds and a correction that follows.
inline const std::string kYes = "Y";
inline const std::string kSuccessSpace = " ";

// File names in a directory, sorted.
std::vector<std::string> FileNames(const std::string& dir);
// The four files of a file set, by name, as bytes.
std::map<std::string, std::vector<uint8_t>> FileSetBytes(const std::string& dir);

// Opens the converted database of <base>/<name>.QZ (version 5) for the
// callback and closes it again without writing.
void WithDatabase(const std::string& base, const std::string& name,
                  const std::function<void()>& body);
// In an open database: the members of a key's set in chain order, nullopt
// when the tree has no such key.
std::optional<std::vector<RecHandle>> SetOfKey(int16_t tree, const std::string& text);
std::vector<RecHandle> SetAt(RecHandle head);
std::optional<std::array<std::string, 4>> JournalNamed(const std::string& name, RecHandle* handle,
                                                        std::vector<RecHandle>* refs);
std::vector<uint8_t> RecordAt(RecHandle h);
// The links of a stored component 1 or 2 (tree 1 or 2) or the editors of a
// component 3.
std::vector<RecHandle> LinksOf(const std::vector<uint8_t>& comp, int which);
// All keys of a tree, in order.
std::vector<std::string> TreeKeys(int16_t tree);

// qzdb's check of a directory: empty when sound, else the findings.
std::string CheckFindings(const std::string& dir);

}  // namespace qztest
