/*
 * Takes a block document apart in three steps: ParseDoc follows the index and joins the data
 * blocks into one stream, ParseRecords cuts that stream into records, and PairLineOf splits a
 * pair-form line into text, attributes and header. ParseDoc stops at the first fault with ok still
 * false, while ParseRecords reports through its error string and returns the records found so far.
 */
#include "docfixture.h"

namespace bctest {

namespace {
// Low byte first. The callers make sure that both bytes exist.
uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
}  // namespace

ParsedDoc ParseDoc(const Bytes& file) {
  ParsedDoc doc;
  if (file.size() % 512 != 0 || file.empty()) {
    doc.error = "size " + std::to_string(file.size()) + " is not a whole number of blocks";
    return doc;
  }
  size_t blocks = file.size() / 512;
  // An index block is followed by up to 253 data blocks, so the next one is at 254, then 508.
  for (size_t index = 0;; index += 254) {
    if (index >= blocks) {
      doc.error = "index block " + std::to_string(index) + " missing";
      return doc;
    }
    size_t at = index * 512;
    if (Get16(file, at) != 0x531A || Get16(file, at + 4) != 3) {
      doc.error = "bad index block " + std::to_string(index);
      return doc;
    }
    doc.indexBlocks.push_back(static_cast<int>(index));
    bool cont = Get16(file, at + 2) != 0;
    for (int e = 1; e <= 253; ++e) {
      int16_t n = static_cast<int16_t>(Get16(file, at + 4 + 2 * e));
      // Unused entries are allowed only in the last index block.
      if (n <= 0) {
        if (cont) {
          doc.error = "unused entry in a full index block";
          return doc;
        }
        continue;
      }
      if (static_cast<size_t>(n) >= blocks) {
        doc.error = "entry past the file";
        return doc;
      }
      doc.dataBlockNumbers.push_back(n);
      doc.dataBlocks.emplace_back(file.begin() + n * 512, file.begin() + (n + 1) * 512);
      doc.stream.insert(doc.stream.end(), doc.dataBlocks.back().begin(), doc.dataBlocks.back().end());
    }
    if (!cont) break;
  }
  doc.ok = true;
  return doc;
}

std::vector<ParsedRecord> ParseRecords(const Bytes& stream, std::string* error) {
  std::vector<ParsedRecord> out;
  size_t at = 0;
  while (at < stream.size()) {
    if (stream[at] != 0xF5) {
      // Zeros between records pass; a later fault overwrites an earlier message.
      if (stream[at] != 0 && error) *error = "stray byte at " + std::to_string(at);
      ++at;
      continue;
    }
    if (at + 4 > stream.size()) {
      if (error) *error = "truncated record at " + std::to_string(at);
      break;
    }
    uint16_t length = Get16(stream, at + 2);
    // The length counts content and trailer, hence at least 2.
    if (length < 2 || at + 4 + length > stream.size()) {
      if (error) *error = "bad length at " + std::to_string(at);
      break;
    }
    ParsedRecord r;
    r.type = stream[at + 1];
    r.offset = at;
    r.bytes.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                   stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
    // For an end record, length 2 gives -4, or 0xFFFC. A wrong trailer is reported but the record
    // is kept.
    if (Get16(r.bytes, r.bytes.size() - 2) != static_cast<uint16_t>(-(length + 2)) && error) {
      *error = "bad trailer at " + std::to_string(at);
    }
    out.push_back(r);
    at += 4 + length;
  }
  return out;
}

Line PairLineOf(const ParsedRecord& r) {
  Line line;
  uint16_t length = Get16(r.bytes, 2);
  line.header.assign(r.bytes.begin() + 4, r.bytes.begin() + 18);
  // The bound leaves out the trailer: "see " has length 24, so pairs start at 18, 20, 22 and 24.
  for (size_t i = 18; i + 1 < 4 + static_cast<size_t>(length) - 2; i += 2) {
    line.text.push_back(static_cast<char>(r.bytes[i]));
    line.attrs.push_back(r.bytes[i + 1]);
  }
  return line;
}

}  // namespace bctest
