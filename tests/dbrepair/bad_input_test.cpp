// The whole dbrepair run on bad input: the key and colour tables, the
// settings file and the database files missing, empty, cut off,
// write-protected or damaged (bytes patched at computed offsets of a real
// database), and a current directory that the sort work file cannot be
// created in. Each run ends with the system's message and its cause on
// standard error, the status of the table in platform/exitstatus.h, and
// every file of the user (tables, settings, database) byte for byte as it
// was, with no work file left behind.
//
// Every run happens in a child process, so that what a stopped run leaves in
// the program's layers ends with it; the write-protection cases run there as
// a user whose rights the protection binds (support/child.h).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "database/database.h"
#include "database/setblock.h"
#include "dbrepair/dbrepair.h"
#include "dbrepair/settings.h"
#include "platform/console.h"
#include "platform/datafile.h"
#include "platform/dosfile.h"
#include "platform/exitstatus.h"
#include "repairdb.h"
#include "storage/btree.h"
#include "storage/recstore.h"
#include "support/child.h"

namespace {

using qztest::RepairDb;
using qztest::SetSpec;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Drives the repair program once for each entry of a case table, on a fresh sound directory that
// the entry has spoiled in one way. Sets gives the contents of the database, Fixture holds its
// paths and the means to damage it, and each Case pairs a damage callback with callbacks that
// build the expected output from the same Fixture. RunProgram carries the child's output back as
// one string, which Split turns into an Outcome. The order in the test matters: set up, spoil,
// take the snapshot, run, compare.
constexpr char kName[] = "SAMPLE";
constexpr int16_t kTree1Root = 1;  // page of tree 1's root in the key index
// The sort space follows from this count, not from the handles in the sets: 260 stays in the
// memory form, so these runs need no work file.
constexpr int32_t kRefCount = 260;
// A reference count whose sort space takes the disk form, with its work file
// in the current directory.
constexpr int32_t kDiskSortRefCount = 20000;
// Parts the three fields of the child's text. It must not occur in a printed line, or RunProgram
// would split at the wrong place.
constexpr char kSeparator = '\x1e';

// Every set is sorted already: a sound copy of this database is read and
// left alone, so whatever a bad run writes is a fault.
std::vector<SetSpec> Sets() {
  // The values are 3, 6, ... 771. TAYLOR gets the first 255, a full block, and a second block with
  // 768 and 771. That makes a chain of two blocks whose last has 2 entries, the 11-byte record the
  // loop case needs.
  std::vector<uint32_t> big;
  for (uint32_t i = 1; i <= 257; ++i) big.push_back(i * 3);
  return {
      {1, "SMITH", {}, {{4, 9}}},
      {1, "TAYLOR", {}, {std::vector<uint32_t>(big.begin(), big.begin() + 255), {big[255], big[256]}}},
      {2, "JONES", {}, {{5, 6, 7}}},
      {6, "1990", {}, {{3}}},
  };
}

// Every file under the directory, by name.
std::map<std::string, Bytes> Snapshot(const std::string& dir) {
  // Keyed by full path, so an added or removed file shows up as well as a changed one. Folders and
  // file modes are not part of the comparison.
  std::map<std::string, Bytes> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[e.path().string()] = qztest::ReadFileBytes(e.path().string());
  }
  return files;
}

// Byte offset of a set block's record in the block file: the record is small
// enough to sit in a slot (a block of 11-byte slots for a 2-entry block).
struct Place {
  size_t mapOffset;    // its map entry in the map file
  size_t blockOffset;  // its first byte in the block file
};

// Finds a record by its map entry, which gives block and slot. The block's first byte holds the
// record length and the slots follow it, numbered from 1 and at least 4 bytes wide. For an 11-byte
// record in slot 3 the offset is blockStart + 2 * 11 + 1, or blockStart + 23. Call it on undamaged
// map bytes, since a patched entry leads elsewhere.
Place Locate(const Bytes& map, const Bytes& blocks, qz::RecHandle h, size_t recordLength) {
  const size_t mapOffset = size_t{h.Number()} * qz::kRsMapRecordSize;
  const qz::MapEntry me = qz::MapEntry::Decode(&map.at(mapOffset));
  const size_t slotSize = std::max<size_t>(recordLength, 4);
  const size_t blockStart = size_t{me.block} * qz::kRsBlockSize;
  // A mismatch fails the test but does not stop the function; the offsets are still returned and
  // the patch goes on.
  EXPECT_EQ(blocks.at(blockStart), recordLength) << "not a slot block for records of this length";
  return {mapOffset, blockStart + (me.slot - 1u) * slotSize + 1};
}

