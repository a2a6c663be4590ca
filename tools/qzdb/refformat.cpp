/*
 * Turns the three records of a reference into bytes and back, in memory and without state. The
 * encoders append the parts from front to back; the decoders walk the same order and check lengths
 * before they read. Links in components 1 and 2 have no count, so they are found from where
 * ReadFields stopped and from the record's length. A decoder fills a local and moves it to `out`
 * last, so a refused record leaves the caller's object as it was.
 */
#include "refformat.h"

#include "common/bytes.h"
#include "common/pstring.h"

namespace qzdb {

namespace {

void PutHandle(std::vector<uint8_t>& out, RecHandle h) { out.insert(out.end(), h.b.begin(), h.b.end()); }

// {"a", "", "b"} is stored as two fields, so a field's place in the list does not survive an empty
// one before it.
void PutFields(std::vector<uint8_t>& out, const std::vector<std::string>& fields) {
  for (const auto& f : fields) {
    if (!f.empty()) qz::WritePackedPString(out, f);  // an empty field would end the run
  }
  out.push_back(0);
}

// Reads the text fields from `pos` up to the zero length byte; pos ends after it.
bool ReadFields(const std::vector<uint8_t>& rec, size_t& pos, std::vector<std::string>& fields) {
  while (pos < rec.size()) {
    uint8_t len = rec[pos++];
    if (len == 0) return true;
    if (rec.size() - pos < len) return false;
    fields.emplace_back(reinterpret_cast<const char*>(rec.data() + pos), len);
    pos += len;
  }
  return false;
}

RecHandle HandleAt(const std::vector<uint8_t>& rec, size_t pos) { return RecHandle::FromBytes(rec.data() + pos); }

// The links between pos and the tail of tailSize bytes, whose first three
// bytes must be nil.
std::string ReadLinks(const std::vector<uint8_t>& rec, size_t pos, size_t tailSize,
                      std::vector<RecHandle>& links) {
  // Tested first because the unsigned subtraction below would wrap. With 40 bytes, links from 21
  // and a tail of 10, span is 9: links at 21, 24 and 27, nil at 30. The length sets the count, so
  // a nil inside the span is kept as a link.
  if (rec.size() < pos + tailSize) return "record too short for its tail";
  size_t span = rec.size() - tailSize - pos;
  if (span % kLink != 0) return "link list is not a whole number of handles";
  for (size_t p = pos; p < pos + span; p += kLink) links.push_back(HandleAt(rec, p));
  if (!HandleAt(rec, pos + span).IsNil()) return "link list not ended by nil";
  return "";
}

}  // namespace

bool IsJournalType(uint8_t type) { return type == 1 || type == 4 || type == 6; }

std::vector<uint8_t> EncodeComponent1(const Component1& c) {
  std::vector<uint8_t> out;
  out.push_back(c.type);
  out.insert(out.end(), c.other.begin(), c.other.end());
  // Type and other data fill 8 bytes; this adds the two that PutI16 writes the year into.
  out.resize(kComp1Fixed);
  qz::PutI16(out.data() + kComp1YearOffset, c.year);
  PutFields(out, c.fields);
  for (RecHandle h : c.links) PutHandle(out, h);
  PutHandle(out, RecHandle::Nil());
  PutHandle(out, c.comp2);
  PutHandle(out, c.comp3);
  out.push_back(c.last);
  return out;
}

std::vector<uint8_t> EncodeComponent2(const Component2& c) {
  std::vector<uint8_t> out;
  PutFields(out, c.fields);
  for (RecHandle h : c.links) PutHandle(out, h);
  PutHandle(out, RecHandle::Nil());
  out.insert(out.end(), c.tail.begin(), c.tail.end());
  return out;
}

// The record itself does not tell its layout, so decoding needs the same journalType. Of journal
// and editors, the one that does not belong to the type is dropped.
std::vector<uint8_t> EncodeComponent3(const Component3& c, bool journalType) {
  std::vector<uint8_t> out;
  if (journalType) {
    PutHandle(out, c.journal);
  } else {
    for (RecHandle h : c.editors) PutHandle(out, h);
    PutHandle(out, RecHandle::Nil());
  }
  PutFields(out, c.fields);
  return out;
}

std::string DecodeComponent1(const std::vector<uint8_t>& rec, Component1& out) {
  Component1 c;
  if (rec.size() < kComp1Fixed) return "shorter than its fixed part";
  c.type = rec[0];
  for (size_t i = 0; i < c.other.size(); ++i) c.other[i] = rec[1 + i];
  c.year = qz::GetI16(rec.data() + kComp1YearOffset);
  size_t pos = kComp1Fixed;
  if (!ReadFields(rec, pos, c.fields)) return "text fields run past the record";
  std::string why = ReadLinks(rec, pos, kComp1Tail, c.links);
  if (!why.empty()) return why;
  size_t tail = rec.size() - kComp1Tail;
  c.comp2 = HandleAt(rec, tail + 3);
  c.comp3 = HandleAt(rec, tail + 6);
  c.last = rec[tail + 9];
  out = std::move(c);
  return "";
}

std::string DecodeComponent2(const std::vector<uint8_t>& rec, Component2& out) {
  Component2 c;
  size_t pos = 0;
  if (!ReadFields(rec, pos, c.fields)) return "text fields run past the record";
  std::string why = ReadLinks(rec, pos, kComp2Tail, c.links);
  if (!why.empty()) return why;
  // ReadLinks has made sure of 8 bytes of tail, so the last 5 exist.
  for (size_t i = 0; i < c.tail.size(); ++i) c.tail[i] = rec[rec.size() - 5 + i];
  out = std::move(c);
  return "";
}

std::string DecodeComponent3(const std::vector<uint8_t>& rec, bool journalType, Component3& out) {
  Component3 c;
  size_t pos = 0;
  if (journalType) {
    if (rec.size() < kLink) return "too short for the journal handle";
    c.journal = HandleAt(rec, 0);
    pos = kLink;
  } else {
    // Text follows the editors, so the length cannot give their number and the first nil ends
    // them.
    for (;;) {
      if (rec.size() - pos < kLink) return "editor list not ended by nil";
      RecHandle h = HandleAt(rec, pos);
      pos += kLink;
      if (h.IsNil()) break;
      c.editors.push_back(h);
    }
  }
  if (!ReadFields(rec, pos, c.fields)) return "text fields run past the record";
  out = std::move(c);
  return "";
}

}  // namespace qzdb
