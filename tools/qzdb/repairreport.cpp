/*
 * Turns a finished report on one database into text, as a summary line for people or a JSON object
 * for programs, and maps its result to a word and a status. Both writers take the word from
 * ResultName and the time from Seconds, so the two forms agree. Text from outside goes through
 * Printable in the summary and JsonString in the JSON. Nothing is printed or kept here: each call
 * returns a new string without a line end.
 */
#include "repairreport.h"


namespace qzdb {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0: no overlong forms, no
// surrogates, nothing above U+10FFFF.
size_t Utf8Length(std::string_view s, size_t i) {
  // b does not check the length, so b(k) for k above 0 may be read only after cont(k) has held.
  // The unsigned cast matters where char is signed, as bytes from 0x80 would compare as negative.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong forms, so two-byte sequences start at 0xC2.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

std::string Count(uint64_t n, const char* what) { return std::to_string(n) + " " + what; }

const char* JournalName(JournalNote j) {
  switch (j) {
    case JournalNote::kNone: return "none";
    case JournalNote::kUndone: return "undone";
    case JournalNote::kFinished: return "finished";
    case JournalNote::kLeft: return "left";
  }
  return "none";
}

// Seconds with `places` decimals (1 to 3), written the same whatever the
// locale.
std::string Seconds(double s, int places) {
  uint64_t scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  // Rounding comes before the split so that a carry reaches the whole seconds: 0.999 with 2 places
  // gives 100 units, written "1.00". A negative time counts as 0.
  const auto units = static_cast<uint64_t>(s < 0 ? 0 : s * static_cast<double>(scale) + 0.5);
  std::string frac = std::to_string(units % scale);
  // Puts back the leading zeros that to_string drops: 105 units at scale 100 leave "5", which
  // becomes "05", so "1.05". The remainder never has more than `places` digits, so the subtraction
  // cannot wrap.
  frac.insert(0, static_cast<size_t>(places) - frac.size(), '0');
  return std::to_string(units / scale) + "." + frac;
}

}  // namespace

const char* ResultName(RepairResult r) {
  switch (r) {
    case RepairResult::kDone: return "done";
    case RepairResult::kStopped: return "stopped";
    case RepairResult::kDamaged: return "damaged";
    case RepairResult::kSkipped: return "skipped";
    case RepairResult::kFailed: return "failed";
    case RepairResult::kMissing: return "missing";
    case RepairResult::kNotStarted: return "not-started";
  }
  return "failed";
}

// A result added to the enum without a case here counts as unfinished.
int ResultStatus(RepairResult r) {
  switch (r) {
    case RepairResult::kDone: return kRepairDone;
    case RepairResult::kDamaged: return kRepairDamaged;
    case RepairResult::kMissing: return kRepairUsage;
    default: return kRepairUnfinished;
  }
}

std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  // The header has no increment: each branch must advance i by the bytes it used.
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
    } else if (const size_t n = Utf8Length(bytes, i); n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\\udc";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
    }
  }
  return out + "\"";
}

// Bytes from 0x80 up pass unchanged, whether valid UTF-8 or not. A newline in a name becomes \x0a
// and cannot split the summary line.
std::string Printable(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string SummaryLine(const DatabaseReport& r) {
  std::string s = r.dryRun ? "qzdb repair --dry-run " : "qzdb repair ";
  s += Printable(r.dir) + ": " + ResultName(r.result);
  if (r.upgraded) s += ", upgraded from version 4";
  s += "; " + Count(r.keys, "keys") + ", ";
  s += Count(r.setsRewritten, r.dryRun ? "sets to rewrite" : "sets rewritten");
  s += " (" + Count(r.setsOutOfOrder, "out of order") + "), ";
  s += Count(r.blocksRefilled, r.dryRun ? "blocks to refill" : "blocks refilled") + ", ";
  s += Count(r.blocksFreed, r.dryRun ? "blocks to free" : "blocks freed");
  return s + "; " + Seconds(r.seconds, 2) + " s";
}

// Only dir and the messages need escaping; the other strings are fixed words. The journal, commits
// and messages appear here but not in the summary line.
std::string JsonLine(const DatabaseReport& r) {
  auto number = [](uint64_t n) { return std::to_string(n); };
  auto boolean = [](bool b) { return std::string(b ? "true" : "false"); };
  std::string s = "{\"dir\": " + JsonString(r.dir);
  s += ", \"dry_run\": " + boolean(r.dryRun);
  s += ", \"result\": \"" + std::string(ResultName(r.result)) + "\"";
  s += ", \"status\": " + std::to_string(ResultStatus(r.result));
  s += ", \"upgraded\": " + boolean(r.upgraded);
  s += ", \"journal\": \"" + std::string(JournalName(r.journal)) + "\"";
  s += ", \"keys\": " + number(r.keys);
  s += ", \"sets_rewritten\": " + number(r.setsRewritten);
  s += ", \"sets_out_of_order\": " + number(r.setsOutOfOrder);
  s += ", \"blocks_refilled\": " + number(r.blocksRefilled);
  s += ", \"blocks_freed\": " + number(r.blocksFreed);
  s += ", \"commits\": " + number(r.commits);
  s += ", \"seconds\": " + Seconds(r.seconds, 3);
  s += ", \"messages\": [";
  // The comma goes before each message but the first, so no messages give [].
  for (size_t i = 0; i < r.messages.size(); ++i) s += (i ? ", " : "") + JsonString(r.messages[i]);
  return s + "]}";
}

}  // namespace qzdb
