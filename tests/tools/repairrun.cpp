/*
 * Runs the repair command by calling qzdb::QzdbMain inside the test process, with temporary files
 * as its output and error streams. Both are read back after the call, and the output is also cut
 * into lines, which Object and Num then take apart as JSON.
 */
#include "repairrun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "qzdb.h"
#include "support/tempdir.h"

namespace qztest {

namespace {

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

}  // namespace

std::string ReadBack(std::FILE* f) {
  std::string s;
  // Writing left the position at the end; C also requires a repositioning between writing and
  // reading the same stream.
  std::rewind(f);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  return s;
}

std::map<std::string, std::vector<uint8_t>> FilesBelow(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ReadFileBytes(e.path().string());
  }
  return files;
}

RepairRun Repair(const std::vector<std::string>& args) {
  const File out(std::tmpfile()), err(std::tmpfile());
  std::vector<std::string> all{"repair"};
  all.insert(all.end(), args.begin(), args.end());
  RepairRun r;
  r.status = qzdb::QzdbMain(all, out.get(), err.get());
  r.out = ReadBack(out.get());
  r.err = ReadBack(err.get());
  // A last line without a newline is kept, since substr stops at the end, and a final newline adds
  // no empty line.
  for (size_t at = 0; at < r.out.size();) {
    const size_t nl = r.out.find('\n', at);
    r.lines.push_back(r.out.substr(at, nl - at));
    at = nl == std::string::npos ? r.out.size() : nl + 1;
  }
  return r;
}

Json Object(const std::string& line) {
  Json j;
  std::string error;
  EXPECT_TRUE(ParseJson(line, j, error)) << error << "\n" << line;
  EXPECT_EQ(j.kind, Json::kObject) << line;
  return j;
}

uint64_t Num(const Json& object, const char* name) {
  EXPECT_EQ(object[name].kind, Json::kNumber) << name;
  return static_cast<uint64_t>(object[name].number);
}

}  // namespace qztest