struct Files {
  Bytes map, blocks, keys;
};

// The directory of a run, set up sound: the database, the settings naming
// it, and copies of the shipped tables (the only ones the run may use).
struct Fixture {
  std::string dir;  // the current directory of the run
  std::unique_ptr<RepairDb> db;

  // The program's messages mostly name the directory without its closing separator, while the
  // paths built in DbFile need it.
  std::string Db() const {  // the database directory, without the separator
    std::string d = db->Directory();
    d.pop_back();
    return d;
  }
  std::string DbFile(const char* name) const { return db->Directory() + name; }
  std::string Settings() const { return dir + "/Global.Qzd/Default.Tbl"; }
  std::string Table(const char* name) const { return dir + "/" + name; }

  // Reads the three files whole, lets the callback change the bytes and writes all three back, so
  // offsets found in one file can be used to patch another. The identifier index is not among
  // them; the case that damages it reads and writes that file itself.
  void Patch(const std::function<void(Files&)>& patch) const {
    Files f{qztest::ReadFileBytes(DbFile(qz::kStoreMapName)),
            qztest::ReadFileBytes(DbFile(qz::kStoreBlockName)),
            qztest::ReadFileBytes(DbFile(qz::kKeyIndexName))};
    patch(f);
    qztest::WriteFileBytes(DbFile(qz::kStoreMapName), f.map);
    qztest::WriteFileBytes(DbFile(qz::kStoreBlockName), f.blocks);
    qztest::WriteFileBytes(DbFile(qz::kKeyIndexName), f.keys);
  }
  void Cut(const std::string& path, size_t size) const { std::filesystem::resize_file(path, size); }
  // Replaces line n (1-based) of a text file.
  void ReplaceLine(const std::string& path, int n, const std::string& text) const {
    std::string t = qztest::ReadFileText(path);
    size_t at = 0;
    for (int i = 1; i < n; ++i) at = t.find('\n', at) + 1;
    // Stopping at \r as well as \n keeps the line's own ending, whichever kind it is. On a last
    // line without an ending, replace cuts the length at the end of the text.
    const size_t end = t.find_first_of("\r\n", at);
    t.replace(at, end - at, text);
    qztest::WriteFileText(path, t);
  }
  // Looks in tree 1 only, so it serves SMITH and TAYLOR; another key makes at() throw. It reads
  // the database, so call it before the damage is done.
  std::vector<qz::RecHandle> SetBlocks(const char* key) const { return db->ReadSets().at({1, key}).blocks; }
};

struct Case {
  const char* name;
  // Runs in the test's own process, before the snapshot, so the damage counts as the state the run
  // must preserve.
  std::function<void(const Fixture&)> spoil;
  int status;
  // What the run leaves for standard error and prints on standard output.
  std::function<Lines(const Fixture&)> stderrLines;
  // The cases are initialised by position: one that sets protects or refCount must also give this
  // member, which is what None is for.
  std::function<Lines(const Fixture&)> stdoutLines = [](const Fixture&) { return Lines{}; };
  bool protects = false;  // write protection: the run as a user it binds
  int32_t refCount = kRefCount;
};

Lines None(const Fixture&) { return {}; }

const char kReportQuorza[] = "The following error has caused Quorza to terminate";
const char kReportStartUp[] = "The following error has caused This OBX Program to terminate";

