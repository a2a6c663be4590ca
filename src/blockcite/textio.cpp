/*
 * Buffers file access in both directions. The reader refills only when its buffer is used up,
 * which ends the life of a pointer got from Buffered; the writer collects bytes up to 64 KiB, and
 * the last part reaches the file only through Flush or Close.
 */
#include "blockcite/textio.h"

#include "blockcite/blockio.h"

namespace qz::blockcite {

uint16_t TextReader::Open(std::string_view path) {
  buf_.clear();
  next_ = 0;
  atEnd_ = false;
  return file_.Open(path, plat::OpenMode::kRead);
}

void TextReader::Close() {
  if (file_.IsOpen()) plat::CheckIo(file_.Close());
}

bool TextReader::Refill() {
  if (atEnd_) return false;
  buf_.resize(kBufferSize);
  size_t got = 0;
  plat::CheckIo(file_.Read(buf_.data(), buf_.size(), &got));
  buf_.resize(got);
  next_ = 0;
  if (got == 0) atEnd_ = true;
  return got > 0;
}

void TextReader::SkipLine() {
  while (!Eoln()) ++next_;
  if (!Fill()) return;
  // Fill runs again after the CR because the pair may be split between two reads.
  if (buf_[next_++] == kCR && Fill() && buf_[next_] == kLF) ++next_;
}

uint16_t TextWriter::Create(std::string_view path) {
  buf_.clear();
  buf_.reserve(kBufferSize);
  return file_.Create(path);
}

void TextWriter::Put(const uint8_t* p, size_t n) {
  buf_.insert(buf_.end(), p, p + n);
  if (buf_.size() >= kBufferSize) Flush();
}

void TextWriter::Flush() {
  if (buf_.empty()) return;
  plat::CheckIo(file_.Write(buf_.data(), buf_.size()));
  buf_.clear();
}

void TextWriter::Close() {
  if (!file_.IsOpen()) return;
  Flush();
  plat::CheckIo(file_.Close());
}

}  // namespace qz::blockcite
