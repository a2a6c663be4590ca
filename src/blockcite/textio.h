// DOS text files as blockcite reads and writes them: lines end in CR LF (a
// lone CR or LF also ends a line); a last line may lack its line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/dosfile.h"

namespace qz::blockcite {

// Reads a text file character by character. Read failures stop the program
// with their code.
class TextReader {
 public:
  // 0 or the DOS error code of the open.
  uint16_t open(std::string_view path);
  void close();

  // No characters are left.
  bool eof();
  // At a line end, or at the end of the file.
  bool eoln();
  // The next character. REQUIRES: !eof().
  uint8_t get();
  // Skips the rest of the line and its line end.
  void skipLine();

 private:
  bool fill();

  static constexpr size_t kBufferSize = 8192;
  plat::File file_;
  std::vector<uint8_t> buf_;
  size_t next_ = 0;
  bool atEnd_ = false;
};

// Writes a file through a buffer. Write failures stop the program.
class TextWriter {
 public:
  // 0 or the DOS error code of the create.
  uint16_t create(std::string_view path);
  void put(uint8_t c) {
    buf_.push_back(c);
    if (buf_.size() >= kBufferSize) flush();
  }
  void put(const uint8_t* p, size_t n);
  void flush();
  void close();

 private:
  static constexpr size_t kBufferSize = 8192;
  plat::File file_;
  std::vector<uint8_t> buf_;
};

}  // namespace qz::blockcite
