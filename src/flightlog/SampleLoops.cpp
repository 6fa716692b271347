#include "flightlog/SampleLoops.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace FlightLog::SampleLoops {

std::uint16_t Word(const std::uint8_t* at, std::size_t i) {
  return static_cast<std::uint16_t>(at[2 * i] | (at[2 * i + 1] << 8));
}

namespace {

#if defined(__SSE2__)
// Eight samples at a time in SSE2, which every x86-64 has. Its 16-bit
// minimum and maximum are signed: the words are taken with their top bit
// flipped, which keeps their order.
#define CLIMBOTRIX_SSE2 1
constexpr std::size_t N = 8;

inline __m128i Load(const std::uint8_t* at, std::size_t i) {
  return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * i)),
                       _mm_set1_epi16(-0x8000));
}
inline std::uint16_t Unflip(int lane) { return static_cast<std::uint16_t>(lane ^ 0x8000); }
inline __m128i Flip(std::uint16_t word) { return _mm_set1_epi16(static_cast<short>(word ^ 0x8000)); }
// The lowest (highest) of all lanes, in every lane.
inline __m128i AllMin(__m128i v) {
  v = _mm_min_epi16(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_min_epi16(v, _mm_shuffle_epi32(v, 0xB1));
  return _mm_min_epi16(v, _mm_shufflelo_epi16(_mm_shufflehi_epi16(v, 0xB1), 0xB1));
}
inline __m128i AllMax(__m128i v) {
  v = _mm_max_epi16(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_max_epi16(v, _mm_shuffle_epi32(v, 0xB1));
  return _mm_max_epi16(v, _mm_shufflelo_epi16(_mm_shufflehi_epi16(v, 0xB1), 0xB1));
}
inline int Lane0(__m128i v) { return _mm_extract_epi16(v, 0); }
// Each lane the lowest (highest) of itself, the lanes before it, and carry.
inline __m128i PrefixMin(__m128i v, __m128i carry) {
  v = _mm_min_epi16(v, _mm_or_si128(_mm_slli_si128(v, 2), _mm_setr_epi16(0x7FFF, 0, 0, 0, 0, 0, 0, 0)));
  v = _mm_min_epi16(v, _mm_or_si128(_mm_slli_si128(v, 4), _mm_setr_epi16(0x7FFF, 0x7FFF, 0, 0, 0, 0, 0, 0)));
  v = _mm_min_epi16(
      v, _mm_or_si128(_mm_slli_si128(v, 8), _mm_setr_epi16(0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0, 0, 0, 0)));
  return _mm_min_epi16(v, carry);
}
inline __m128i PrefixMax(__m128i v, __m128i carry) {
  const short m = -0x8000;
  v = _mm_max_epi16(v, _mm_or_si128(_mm_slli_si128(v, 2), _mm_setr_epi16(m, 0, 0, 0, 0, 0, 0, 0)));
  v = _mm_max_epi16(v, _mm_or_si128(_mm_slli_si128(v, 4), _mm_setr_epi16(m, m, 0, 0, 0, 0, 0, 0)));
  v = _mm_max_epi16(v, _mm_or_si128(_mm_slli_si128(v, 8), _mm_setr_epi16(m, m, m, m, 0, 0, 0, 0)));
  return _mm_max_epi16(v, carry);
}
inline __m128i LastLane(__m128i v) { return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xFF), 0xFF); }
// A difference of two flipped words, as a flipped word itself.
inline __m128i FlippedDifference(__m128i a, __m128i b) {
  return _mm_xor_si128(_mm_sub_epi16(a, b), _mm_set1_epi16(-0x8000));
}
#endif

}  // namespace

void MinMax(const std::uint8_t* at, std::size_t begin, std::size_t end, std::uint16_t& lowest,
            std::uint16_t& highest) {
  std::uint16_t lo = 0xFFFF, hi = 0;
  std::size_t i = begin;
#ifdef CLIMBOTRIX_SSE2
  if (end - begin >= N) {
    // The rest as the last eight, some seen twice: no harm to a lowest.
    __m128i low = Load(at, end - N), high = low;
    for (; i + N <= end; i += N) {
      const __m128i v = Load(at, i);
      low = _mm_min_epi16(low, v);
      high = _mm_max_epi16(high, v);
    }
    lo = Unflip(Lane0(AllMin(low)));
    hi = Unflip(Lane0(AllMax(high)));
    i = end;
  }
#endif
  for (; i < end; ++i) {
    const std::uint16_t v = Word(at, i);
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  lowest = lo;
  highest = hi;
}

std::size_t FindFirst(const std::uint8_t* at, std::size_t begin, std::size_t end, std::uint16_t word) {
  std::size_t i = begin;
#ifdef CLIMBOTRIX_SSE2
  if (end - begin >= N) {
    const __m128i wanted = Flip(word);
    for (;; i += N) {
      // Past the last whole eight: the last eight, the earlier of them seen already.
      if (i + N > end) i = end - N;
      if (const int found = _mm_movemask_epi8(_mm_cmpeq_epi16(Load(at, i), wanted)); found != 0)
        return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(found))) / 2;
      if (i + N == end) return end - 1;
    }
  }
