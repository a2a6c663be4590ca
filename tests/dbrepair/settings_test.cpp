/*
 * Checks the settings record, a byte array with fixed offsets, both in memory and through its
 * file. The first tests compare the defaults and the update of an older record byte by byte. The
 * others use a temporary directory and change into it before loading or saving, because
 * LoadSettings and SaveSettings take no path and work on Global.Qzd/Default.Tbl below the current
 * directory. Errors arrive as a thrown plat::ProgramHalt, whose code the tests compare.
 */
#include "dbrepair/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "database/database.h"
#include "platform/dosdir.h"
#include "platform/exitchain.h"
#include "platform/exitstatus.h"
#include "support/child.h"
#include "support/tempdir.h"

namespace {

using qz::SettingsRecord;

TEST(Settings, DefaultRecordMatchesTheTable) {
  const SettingsRecord r = qz::DefaultSettings("/data/qz/");
  struct Text {
    size_t offset, capacity;
    const char* text;
  };
  const Text texts[] = {
      {5, 60, "GENERIC PRINTER"},
      {66, 60, "ASCII Text Editor"},
      {133, 64, "/data/qz/"},
      {198, 64, "/data/qz/"},
      {263, 10, "Sample"},
      {274, 10, "{"},
      {285, 10, "}"},
      {296, 10, "@"},
      {338, 1, "#"},
      {340, 1, "%"},
      {402, 4, "500P"},
  };
  // Marks the bytes that the two tables account for; the loop at the end requires all the others
  // to be zero.
  std::vector<bool> covered(qz::kSettingsSize, false);
  for (const Text& t : texts) {
    EXPECT_EQ(qz::SettingsText(r, t.offset, t.capacity), t.text) << "offset " << t.offset;
    // A field takes capacity + 1 bytes, because one byte precedes the text. "Sample" at 263 with
    // capacity 10 covers 263 to 273, its letters are at 264 to 269, and 270 to 273 must be zero.
    for (size_t i = 0; i <= t.capacity; ++i) covered[t.offset + i] = true;
    // Bytes past the text are zero.
    for (size_t i = 1 + std::string(t.text).size(); i <= t.capacity; ++i)
      EXPECT_EQ(r[t.offset + i], 0) << "offset " << t.offset + i;
  }
  struct Byte {
    size_t offset;
    uint8_t value;
  };
  const Byte bytes[] = {{0, 0},   {1, 0},   {2, 1},   {3, 1},   {4, 1},   {127, 0},
                        {128, 0}, {129, 0}, {130, 0}, {131, 0}, {132, 3}, {396, 1},
                        {397, 1}, {398, 0}, {399, 0}, {400, 0}, {401, 1}};
  for (const Byte& b : bytes) {
    EXPECT_EQ(r[b.offset], b.value) << "offset " << b.offset;
    covered[b.offset] = true;
  }
  for (size_t i = 0; i < qz::kSettingsSize; ++i)
    if (!covered[i]) {
      EXPECT_EQ(r[i], 0) << "offset " << i;
    }
}

// The path with its closing slash may have at most 64 characters. A directory of 63 becomes 64 and
// is kept; one of 64 would become 65, so the result is "./". The root already ends with a slash
// and gets no second one.
TEST(Settings, DefaultDatabasesPath) {
  const std::string longDir = "/" + std::string(63, 'd');  // 64 with the slash: too long
  const struct {
    std::string dir;
    std::string path;
  } cases[] = {
      {"/home/user", "/home/user/"},
      {"/", "/"},
      {"/" + std::string(62, 'd'), "/" + std::string(62, 'd') + "/"},
      {longDir, "./"},
  };
  for (const auto& c : cases) EXPECT_EQ(qz::DefaultDatabasesPath(c.dir), c.path) << c.dir;
}

TEST(Settings, OlderTagIsBroughtUpToDate) {
  SettingsRecord r{};
  // Gives values from 0x40 to 0x71, never 0 or 1, so a byte that the update sets or clears cannot
  // be mistaken for one it left alone.
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(0x40 + i % 50);
  qz::SetSettingsText(r, qz::kSetTag, 4, "400P");
  // Taken after the old tag is written, as the reference for the bytes that must be carried over.
  const SettingsRecord old = r;
  EXPECT_TRUE(qz::BringSettingsUpToDate(r));
  EXPECT_EQ(qz::SettingsText(r, qz::kSetTag, 4), "500P");
  const std::pair<size_t, uint8_t> set[] = {{399, 0}, {400, 0}, {401, 1}, {398, 0},
                                            {397, 1}, {396, 1}, {1, 0},   {2, 1}};
  for (auto [off, v] : set) EXPECT_EQ(r[off], v) << off;
  EXPECT_EQ(qz::SettingsText(r, 338, 1), "#");
  EXPECT_EQ(qz::SettingsText(r, 340, 1), "%");
  // Starts after the one-character field at 340, which takes 340 and 341, and ends before the
  // bytes from 396 on that are checked above.
  for (size_t i = 342; i < 396; ++i) EXPECT_EQ(r[i], 0) << i;
  // Everything else is carried unchanged: paths, names, marks.
  for (size_t i : {0u, 3u, 4u, 5u, 100u, 133u, 198u, 250u, 263u, 300u, 337u})
    EXPECT_EQ(r[i], old[i]) << i;
  // An up-to-date record is left alone.
  SettingsRecord cur = r;
  EXPECT_FALSE(qz::BringSettingsUpToDate(cur));
  EXPECT_EQ(cur, r);
}

class SettingsFileTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so each starts in a directory of its own
  // with no settings file.
  qztest::TempDir dir_;
};

