// The working files "*.$$$" of a job: fixed-size records appended in order,
// read back whole by the reassembly. Each is created empty when the job
// starts and erased when it ends; it stays open in between. Appends gather
// in a window that stands for the stretch [windowStart, windowStart +
// kWindowSize) of the file, aligned to its own size, which goes to the file
// with one write when it is full. Reading back writes what is gathered
// first (the file then holds every record), then reads the windows before
// it from the file and takes the last one from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dosfile.h"

namespace qz::wincite {

class WorkFile {
 public:
  static constexpr size_t kWindowSize = 128 * 1024;

  WorkFile(std::string name, size_t recordSize) : name_(std::move(name)), recordSize_(recordSize) {}

  // Creates the file empty. 0 or the DOS code.
  uint16_t Create();
  // REQUIRES: bytes holds exactly one record.
  void Append(const uint8_t* bytes) {
    if (window_ && used_ + recordSize_ < kWindowSize) {
      std::memcpy(window_.get() + used_, bytes, recordSize_);
      used_ += recordSize_;
      ++records_;
      return;
    }
    AppendAcross(bytes);
  }
  void AppendI32(int32_t value);
  // Every record written so far, in order, handed to `piece` in stretches
  // of the file; each holds whole records when the record size divides
  // kWindowSize. The bytes are valid during the call.
  void ReadBack(const std::function<void(const uint8_t* bytes, size_t n)>& piece);
  // The same, in one vector.
  std::vector<uint8_t> ReadAll();
  size_t RecordCount() const { return records_; }
  size_t recordSize() const { return recordSize_; }
  const std::string& name() const { return name_; }
  // Closes (when open) and deletes the file.
  void Erase();

 private:
  // Append when the record fills the window or the window is not there yet.
  void AppendAcross(const uint8_t* bytes);
  // Writes the used_ bytes of the window at windowStart_.
  void WriteWindow();

  std::string name_;
  size_t recordSize_;
  plat::File file_;
  std::unique_ptr<uint8_t[]> window_;  // taken at the first append
  size_t used_ = 0;
  int64_t windowStart_ = 0;
  size_t records_ = 0;
};

}  // namespace qz::wincite
