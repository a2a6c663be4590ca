/*
 * Gathers appended records into windows that stay in memory until the next full one would pass
 * memoryLimit_; from then on full windows go to a disk file. ReadBack hands the bytes out in
 * append order from either place. Create must come before a reuse, since Erase drops the bytes but
 * leaves spilled_, records_ and windowStart_ standing.
 */
#include "wincite/workfile.h"

#include <algorithm>

#include "common/bytes.h"
#include "platform/exitchain.h"
#include "wincite/wordfile.h"

namespace qz::wincite {

void WorkFile::Create() {
  Erase();
  spilled_ = false;
  records_ = 0;
  windowStart_ = 0;
}

// A record may straddle windows: with 3 bytes free, a 4-byte record puts 3 here and 1 at the start
// of the next.
void WorkFile::AppendAcross(const uint8_t* bytes) {
  if (!window_) window_ = plat::PageBuffer(kWindowSize);
  for (size_t done = 0; done < recordSize_;) {
    size_t k = std::min(recordSize_ - done, kWindowSize - used_);
    std::memcpy(window_.get() + used_, bytes + done, k);
    used_ += k;
    done += k;
    if (used_ == kWindowSize) WindowFull();
  }
  ++records_;
}

void WorkFile::AppendI32(int32_t value) {
  uint8_t rec[4];
  PutI32(rec, value);
  Append(rec);
}

void WorkFile::WindowFull() {
  // The + 1 counts the window just filled: with a limit of two windows, two are kept and the third
  // makes the file.
  if (!spilled_ && (kept_.size() + 1) * kWindowSize <= memoryLimit_) {
    kept_.push_back(std::move(window_));
    window_ = plat::PageBuffer(kWindowSize);
  } else {
    if (!spilled_) {
      // A file of this name that another job left or holds keeps its
      // bytes: this job takes the name for a new file of its own.
      plat::CheckIo(file_.CreateOwn(name_));
      for (size_t k = 0; k < kept_.size(); ++k) {
        WriteWindow(kept_[k].get(), kWindowSize, static_cast<int64_t>(k * kWindowSize));
      }
      kept_.clear();
      spilled_ = true;
    }
    WriteWindow(window_.get(), kWindowSize, windowStart_);
  }
  // Advances for kept windows too, so the first window written after a spill lands right behind
  // them.
  windowStart_ += static_cast<int64_t>(kWindowSize);
  used_ = 0;
}

void WorkFile::WriteWindow(const uint8_t* window, size_t n, int64_t at) {
  if (n == 0) return;
  if (!file_.IsOpen()) plat::CheckIo(plat::kErrFileNotOpen);
  plat::CheckIo(file_.Seek(at));
  plat::CheckIo(file_.Write(window, n));
}

void WorkFile::ReadBack(const std::function<void(const uint8_t* bytes, size_t n)>& piece) {
  if (!spilled_) {
    for (const auto& window : kept_) piece(window.get(), kWindowSize);
  } else {
    // The part-filled window is still handed out from memory below; used_ and windowStart_ stay,
    // so later appends rewrite it in place.
    WriteWindow(window_.get(), used_, windowStart_);
    auto buf = plat::PageBuffer(kWindowSize);
    for (int64_t at = 0; at < windowStart_; at += static_cast<int64_t>(kWindowSize)) {
      plat::CheckIo(file_.Seek(at));
      plat::CheckIo(file_.ReadExact(buf.get(), kWindowSize));
      piece(buf.get(), kWindowSize);
    }
  }
  if (used_ > 0) piece(window_.get(), used_);
}

std::vector<uint8_t> WorkFile::ReadAll() {
  std::vector<uint8_t> all;
  all.reserve(records_ * recordSize_);
  ReadBack([&](const uint8_t* bytes, size_t n) { all.insert(all.end(), bytes, bytes + n); });
  return all;
}

void WorkFile::Erase() {
  kept_.clear();
  window_.reset();
  used_ = 0;
  if (!file_.IsOpen()) return;  // never made, or erased already
  // The name goes only while it is still this job's file.
  const bool named = file_.NamedBy(name_);
  file_.Close();
  if (named) plat::DeleteFile(name_);
}

}  // namespace qz::wincite
