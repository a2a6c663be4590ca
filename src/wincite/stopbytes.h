// The bytes a copy of text must look at one by one (format codes, line
// ends, field characters, the first character of a marker); every other
// byte is copied with its neighbours as a block. Finding the next one tests
// 64 bytes at a time for candidates, the control characters (below 32) and
// the one stop byte from 32 on that a set may hold, and looks one by one
// only at the candidates. Where 64 bytes are looked at as a whole, CR,
// which ends every line, is a candidate only in a set that holds it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qz::wincite {

class StopBytes {
 public:
  // Any bytes; with more than one from 32 on, every byte is looked at.
  constexpr StopBytes(std::initializer_list<uint8_t> bytes) {
    for (uint8_t c : bytes) Add(c);
  }

  // The set and c.
  constexpr StopBytes With(uint8_t c) const {
    StopBytes more = *this;
    more.Add(c);
    return more;
  }

  bool Has(uint8_t c) const { return stop_[c]; }

  // How many bytes at p, at most n, come before the first stop byte.
  size_t PlainPrefix(const uint8_t* p, size_t n) const {
    return high_ != 0 ? Scan<false, true>(p, n, nullptr) : Scan<false, false>(p, n, nullptr);
  }

  // The same, and those bytes copied to out, which has room for n bytes
  // (some of those after them may be written too).
  size_t CopyPlainPrefix(const uint8_t* p, size_t n, uint8_t* out) const {
    return high_ != 0 ? Scan<true, true>(p, n, out) : Scan<true, false>(p, n, out);
  }

  // CopyPlainPrefix for buffers that go on past n: spare bytes (at least
  // n) may be read at p and written at out. A short stretch is then
  // looked at as one lane of kLanes bytes instead of byte by byte.
  size_t CopyPlainPrefix(const uint8_t* p, size_t n, uint8_t* out, size_t spare) const {
    if (n >= kLanes || spare < kLanes || everyByte_) return CopyPlainPrefix(p, n, out);
    Lanes v;
    std::memcpy(&v, p, kLanes);
    std::memcpy(out, &v, kLanes);
    const size_t at = high_ != 0 ? FirstStop<true>(v, p, Lanes{} + high_) : FirstStop<false>(v, p, Lanes{});
    return at < n ? at : n;  // kNone, the largest size_t, when the lane holds none
  }

  static constexpr size_t kMaskBytes = 64;
  // The stop bytes among the kMaskBytes bytes at p: bit k is set when p[k]
  // is one.
  uint64_t Mask64(const uint8_t* p) const {
    uint64_t stops = 0;
    uint64_t candidates = Candidates64(p);
    for (; candidates != 0; candidates &= candidates - 1) {
      const auto at = static_cast<unsigned>(std::countr_zero(candidates));
      stops |= static_cast<uint64_t>(stop_[p[at]]) << at;
    }
    return stops;
  }

  // The bytes among the kMaskBytes bytes at p that may be stop bytes (bit
  // k for p[k]): every stop byte and some others, which a caller that
  // looks at each one itself tells apart with Has.
  uint64_t Candidates64(const uint8_t* p) const {
    if (everyByte_) return ~uint64_t{0};
    uint64_t candidates = 0;
    const Lanes high = Lanes{} + high_;
    const Lanes quiet = Lanes{} + quiet_;
    for (size_t k = 0; k < kMaskBytes / kLanes; ++k) {
      Lanes v;
      std::memcpy(&v, p + k * kLanes, kLanes);
      Hits hit = (v < kControlEnd) & (v != quiet);
      if (high_ != 0) hit |= v == high;
      candidates |= static_cast<uint64_t>(TopBits(hit)) << (k * kLanes);
    }
    return candidates;
  }

 private:
  static constexpr size_t kLanes = 16;
  static constexpr size_t kBlockLanes = 4;  // the lanes a, b, c, d of Scan
  static constexpr size_t kBlock = kBlockLanes * kLanes;
  static constexpr uint8_t kControlEnd = 32;
  static constexpr uint8_t kCr = 13, kNoQuiet = 0xFF;
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // kLanes bytes compared at once (the compiler's vector type, which gcc and
  // clang both have).
  using Lanes = uint8_t __attribute__((vector_size(kLanes)));
  using Hits = int8_t __attribute__((vector_size(kLanes)));  // a comparison's result: all ones where it holds

