// Two real fast-saved documents, one of each version, through the wincite
// program as the main program starts it: mode 1 gives their text, the same
// words LibreOffice shows; mode 3 still refuses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "child/child.h"
#include "docfixture.h"
#include "support/tempdir.h"
#include "wincite/wordfile.h"

namespace {

using wctest::Bytes;
namespace fib = qz::wincite::fib;

struct Sample {
  const char* file;
  const char* starts;  // how its main text starts
  const char* ends;    // how its main and footnote text ends
};

const Sample kSamples[] = {
    {"keynomac-1x-fastsaved.doc", "MacroAssignToKey Info\r\n", "\tNext n\r\nEnd Sub\r\n"},
    {"prt2side-20-fastsaved.doc", "Printing both sides of page in ",
     "\r\n\x02" "Do not confuse with actual page numbers/\r\n\r\n"},
};

std::string SamplePath(const Sample& s) { return std::string(QZ_WINCITE_DOCUMENTS) + "/" + s.file; }

int RunWincite(const qztest::TempDir& dir, const std::string& args) {
  return qztest::RunCommand("cd " + dir.path() + " && " + qztest::ProgramPath("wincite") + " " +
                            std::string(qz::child::kLaunchWord) + " " + args + " > stdout.txt");
}

// Mode 1's text of a sample, checked for its status and length.
std::string ModeOneText(const qztest::TempDir& dir, const Sample& s) {
  const Bytes doc = qztest::ReadFileBytes(SamplePath(s));
  qztest::WriteFileBytes(dir / "in.doc", doc);
  EXPECT_EQ(RunWincite(dir, "1 in.doc out.txt 7 1 1"), 0);
  std::string text = qztest::ReadFileText(dir / "out.txt");
  EXPECT_EQ(text.size(), static_cast<size_t>(wctest::I32(doc, fib::kCcpText) + wctest::I32(doc, fib::kCcpFtn)));
  return text;
}

TEST(WinciteFastSavedDocuments, ModeOneGivesTheMainAndFootnoteText) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.file);
    qztest::TempDir dir;
    std::string text = ModeOneText(dir, s);
    EXPECT_EQ(text.rfind(s.starts, 0), 0u);
    ASSERT_GE(text.size(), std::string(s.ends).size());
    EXPECT_EQ(text.substr(text.size() - std::string(s.ends).size()), s.ends);
  }
}

TEST(WinciteFastSavedDocuments, ModeThreeStillRefusesThem) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.file);
    qztest::TempDir dir;
    const Bytes doc = qztest::ReadFileBytes(SamplePath(s));
    qztest::WriteFileBytes(dir / "in.doc", doc);
    qztest::WriteFileText(dir / "cit.txt", "A\r\n");
    EXPECT_EQ(RunWincite(dir, "3 in.doc out.doc cit.txt { } '\\' 7 1 1"), qz::child::kStatusNotADocument);
    EXPECT_TRUE(qztest::HostFileExists(dir / "out.doc"));
    EXPECT_TRUE(qztest::ReadFileBytes(dir / "out.doc").empty());
    EXPECT_EQ(qztest::ReadFileBytes(dir / "in.doc"), doc);
    for (const char* w : {"chpx.$$$", "papx.$$$", "ftnR.$$$", "sect.$$$", "pict.$$$"}) {
      EXPECT_FALSE(qztest::HostFileExists(dir / w)) << w;
    }
  }
}

// ---- comparing with LibreOffice's reading ----------------------------------
//
// LibreOffice drops control characters, shows fields by their results, which
// it computes anew (dates, automatic numbers), numbers the footnote marks and
// leaves annotation marks out. So the words are compared: every word of
// mode 1's text outside fields comes in LibreOffice's text in the same order,
// and LibreOffice may show a few words of its own only where the text holds
// a field or a footnote or annotation mark.

