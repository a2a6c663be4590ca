// Shared pieces of the fuzz targets and of the seed generator.
//
// Several readers take more than one file (the record store's map and block
// files, a database's four files, the two help files). A fuzz input then
// carries them as parts:
//
//   input   := part* last
//   part    := length:u32le bytes[length]    (length cut to what is left)
//   last    := every remaining byte
//
// so that a mutation of one length moves bytes between neighbouring files
// and every input, however short, still gives the wanted number of files.
//
// Every target works in a scratch directory of its own process (under
// /dev/shm when there is one), made its current directory at start-up and
// removed at exit, so that relative names ("ui.tbl", "Global.Qzd\Default.Tbl",
// the working files "*.$$$") land there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qzfuzz {

using Bytes = std::vector<uint8_t>;

// Splits an input into exactly `count` parts (grammar above).
std::vector<Bytes> SplitParts(const uint8_t* data, size_t size, size_t count);
// The inverse, for seeds: every part but the last gets its length prefix.
Bytes JoinParts(const std::vector<Bytes>& parts);

// Creates the scratch directory and makes it current. Call once, from
// LLVMFuzzerInitialize with its arguments: the fuzzer's path arguments
// (corpus folders, -artifact_prefix and the like) are made absolute first,
// and crash inputs go to the directory the run started in unless
// -artifact_prefix says otherwise.
void EnterScratchDir(int* argc = nullptr, char*** argv = nullptr);
// The scratch directory (host path, no trailing '/').
const std::string& ScratchDir();

// Writes a host file, replacing it; aborts on failure (a fuzz run whose
// files cannot be written measures nothing).
void WriteHostFile(const std::string& path, const uint8_t* data, size_t size);
void WriteHostFile(const std::string& path, const Bytes& bytes);
void WriteHostFile(const std::string& path, std::string_view text);
Bytes ReadHostFile(const std::string& path);
void RemoveHostFile(const std::string& path);

// Runs the body as a program of the suite runs: inside the exit chain, with
// a Halt or a run-time error anywhere below ending it. Returns the exit code.
int RunAsProgram(const std::function<void()>& body);

}  // namespace qzfuzz
