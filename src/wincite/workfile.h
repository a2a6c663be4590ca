// The working files "*.$$$" of a job: fixed-size records appended in order,
// read back whole by the reassembly. Each starts empty when the job starts
// and is erased when it ends.
//
// Appends gather in windows of kWindowSize bytes, each standing for the
// stretch [k * kWindowSize, (k + 1) * kWindowSize) of the file. While the
// records take no more than the memory limit, the windows stay in memory
// and the name is not taken on the disk at all: reading back hands them
// over as they are (making and removing a file costs a job more than most
// of its records do). A file that grows past the limit is created then, as
// the job's own, and gets every window kept so far, each with one write,
// and from then on each window as it fills; it stays open until erased.
// Reading back then writes what is gathered (the file holds every record),
// reads the windows before it from the file and takes the last one from
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/dosfile.h"
#include "platform/pagebuffer.h"

namespace qz::wincite {

class WorkFile {
 public:
  static constexpr size_t kWindowSize = 128 * 1024;
  // Records of a job's text of a few megabytes stay in memory: the FKP
  // pages of a 10 MB text take about 2 MB.
  static constexpr size_t kMemoryLimit = 4 * 1024 * 1024;

  // REQUIRES: memoryLimit is a multiple of kWindowSize.
  WorkFile(std::string name, size_t recordSize, size_t memoryLimit = kMemoryLimit)
      : name_(std::move(name)), recordSize_(recordSize), memoryLimit_(memoryLimit) {}

  // Starts the file empty; nothing is made on the disk yet.
  void Create();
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
  // Drops the records and deletes the file when one was made (and the name
  // is still this job's).
  void Erase();

 private:
  // Append when the record fills the window or the window is not there yet.
  void AppendAcross(const uint8_t* bytes);
  // The window is full: kept in memory, or written.
  void WindowFull();
  // Writes n bytes of window at file position at.
  void WriteWindow(const uint8_t* window, size_t n, int64_t at);

  std::string name_;
  size_t recordSize_;
  size_t memoryLimit_;
  plat::File file_;
  std::vector<plat::PageBuffer> kept_;  // full windows not written, in order
  bool spilled_ = false;                // the file holds every window before window_
  plat::PageBuffer window_;             // taken at the first append
  size_t used_ = 0;
  int64_t windowStart_ = 0;
  size_t records_ = 0;
};

}  // namespace qz::wincite
