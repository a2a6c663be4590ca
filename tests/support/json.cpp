/*
 * A recursive-descent parser over one string view, with a read position that only moves forward.
 * ParseJson starts a Reader, Value picks the method by the first character, and Object and Array
 * call Value again for what they hold. A failure returns false up through all callers, and the
 * first message is kept. The result is filled in on the way, so after a failure it may hold part
 * of the text's values.
 */
#include "support/json.h"

#include <cstdlib>
#include <utility>

namespace qztest {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool Document(Json& out) {
    Blanks();
    if (!Value(out)) return false;
    Blanks();
    return i_ == s_.size() || Fail("text after the value");
  }
  std::string error;

 private:
  bool Fail(const std::string& why) {
    // The innermost failure reports first and callers may add their own: for a bad escape in a
    // member name, "an unknown escape" stays and Object's "a member name is missing" is dropped.
    if (error.empty()) error = "at " + std::to_string(i_) + ": " + why;
    return false;
  }
  void Blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool Take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool Word(std::string_view w) {
    // Near the end substr gives a shorter piece, which simply does not match. Nothing is consumed
    // unless the whole word is there.
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool Value(Json& v) {
    if (i_ >= s_.size()) return Fail("a value is missing");
    const char c = s_[i_];
    if (c == '{') return Object(v);
    if (c == '[') return Array(v);
    if (c == '"') {
      v.kind = Json::kString;
      return String(v.text);
    }
    // What follows the word is not looked at here: in "truex" the x is refused by the caller,
    // which wants a comma, a closing bracket or the end.
    if (Word("true") || Word("false")) {
      v.kind = Json::kBool;
      // c was read before Word moved the position, so it is still the word's first letter.
      v.boolean = c == 't';
      return true;
    }
    if (Word("null")) {
      v.kind = Json::kNull;
      return true;
    }
    return Number(v);
  }

  bool Object(Json& v) {
    v.kind = Json::kObject;
    ++i_;
    Blanks();
    if (Take('}')) return true;
    for (;;) {
      Blanks();
      std::string name;
      // The quote is tested first because String skips one character without looking at it.
      if (i_ >= s_.size() || s_[i_] != '"' || !String(name)) return Fail("a member name is missing");
      Blanks();
      if (!Take(':')) return Fail("':' is missing");
      Blanks();
      Json member;
      if (!Value(member)) return false;
      // Repeated names are all kept in order; operator[] finds the first.
      v.members.push_back({std::move(name), std::move(member)});
      Blanks();
      if (Take('}')) return true;
      // After a comma the loop demands another member, so {"a":1,} is refused.
      if (!Take(',')) return Fail("',' or '}' is missing");
    }
  }

  bool Array(Json& v) {
    v.kind = Json::kArray;
    ++i_;
    Blanks();
    if (Take(']')) return true;
    for (;;) {
      Blanks();
      Json item;
      if (!Value(item)) return false;
      v.items.push_back(std::move(item));
      Blanks();
      if (Take(']')) return true;
      // A comma must be followed by a value: in [1,] the bracket reaches Number, which fails with
      // "not a value".
      if (!Take(',')) return Fail("',' or ']' is missing");
    }
  }

  bool Number(Json& v) {
    const size_t start = i_;
    Take('-');
    // A leading zero stands alone: of 012 only the 0 is taken, and the caller then fails on the 1.
    if (Take('0')) {
    } else if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      return Fail("not a value");
    }
    auto digits = [&] {
      const size_t d = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      // False when no digit was there, which is how "1." and "1e" are refused.
      return i_ > d;
    };
    if (Take('.') && !digits()) return Fail("digits after '.' are missing");
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!digits()) return Fail("exponent digits are missing");
    }
    v.kind = Json::kNumber;
    // strtod needs a terminated string, hence the copy. A number too large for a double, such as
    // 1e999, becomes infinity and is not an error.
    v.number = std::strtod(std::string(s_.substr(start, i_ - start)).c_str(), nullptr);
    return true;
  }

  // Appends the code point in one to four bytes: E9 gives C0 | 3 and 80 | 29, that is C3 A9.
  // Callers keep surrogates out.
  static void Utf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Reads exactly four hex digits. It sets no message itself, so that each caller can say what was
  // missing.
  bool Hex4(uint32_t& v) {
    if (i_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  bool Escape(std::string& out) {
    if (i_ >= s_.size()) return Fail("an escape is cut short");
    const char c = s_[i_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return Fail("an unknown escape");
    }
    uint32_t u = 0;
    if (!Hex4(u)) return Fail("\\u needs four hex digits");
    if (u >= 0xD800 && u <= 0xDBFF) {
      uint32_t low = 0;
      if (!Word("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return Fail("a high surrogate alone");
      // Each half gives ten bits: D83D DE00 is 10000 + F400 + 200 = 1F600.
      Utf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out += static_cast<char>(u - 0xDC00);  // an escaped byte
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return Fail("a low surrogate alone");
    } else {
      Utf8(u, out);
    }
    return true;
  }

  // A raw UTF-8 sequence, checked.
  bool Raw(std::string& out) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s_[i_ + k]); };
    const unsigned char c = b(0);
    // The first byte tells the length. 80 to BF only continue a sequence, C0 and C1 could only
    // start overlong ones, and F5 and up lie beyond 10FFFF.
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i_ + n > s_.size()) return Fail("not UTF-8");
    // The shift leaves the first byte's payload bits: mask 1F for two bytes, 0F for three, 07 for
    // four.
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      if ((b(k) & 0xC0) != 0x80) return Fail("not UTF-8");
      cp = (cp << 6) | (b(k) & 0x3F);
    }
    // The smallest code point that needs n bytes, indexed by n. E0 80 80 decodes to 0, below 800,
    // and is refused as overlong.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Fail("not UTF-8");
    out.append(s_.substr(i_, n));
    i_ += n;
    return true;
  }

  bool String(std::string& out) {
    ++i_;  // the opening quote
    for (;;) {
      if (i_ >= s_.size()) return Fail("a string is not closed");
      // Unsigned, so that bytes from 80 up do not count as control characters below.
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return Fail("a control character in a string");
      if (c == '\\') {
        ++i_;
        if (!Escape(out)) return false;
      } else if (!Raw(out)) {
        return false;
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

const Json& Json::operator[](std::string_view name) const {
  // Static, so the reference stays valid and lookups can be chained through a missing member:
  // v["a"]["b"] is null when there is no "a".
  static const Json kNone;
  for (const auto& [n, v] : members)
    if (n == name) return v;
  return kNone;
}

bool ParseJson(std::string_view text, Json& out, std::string& error) {
  Reader r(text);
  out = Json{};
  const bool ok = r.Document(out);
  error = r.error;
  return ok;
}

}  // namespace qztest
