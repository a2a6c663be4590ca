#include "docfixture.h"

namespace bctest {

namespace {
void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
}  // namespace

Bytes RawRec(uint8_t type, uint16_t length, const Bytes& content, uint16_t trailer) {
  Bytes b = {0xF5, type};
  Put16(b, length);
  b.insert(b.end(), content.begin(), content.end());
  Put16(b, trailer);
  return b;
}

Bytes Rec(uint8_t type, const Bytes& content) {
  uint16_t length = static_cast<uint16_t>(content.size() + 2);
  return RawRec(type, length, content, static_cast<uint16_t>(-(length + 2)));
}

Bytes ShortRec(uint8_t type) { return {0xF5, type, 0x02, 0x00, 0xFC, 0xFF}; }

Bytes Filler(int total) { return Rec(2, Bytes(static_cast<size_t>(total - 6), 0)); }

Bytes Header14(uint8_t fill, uint8_t form) {
  Bytes h(14, fill);
  h[13] = form;
  return h;
}

Bytes PairLine(const std::string& text, const Bytes& attrs, const Bytes& header) {
  Bytes content = header;
  for (size_t i = 0; i < text.size(); ++i) {
    content.push_back(static_cast<uint8_t>(text[i]));
    content.push_back(attrs.size() == 1 ? attrs[0] : attrs.at(i));
  }
  return Rec(1, content);
}

Bytes PackedLine(const std::string& text, const std::vector<std::pair<uint8_t, uint8_t>>& runs) {
  Bytes content = Header14(0, 1);
  Put16(content, static_cast<uint16_t>(text.size()));
  content.insert(content.end(), text.begin(), text.end());
  for (auto [attr, len] : runs) {
    content.push_back(attr);
    content.push_back(len);
  }
  return Rec(1, content);
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<Bytes> SplitBlocks(const Bytes& stream) {
  std::vector<Bytes> blocks;
  for (size_t at = 0; at < stream.size(); at += 512) {
    Bytes b(stream.begin() + static_cast<std::ptrdiff_t>(at),
            stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + 512)));
    b.resize(512, 0);
    blocks.push_back(b);
  }
  return blocks;
}

Bytes BuildDoc(const std::vector<Bytes>& dataBlocks) {
  Bytes file;
  size_t next = 0;
  do {
    size_t indexAt = file.size();
    file.resize(file.size() + 512, 0);
    file[indexAt] = 0x1A;
    file[indexAt + 1] = 0x53;
    file[indexAt + 4] = 3;
    for (int e = 1; e <= 253 && next < dataBlocks.size(); ++e, ++next) {
      uint16_t number = static_cast<uint16_t>(file.size() / 512);
      file[indexAt + 4 + 2 * e] = static_cast<uint8_t>(number);
      file[indexAt + 5 + 2 * e] = static_cast<uint8_t>(number >> 8);
      Bytes block = dataBlocks[next];
      block.resize(512, 0);
      file.insert(file.end(), block.begin(), block.end());
    }
    if (next < dataBlocks.size()) file[indexAt + 2] = 1;
  } while (next < dataBlocks.size());
  return file;
}

Bytes DocFromRecords(const std::vector<Bytes>& records) { return BuildDoc(SplitBlocks(Concat(records))); }

ParsedDoc ParseDoc(const Bytes& file) {
  ParsedDoc doc;
  if (file.size() % 512 != 0 || file.empty()) {
    doc.error = "size " + std::to_string(file.size()) + " is not a whole number of blocks";
    return doc;
  }
  size_t blocks = file.size() / 512;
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
      if (stream[at] != 0 && error) *error = "stray byte at " + std::to_string(at);
      ++at;
      continue;
    }
    if (at + 4 > stream.size()) {
      if (error) *error = "truncated record at " + std::to_string(at);
      break;
    }
    uint16_t length = Get16(stream, at + 2);
    if (length < 2 || at + 4 + length > stream.size()) {
      if (error) *error = "bad length at " + std::to_string(at);
      break;
    }
    ParsedRecord r;
    r.type = stream[at + 1];
    r.offset = at;
    r.bytes.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                   stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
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
  for (size_t i = 18; i + 1 < 4 + static_cast<size_t>(length) - 2; i += 2) {
    line.text.push_back(static_cast<char>(r.bytes[i]));
    line.attrs.push_back(r.bytes[i + 1]);
  }
  return line;
}

}  // namespace bctest
