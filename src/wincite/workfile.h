// The working files "*.$$$" of a job: fixed-size records appended in order,
// read back whole by the reassembly. Each is created empty when the job
// starts and erased when it ends; it stays open in between, and appends are
// gathered in memory and written in blocks of 64 KiB. Reading back writes
// what is gathered first, then reads the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dosfile.h"

namespace qz::wincite {

class WorkFile {
 public:
  WorkFile(std::string name, size_t recordSize) : name_(std::move(name)), recordSize_(recordSize) {}

  // Creates the file empty. 0 or the DOS code.
  uint16_t Create();
  // REQUIRES: bytes holds exactly one record.
  void Append(const uint8_t* bytes);
  void AppendI32(int32_t value);
  // Every record written so far, in order.
  std::vector<uint8_t> ReadAll();
  size_t RecordCount() const { return records_; }
  size_t recordSize() const { return recordSize_; }
  const std::string& name() const { return name_; }
  // Closes (when open) and deletes the file.
  void Erase();

 private:
  void Flush();

  std::string name_;
  size_t recordSize_;
  plat::File file_;
  std::vector<uint8_t> pending_;
  size_t records_ = 0;
};

}  // namespace qz::wincite