TEST_F(SettingsFileTest, MissingFileIsCreatedWithTheDefaults) {
  qztest::ScopedChdir cd(dir_.path());
  SettingsRecord r{};
  qz::LoadSettings(r);
  const auto bytes = qztest::ReadFileBytes(dir_ / "Global.Qzd/Default.Tbl");
  ASSERT_EQ(bytes.size(), qz::kSettingsSize);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), r.begin()));
  // The default path depends on the current directory, so the expected record has to be built
  // while cd is still in force.
  EXPECT_EQ(r, qz::DefaultSettings(qz::DefaultDatabasesPath(plat::CurrentDir())));
  qz::ApplySettings(r);
  EXPECT_EQ(qz::DatabasesPath, qz::DefaultDatabasesPath(plat::CurrentDir()));
  EXPECT_EQ(qz::DatabaseName, "Sample");
  EXPECT_TRUE(qz::AutoFlush);
}

TEST_F(SettingsFileTest, OlderFileIsCorrectedInMemoryOnly) {
  SettingsRecord r = qz::DefaultSettings("C:\\QZ\\");
  qz::SetSettingsText(r, qz::kSetTag, 4, "499X");
  r[qz::kSetAutoFlush] = 0;
  // Lies in the range 342 to 395 that the update clears, so a 0 after loading shows that the
  // update ran on the loaded record.
  r[350] = 9;
  ASSERT_EQ(plat::MakeDir(dir_ / "Global.Qzd"), 0);
  qztest::WriteFileBytes(dir_ / "Global.Qzd/Default.Tbl", std::vector<uint8_t>(r.begin(), r.end()));
  qztest::ScopedChdir cd(dir_.path());
  SettingsRecord loaded{};
  qz::LoadSettings(loaded);
  EXPECT_EQ(qz::SettingsText(loaded, qz::kSetTag, 4), "500P");
  EXPECT_EQ(loaded[qz::kSetAutoFlush], 1);
  EXPECT_EQ(loaded[350], 0);
  EXPECT_EQ(qz::SettingsText(loaded, qz::kSetDatabasesPath, 64), "C:\\QZ\\");
  const auto onDisk = qztest::ReadFileBytes(dir_ / "Global.Qzd/Default.Tbl");
  // r still holds the older contents written above, while loaded has been updated.
  EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), r.begin())) << "the file is not rewritten";
}

TEST_F(SettingsFileTest, ShortFileEndsWithTheReadError) {
  ASSERT_EQ(plat::MakeDir(dir_ / "Global.Qzd"), 0);
  // The 100 bytes are fewer than a whole record, so the read cannot be completed.
  qztest::WriteFileBytes(dir_ / "Global.Qzd/Default.Tbl", std::vector<uint8_t>(100, 1));
  qztest::ScopedChdir cd(dir_.path());
  // Stays -1 if LoadSettings returns normally, which makes the comparison at the end fail.
  int code = -1;
  try {
    SettingsRecord r{};
    qz::LoadSettings(r);
  } catch (const plat::ProgramHalt& h) {
    code = h.code();
  }
  EXPECT_EQ(code, plat::kErrDiskRead);
}

TEST_F(SettingsFileTest, SaveCreatesTheDirectoryAndRoundTrips) {
  qztest::ScopedChdir cd(dir_.path());
  SettingsRecord r = qz::DefaultSettings("/x/");
  // Differs from the default, which is zero here, so a load that fell back to the defaults would
  // not compare equal.
  r[300] = 77;
  qz::SaveSettings(r);
  SettingsRecord back{};
  qz::LoadSettings(back);
  EXPECT_EQ(back, r);
}

// The file is replaced whole: a write that fails (here a file-size limit
// below the record's size) leaves the old file byte for byte, no work file,
// and ends with the run-time error whose cause names the file.
TEST_F(SettingsFileTest, FailedSaveKeepsTheOldFile) {
  qztest::ScopedChdir cd(dir_.path());
  SettingsRecord old = qz::DefaultSettings("/old/");
  qz::SaveSettings(old);
  const auto before = qztest::ReadFileBytes(dir_ / "Global.Qzd/Default.Tbl");
  // The signal setting and the size limit apply to the whole process, and an ordinary process
  // cannot raise a lowered hard limit again, so both are confined to a child.
  const qztest::ChildResult r = qztest::RunInChild(
      [](std::string& text) {
        // By default SIGXFSZ ends the process; when it is ignored, the write past the limit
        // returns an error that SaveSettings can report.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {100, 100};
        setrlimit(RLIMIT_FSIZE, &lim);
        try {
          qz::SaveSettings(qz::DefaultSettings("/new/"));
        } catch (const plat::ProgramHalt& h) {
          text = plat::TakeEndCause(h.code());
          return h.code();
        }
        // Reached only if the save did not halt; status 0 then fails the comparison with
        // kErrDiskWrite.
        return 0;
      },
      false);
  EXPECT_EQ(r.status, plat::kErrDiskWrite);
  EXPECT_EQ(r.text, "Disk full writing the settings file " + dir_ / "Global.Qzd/Default.Tbl");
  EXPECT_EQ(qztest::ReadFileBytes(dir_ / "Global.Qzd/Default.Tbl"), before);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "Global.Qzd")) names.push_back(e.path().filename());
  // Default.Tbl must be the only name in the directory, so a leftover work file under any name
  // would be noticed.
  EXPECT_EQ(names, std::vector<std::string>{"Default.Tbl"});
}

}  // namespace
