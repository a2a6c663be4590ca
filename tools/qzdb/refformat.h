// The three records of a reference, as the main program stores them.
//
// Component 1:
//   0      1      reference type (journal types: 1, 4, 6)
//   1      7      other reference data, not interpreted here
//   8      2      publication year, signed 16-bit
//   10     ...    length-prefixed text fields, ended by a zero length byte
//   then   3 × N  links to simple keys of tree 1
//   then   3      nil (end of the links)
//   then   3      handle of component 2
//   then   3      handle of component 3
//   then   1      not interpreted here
// so N = (length − 10 − offset of the first link) / 3.
//
// Component 2:
//   0      ...    text fields, ended by a zero length byte
//   then   3 × N  links to simple keys of tree 2
//   then   8      nil, then 5 bytes not interpreted here
//
// Component 3, journal types:   [journal record handle 3] [text fields, 0]
// Component 3, other types:     [editor links 3 × N] [nil] [text fields, 0]
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/handle.h"

namespace qzdb {

using qz::RecHandle;

inline constexpr size_t kComp1Fixed = 10;   // type, other data, year
inline constexpr size_t kComp1YearOffset = 8;
inline constexpr size_t kComp1Tail = 10;    // nil, component 2, component 3, one byte
inline constexpr size_t kComp2Tail = 8;     // nil and five bytes
inline constexpr size_t kLink = 3;

bool IsJournalType(uint8_t type);

struct Component1 {
  uint8_t type = 0;
  std::array<uint8_t, 7> other{};
  int16_t year = 0;
  std::vector<std::string> fields;
  std::vector<RecHandle> links;
  RecHandle comp2 = RecHandle::Nil();
  RecHandle comp3 = RecHandle::Nil();
  uint8_t last = 0;
};

struct Component2 {
  std::vector<std::string> fields;
  std::vector<RecHandle> links;
  std::array<uint8_t, 5> tail{};
};

struct Component3 {
  RecHandle journal = RecHandle::Nil();  // journal types
  std::vector<RecHandle> editors;        // other types
  std::vector<std::string> fields;
};

std::vector<uint8_t> EncodeComponent1(const Component1& c);
std::vector<uint8_t> EncodeComponent2(const Component2& c);
std::vector<uint8_t> EncodeComponent3(const Component3& c, bool journalType);

// Each decoder returns an empty string when the record has the layout above,
// else what is wrong with it. Nothing is read outside the record.
std::string DecodeComponent1(const std::vector<uint8_t>& rec, Component1& out);
std::string DecodeComponent2(const std::vector<uint8_t>& rec, Component2& out);
std::string DecodeComponent3(const std::vector<uint8_t>& rec, bool journalType, Component3& out);

}  // namespace qzdb