  // kHigh: the set holds a stop byte from 32 on, high_.
  template <bool kCopy, bool kHigh>
  size_t Scan(const uint8_t* p, size_t n, uint8_t* out) const {
    if (everyByte_ || n < kLanes) {
      size_t i = 0;
      while (i < n && !stop_[p[i]]) ++i;
      if (kCopy) std::memcpy(out, p, i);
      return i;
    }
    const Lanes high = Lanes{} + high_;
    size_t i = 0;
    // kBlock bytes at a time, with one test for all of them: most blocks of
    // text hold no candidate at all. A control character among them makes
    // their lowest byte one.
    for (; i + kBlock <= n; i += kBlock) {
      Lanes a, b, c, d;
      std::memcpy(&a, p + i, kLanes);
      std::memcpy(&b, p + i + kLanes, kLanes);
      std::memcpy(&c, p + i + 2 * kLanes, kLanes);
      std::memcpy(&d, p + i + 3 * kLanes, kLanes);
      if (kCopy) {
        std::memcpy(out + i, &a, kLanes);
        std::memcpy(out + i + kLanes, &b, kLanes);
        std::memcpy(out + i + 2 * kLanes, &c, kLanes);
        std::memcpy(out + i + 3 * kLanes, &d, kLanes);
      }
      const Lanes ab = a < b ? a : b, cd = c < d ? c : d;
      Hits any = (ab < cd ? ab : cd) < kControlEnd;
      if (kHigh) any |= (a == high) | (b == high) | (c == high) | (d == high);
      if (!HasCandidate(any)) continue;
      for (size_t k = 0; k < kBlockLanes; ++k) {
        Lanes lane;
        std::memcpy(&lane, p + i + k * kLanes, kLanes);
        size_t at = FirstStop<kHigh>(lane, p + i + k * kLanes, high);
        if (at != kNone) return i + k * kLanes + at;
      }
    }
    for (; i + kLanes <= n; i += kLanes) {
      Lanes v;
      std::memcpy(&v, p + i, kLanes);
      if (kCopy) std::memcpy(out + i, &v, kLanes);
      size_t at = FirstStop<kHigh>(v, p + i, high);
      if (at != kNone) return i + at;
    }
    if (i == n) return n;
    // The last kLanes bytes: those looked at already hold no stop byte.
    const size_t from = n - kLanes;
    Lanes v;
    std::memcpy(&v, p + from, kLanes);
    if (kCopy) std::memcpy(out + from, &v, kLanes);
    size_t at = FirstStop<kHigh>(v, p + from, high);
    return at != kNone ? from + at : n;
  }

  // Bit k set where lane k holds all ones.
  static uint32_t TopBits(const Hits& hit) {
#ifdef __SSE2__
    return static_cast<uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(hit)));  // one instruction
#else
    uint64_t half[2];
    std::memcpy(half, &hit, sizeof half);
    uint32_t bits = 0;
    for (size_t h = 0; h < 2; ++h) {
      uint64_t m = half[h] & 0x0101010101010101u;  // one bit per byte, in memory order on little-endian
      if constexpr (std::endian::native == std::endian::big) m = ByteSwapped(m);
      // Gathers the eight byte bits into the top byte.
      bits |= static_cast<uint32_t>((m * 0x0102040810204080u) >> 56) << (8 * h);
    }
    return bits;
#endif
  }

  static bool HasCandidate(const Hits& hit) {
    uint64_t half[2];
    std::memcpy(half, &hit, sizeof half);
    return (half[0] | half[1]) != 0;
  }

  // Where the first stop byte among the kLanes bytes v (read from p) lies,
  // or kNone. The candidates are the control characters and the high stop
  // byte, taken in memory order: with SSE2 one bit each, else the top bit
  // of each one's byte in the two halves, from the lowest bit of half[0] on.
  template <bool kHigh>
  size_t FirstStop(const Lanes& v, const uint8_t* p, const Lanes& high) const {
    Hits hit = v < kControlEnd;
    if (kHigh) hit |= v == high;
#ifdef __SSE2__
    for (uint32_t m = TopBits(hit); m != 0; m &= m - 1) {
      const auto at = static_cast<size_t>(std::countr_zero(m));
      if (stop_[p[at]]) return at;
    }
    return kNone;
#else
    uint64_t half[2];
    std::memcpy(half, &hit, sizeof half);
    if ((half[0] | half[1]) == 0) return kNone;
    for (size_t h = 0; h < 2; ++h) {
      uint64_t m = half[h] & 0x8080808080808080u;
      if constexpr (std::endian::native == std::endian::big) m = ByteSwapped(m);
      for (; m != 0; m &= m - 1) {
        size_t at = 8 * h + static_cast<size_t>(std::countr_zero(m)) / 8;
        if (stop_[p[at]]) return at;
      }
    }
    return kNone;
#endif
  }
  static constexpr uint64_t ByteSwapped(uint64_t v) {
    uint64_t r = 0;
    for (int k = 0; k < 8; ++k) r = (r << 8) | ((v >> (8 * k)) & 0xFF);
    return r;
  }

  constexpr void Add(uint8_t c) {
    if (c >= kControlEnd && !stop_[c]) {
      everyByte_ = everyByte_ || high_ != 0;
      high_ = c;
    }
    stop_[c] = true;
    if (c == kCr) quiet_ = kNoQuiet;
  }

  bool stop_[256] = {};
  uint8_t high_ = 0;  // the stop byte from 32 on; 0 (a control character) when there is none
  // The control character that is no candidate: CR, which ends every line
  // of a text, while it is no stop byte; else kNoQuiet, no control
  // character at all.
  uint8_t quiet_ = kCr;
  bool everyByte_ = false;
};

}  // namespace qz::wincite