#endif
  while (i + 1 < end && Word(at, i) != word) ++i;
  return i;
}

#ifdef CLIMBOTRIX_SSE2
namespace {

// A run of up to four times eight samples, as eight-sample lanes of which
// `past` marks those beyond its end: they are made neither lowest nor highest.
constexpr std::size_t MostInLanes = 4 * N;

struct PastEnd {
  __m128i lanes[4];
  explicit PastEnd(std::size_t length) {
    const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    for (int k = 0; k < 4; ++k)
      lanes[k] =
          _mm_cmpgt_epi16(lane, _mm_set1_epi16(static_cast<short>(static_cast<int>(length) - 1 - 8 * k)));
  }
};

#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline Extremes
ExtremesInLanes(const std::uint8_t* at, std::size_t begin, const PastEnd& past) {
  const __m128i top = _mm_set1_epi16(0x7FFF), bottom = _mm_set1_epi16(-0x8000);
  __m128i lows[4], highs[4];
  __m128i low = top, high = bottom;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = Load(at, begin + N * static_cast<std::size_t>(k));
    lows[k] = _mm_or_si128(_mm_and_si128(past.lanes[k], top), _mm_andnot_si128(past.lanes[k], v));
    highs[k] = _mm_or_si128(_mm_and_si128(past.lanes[k], bottom), _mm_andnot_si128(past.lanes[k], v));
    low = _mm_min_epi16(low, lows[k]);
    high = _mm_max_epi16(high, highs[k]);
  }
  low = AllMin(low);
  high = AllMax(high);
  std::uint64_t lowAt = 0, highAt = 0;
  for (int k = 0; k < 4; ++k) {
    lowAt |= static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(lows[k], low))) << (16 * k);
    highAt |= static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(highs[k], high))) << (16 * k);
  }
  return {Unflip(Lane0(low)), Unflip(Lane0(high)),
          begin + static_cast<std::size_t>(std::countr_zero(lowAt)) / 2,
          begin + static_cast<std::size_t>(std::countr_zero(highAt)) / 2};
}

}  // namespace
#endif

Extremes ExtremesOf(const std::uint8_t* at, std::size_t begin, std::size_t end, std::size_t n) {
#ifdef CLIMBOTRIX_SSE2
  if (end - begin <= MostInLanes && begin + MostInLanes <= n)
    return ExtremesInLanes(at, begin, PastEnd(end - begin));
#else
  (void)n;
#endif
  Extremes e{};
  MinMax(at, begin, end, e.lowest, e.highest);
  e.low = FindFirst(at, begin, end, e.lowest);
  e.high = FindFirst(at, begin, end, e.highest);
  return e;
}

void ExtremesOfColumns(const std::uint8_t* at, std::size_t n, std::size_t columns,
                       std::vector<Extremes>& out) {
  out.resize(columns);
  // Column c ends at (c + 1) * n / columns, stepped to without a division:
  // q whole samples and r / columns of one more each time. Every column is
  // q or q + 1 long, so their lanes' ends are made once.
  const std::size_t q = n / columns, r = n % columns;
#ifdef CLIMBOTRIX_SSE2
  const PastEnd shortEnd(q), longEnd(q + 1);
#endif
  std::size_t end = 0, carried = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    const std::size_t begin = end;
    end += q;
    carried += r;
    const bool longer = carried >= columns;
    if (longer) {
      carried -= columns;
      ++end;
    }
#ifdef CLIMBOTRIX_SSE2
    if (q + 1 <= MostInLanes && begin + MostInLanes <= n) {
      out[c] = ExtremesInLanes(at, begin, longer ? longEnd : shortEnd);
      continue;
    }
#endif
    out[c] = ExtremesOf(at, begin, end, n);
  }
}

namespace {

// The sweep's samples one by one, from where it stands.
void SweepOn(const std::uint8_t* at, std::size_t i, std::size_t n, Sweep& s) {
  for (; i < n; ++i) {
    const std::uint16_t v = Word(at, i);
    s.lowest = v < s.lowest ? v : s.lowest;
    s.highest = v > s.highest ? v : s.highest;
    if (v - s.lowest > s.rise) {
      s.rise = v - s.lowest;
      s.riseEnd = i;
    }
    if (s.highest - v > s.fall) {
      s.fall = s.highest - v;
      s.fallEnd = i;
    }
  }
}

#ifdef CLIMBOTRIX_SSE2
// Where from begin on a rise (fall) of `amount` from `extreme`, the lowest
// (highest) before begin, first ends.
std::size_t EndFrom(const std::uint8_t* at, std::size_t begin, std::size_t n, int amount,
                    std::uint16_t extreme, bool down) {
  for (std::size_t i = begin; i < n; ++i) {
    const std::uint16_t v = Word(at, i);
    extreme = down ? (v > extreme ? v : extreme) : (v < extreme ? v : extreme);
    if ((down ? extreme - v : v - extreme) == amount) return i;
  }
  return n - 1;
}
#endif

}  // namespace

