/*
 * Prepares a fresh folder for a case and runs the program there through the shell. The same root
 * and case name lead to the same folder, so a test can find the output afterwards with CaseFolder.
 */
#include "support/digestcase.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "support/tempdir.h"

namespace qztest {

namespace {

// s as one word of a shell command line.
std::string Quoted(const std::string& s) {
  // A single quote inside closes the quoting, adds an escaped quote and opens it again: it's
  // becomes 'it'\''s'.
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

std::string ProgramToRun(const char* override, const std::string& name) {
  const char* program = std::getenv(override);
  return program && *program ? program : ProgramPath(name);
}

std::string CaseRoot(const std::string& scratch) {
  const char* keep = std::getenv("QZ_KEEP_OUTPUTS");
  return keep && *keep ? std::string(keep) : scratch;
}

std::string CaseFolder(const std::string& root, const std::string& caseName) {
  std::string f;
  // Names that differ only in such characters share a folder: a-b and a_b both give a_b.
  for (char c : caseName) f += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return root + "/" + f;
}

int RunDigestCase(const std::string& program, const std::string& launchWord, const std::string& root,
                  const DigestCase& c) {
  const std::string dir = CaseFolder(root, c.name);
  // Under a kept root the folder may hold an earlier run's output, which must not pass for this
  // one's.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const auto& [name, bytes] : c.inputs) WriteFileBytes(dir + "/" + name, bytes);
  // launchWord goes in unquoted, so the shell interprets it.
  std::string cmd = "cd " + Quoted(dir) + " && " + Quoted(program) + " " + launchWord;
  for (const std::string& p : c.params) cmd += " " + Quoted(p);
  return RunCommand(cmd + " > stdout.txt 2>&1");
}

}  // namespace qztest
