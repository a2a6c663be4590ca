/*
 * Cuts fuzz inputs into parts, keeps one scratch directory per process and runs target bodies
 * inside the exit chain. EnterScratchDir has to come before the file helpers, because it changes
 * the current directory against which their relative names are resolved. The directory's path is
 * the one piece of shared state: empty means not yet entered, and both the entry and the clean-up
 * at exit test it. SplitParts and JoinParts hold no state and must agree on the same length
 * prefix.
 */
#include "fuzzsupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/bytes.h"
#include "platform/console.h"
#include "platform/datafile.h"
#include "platform/exitchain.h"

namespace qzfuzz {

namespace {

constexpr size_t kLengthBytes = 4;

// The string is first built in EnterScratchDir, before RemoveScratch is registered with atexit, so
// it is still alive when that handler runs.
std::string& ScratchPath() {
  static std::string path;
  return path;
}

// Leaves the directory before deleting it. Errors go to ec, since an exception thrown out of an
// exit handler would end the process.
void RemoveScratch() {
  if (ScratchPath().empty()) return;
  std::error_code ec;
  std::filesystem::current_path("/", ec);
  std::filesystem::remove_all(ScratchPath(), ec);
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz support: %s\n", what.c_str());
  std::abort();
}

// libFuzzer reads its flags after LLVMFuzzerInitialize returns, so the
// arguments may still be rewritten here.
void AbsoluteArguments(int& argc, char**& argv) {
  static const char* const kPathFlags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                           "-features_dir=", "-merge_control_file="};
  // Static, because the rewritten argv points into these strings long after the function has
  // returned.
  static std::vector<std::string> storage;
  static std::vector<char*> args;
  const std::string cwd = std::filesystem::current_path().string();
  auto absolute = [&](const std::string& p) {
    if (p.empty() || p[0] == '/') return p;
    std::string a = cwd + "/" + p;
    return a;
  };
  bool prefixGiven = false;
  storage.assign(argv, argv + argc);
  for (size_t i = 1; i < storage.size(); ++i) {
    std::string& a = storage[i];
    if (a.empty()) continue;
    if (a[0] != '-') {
      a = absolute(a);
      continue;
    }
    // Started in /work, "-dict=a.dict" becomes "-dict=/work/a.dict"; a value that is empty or
    // already absolute stays as it is.
    for (const char* flag : kPathFlags) {
      const std::string f = flag;
      if (a.compare(0, f.size(), f) == 0) {
        a = f + absolute(a.substr(f.size()));
        if (f == "-artifact_prefix=") prefixGiven = true;
      }
    }
  }
  if (!prefixGiven) storage.push_back("-artifact_prefix=" + cwd + "/");
  args.clear();
  // Pointers are taken only after the last push_back on storage, which could have moved the
  // strings.
  for (std::string& a : storage) args.push_back(a.data());
  args.push_back(nullptr);
  argc = static_cast<int>(storage.size());
  argv = args.data();
}

}  // namespace

// With count 3, the bytes 2 0 0 0 AA BB 9 0 0 0 CC give {AA BB}, then {CC} because the length 9 is
// cut to the one byte left, then an empty last part.
std::vector<Bytes> SplitParts(const uint8_t* data, size_t size, size_t count) {
  std::vector<Bytes> parts(count);
  size_t at = 0;
  for (size_t i = 0; i + 1 < count; ++i) {
    // One to three stray bytes cannot hold a length: they are dropped, and this part and all later
    // ones stay empty.
    if (size - at < kLengthBytes) {
      at = size;
      break;
    }
    size_t len = qz::GetU32(data + at);
    at += kLengthBytes;
    if (len > size - at) len = size - at;
    parts[i].assign(data + at, data + at + len);
    at += len;
  }
  // A count of 0 must not reach count - 1, which would wrap.
  if (count > 0 && at < size) parts[count - 1].assign(data + at, data + size);
  return parts;
}

Bytes JoinParts(const std::vector<Bytes>& parts) {
  Bytes out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i + 1 < parts.size()) {
      uint8_t len[kLengthBytes];
      qz::PutU32(len, static_cast<uint32_t>(parts[i].size()));
      out.insert(out.end(), len, len + kLengthBytes);
    }
    out.insert(out.end(), parts[i].begin(), parts[i].end());
  }
  return out;
}

void EnterScratchDir(int* argc, char*** argv) {
  if (!ScratchPath().empty()) return;
  // Must run before chdir, while relative arguments still resolve from the starting directory.
  if (argc != nullptr && argv != nullptr) AbsoluteArguments(*argc, *argv);
  std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  if (const char* t = std::getenv("QZ_FUZZ_TMP")) base = t;
  std::string templ = base + "/qzfuzz.XXXXXX";
  // mkdtemp overwrites the X characters in place, so it needs a writable, terminated buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) Fail("cannot create a scratch directory under " + base);
  ScratchPath() = buf.data();
  if (chdir(ScratchPath().c_str()) != 0) Fail("cannot enter " + ScratchPath());
  std::atexit(RemoveScratch);
  // Tables are looked up in the current directory only: the fallbacks beside
  // the program would hide a missing table.
  plat::SetProgramDir("");
}

const std::string& ScratchDir() { return ScratchPath(); }

void WriteHostFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (size > 0) f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!f) Fail("cannot write " + path);
}

void WriteHostFile(const std::string& path, const Bytes& bytes) {
  WriteHostFile(path, bytes.data(), bytes.size());
}

void WriteHostFile(const std::string& path, std::string_view text) {
  WriteHostFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A file that cannot be opened gives no bytes, just as an empty one does.
Bytes ReadHostFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void RemoveHostFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

int RunAsProgram(const std::function<void()>& body) {
  // A fresh console of the same kind for each input: what a stopped layer
  // leaves for standard error does not pile up over a campaign.
  plat::UseScriptedConsole(plat::CurrentConsole().Monochrome());
  return plat::RunProgram(body);
}

}  // namespace qzfuzz
