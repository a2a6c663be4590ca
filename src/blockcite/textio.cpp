#include "blockcite/textio.h"

#include "platform/doserror.h"
#include "platform/exitchain.h"

namespace qz::blockcite {

namespace {

constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;

void Check(uint16_t rc) {
  if (rc != plat::kOk) plat::RunError(rc);
}

}  // namespace

uint16_t TextReader::open(std::string_view path) {
  buf_.clear();
  next_ = 0;
  atEnd_ = false;
  return file_.Open(path, plat::OpenMode::kRead);
}

void TextReader::close() {
  if (file_.IsOpen()) Check(file_.Close());
}

bool TextReader::fill() {
  if (next_ < buf_.size()) return true;
  if (atEnd_) return false;
  buf_.resize(kBufferSize);
  size_t got = 0;
  Check(file_.Read(buf_.data(), buf_.size(), &got));
  buf_.resize(got);
  next_ = 0;
  if (got == 0) atEnd_ = true;
  return got > 0;
}

bool TextReader::eof() { return !fill(); }

bool TextReader::eoln() {
  if (!fill()) return true;
  return buf_[next_] == kCR || buf_[next_] == kLF;
}

uint8_t TextReader::get() {
  if (!fill()) return 0;
  return buf_[next_++];
}

void TextReader::skipLine() {
  while (!eoln()) ++next_;
  if (!fill()) return;
  if (buf_[next_++] == kCR && fill() && buf_[next_] == kLF) ++next_;
}

uint16_t TextWriter::create(std::string_view path) {
  buf_.clear();
  return file_.Create(path);
}

void TextWriter::put(const uint8_t* p, size_t n) {
  buf_.insert(buf_.end(), p, p + n);
  if (buf_.size() >= kBufferSize) flush();
}

void TextWriter::flush() {
  if (buf_.empty()) return;
  Check(file_.Write(buf_.data(), buf_.size()));
  buf_.clear();
}

void TextWriter::close() {
  if (!file_.IsOpen()) return;
  flush();
  Check(file_.Close());
}

}  // namespace qz::blockcite