Sweep SweepOf(const std::uint8_t* at, std::size_t n) {
  Sweep s;
  std::size_t i = 0;
#ifdef CLIMBOTRIX_SSE2
  // The amounts kept lane by lane and looked at every stretch of samples:
  // the last stretch that raised one holds where it first ends, found there
  // afterwards from the lowest (highest) before that stretch.
  constexpr std::size_t Stretch = 64 * N;
  struct Mark {
    std::size_t begin = 0;
    std::uint16_t extreme = 0;
    bool set = false;
  } riseMark, fallMark;
  __m128i low = Flip(0xFFFF), high = Flip(0), rises = Flip(0), falls = Flip(0);
  const std::size_t whole = n - n % N;
  while (i < whole) {
    const std::size_t begin = i, end = std::min(whole, i + Stretch);
    const std::uint16_t lowBefore = Unflip(Lane0(low)), highBefore = Unflip(Lane0(high));
    for (; i < end; i += N) {
      const __m128i v = Load(at, i);
      low = PrefixMin(v, low);
      high = PrefixMax(v, high);
      rises = _mm_max_epi16(rises, FlippedDifference(v, low));
      falls = _mm_max_epi16(falls, FlippedDifference(high, v));
      low = LastLane(low);
      high = LastLane(high);
    }
    if (const int rise = Unflip(Lane0(AllMax(rises))); rise > s.rise) {
      s.rise = rise;
      riseMark = {begin, lowBefore, true};
    }
    if (const int fall = Unflip(Lane0(AllMax(falls))); fall > s.fall) {
      s.fall = fall;
      fallMark = {begin, highBefore, true};
    }
  }
  s.lowest = Unflip(Lane0(low));
  s.highest = Unflip(Lane0(high));
  const int rise = s.rise, fall = s.fall;
  // The last few one by one: a larger amount there ends there.
  SweepOn(at, i, n, s);
  if (riseMark.set && s.rise == rise)
    s.riseEnd = EndFrom(at, riseMark.begin, n, rise, riseMark.extreme, false);
  if (fallMark.set && s.fall == fall)
    s.fallEnd = EndFrom(at, fallMark.begin, n, fall, fallMark.extreme, true);
#else
  SweepOn(at, i, n, s);
#endif
  return s;
}

void Steps(const std::uint8_t* at, std::size_t n, std::size_t w, int& largest, int& smallest) {
  int hi = -0x10000, lo = 0x10000;
  std::size_t i = 0;
#ifdef CLIMBOTRIX_SSE2
  if (n >= w + N) {
    // b - a in 16 bits as its two saturated halves, max(b - a, 0) and
    // max(a - b, 0); flipped, for the signed minimum and maximum.
    const __m128i top = _mm_set1_epi16(-0x8000);
    __m128i upMost = Flip(0), upLeast = Flip(0xFFFF), downMost = Flip(0), downLeast = Flip(0xFFFF);
    for (; i + w + N <= n; i += N) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * (i + w)));
      const __m128i up = _mm_xor_si128(_mm_subs_epu16(b, a), top);
      const __m128i down = _mm_xor_si128(_mm_subs_epu16(a, b), top);
      upMost = _mm_max_epi16(upMost, up);
      upLeast = _mm_min_epi16(upLeast, up);
      downMost = _mm_max_epi16(downMost, down);
      downLeast = _mm_min_epi16(downLeast, down);
    }
    const int upMax = Unflip(Lane0(AllMax(upMost))), upMin = Unflip(Lane0(AllMin(upLeast)));
    const int downMax = Unflip(Lane0(AllMax(downMost))), downMin = Unflip(Lane0(AllMin(downLeast)));
    // A step that rose at all makes the largest; where none did, the
    // smallest fall does; and so for the smallest.
    hi = upMax > 0 ? upMax : -downMin;
    lo = downMax > 0 ? -downMax : upMin;
  }
#endif
  for (; i + w < n; ++i) {
    const int d = static_cast<int>(Word(at, i + w)) - static_cast<int>(Word(at, i));
    hi = d > hi ? d : hi;
    lo = d < lo ? d : lo;
  }
  largest = hi;
  smallest = lo;
}

}  // namespace FlightLog::SampleLoops
