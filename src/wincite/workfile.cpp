#include "wincite/workfile.h"

#include "common/bytes.h"
#include "wincite/wordfile.h"

namespace qz::wincite {

namespace {
constexpr size_t kFlushAt = 64 * 1024;
}

uint16_t WorkFile::Create() {
  records_ = 0;
  pending_.clear();
  pending_.reserve(kFlushAt + recordSize_);
  return file_.Create(name_);
}

void WorkFile::Append(const uint8_t* bytes) {
  pending_.insert(pending_.end(), bytes, bytes + recordSize_);
  ++records_;
  if (pending_.size() >= kFlushAt) Flush();
}

void WorkFile::AppendI32(int32_t value) {
  uint8_t rec[4];
  PutI32(rec, value);
  Append(rec);
}

void WorkFile::Flush() {
  if (pending_.empty()) return;
  if (!file_.IsOpen()) CheckIo(plat::kErrFileNotOpen);
  CheckIo(file_.Write(pending_.data(), pending_.size()));
  pending_.clear();
}

std::vector<uint8_t> WorkFile::ReadAll() {
  Flush();
  std::vector<uint8_t> all(records_ * recordSize_);
  if (all.empty()) return all;
  int64_t end = 0;
  CheckIo(file_.Position(&end));
  CheckIo(file_.Seek(0));
  CheckIo(file_.ReadExact(all.data(), all.size()));
  CheckIo(file_.Seek(end));
  return all;
}

void WorkFile::Erase() {
  pending_.clear();
  if (file_.IsOpen()) file_.Close();
  plat::DeleteFile(name_);
}

}  // namespace qz::wincite
