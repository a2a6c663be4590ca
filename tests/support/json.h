// A strict JSON reader for tests: it shares no code with the writers it
// checks. Strings come back as bytes: \uXXXX escapes and surrogate pairs as
// UTF-8, and a lone \udcXX (80 to FF) as the byte XX, by the surrogate
// escape that writers of file names use. Raw text in strings must be valid
// UTF-8 without control characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qztest {

struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;                                  // kString
  std::vector<Json> items;                           // kArray
  struct Member;
  std::vector<Member> members;  // kObject, in order

  // The member of that name; a null value when there is none.
  const Json& operator[](std::string_view name) const;
};

struct Json::Member {
  std::string name;
  Json value;
};

// The one value the text holds (blanks around it allowed); false with `error`
// saying where it went wrong.
bool ParseJson(std::string_view text, Json& out, std::string& error);

}  // namespace qztest