std::vector<Case> Cases() {
  // Builds the expectation for a damaged index. The same lines are due on standard error and on
  // standard output, so such a case uses it twice. The message joins folder and file with a
  // backslash, unlike the other messages, so the closing separator is taken off first.
  auto indexDamaged = [](const char* file, const char* detail) {
    return [file, detail](const Fixture& f) {
      return Lines{"Index file " + f.db->Directory().substr(0, f.db->Directory().size() - 1) +
                       "\\" + file + " is damaged: " + detail,
                   "Program Halted"};
    };
  };
  // Only the length changes; the pages left in the file are still sound, so the fault shows when a
  // page beyond the cut is asked for.
  auto halve = [](const char* file) {
    return [file](const Fixture& f) {
      const std::string path = f.DbFile(file);
      f.Cut(path, static_cast<size_t>(std::filesystem::file_size(path) / 2));
    };
  };
  // Shared by the three cases with a damaged set: whatever is wrong with the chain, the run
  // reports the same error 255 and names the database with a closing slash.
  auto setError = [](const Fixture& f) {
    return Lines{"Upgrade Error : Error 255 Getting Reference Set!!", "Database: " + f.Db() + "/"};
  };
  return {
      {"key table missing", [](const Fixture& f) { std::filesystem::remove(f.Table("ui.tbl")); },
       plat::kStatusUsage,
       [](const Fixture& f) {
         return Lines{"Unable to locate ui.tbl", "ui.tbl is in none of the folders searched: " + f.dir};
       },
       [](const Fixture&) { return Lines{"", "", "Unable to locate ui.tbl", "Program not loaded!!", ""}; }},
      {"key table with a bad key sequence",
       [](const Fixture& f) { f.ReplaceLine(f.Table("ui.tbl"), 54, "27 5x"); }, plat::kStatusDamaged,
       [](const Fixture& f) {
         return Lines{kReportStartUp, "Error: File Error : 106",
                      "Key table " + f.Table("ui.tbl") +
                          " line 54: \"27 5x\" is not a key sequence (up to 5 numbers from 0 to 255, "
                          "one blank between them)"};
       }},
      {"colour table with a word for a number",
       [](const Fixture& f) { f.ReplaceLine(f.Table("ScColor.tbl"), 3, "blue"); }, plat::kStatusDamaged,
       [](const Fixture& f) {
         return Lines{"Runtime error 106", "Colour table " + f.Table("ScColor.tbl") +
                                               " line 3: \"blue\" does not start with an attribute "
                                               "from 0 to 255"};
       }},
      {"colour table cut to three lines", [](const Fixture& f) { f.Cut(f.Table("ScColor.tbl"), 11); },
       plat::kStatusDamaged,
       [](const Fixture& f) {
         // The count of 3 depends on the shipped table: its byte 11 must fall in the third line.
         // If the first lines of that table change in length, the size of the cut has to change
         // too.
         return Lines{"Runtime error 100", "Colour table " + f.Table("ScColor.tbl") +
                                               " has 3 lines; it needs 7, one attribute (0 to 255) "
                                               "on each"};
       }},
      {"colour table missing", [](const Fixture& f) { std::filesystem::remove(f.Table("ScColor.tbl")); },
       plat::kStatusUsage,
       [](const Fixture& f) {
         return Lines{"Unable to locate ScColor.tbl",
                      "ScColor.tbl is in none of the folders searched: " + f.dir};
       },
       [](const Fixture&) { return Lines{"", "", "Unable to locate ScColor.tbl", "Program not loaded!!"}; }},
      {"settings file empty", [](const Fixture& f) { f.Cut(f.Settings(), 0); }, plat::kStatusDamaged,
       [](const Fixture& f) {
         return Lines{kReportQuorza, "Error: 100 - Attempt to read past the end of file",
                      "The settings file " + f.Settings() + " holds 0 bytes; it must hold 407"};
       }},
      {"settings file cut off", [](const Fixture& f) { f.Cut(f.Settings(), 200); }, plat::kStatusDamaged,
       [](const Fixture& f) {
         // Both 0 and 200 bytes fall short of 407 and give the same error 100; only the size in
         // the cause differs.
         return Lines{kReportQuorza, "Error: 100 - Attempt to read past the end of file",
                      "The settings file " + f.Settings() + " holds 200 bytes; it must hold 407"};
       }},
      {"settings file unreadable", [](const Fixture& f) { chmod(f.Settings().c_str(), 0); },
       plat::kStatusNoRoom,
       [](const Fixture& f) {
         // The mode is 0, which would not stop a superuser from reading, hence the run as a user
         // it binds.
         return Lines{kReportQuorza, "Error: 5 - Access to a file denied by DOS",
                      "Access denied reading the settings file " + f.Settings()};
       },
       None, true},
      {"current directory write-protected, no settings file",
       [](const Fixture& f) {
         // The folder has to go before the chmod, since a directory without write permission lets
         // an ordinary user remove nothing from it. Mode 0555 still allows reading and searching,
         // so the tables are found and the run gets as far as creating the folder.
         std::filesystem::remove_all(f.dir + "/Global.Qzd");
         chmod(f.dir.c_str(), 0555);
       },
       plat::kStatusNoRoom,
       [](const Fixture& f) {
         return Lines{kReportQuorza, "Error: 5 - Access to a file denied by DOS",
                      "Access denied creating the folder Global.Qzd in " + f.dir +
                          " for the settings file"};
       },
       None, true},
      {"database file missing",
       [](const Fixture& f) { std::filesystem::remove(f.DbFile(qz::kKeyIndexName)); }, plat::kStatusUsage,
       [](const Fixture& f) {
         // The file name is written out here, so this line must change together with
         // kKeyIndexName.
         return Lines{"One or more database files are missing!", "Missing from " + f.Db() + ": Qorfil3.Dat"};
       }},
      {"record map empty", [](const Fixture& f) { f.Cut(f.DbFile(qz::kStoreMapName), 0); },
       plat::kStatusDamaged,
       [](const Fixture& f) {
         return Lines{"Error 100 opening database!", "Unexpected end of file in " + f.DbFile(qz::kStoreMapName) +
                                                         " (it holds 0 bytes: it is empty or cut off)"};
       }},
      {"record blocks cut inside their header",
       [](const Fixture& f) { f.Cut(f.DbFile(qz::kStoreBlockName), 1000); }, plat::kStatusDamaged,
       [](const Fixture& f) {
         return Lines{"Error 100 opening database!",
                      "Unexpected end of file in " + f.DbFile(qz::kStoreBlockName) +
                          " (it holds 1000 bytes: it is empty or cut off)"};
       }},
      {"record blocks write-protected",
       [](const Fixture& f) { chmod(f.DbFile(qz::kStoreBlockName).c_str(), 0444); }, plat::kStatusNoRoom,
       [](const Fixture& f) {
         // Mode 0444 leaves the file readable; the open fails because the program also asks for
         // write access.
         return Lines{"Error 5 opening database!", "Access denied: " + f.DbFile(qz::kStoreBlockName)};
       },
       None, true},
      {"header record past the end of the store",
       [](const Fixture& f) {
         // The handle is looked up first, while the map is still sound. Only the 3-byte block
         // number is overwritten, with 32767, far past the end of this small store; the slot stays
         // as it was.
         const qz::RecHandle h = qztest::HeaderHandleIn(f.db->Directory());
         Bytes map = qztest::ReadFileBytes(f.DbFile(qz::kStoreMapName));
         qz::PutU24(&map.at(size_t{h.Number()} * qz::kRsMapRecordSize), 0x7FFF);
         qztest::WriteFileBytes(f.DbFile(qz::kStoreMapName), map);
       },
       plat::kStatusDamaged,
       [](const Fixture& f) {
         return Lines{"Error 255 opening database!", "The header record cannot be read from Qorfil1.Dat and "
                                                     "Qorfil2.Dat in " + f.Db() + ": the record store is damaged"};
       }},
      {"head key missing from the identifier index",
       [](const Fixture& f) {
         Bytes ids = qztest::ReadFileBytes(f.DbFile(qz::kIdIndexName));
         // Page 1 holds the key, and the + 1 passes over its length byte. Length and page layout
         // stay valid, so the lookup fails to find the key instead of the page being reported as
         // damaged.
         ids.at(qz::kPageSize + qz::kPageHeader + 1) = 0xE0;  // the first byte of the only key
         qztest::WriteFileBytes(f.DbFile(qz::kIdIndexName), ids);
       },
       plat::kStatusDamaged,
       [](const Fixture& f) {
         return Lines{"Error 999 opening database!",
                      "The head key of the header record is missing from " + f.DbFile(qz::kIdIndexName)};
       }},
      {"header with another head key",
       [](const Fixture& f) {
         // The index still holds the right head key and leads to the record, so the mismatch is
         // noticed only when the record itself is read.
         qztest::PatchHeaderIn(f.db->Directory(), [](qz::HeaderRecord& h) { h.headKey = "QZQZQZ"; });
       },
       plat::kStatusDamaged,
       [](const Fixture& f) {
         return Lines{"QzDbOpen - bad HeadKey; database corrupted!",
                      "The header record in " + f.DbFile(qz::kStoreBlockName) +
                          " does not begin with the head key"};
       }},
      {"header of another version",
       [](const Fixture& f) {
         qztest::PatchHeaderIn(f.db->Directory(), [](qz::HeaderRecord& h) { h.version = "1985"; });
       },
       plat::kStatusDamaged,
       [](const Fixture&) {
         return Lines{"Application not compatible with database version.",
                      "The header gives version \"1985\"; this program opens \"1990a\" and \"1988\" "
                      "databases"};
       }},
      {"key index write-protected",
       [](const Fixture& f) { chmod(f.DbFile(qz::kKeyIndexName).c_str(), 0444); }, plat::kStatusNoRoom,
       [](const Fixture& f) {
         // Unlike the write-protected block file, which gives "Error 5 opening database!", this
         // one is reported through the general termination message.
         return Lines{kReportQuorza, "Error: 5 - Access to a file denied by DOS",
                      "Access denied: " + f.DbFile(qz::kKeyIndexName)};
       },
       None, true},
      {"key index cut in half", halve(qz::kKeyIndexName), plat::kStatusDamaged,
       indexDamaged(qz::kKeyIndexName, "page 3 is outside the file"),
       indexDamaged(qz::kKeyIndexName, "page 3 is outside the file")},
      {"identifier index cut in half", halve(qz::kIdIndexName), plat::kStatusDamaged,
       indexDamaged(qz::kIdIndexName, "page 1 is outside the file"),
       indexDamaged(qz::kIdIndexName, "page 1 is outside the file")},
      {"index page bytes used past 1000",
       [](const Fixture& f) {
         // Page 1 starts one page into the file. The value 1200 exceeds the 1000 bytes a page may
         // use, and the page is rejected for that.
         f.Patch([](Files& b) { qz::PutU16(&b.keys.at(kTree1Root * qz::kPageSize + qz::kOffBytesUsed), 1200); });
       },
       plat::kStatusDamaged, indexDamaged(qz::kKeyIndexName, "page 1: bytes used 1200 exceed 1000"),
       indexDamaged(qz::kKeyIndexName, "page 1: bytes used 1200 exceed 1000")},
      {"index key running past its page's entries",
       [](const Fixture& f) {
         // Sets the length byte of the first entry. The 19 used bytes are the two keys of tree 1,
         // each with a length byte and a 3-byte handle: 1 + 5 + 3 for SMITH and 1 + 6 + 3 for
         // TAYLOR. Other names in Sets would change the number in the message.
         f.Patch([](Files& b) { b.keys.at(kTree1Root * qz::kPageSize + qz::kPageHeader) = 255; });
       },
       plat::kStatusDamaged,
       indexDamaged(qz::kKeyIndexName, "page 1: entry at position 1 runs past the used area (19 bytes)"),
       indexDamaged(qz::kKeyIndexName, "page 1: entry at position 1 runs past the used area (19 bytes)")},
      {"map entry naming a block past the end",
       [](const Fixture& f) {
         const qz::RecHandle h = f.SetBlocks("SMITH")[0];
         f.Patch([h](Files& b) {
           const Place p = Locate(b.map, b.blocks, h, 11);
           // Blocks are numbered from 0, so a file of n blocks ends at n - 1 and n + 40 lies well
           // outside it.
           qz::PutU24(&b.map.at(p.mapOffset), static_cast<uint32_t>(b.blocks.size() / qz::kRsBlockSize + 40));
         });
       },
       plat::kStatusDamaged, setError},
      {"set chain that loops",
       [](const Fixture& f) {
         const auto blocks = f.SetBlocks("TAYLOR");
         f.Patch([blocks](Files& b) {
           const Place last = Locate(b.map, b.blocks, blocks[1], 11);
           // The handle of the next block sits after the 2-byte Count. Writing the head's handle
           // there makes the chain run from block 0 to block 1 and back without end, while Count
           // and entries stay valid.
           blocks[0].Store(&b.blocks.at(last.blockOffset + 2));
         });
       },
       plat::kStatusDamaged, setError},
      {"set block Count of 300",
       [](const Fixture& f) {
         const qz::RecHandle h = f.SetBlocks("SMITH")[0];
         f.Patch([h](Files& b) {
           const Place p = Locate(b.map, b.blocks, h, 11);
           // Count is the record's first field. A block holds at most 255 entries, so 300 cannot
           // be right, whatever the record's length.
           qz::PutI16(&b.blocks.at(p.blockOffset), 300);
         });
       },
       plat::kStatusDamaged, setError},
      {"current directory write-protected for the sort work file",
       [](const Fixture& f) { chmod(f.dir.c_str(), 0555); }, plat::kStatusNoRoom,
       [](const Fixture& f) {
         // The tables, settings and database already exist and can still be opened in a 0555
         // directory; only creating a new file in it fails. The refCount of 20000 is what makes
         // the run want that file.
         return Lines{kReportQuorza, "Error: 908 - File creation error",
                      "Access denied creating " + f.dir + "/SortWrk.$$$ (the folder " + f.dir +
                          " must be writable)"};
       },
       None, true, kDiskSortRefCount},
  };
}

