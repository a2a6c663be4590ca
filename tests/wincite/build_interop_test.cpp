// A long document built by mode 2 (several text pages and FKP pages of each
// kind, a CR LF split by the 1024-byte read), read by antiword and by
// LibreOffice. Skipped where these programs are not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docfixture.h"
#include "support/tempdir.h"
#include "wincite/build.h"

namespace {

using qztest::TempDir;

constexpr int kParagraphs = 600;
constexpr size_t kReadBlock = 1024;

bool Installed(const std::string& program) {
  return qztest::RunCommand("command -v " + program + " > /dev/null 2>&1") == 0;
}

// The first paragraph's CR is the last byte of the first 1024-byte block.
const std::string kFirst(kReadBlock - 1, 'A');

std::string Paragraph(int i) {
  std::string n = std::to_string(i);
  return "Para " + n + " with bold " + n + " and ital " + n + " end.";
}

std::string CodedText() {
  std::string t = kFirst + "\r\n";
  for (int i = 0; i < kParagraphs; ++i) {
    std::string n = std::to_string(i);
    t += "Para " + n + " with \x02" "bold " + n + "\x04 and \x10" "ital " + n + "\x11 end.\r\n";
  }
  return t;
}

std::string ExpectedLines() {
  std::string t = kFirst + "\n";
  for (int i = 0; i < kParagraphs; ++i) t += Paragraph(i) + "\n";
  return t;
}

// Runs of blanks and line ends become one blank.
std::string Squeezed(const std::string& s) {
  std::string out;
  for (char c : s) {
    bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (blank && !out.empty() && out.back() == ' ') continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// The words between the tags <tag> and </tag>, in order.
std::vector<std::string> Tagged(const std::string& html, const std::string& tag) {
  std::vector<std::string> found;
  std::string open = "<" + tag + ">", close = "</" + tag + ">";
  for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
    size_t end = html.find(close, at);
    if (end == std::string::npos) break;
    std::string inner = html.substr(at + open.size(), end - at - open.size());
    // Drop nested tags.
    std::string text;
    bool inTag = false;
    for (char c : inner) {
      if (c == '<') inTag = true;
      if (!inTag) text += c;
      if (c == '>') inTag = false;
    }
    found.push_back(text);
  }
  return found;
}

class WinciteBuildInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    qztest::WriteFileText(dir_ / "in.txt", CodedText());
    qztest::ScopedChdir cd(dir_.path());
    uint16_t status = 0xFFFF;
    qz::wincite::BuildDocument("in.txt", "long.doc", status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> problems;
    wctest::Bytes doc = qztest::ReadFileBytes(dir_ / "long.doc");
    wctest::ExpectSoundDocument(doc);
    wctest::ParsedDoc d = wctest::ParseDoc(doc, &problems);
    ASSERT_TRUE(problems.empty()) << problems.front();
    // Large enough to need several pages of each kind.
    ASSERT_GT(d.chpPageFcs.size(), 3u);
    ASSERT_GT(d.papPageFcs.size(), 3u);
  }
  TempDir dir_;
};

TEST_F(WinciteBuildInterop, AntiwordReadsEveryParagraph) {
  if (!Installed("antiword")) GTEST_SKIP() << "antiword is not installed";
  std::string cmd = "cd " + dir_.path() + " && antiword -w 0 long.doc > antiword.txt 2> antiword.err";
  ASSERT_EQ(qztest::RunCommand(cmd), 0);
  EXPECT_EQ(qztest::ReadFileText(dir_ / "antiword.txt"), "\n" + ExpectedLines());
}

TEST_F(WinciteBuildInterop, LibreOfficeReadsEveryParagraphAndItsFormatting) {
  if (!Installed("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  std::string cmd = "cd " + dir_.path() + " && HOME=" + dir_.path() +
                    " soffice --headless --convert-to txt:Text long.doc > lo.log 2>&1 && HOME=" + dir_.path() +
                    " soffice --headless --convert-to html long.doc >> lo.log 2>&1";
  ASSERT_EQ(qztest::RunCommand(cmd), 0);
  EXPECT_EQ(qztest::ReadFileText(dir_ / "long.txt"), "\xEF\xBB\xBF" + ExpectedLines());
  std::string html = qztest::ReadFileText(dir_ / "long.html");
  std::vector<std::string> bold = Tagged(html, "b"), italic = Tagged(html, "i");
  ASSERT_EQ(bold.size(), static_cast<size_t>(kParagraphs));
  ASSERT_EQ(italic.size(), static_cast<size_t>(kParagraphs));
  for (int i = 0; i < kParagraphs; ++i) {
    EXPECT_EQ(Squeezed(bold[i]), "bold " + std::to_string(i));
    EXPECT_EQ(Squeezed(italic[i]), "ital " + std::to_string(i));
  }
}

}  // namespace
