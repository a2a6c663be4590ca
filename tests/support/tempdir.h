// Scratch directories for tests. Each test gets a fresh directory that is
// removed with everything in it when the object goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qztest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes the directory current for the object's life, then goes back.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();

 private:
  std::string old_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& hostPath);
void WriteFileBytes(const std::string& hostPath, const std::vector<uint8_t>& bytes);
void WriteFileText(const std::string& hostPath, const std::string& text);
std::string ReadFileText(const std::string& hostPath);
bool HostFileExists(const std::string& hostPath);

// Directory of the build tree (for starting the built programs), from the
// QZ_TEST_BIN environment variable that CTest sets.
std::string BuildDir();

// Full path of a program or tool built by this tree (<build>/bin/<name>).
std::string ProgramPath(const std::string& name);

// Runs a shell command line and returns its exit status (-1 when it did not
// exit normally).
int RunCommand(const std::string& commandLine);

}  // namespace qztest