struct Outcome {
  int status = -1;
  Lines stderrLines, stdoutLines;
  bool finalMessage = false;  // "successful" or "aborted at your request" was shown
};

// Undoes Join, keeping empty lines: "\n\nx" gives "", "" and "x". Empty text gives no lines at
// all, so a single empty line cannot be told from none.
Lines Split(const std::string& s) {
  Lines lines;
  if (s.empty()) return lines;
  size_t at = 0;
  for (;;) {
    const size_t nl = s.find('\n', at);
    lines.push_back(s.substr(at, nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines;
}

std::string Join(const Lines& lines) {
  std::string s;
  for (size_t i = 0; i < lines.size(); ++i) s += (i ? "\n" : "") + lines[i];
  return s;
}

// Runs the program through the please-read screen and the proceed key, with
// spaces for the messages that follow.
Outcome RunProgram(const Fixture& f, const Case& c) {
  // The child shares no memory with the test, so everything but the status has to come back in the
  // text.
  const qztest::ChildResult r = qztest::RunInChild(
      [&](std::string& text) {
        plat::SetProgramDir("");  // the tables of the directory, or none
        qztest::ScopedChdir cd(f.dir);
        plat::ScriptedConsole* con = plat::UseScriptedConsole();
        bool final = false;
        con->onKey = [&](uint8_t) {
          const std::string s = con->ScreenText();
          // Looked for at every key and then kept, because a later screen may have replaced the
          // message by the time the program ends.
          final = final || s.find(qz::kMsgSuccess) != std::string::npos ||
                  s.find(qz::kMsgAborted) != std::string::npos;
        };
        // The space answers the please-read screen and F10 starts the run; a run that stops
        // earlier leaves the rest of the keys unread.
        con->Feed(" ");
        con->FeedKey(plat::scan::kF10);
        con->Feed("   ");
        const int status = qz::DbRepairMain({});
        text = Join(con->AfterExitLines()) + kSeparator + Join(con->StdoutLines()) + kSeparator +
               (final ? "1" : "0");
        return status;
      },
      c.protects);
  Outcome o;
  o.status = r.status;
  const size_t a = r.text.find(kSeparator);
  const size_t b = r.text.find(kSeparator, a + 1);
  // If the first separator is missing, a + 1 wraps to 0 and the second search fails as well, so
  // this covers text with none or only one. The status is already set, so the test can still
  // compare it.
  if (a == std::string::npos || b == std::string::npos) {
    ADD_FAILURE() << "the child gave back: " << r.text;
    return o;
  }
  o.stderrLines = Split(r.text.substr(0, a));
  // For "E", separator, "O", separator, "0", a is 1 and b is 3: this takes one character from 2,
  // and the flag starts at 4.
  o.stdoutLines = Split(r.text.substr(a + 1, b - a - 1));
  o.finalMessage = r.text.substr(b + 1) == "1";
  return o;
}

TEST(BadInput, EndsWithItsMessageItsStatusAndChangesNoFile) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    qztest::TempDir dir;
    Fixture f{dir.path(), std::make_unique<RepairDb>(dir, kName, Sets(), c.refCount)};
    {
      qz::SettingsRecord r = qz::DefaultSettings(dir.path() + "/");
      qz::SetSettingsText(r, qz::kSetDefaultName, qz::kSetNameCap, kName);
      // SaveSettings writes below the current directory. The inner block ends the change of
      // directory before anything else is set up.
      qztest::ScopedChdir cd(dir.path());
      qz::SaveSettings(r);
    }
    for (const char* table : {"ui.tbl", "ScColor.tbl"}) {
      std::filesystem::copy_file(qztest::ProgramPath(table), f.Table(table));
    }
    // Comes before spoil, so that the modes a case sets are the last word on what the run may do.
    if (c.protects) qztest::Own(dir.path());
    c.spoil(f);
    const auto before = Snapshot(dir.path());

    const Outcome o = RunProgram(f, c);
    // Must come before the second Snapshot, which has to list the directory. Only the directory's
    // mode is put back, not those of the files in it.
    chmod(dir.path().c_str(), 0700);  // so that the directory can be read and removed

    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.stderrLines, c.stderrLines(f));
    EXPECT_EQ(o.stdoutLines, c.stdoutLines(f));
    EXPECT_FALSE(o.finalMessage);
    // The snapshot dates from after the damage, so this also shows that the run did not try to
    // mend or complete a damaged file.
    EXPECT_EQ(Snapshot(dir.path()), before) << "a file was changed, added or left behind";
  }
}

}  // namespace