constexpr size_t kWordsAtAHole = 8;  // the longest field result LibreOffice shows: a date and time

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 && static_cast<unsigned char>(c) < 0x80; }

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> words;
  std::string w;
  for (char c : s) {
    if (IsWordChar(c)) {
      w += c;
    } else if (!w.empty()) {
      words.push_back(w);
      w.clear();
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

// Cuts every stretch from `open` to the next `close` out of the text.
std::string CutAll(std::string s, const std::string& open, const std::string& close) {
  for (size_t at = s.find(open); at != std::string::npos; at = s.find(open, at)) {
    size_t end = s.find(close, at + open.size());
    s.erase(at, end == std::string::npos ? std::string::npos : end + close.size() - at);
  }
  return s;
}

// The words of LibreOffice's HTML: the body with its footnotes, without the
// footnote numbers, the headers and footers, the tags and the entities.
std::vector<std::string> HtmlWords(std::string html) {
  html = html.substr(std::min(html.find("<body"), html.size()));
  html = CutAll(html, "<a class=\"sdfootnoteanc\"", "</a>");
  html = CutAll(html, "<a class=\"sdfootnotesym\"", "</a>");
  html = CutAll(html, "<div title=\"header\"", "</div>");
  html = CutAll(html, "<div title=\"footer\"", "</div>");
  html = CutAll(html, "<", ">");  // a tag never parts a word
  for (size_t at = html.find('&'); at != std::string::npos; at = html.find('&', at)) {
    size_t end = html.find(';', at);
    html.replace(at, end == std::string::npos ? std::string::npos : end + 1 - at, " ");
  }
  return Words(html);
}

struct TextWord {
  std::string word;
  bool afterHole;  // a field or a reference mark comes before it
};

constexpr char kFieldBegin = 0x13, kFieldEnd = 0x15, kFootnoteMark = 0x02, kAnnotationMark = 0x05;

std::vector<TextWord> TextWords(const std::string& text) {
  std::vector<TextWord> words;
  std::string w;
  int depth = 0;
  bool hole = false;
  for (char c : text) {
    if (depth == 0 && IsWordChar(c)) {
      w += c;
      continue;
    }
    if (!w.empty()) {
      words.push_back({w, hole});
      w.clear();
      hole = false;
    }
    if (c == kFieldBegin) {
      ++depth;
      hole = true;
    } else if (c == kFieldEnd && depth > 0) {
      --depth;
    } else if (c == kFootnoteMark || c == kAnnotationMark) {
      hole = true;
    }
  }
  if (!w.empty()) words.push_back({w, hole});
  return words;
}

struct Comparison {
  std::vector<std::string> missing;  // our words LibreOffice does not show there
  std::vector<std::string> extra;    // words LibreOffice shows at fields and marks
  size_t unread = 0;                 // LibreOffice's words after the last match
};

Comparison Compare(const std::vector<TextWord>& ours, const std::vector<std::string>& theirs) {
  Comparison c;
  size_t p = 0;
  for (const TextWord& t : ours) {
    const size_t reach = t.afterHole ? kWordsAtAHole : 0;
    size_t k = 0;
    while (k <= reach && p + k < theirs.size() && theirs[p + k] != t.word) ++k;
    if (k > reach || p + k >= theirs.size()) {
      c.missing.push_back(t.word + " (LibreOffice: " + (p < theirs.size() ? theirs[p] : "end") + ")");
      continue;
    }
    c.extra.insert(c.extra.end(), theirs.begin() + static_cast<std::ptrdiff_t>(p),
                   theirs.begin() + static_cast<std::ptrdiff_t>(p + k));
    p += k + 1;
  }
  c.unread = theirs.size() - p;
  return c;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += w + " ";
  return s;
}

TEST(WinciteFastSavedDocuments, TextHasTheWordsLibreOfficeShows) {
  if (qztest::RunCommand("command -v soffice > /dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.file);
    qztest::TempDir dir;
    const std::string text = ModeOneText(dir, s);
    qztest::RunCommand("cd " + dir.path() + " && HOME=" + dir.path() +
                       " soffice --headless --convert-to html in.doc > lo.log 2>&1");
    ASSERT_TRUE(qztest::HostFileExists(dir / "in.html"));
    const std::vector<TextWord> ours = TextWords(text);
    const std::vector<std::string> theirs = HtmlWords(qztest::ReadFileText(dir / "in.html"));
    Comparison c = Compare(ours, theirs);
    EXPECT_GT(ours.size(), 200u);
    EXPECT_TRUE(c.missing.empty()) << c.missing.size() << " of " << ours.size()
                                   << " words differ, first: " << c.missing.front();
    EXPECT_EQ(c.unread, 0u);
    EXPECT_LE(c.extra.size(), ours.size() / 50) << Joined(c.extra);
  }
}

}  // namespace
