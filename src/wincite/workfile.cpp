#include "wincite/workfile.h"

#include <algorithm>

#include "common/bytes.h"
#include "platform/exitchain.h"
#include "wincite/wordfile.h"

namespace qz::wincite {

uint16_t WorkFile::Create() {
  records_ = 0;
  used_ = 0;
  windowStart_ = 0;
  return file_.Create(name_);
}

void WorkFile::AppendAcross(const uint8_t* bytes) {
  if (!window_) window_ = std::make_unique_for_overwrite<uint8_t[]>(kWindowSize);
  for (size_t done = 0; done < recordSize_;) {
    size_t k = std::min(recordSize_ - done, kWindowSize - used_);
    std::memcpy(window_.get() + used_, bytes + done, k);
    used_ += k;
    done += k;
    if (used_ == kWindowSize) {
      WriteWindow();
      windowStart_ += static_cast<int64_t>(kWindowSize);
      used_ = 0;
    }
  }
  ++records_;
}

void WorkFile::AppendI32(int32_t value) {
  uint8_t rec[4];
  PutI32(rec, value);
  Append(rec);
}

void WorkFile::WriteWindow() {
  if (used_ == 0) return;
  if (!file_.IsOpen()) plat::CheckIo(plat::kErrFileNotOpen);
  plat::CheckIo(file_.Seek(windowStart_));
  plat::CheckIo(file_.Write(window_.get(), used_));
}

void WorkFile::ReadBack(const std::function<void(const uint8_t* bytes, size_t n)>& piece) {
  WriteWindow();
  if (windowStart_ > 0) {
    auto buf = std::make_unique_for_overwrite<uint8_t[]>(kWindowSize);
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
  window_.reset();
  used_ = 0;
  if (file_.IsOpen()) file_.Close();
  plat::DeleteFile(name_);
}

}  // namespace qz::wincite
