// Mode 3 on the documents WinWord wrote (kept in tests/wincite/documents), with markers
// put over parenthesised plain text: those it handles come out sound, their
// fields still listed and shown as fields; the fast-saved ones are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child/child.h"
#include "common/bytes.h"
#include "docfixture.h"
#include "markedsamples.h"
#include "support/tempdir.h"
#include "wincite/mode3.h"
#include "wincite/wordfile.h"

namespace {

using namespace wctest;
namespace fib = qz::wincite::fib;

bool Installed(const std::string& program) {
  return qztest::RunCommand("command -v " + program + " > /dev/null 2>&1") == 0;
}

bool IsFieldChar(uint8_t c) { return c == 19 || c == 20 || c == 21; }

// The instruction of each field of the main text, as far as its first 12
// characters go (up to its separator or end).
std::vector<std::string> FieldInstructions(const Bytes& doc) {
  const size_t fcMin = static_cast<size_t>(I32(doc, fib::kFcMin));
  const size_t ccpText = static_cast<size_t>(I32(doc, fib::kCcpText));
  std::vector<std::string> found;
  for (size_t i = 0; i < ccpText; ++i) {
    if (doc[fcMin + i] != 19) continue;
    std::string code;
    for (size_t k = i + 1; k < ccpText && code.size() < 12 && !IsFieldChar(doc[fcMin + k]); ++k) {
      code += static_cast<char>(doc[fcMin + k]);
    }
    while (!code.empty() && code.front() == ' ') code.erase(code.begin());
    while (!code.empty() && code.back() == ' ') code.pop_back();
    if (code.size() >= 4) found.push_back(code);
  }
  return found;
}

struct Outcome {
  uint16_t status = 0xFFFF;
  Bytes out;
  std::string loInput, loOutput;  // LibreOffice's text of the two documents
};

Outcome RunOnSample(const Bytes& input, bool lo) {
  qztest::TempDir dir;
  qztest::ScopedChdir cd(dir.path());
  qztest::WriteFileBytes(dir / "in.doc", input);
  qztest::WriteFileText(dir / "cit.txt", SampleCitationFile());
  Outcome o;
  qz::wincite::ReplaceCitations(
      {"in.doc", "out.doc", "cit.txt", kSampleMarkerStart, kSampleMarkerEnd, kSampleMarkerEscape}, o.status);
  o.out = qztest::ReadFileBytes(dir / "out.doc");
  if (lo && o.status == 0) {
    qztest::RunCommand("HOME=" + dir.path() + " soffice --headless --convert-to txt:Text in.doc out.doc > lo.log 2>&1");
    o.loInput = qztest::ReadFileText(dir / "in.txt");
    o.loOutput = qztest::ReadFileText(dir / "out.txt");
  }
  return o;
}

TEST(WinciteRealDocuments, ModeThreeKeepsEachDocumentSoundOrRefusesIt) {
  std::vector<std::string> samples = WinwordSamples();
  ASSERT_EQ(samples.size(), 5u) << "the WinWord documents of tests/wincite/documents";
  bool lo = Installed("soffice");
  for (const std::string& path : samples) {
    SCOPED_TRACE(path);
    Bytes original = qztest::ReadFileBytes(path);
    size_t markers = 0;
    Bytes input = MarkParenthesisedText(original, &markers);
    Outcome o = RunOnSample(input, lo);
    if ((U16(original, fib::kFlags) & qz::wincite::kFlagComplex) != 0) {
      EXPECT_EQ(o.status, qz::child::kStatusNotADocument);
      EXPECT_TRUE(o.out.empty());
      continue;
    }
    ASSERT_GT(markers, 2u);
    ASSERT_EQ(o.status, 0);
    ExpectSoundDocument(o.out);
    std::vector<std::string> problems;
    ParsedDoc in = ParseDoc(input, &problems), out = ParseDoc(o.out, &problems);
    std::string text = out.MainText();
    EXPECT_EQ(text.find("<<"), std::string::npos);
    EXPECT_NE(text.find("Smith 1990"), std::string::npos);
    EXPECT_NE(text.find("Jones et al."), std::string::npos);
    // No field was inside a marker: every one is still listed, with its
    // descriptor, and the closing CP is the whole text length again.
    EXPECT_EQ(out.Items(fib::kFldMom, 2), in.Items(fib::kFldMom, 2));
    std::vector<int32_t> cps = out.Cps(fib::kFldMom, 2);
    if (!cps.empty()) {
      EXPECT_EQ(cps.back(), out.fcMac - out.fcMin);
    }
    if (!lo) continue;
    // A field LibreOffice shows as a field in the input it shows as one in
    // the output: its instruction never turns into text.
    ASSERT_FALSE(o.loOutput.empty());
    for (const std::string& code : FieldInstructions(input)) {
      if (o.loInput.find(code) != std::string::npos) continue;
      EXPECT_EQ(o.loOutput.find(code), std::string::npos) << code;
    }
  }
}

}  // namespace
