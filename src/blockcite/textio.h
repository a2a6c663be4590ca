// DOS text files as blockcite reads and writes them: lines end in CR LF (a
// lone CR or LF also ends a line); a last line may lack its line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/dosfile.h"

namespace qz::blockcite {

// Reads a text file line by line, in 64 KiB reads. Read failures stop the
// program with their code.
class TextReader {
 public:
  // 0 or the DOS error code of the open.
  uint16_t Open(std::string_view path);
  void Close();

  // No characters are left.
  bool Eof() { return !Fill(); }
  // At a line end, or at the end of the file.
  bool Eoln() { return !Fill() || IsLineEnd(buf_[next_]); }
  // Skips the rest of the line and its line end.
  void SkipLine();
  // The characters from the next one to the end of what is buffered,
  // reading on when none are: none at the end of the file. Skip(n) passes
  // over n of them.
  size_t Buffered(const uint8_t*& chars) {
    if (!Fill()) return 0;
    chars = buf_.data() + next_;
    return buf_.size() - next_;
  }
  void Skip(size_t n) { next_ += n; }
  // Whether a byte ends a line.
  static constexpr bool IsLineEnd(uint8_t c) { return c == kCR || c == kLF; }

 private:
  static constexpr uint8_t kCR = 13;
  static constexpr uint8_t kLF = 10;

  // Whether a character is at next_, reading the next part of the file when
  // the buffer is used up.
  bool Fill() { return next_ < buf_.size() || Refill(); }
  bool Refill();

  // Large enough that a read goes past the file layer's page cache.
  static constexpr size_t kBufferSize = 64 * 1024;
  plat::File file_;
  std::vector<uint8_t> buf_;
  size_t next_ = 0;
  bool atEnd_ = false;
};

// Writes a file through a buffer. Write failures stop the program.
class TextWriter {
 public:
  // 0 or the DOS error code of the create.
  uint16_t Create(std::string_view path);
  void Put(uint8_t c) {
    buf_.push_back(c);
    if (buf_.size() >= kBufferSize) Flush();
  }
  void Put(const uint8_t* p, size_t n);
  void Flush();
  void Close();

 private:
  static constexpr size_t kBufferSize = 64 * 1024;
  plat::File file_;
  std::vector<uint8_t> buf_;
};

}  // namespace qz::blockcite
