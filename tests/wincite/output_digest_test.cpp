// Every byte wincite writes, for fixed generated documents, texts and
// citation files and for the WinWord documents of tests/wincite/documents:
// the built program runs each case, and the SHA-256 of the file it wrote
// must equal the digest taken from a build whose output is known to be
// right. Changes that should not change a byte (buffering, speed work) are
// held to that here. Every document written with status 0 also passes the
// independent checker.
//
// QZ_WINCITE=<program> runs another build of wincite instead of this tree's,
// and QZ_KEEP_OUTPUTS=<folder> leaves each case's files in <folder>/<case>/:
// compare_builds.sh uses both to compare two builds file by file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "child/child.h"
#include "common/bytes.h"
#include "docfixture.h"
#include "fastsavedoc.h"
#include "markedsamples.h"
#include "support/digestcase.h"
#include "support/sha256.h"
#include "support/tempdir.h"
#include "wincite/wordfile.h"

namespace {

using namespace wctest;
namespace fib = qz::wincite::fib;

// The marker texts a generated document is written for.
struct Markers {
  std::string start, end, escape;
};

const Markers kBraces{"{", "}", "\\"};
const Markers kLongMarkers{"<<cite", ">>", "!"};

// What a generated document holds besides its text.
struct DocShape {
  bool is20 = false;
  size_t mainChars = 0;  // at least this many characters of main text
  size_t runsPerPage = 40;
  bool pictures = false;
  int32_t fcMin = 384;
};

const char* const kWords[] = {"the", "reference", "of", "Smith", "and", "Jones", "1987", "see",
                              "also", "p.", "12-14", "quoted", "in", "a", "longer", "passage"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
constexpr uint8_t kFormatCodes[] = {2, 4, 5, 6, 16, 17, 19, 20, 21, 22, 23, 25};

// Inputs generated from a seed. The raw numbers of the standard engine are
// fixed by the language; its distributions are not, so none is used.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // A document with markers in its main and footnote texts (escaped start
  // texts too), character runs of every kind of property, paragraph runs,
  // fields the field tables list and index entries they leave out,
  // footnotes, bookmarks, sections with and without properties, a header,
  // an annotation, and pictures when asked. *markers: how many markers the
  // main and footnote texts hold.
  Bytes Document(const DocShape& shape, const Markers& m, size_t* markers);
  // Citation lines with format codes, empty ones, ones over 255 characters
  // and every kind of line end; the last one has none.
  std::string Citations(size_t lines);
  // Text for mode 2: lines of words with format codes, long lines, empty
  // ones, CR LF pairs, lone CRs and lone LFs.
  std::string Text(size_t chars);

 private:
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  uint8_t AnyByte() { return static_cast<uint8_t>(Below(256)); }
  const char* Word() { return kWords[Below(kWordCount)]; }
  // Words and blanks, exactly len characters.
  std::string Words(size_t len);
  Bytes Random(size_t n);
  // A character property: bold, italic, the font, a raised position,
  // underlined (which blocks the underline code), or several at once.
  Bytes CharacterProperty(bool is20);

  std::mt19937 rng_;
};

std::string Generator::Words(size_t len) {
  std::string s;
  while (s.size() < len) s += std::string(Word()) + " ";
  s.resize(len);
  return s;
}

Bytes Generator::Random(size_t n) {
  Bytes b(n);
  for (uint8_t& x : b) x = AnyByte();
  return b;
}

Bytes Generator::CharacterProperty(bool is20) {
  switch (Below(7)) {
    case 0: return {};
    case 1: return {0x01};
    case 2: return {0x02};
    case 3: return is20 ? Bytes{0x00, 0x00, 0x02, 0x00, 0x01, 0x00} : Bytes{0x00, 0x08, 0x01, 0x00};
    case 4: return is20 ? Bytes{0x00, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x06} : Bytes{0x00, 0x40, 0, 0, 0, 0x06};
    case 5: {
      Bytes p(is20 ? 10 : 16, 0);
      p.back() = is20 ? 0x20 : 0x10;
      return p;
    }
    default: return {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, AnyByte()};
  }
}

Bytes Generator::Document(const DocShape& shape, const Markers& m, size_t* markers) {
  DocPlan plan;
  plan.is20 = shape.is20;
  plan.fcMin = shape.fcMin;
  plan.runsPerPage = shape.runsPerPage;
  *markers = 0;
  std::string& main = plan.mainText;
  std::string& ftn = plan.footnoteText;
  struct Fields {
    std::vector<int32_t> cps;
    std::vector<Bytes> items;
  } mainFields, ftnFields;
  std::vector<int32_t> refs, notes, paragraphs = {0};
  auto marker = [&](std::string& t) {
    t += m.start + Words(Below(12) == 0 ? 200 + Below(600) : Below(40)) + m.end;
    ++*markers;
  };
  auto field = [&](std::string& t, Fields& f) {
    for (uint8_t c : {19, 20, 21}) {
      f.cps.push_back(static_cast<int32_t>(t.size()));
      f.items.push_back({c, AnyByte()});
      t += static_cast<char>(c);
      if (c == 19) t += " PAGE ";
      if (c == 20) t += std::to_string(Below(99));
    }
  };
  while (main.size() < shape.mainChars) {
    switch (Below(24)) {
      case 0: case 1: case 2:
        marker(main);
        break;
      case 3:
        main += m.start + m.escape + Word();  // the start text stays, the escape character goes
        break;
      case 4:
        field(main, mainFields);
        break;
      case 5:
        main += "\x13xe \"" + std::string(Word()) + "\"\x15";  // an index entry, left out of the table
        break;
      case 6:
        if (!shape.pictures) break;
        plan.pictures.push_back({static_cast<int32_t>(main.size()), Random(20 + Below(300))});
        main += '\x01';
        break;
      case 7:
        refs.push_back(static_cast<int32_t>(main.size()));
        main += '\x02';
        notes.push_back(static_cast<int32_t>(ftn.size()));
        ftn += "\x02 " + Words(Below(30));
        if (Below(2) == 0) marker(ftn);
        if (Below(4) == 0) field(ftn, ftnFields);
        ftn += "\r";
        break;
      case 8: case 9:
        main += '\r';
        paragraphs.push_back(static_cast<int32_t>(main.size()));
        break;
      default:
        main += std::string(Word()) + " ";
    }
  }
  main += '\r';
  plan.headerText = "Header " + m.start + "not a marker" + m.end + "\r";
  plan.annotationText = "\x05 remark " + m.start + "kept" + m.end + "\r";
  const int32_t ccpText = static_cast<int32_t>(main.size());
  const int32_t ccpFtn = static_cast<int32_t>(ftn.size());
  const int32_t len = TextLength(plan);
  const std::string all = main + ftn + plan.headerText + plan.annotationText;
  for (size_t i = static_cast<size_t>(ccpText); i + 1 < all.size(); ++i) {
    if (all[i] == '\r') paragraphs.push_back(static_cast<int32_t>(i + 1));
  }

  plan.chpRuns = {{0, {}}};
  for (int32_t cp = 1; cp < len; ++cp) {
    if (Below(30) == 0) plan.chpRuns.push_back({cp, CharacterProperty(shape.is20)});
  }
  for (int32_t cp : paragraphs) {
    Bytes pap = {static_cast<uint8_t>(Below(4)), AnyByte(), AnyByte(), AnyByte(), AnyByte(), AnyByte(), AnyByte()};
    if (Below(5) == 0) pap.push_back(AnyByte());  // odd: stored in whole words
    plan.papRuns.push_back({cp, pap});
  }
  plan.sections = {{0, Random(1 + Below(20))}};
  for (size_t k = 1; k < paragraphs.size() && paragraphs[k] < ccpText; k += 1 + Below(40)) {
    plan.sections.push_back({paragraphs[k], Below(3) == 0 ? Bytes{} : Random(1 + Below(30))});
  }
  if (shape.pictures) plan.flags = qz::wincite::kFlagPictures;

  if (!refs.empty()) {
    std::vector<Bytes> items(refs.size(), Bytes{0, 0});
    refs.push_back(len);
    notes.push_back(ccpFtn);
    plan.tables[fib::kFtnRef] = Plc(refs, items);
    plan.tables[fib::kFtnTxt] = Plc(notes);
  }
  if (!mainFields.cps.empty()) {
    mainFields.cps.push_back(len);  // the whole text length, as WinWord writes it
    plan.tables[fib::kFldMom] = Plc(mainFields.cps, mainFields.items);
  }
  if (!ftnFields.cps.empty()) {
    ftnFields.cps.push_back(ccpFtn);
    plan.tables[fib::kFldFtn] = Plc(ftnFields.cps, ftnFields.items);
  }
  std::vector<int32_t> firsts, lasts;
  for (uint32_t k = Below(8); k > 0; --k) {
    int32_t at = static_cast<int32_t>(Below(static_cast<uint32_t>(ccpText)));
    firsts.push_back(at);
    lasts.push_back(std::min(ccpText, at + static_cast<int32_t>(Below(60))));
  }
  std::sort(firsts.begin(), firsts.end());
  std::sort(lasts.begin(), lasts.end());
  std::vector<Bytes> bookmarkItems;
  for (size_t k = 0; k < firsts.size(); ++k) bookmarkItems.push_back({static_cast<uint8_t>(k), 0});
  firsts.push_back(len);
  lasts.push_back(len);
  plan.tables[fib::kBkf] = Plc(firsts, bookmarkItems);
  plan.tables[fib::kBkl] = Plc(lasts);
  plan.tables[fib::kHdd] = Plc({0, static_cast<int32_t>(plan.headerText.size())});
  plan.tables[fib::kAtnRef] = Plc({static_cast<int32_t>(Below(static_cast<uint32_t>(ccpText))), len});
  plan.tables[fib::kAtnTxt] = Plc({0, static_cast<int32_t>(plan.annotationText.size())});
  plan.tables[fib::kStshf] = Random(40);
  plan.tables[fib::kFfn] = Random(30);
  plan.tables[fib::kBkmkNames] = Random(12);
  plan.tables[qz::wincite::LayoutFor(shape.is20 ? qz::wincite::kIdent20 : qz::wincite::kIdent1x).dop] = Random(68);
  return BuildDoc(plan);
}

std::string Generator::Citations(size_t lines) {
  static const char* const kEnds[] = {"\r\n", "\r\n", "\r\n", "\n", "\r"};
  std::string out;
  for (size_t i = 0; i < lines; ++i) {
    const uint32_t kind = Below(40);
    size_t words = kind < 3 ? 0 : 1 + Below(10);
    if (kind == 3) words = 80;  // past 255 characters
    for (size_t w = 0; w < words; ++w) {
      if (Below(3) == 0) out += static_cast<char>(kFormatCodes[Below(sizeof kFormatCodes)]);
      out += std::string(Word()) + " ";
    }
    if (i + 1 < lines) out += kEnds[Below(5)];
  }
  return out;
}

std::string Generator::Text(size_t chars) {
  static const char* const kEnds[] = {"\r\n", "\r\n", "\r\n", "\r\n\r\n", "\n", "\r"};
  std::string out;
  while (out.size() < chars) {
    if (Below(12) == 0) {
      out += std::string(100 + Below(900), 'x');
    } else {
      for (uint32_t w = Below(14); w > 0; --w) {
        if (Below(4) == 0) out += static_cast<char>(kFormatCodes[Below(sizeof kFormatCodes)]);
        out += std::string(Word()) + " ";
      }
    }
    out += kEnds[Below(6)];
  }
  return out;
}

// CR LF pairs and format codes astride the block boundaries of the reads.
std::string TextAcrossBlocks() {
  std::string t(3 * 65536 + 700, 'w');
  for (size_t i = 40; i < t.size(); i += 41) t[i] = ' ';
  for (size_t at : {size_t{1023}, size_t{65535}, size_t{2 * 65536 - 1}}) {
    t[at] = '\r';
    t[at + 1] = '\n';
  }
  t[3 * 65536 - 1] = '\x02';
  t[3 * 65536] = '\x04';
  t[4095] = '\r';  // a lone CR, then a format code
  t[4096] = '\x10';
  return t;
}

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

using Case = qztest::DigestCase;

std::vector<std::string> Mode3(const Markers& m) {
  return {"3", "in.doc", "out.doc", "cit.txt", m.start, m.end, m.escape, "7", "1", "1"};
}
const char* const kWorkFiles[] = {"chpx.$$$", "papx.$$$", "ftnR.$$$", "ftnT.$$$", "sect.$$$", "fldMom.$$$", "fldFtn.$$$",
                                  "atnR.$$$", "atnT.$$$", "Bkf.$$$", "Bkl.$$$", "sed.$$$", "pict.$$$"};
const std::vector<std::string> kMode1 = {"1", "in.doc", "out.txt", "7", "1", "1"};
const std::vector<std::string> kMode2 = {"2", "in.txt", "out.doc", "7", "1", "1"};

std::vector<Case> GeneratedCases() {
  size_t m1x = 0, m20 = 0, mLate = 0, mFull = 0, mLarge = 0, mLong = 0;
  const Bytes doc1x = Generator(1).Document({false, 30000, 40, true, 384}, kBraces, &m1x);
  const Bytes doc20 = Generator(2).Document({true, 30000, 25, true, 384}, kBraces, &m20);
  const Bytes late = Generator(6).Document({false, 8000, 40, false, 1500}, kBraces, &mLate);
  const Bytes fullPages = Generator(3).Document({false, 8000, 40, false, 384}, kBraces, &mFull);
  const Bytes large = Generator(4).Document({false, 400000, 100, true, 384}, kBraces, &mLarge);
  const Bytes longMarkers = Generator(5).Document({true, 20000, 40, false, 384}, kLongMarkers, &mLong);
  auto cites = [](uint32_t seed, size_t lines) { return AsBytes(Generator(seed).Citations(lines)); };
  Bytes damaged = doc1x;
  const uint32_t bte = qz::GetU32(damaged.data() + fib::kBteChp);
  const size_t pages = (qz::GetU16(damaged.data() + fib::kBteChp + fib::kCbOffset) - 4u) / 6u;
  qz::PutU16(damaged.data() + bte + 4 * (pages + 1), 0x7FFF);  // the first CHPX page lies past the end
  Bytes fastSaved = FastSave(doc1x, {{0, 5000, 17000}, {2, 0, 1}, {}}).file;
  Bytes cut = doc1x;
  cut.resize(static_cast<size_t>(qz::GetI32(doc1x.data() + fib::kFcMin)) + 9000);
  return {
      {"mode 3, 1.x document", {{"in.doc", doc1x}, {"cit.txt", cites(11, m1x)}}, Mode3(kBraces), 0, "out.doc",
       "f651029da66231a9fd7fe368d54c11d34353aa5ff9df22a678dd2560ec1e6765"},
      {"mode 3, 2.0 document", {{"in.doc", doc20}, {"cit.txt", cites(12, m20)}}, Mode3(kBraces), 0, "out.doc",
       "8d80769f4e60de68b10203a0e94ac47c6cb295ff925f12908b1c0c130b80afdb"},
      {"mode 3, text not at 384", {{"in.doc", late}, {"cit.txt", cites(13, mLate)}}, Mode3(kBraces), 0, "out.doc",
       "1a24f752cf4f2ec96bfc603f763b793986983876a146cd4342d77a652f3a450f"},
      {"mode 3, runs inside long markers fill pages",
       {{"in.doc", fullPages}, {"cit.txt", cites(19, mFull)}}, Mode3(kBraces), 0, "out.doc",
       "2b625a9739b2424dfefa12229a010887ab8d93053ffc160b714565d6d921baa1"},
      {"mode 3, large document", {{"in.doc", large}, {"cit.txt", cites(14, mLarge)}}, Mode3(kBraces), 0, "out.doc",
       "506a69714b274c7ba80c86e04e9903a39b5e02f99415fb6afa0395347ad219f2"},
      {"mode 3, long marker texts",
       {{"in.doc", longMarkers}, {"cit.txt", cites(15, mLong)}}, Mode3(kLongMarkers), 0, "out.doc",
       "c20cb6bf6e68c7f4c208c690c65821c9f392bc6d81c7358945816ff1ea70b226"},
      {"mode 3, citation file runs out",
       {{"in.doc", doc1x}, {"cit.txt", cites(16, m1x / 3)}}, Mode3(kBraces), 0, "out.doc",
       "731470a5edcdfa6d0e322f81c0c93c11f578256b6321094d1e124b47445f4664"},
      {"mode 3, one line more than markers",
       {{"in.doc", doc1x}, {"cit.txt", cites(17, m1x + 1)}}, Mode3(kBraces), 0, "out.doc",
       "3ce942ab1b159f84fc0a674e3d71418634c54471b064ea753dbab258f23e52fe"},
      {"mode 3, lines left over",
       {{"in.doc", doc1x}, {"cit.txt", cites(18, m1x + 5)}}, Mode3(kBraces), 255, "out.doc",
       "80c126e7b3205338398a2c541a7fda9b4ccf9b6b40275e2f26bbb2c7827206ef"},
      {"mode 3, no citation file", {{"in.doc", doc1x}}, Mode3(kBraces), 2, "out.doc",
       "89e19c7b57265d7253f1b1698a1826c7f413b32776c839c2f27ba547094eca2d"},
      {"mode 3, damaged document",
       {{"in.doc", damaged}, {"cit.txt", cites(11, m1x)}}, Mode3(kBraces), 253, "out.doc",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"mode 3, fast-saved document",
       {{"in.doc", fastSaved}, {"cit.txt", cites(11, m1x)}}, Mode3(kBraces), 253, "out.doc",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"mode 3, not a Word document",
       {{"in.doc", AsBytes("plain text")}, {"cit.txt", cites(11, 3)}}, Mode3(kBraces), 253, "out.doc",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"mode 1, 1.x document", {{"in.doc", doc1x}}, kMode1, 0, "out.txt",
       "bc62b20a3bda247d1d4e455849a795e23d3ddaafe7d835f7fc093786863e2c9f"},
      {"mode 1, 2.0 document", {{"in.doc", doc20}}, kMode1, 0, "out.txt",
       "616823a14b5f85922a367f88d5d8b16ce1f0ce666c2d4656a5323e29d80f3027"},
      {"mode 1, large document", {{"in.doc", large}}, kMode1, 0, "out.txt",
       "a854d54ba4dd9672aecfb80c3715d1f5e51de47d51049efc6f10bd28d28552f4"},
      {"mode 1, fast-saved document", {{"in.doc", fastSaved}}, kMode1, 0, "out.txt",
       "bc62b20a3bda247d1d4e455849a795e23d3ddaafe7d835f7fc093786863e2c9f"},
      {"mode 1, document cut short", {{"in.doc", cut}}, kMode1, 0, "out.txt",
       "a81e0daf7d4830c7ffb9f049b27a4e61706496d07eb9195ea6572d2a8aad19f8"},
      {"mode 1, not a Word document", {{"in.doc", AsBytes("plain text")}}, kMode1, 253, "out.txt",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"mode 2, text", {{"in.txt", AsBytes(Generator(21).Text(20000))}}, kMode2, 0, "out.doc",
       "333da4510387a6690bcd271a6ebf8a2a032608e43f3f8a5ae1cc6dd94d91b64c"},
      {"mode 2, long text", {{"in.txt", AsBytes(Generator(22).Text(700000))}}, kMode2, 0, "out.doc",
       "4a36a1d4cd4a06e859587d8913343f784719e149255cc5b99daeb8d1612bd863"},
      {"mode 2, line ends across blocks", {{"in.txt", AsBytes(TextAcrossBlocks())}}, kMode2, 0, "out.doc",
       "4aa955f96f9afbe674c95ab1a010bc51e3aa5c5f780d5fb27225542d64378fce"},
      {"mode 2, format codes only",
       {{"in.txt", AsBytes(std::string(5000, '\x02') + std::string(3000, '\x15'))}}, kMode2, 0, "out.doc",
       "d854cc4765bdfdda47ccf4a6d06049370348423944c6ff68ac99803036c7154d"},
      {"mode 2, empty text", {{"in.txt", {}}}, kMode2, 0, "out.doc",
       "6328af792cef7a352f004c05d93586c9eca4da61c03d14c672af06668202c978"},
      {"mode 2, no text file", {}, kMode2, 2, "out.doc",
       "6328af792cef7a352f004c05d93586c9eca4da61c03d14c672af06668202c978"},
  };
}

// Mode 3 over the markers put on the WinWord documents, and mode 1, for
// each of them (the fast-saved ones: 253 in mode 3, their pieces in mode 1).
std::vector<Case> SampleCases() {
  struct Digests {
    const char* document;
    const char* mode3;
    const char* mode1;
  };
  const Digests kDigests[] = {
      {"gcd27-1x.doc",
       "fe28e8f293d347c8436d2ab762548e39513a684e28fd8232b727d7c99ecc7aa9",
       "a3380c1d702db9a4303a77c3a1b93168f98cb96465e9c947ea7936e8491cdf2b"},
      {"keynomac-1x-fastsaved.doc",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "6b6e22b9873f7d3950d2fb0cbe5046a33c74aab31ac11c3771aaa6e421d103a7"},
      {"newsslid-20.doc",
       "d6423130386fd444db96a1eac977dfdbfe837d5583e353f7a7439ba1b9d4f138",
       "7fe3b724185de550ff301c72e4a0a1fecbb943b3e262d03147ec9db9d24e530a"},
      {"prt2side-20-fastsaved.doc",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "37bd9dc5bc0af7995b9c41044397ec4ae8488a92674fd313766bb91502167899"},
      {"refmac-20.doc",
       "222654dce48ab51debb8639b84010114c4a3adb5c868a2257c26c6bb773c46b8",
       "8a9794b392ba9a4d91e1c80c399ec432333b4c02f468836885b6a235c480f358"},
  };
  const std::vector<std::string> mode3 = {"3", "in.doc", "out.doc", "cit.txt", kSampleMarkerStart, kSampleMarkerEnd,
                                          kSampleMarkerEscape, "7", "1", "1"};
  const std::string dir = std::filesystem::path(WinwordSamples().at(0)).parent_path().string();
  std::vector<Case> cases;
  for (const Digests& d : kDigests) {
    const Bytes original = qztest::ReadFileBytes(dir + "/" + d.document);
    const bool fastSaved = (U16(original, fib::kFlags) & qz::wincite::kFlagComplex) != 0;
    size_t markers = 0;
    const Bytes marked = MarkParenthesisedText(original, &markers);
    cases.push_back({std::string("mode 3, ") + d.document,
                     {{"in.doc", marked}, {"cit.txt", AsBytes(SampleCitationFile())}}, mode3,
                     fastSaved ? qz::child::kStatusNotADocument : 0, "out.doc", d.mode3});
    cases.push_back({std::string("mode 1, ") + d.document, {{"in.doc", original}}, kMode1, 0, "out.txt", d.mode1});
  }
  return cases;
}

TEST(WinciteOutputs, EqualTheKnownDigests) {
  const std::string wincite = qztest::ProgramToRun("QZ_WINCITE", "wincite");
  qztest::TempDir scratch;
  const std::string root = qztest::CaseRoot(scratch.path());
  std::vector<Case> cases = GeneratedCases();
  for (Case& c : SampleCases()) cases.push_back(std::move(c));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qztest::RunDigestCase(wincite, std::string(qz::child::kLaunchWord), root, c), c.status);
    const std::string dir = qztest::CaseFolder(root, c.name);
    const Bytes out = qztest::ReadFileBytes(dir + "/" + c.output);
    EXPECT_EQ(qztest::Sha256Hex(out), c.digest);
    EXPECT_EQ(qztest::ReadFileText(dir + "/stdout.txt"), "");
    if (c.status == 0 && c.output == "out.doc") ExpectSoundDocument(out);
    for (const char* work : kWorkFiles) EXPECT_FALSE(qztest::HostFileExists(dir + "/" + work)) << work;
  }
}

}  // namespace
