// fuzz_seeds OUTDIR: writes the seed corpus of every fuzz target, one folder
// per target (OUTDIR/<target>/seed-NN), from small valid files made here by
// the suite's own writers and the document builders of the tests.
#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "citation_lines.h"
#include "database/create.h"
#include "database/database.h"
#include "database/header.h"
#include "database/setblock.h"
#include "dbrepair/settings.h"
#include "fuzzsupport.h"
#include "generator.h"
#include "mkhelp/helpbuild.h"
#include "platform/dospath.h"
#include "platform/exitchain.h"
#include "seeddocs.h"
#include "storage/btree.h"
#include "storage/journal.h"
#include "storage/recstore.h"
#include "support/uitables.h"

namespace {

using qzfuzz::Bytes;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Puts the flag byte in front, where targets such as citations, colortable and qzdb_check read it
// as data[0].
Bytes Flagged(uint8_t flag, const Bytes& rest) {
  Bytes b = {flag};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// Ends through std::exit, which runs the exit handlers, so the scratch directory is removed; an
// abort would leave it behind.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_seeds: %s\n", what.c_str());
  std::exit(1);
}

// Makes two stores: one of 10 records, only added to, and one of 30 that has also seen deletes and
// a replace.
std::vector<Bytes> RecordStoreSeeds() {
  std::vector<Bytes> seeds;
  const size_t sizes[] = {1, 5, 15, 16, 40, 253, 254, 498, 600, 2000};
  for (int variant = 0; variant < 2; ++variant) {
    if (qz::RS_Create("seed.map", "seed.blk") != 0) Fail("cannot create a record store");
    qz::RecStore rs;
    if (qz::RS_Open(rs, "seed.map", "seed.blk") != 0) Fail("cannot open the record store");
    std::vector<qz::RecHandle> handles;
    for (int round = 0; round <= variant * 2; ++round) {
      for (size_t n : sizes) {
        // Each record is filled with the low byte of its length, 600 giving 88 for example.
        Bytes rec(n, static_cast<uint8_t>(n));
        qz::RecHandle h;
        if (qz::RS_Add(rs, h, rec) != 0) Fail("cannot add a record");
        handles.push_back(h);
      }
    }
    if (variant == 1) {
      // Deletes handles 0, 3, 6 up to 27, ten in all. Handle 1 is therefore still there for the
      // replace, which lengthens its record from 5 bytes to 300.
      for (size_t i = 0; i < handles.size(); i += 3) (void)qz::RS_Delete(rs, handles[i]);
      Bytes longer(300, 7);
      (void)qz::RS_Replace(rs, handles[1], longer);
    }
    qz::RS_Close(rs);
    // Four operations in the recstore target's form: read handle 2, add a record of 200 * 131 + 1
    // = 26201 bytes, replace handle 3 with 2228 bytes, delete handle 4.
    const Bytes ops = {0, 2, 0, 9, 1, 0, 0, 200, 2, 3, 0, 17, 3, 4, 0, 0};
    seeds.push_back(qzfuzz::JoinParts(
        {qzfuzz::ReadHostFile("seed.map"), qzfuzz::ReadHostFile("seed.blk"), ops}));
  }
  return seeds;
}

Bytes IndexOps() {
  Bytes ops = {0};
  // Appends kind, tree, key length and key: the first call gives 0, 0, 5 and the five characters
  // of "KEY 3". The length is a single byte, so a key must not exceed 255 characters.
  auto add = [&](uint8_t kind, uint8_t tree, const std::string& key) {
    ops.push_back(kind);
    ops.push_back(tree);
    ops.push_back(static_cast<uint8_t>(key.size()));
    ops.insert(ops.end(), key.begin(), key.end());
  };
  add(0, 0, "KEY 3");
  add(1, 1, "KEY");
  // This key is in neither index, while "KEY 3" and "KEY 5" are in both, as their numbers are not
  // multiples of 7 and so get no padding.
  add(2, 2, "NEW KEY");
  add(3, 0, "KEY 5");
  add(4, 0, "");
  return ops;
}

std::vector<Bytes> IndexSeeds() {
  std::vector<Bytes> seeds;
  const int16_t roots[] = {1, 2, 3, 4, 5, 6};
  for (int count : {12, 400}) {
    qz::LP_InitCache();
    qz::LP_CreateFile("seed.idx", roots);
    {
      qz::KeyIndex ki;
      qz::LP_Open(ki, "seed.idx", qz::kMaxKeyLength, 0);
      for (int i = 0; i < count; ++i) {
        // Keys go in turn to trees 1, 2 and 3; the other three roots get none.
        qz::LP_SelectTree(ki, static_cast<int16_t>(i % 3 + 1));
        std::string key = "KEY " + std::to_string(i);
        // Varies the key length: number 7 gets 7 extra characters, 196 gets 196 and 203 only 3.
        // The longest key is number 399 with 7 + 199 = 206 characters, which has to stay within
        // kMaxKeyLength.
        if (i % 7 == 0) key += std::string(static_cast<size_t>(i % 200), 'x');
        qz::LP_Insert(ki, qz::RecHandle::FromNumber(static_cast<uint32_t>(i + 1)), key);
      }
      // The index is closed before its file is read back for the seed.
      qz::LP_Close(ki);
    }
    seeds.push_back(qzfuzz::JoinParts({qzfuzz::ReadHostFile("seed.idx"), IndexOps()}));
  }
  return seeds;
}

std::vector<Bytes> DatabaseSeeds() {
  std::vector<Bytes> seeds;
  struct Variant {
    const char* dir;
    bool version4, damage;
  };
  // A sound database, a damaged one and one in the version-4 form.
  const Variant variants[] = {{"S5.QZ", false, false}, {"S5D.QZ", false, true}, {"S4.QZ", true, false}};
  for (const Variant& v : variants) {
    qzdb::MakeOptions o;
    o.dir = v.dir;
    o.refs = 40;
    o.seed = 7;
    o.version4 = v.version4;
    o.damage = v.damage;
    o.force = true;
    qzdb::MakeReport report;
    qz::LP_InitCache();
    if (!qzdb::MakeDatabase(o, report)) Fail("cannot make a database: " + report.error);
    qz::DatabaseFileNames n = qz::FileNamesOf(std::string(v.dir) + "/", v.version4);
    // The order map, blocks, keys, identifiers must match the names array of the qzdb_check
    // target, which writes part i to the i-th name.
    Bytes joined = qzfuzz::JoinParts({qzfuzz::ReadHostFile(plat::HostPath(n.map)),
                                      qzfuzz::ReadHostFile(plat::HostPath(n.blocks)),
                                      qzfuzz::ReadHostFile(plat::HostPath(n.keys)),
                                      qzfuzz::ReadHostFile(plat::HostPath(n.ids))});
    // Bit 0 makes the target use the version-4 file names, so it has to agree with the files
    // joined here.
    seeds.push_back(Flagged(v.version4 ? 1 : 0, joined));
  }
  return seeds;
}

// One seed for each record form the dbrecords target decodes. They carry no kind byte, as that
// target tries every decoder on every input.
std::vector<Bytes> RecordSeeds() {
  std::vector<Bytes> seeds;
  qz::HeaderRecord h;
  h.headKey = qz::HeadKeyText();
  h.version = qz::kVersionCurrent;
  // Tree numbers start at 1, so the counts are 10 for tree 1, 20 for tree 2 and so on; element 0
  // is not set here.
  for (int t = 1; t <= qz::kKeyTrees; ++t) h.keyCount[static_cast<size_t>(t)] = t * 10;
  h.refCount = 99;
  h.inUse = 1;
  seeds.push_back(qz::EncodeHeader(h));
  qz::OldHeader old{};
  qz::HeaderToOldHeader(h, old);
  seeds.emplace_back(old.begin(), old.end());
  qz::SetBlock b;
  b.count = 3;
  // Gives the handle numbers 1, 301 and 601, the last two too large for one byte.
  for (int i = 0; i < 3; ++i) b.entry[static_cast<size_t>(i)] = qz::RecHandle::FromNumber(static_cast<uint32_t>(i * 300 + 1));
  b.next = qz::RecHandle::FromNumber(77);
  seeds.push_back(qz::EncodeSetBlock(b));
  seeds.push_back(qz::EncodeSimpKeyRec("Smith", qz::RecHandle::FromNumber(5), qz::RecHandle::FromNumber(6)));
  // The third of the four names is empty, so the seed also covers a zero-length name between
  // others.
  seeds.push_back(qz::EncodeJournKeyRec({"Nature", "Nat.", "", "N"}, qz::RecHandle::FromNumber(8),
                                        qz::RecHandle::FromNumber(9)));
  return seeds;
}

// Gives the default record, the same with another tag text, and the first 200 bytes of that
// changed record as a short file.
std::vector<Bytes> SettingsSeeds() {
  qz::SettingsRecord rec = qz::DefaultSettings("C:/QUORZA/DB/");
  std::vector<Bytes> seeds = {Bytes(rec.begin(), rec.end())};
  qz::SetSettingsText(rec, qz::kSetTag, qz::kSetTagCap, "400A");
  seeds.emplace_back(rec.begin(), rec.end());
  seeds.emplace_back(rec.begin(), rec.begin() + 200);
  return seeds;
}

std::vector<Bytes> HelpSeeds() {
  const std::string source =
      "; two contexts with text, one without\n"
      "@1 5 12 10 70\n"
      "First line of help\n"
      "\\{2}Bold\\{4} and \\{16}italic\\{17}\n"
      "\n"
      "Last line\n"
      "@2 none\n"
      "@3 2 20 2 78\n";
  std::string more;
  // Appended after the "@3" entry, so these 40 lines become the text of context 3 and leave the
  // scrolling keys something to move through.
  for (int i = 0; i < 40; ++i) more += "scrolling line " + std::to_string(i) + "\n";
  std::vector<qz::mkhelp::HelpEntry> entries;
  std::string error;
  if (!qz::mkhelp::ParseHelpSource(source + more, entries, error)) Fail("help source: " + error);
  std::vector<Bytes> seeds;
  const Bytes keys = {0, 80, 0, 80, 0, 81, 0, 72};  // Down, Down, PgDn, Up
  for (qz::HelpForm form : {qz::HelpForm::kCompressed, qz::HelpForm::kPlain}) {
    qz::mkhelp::HelpFiles files;
    if (!qz::mkhelp::BuildHelpFiles(entries, form, files, error)) Fail("help files: " + error);
    // Two forms by three contexts give six seeds, context 2 being the one without text.
    for (uint16_t context : {1, 2, 3}) {
      // The 3-byte prefix the help target expects: form flag, then the context number with its low
      // byte first. Its high byte is fixed at 0, so contexts here must stay below 256.
      Bytes seed = {static_cast<uint8_t>(form == qz::HelpForm::kPlain ? 1 : 0), static_cast<uint8_t>(context), 0};
      Bytes joined = qzfuzz::JoinParts({files.index, files.data, keys});
      seed.insert(seed.end(), joined.begin(), joined.end());
      seeds.push_back(seed);
    }
  }
  return seeds;
}

// Two files and journals of them: ranged records, a whole page, growth of
// B since the journal began, a rename mark.
std::vector<Bytes> JournalSeeds() {
  const Bytes a(3 * 4096, 0xA5), b(4096 + 300, 0x5B);
  std::vector<Bytes> seeds;
  // Variant 0 holds the two ranges only, variant 1 adds a whole page of A, and variant 2 adds the
  // rename mark together with the new name C.DAT for B.
  for (int variant = 0; variant < 3; ++variant) {
    qz::JournalHeader h;
    h.salt = 1000 + static_cast<uint64_t>(variant);
    h.files = {{"A.DAT", static_cast<int64_t>(a.size()), ""},
               {"B.DAT", static_cast<int64_t>(b.size() - 100), variant == 2 ? "C.DAT" : ""}};
    qz::JournalWriter w;
    if (w.Create("seed.jnl", h) != 0) Fail("cannot begin a journal");
    // The saved bytes differ from the fill of both A and B, so applying the journal changes the
    // files visibly.
    const Bytes orig(4096, 0x11);
    (void)w.AddRange(0, 1, 256, 512, orig.data());
    (void)w.AddRange(1, 1, 0, 256, orig.data());
    if (variant > 0) (void)w.AddPage(0, 2, orig.data());
    if (variant == 2) (void)w.AddRenameMark();
    if (w.Sync() != 0) Fail("cannot write a journal");
    // Comes after a successful Sync; the journal file is read back next and so has to be on disk
    // still.
    w.Abandon();
    seeds.push_back(qzfuzz::JoinParts({a, b, qzfuzz::ReadHostFile("seed.jnl")}));
    qzfuzz::RemoveHostFile("seed.jnl");
  }
  return seeds;
}

// Overwrites seeds of the same number but does not empty the folder, so a shorter list leaves the
// higher-numbered files of an earlier run in place.
void WriteCorpus(const std::filesystem::path& out, const std::string& target, const std::vector<Bytes>& seeds) {
  std::filesystem::path dir = out / target;
  std::filesystem::create_directories(dir);
  for (size_t i = 0; i < seeds.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "seed-%02zu", i);
    qzfuzz::WriteHostFile((dir / name).string(), seeds[i]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUTDIR\n");
    return 2;
  }
  // Resolved before EnterScratchDir changes the current directory; otherwise a relative OUTDIR
  // would end up inside the scratch directory and be deleted at exit.
  const std::filesystem::path out = std::filesystem::absolute(argv[1]);
  qzfuzz::EnterScratchDir();
  std::map<std::string, std::vector<Bytes>> corpora;
  // The suite's writers may stop with a Halt or a run-time error, which RunProgram turns into a
  // status. Corpora are only gathered here and written after a status of 0, so a failed run leaves
  // OUTDIR untouched.
  int status = plat::RunProgram([&] {
    corpora["recstore"] = RecordStoreSeeds();
    corpora["btree"] = IndexSeeds();
    corpora["journal"] = JournalSeeds();
    corpora["qzdb_check"] = DatabaseSeeds();
    corpora["dbrecords"] = RecordSeeds();
    corpora["settings"] = SettingsSeeds();
    corpora["keytable"] = {qzfuzz::JoinParts({Text(uitest::KeyTableText()), {0, 72, 13, 'a', 27, 0, 59}})};
    // The flag byte picks the screen: 0 pairs with the colour table, 1 with a short table for the
    // monochrome one.
    corpora["colortable"] = {Flagged(0, Text(uitest::ColorTableText())), Flagged(1, Text("7\n112\n15\n15\n7\n7\n7\n"))};
    corpora["help"] = HelpSeeds();
    corpora["wincite_mode1"] = qzfuzz::WordSeedDocuments();
    // The fast-saved documents go to the mode 1 corpus only; mode 3 gets the plain set.
    for (Bytes& doc : qzfuzz::FastSavedWordSeedDocuments()) corpora["wincite_mode1"].push_back(std::move(doc));
    corpora["wincite_mode3"] = qzfuzz::WordSeedDocuments();
    corpora["blockcite_mode1"] = qzfuzz::BlockSeedDocuments();
    corpora["blockcite_mode3"] = qzfuzz::BlockSeedDocuments();
    const Bytes cit = Text(qzfuzz::CitationFileText());
    corpora["terminput"] = {Text("\x1b[1;5C\x1b[[A\x1bOPa\xC3\xA9\x1b\x1b[A\x1b[200~x\x1b"),
                            Text("\x1b[7^\x1b[2$\x1bOj\x1b" "A\x1b?q\x1b[M !!\x1b[5;5~\r\x7f")};
    // Flag 0 feeds the lines to the Word document and 1 to the block document. Besides the full
    // file there are lines ended by a bare line feed and a file of two empty lines.
    corpora["citations"] = {Flagged(0, cit), Flagged(1, cit), Flagged(0, Text("A\nB\nC")), Flagged(1, Text("\r\n\r\n"))};
  });
  if (status != 0) Fail("the seed writers ended with status " + std::to_string(status));
  for (const auto& [target, seeds] : corpora) WriteCorpus(out, target, seeds);
  return 0;
}
