/*
 * Scratch folders, whole-file reads and writes, and the start of built programs. Setting up a
 * folder or opening a file throws on failure, while the destructors take an error_code and ignore
 * it, since a destructor must not throw.
 */
#include "support/tempdir.h"

#include <sys/wait.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qztest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qztest-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // The canonical form, as the programs see it from the current directory.
  path_ = std::filesystem::canonical(tmpl).string();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedChdir::ScopedChdir(const std::string& dir) {
  // Read before the change. If the change throws, the object was never made and the current
  // directory is still the old one.
  old_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ec;
  // Declared after a TempDir, this object goes first, so the process has left the folder before it
  // is removed.
  std::filesystem::current_path(old_, ec);
}

std::vector<uint8_t> ReadFileBytes(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + hostPath);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& hostPath, const std::vector<uint8_t>& bytes) {
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + hostPath);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteFileText(const std::string& hostPath, const std::string& text) {
  WriteFileBytes(hostPath, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string ReadFileText(const std::string& hostPath) {
  auto b = ReadFileBytes(hostPath);
  return std::string(b.begin(), b.end());
}

bool HostFileExists(const std::string& hostPath) {
  struct stat st;
  // stat follows links: a link to nothing counts as absent, a folder as existing.
  return stat(hostPath.c_str(), &st) == 0;
}

std::string BuildDir() {
  const char* dir = std::getenv("QZ_TEST_BIN");
  return dir ? dir : ".";
}

std::string ProgramPath(const std::string& name) { return BuildDir() + "/bin/" + name; }

int RunCommand(const std::string& commandLine) {
  int raw = std::system(commandLine.c_str());
  // system returns a wait status, not the exit code. A command the shell cannot find gives 127.
  if (raw == -1 || !WIFEXITED(raw)) return -1;
  return WEXITSTATUS(raw);
}

}  // namespace qztest
