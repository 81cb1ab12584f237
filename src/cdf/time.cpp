// CDF time values: EPOCH breakdown, EPOCH16 and TT2000 to EPOCH.
//
// All arithmetic on times is integer arithmetic, so results do not depend
// on floating-point rounding: an EPOCH is cut to whole milliseconds before it
// is split, and TT2000 conversion works in nanoseconds (128-bit where an
// int64 input plus an offset could overflow).
#include "cdf/time.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "cdf/values.h"
#include "time_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace cdf {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kNsPerSec = 1'000'000'000;
constexpr std::int64_t kNsPerDay = 86'400 * kNsPerSec;

// 9999-12-31 23:59:59.998, the largest value the breakdown shows; the fill
// value alone shows as .999.
constexpr double kEpochMax = 315569519999998.0;

// Days from 0000-01-01 to y-m-d in the proleptic Gregorian calendar with a
// year 0, for y >= 0.
constexpr std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  constexpr std::array<int, 12> before = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const std::int64_t leap_years_before = (y + 3) / 4 - (y + 99) / 100 + (y + 399) / 400;
  return 365 * y + leap_years_before + before[m - 1] + (leap && m > 2 ? 1 : 0) + d - 1;
}

// Day 0 of the TT2000 day count (days since 2000-01-01) and the EPOCH of it.
constexpr std::int64_t kDays2000 = days_from_civil(2000, 1, 1);
constexpr std::int64_t kEpoch2000 = kDays2000 * kMsPerDay;
static_assert(kEpoch2000 == 63113904000000);

// Julian day number of day 0 of the EPOCH day count.
constexpr std::int64_t kJdnDay0 = 1721060;

// TT - TAI = 32.184 s; TT2000 counts from 12:00, so a UTC day count starts
// 43200 s earlier.
constexpr std::int64_t kTtMinusTaiNs = 32'184'000'000;
constexpr std::int64_t kNoonNs = 43'200 * kNsPerSec;

// TAI - UTC from 1972: the TT2000 value at 00:00:00 UTC of the day the
// offset starts. The offset applies from that instant; the second before it
// (t >= next row - 1 s) is the leap second 23:59:60.
struct LeapRow {
  std::int64_t tt2000;
  std::int64_t delta_at;  // seconds
};
constexpr std::array<LeapRow, 28> kLeapTable = {{
    {-883655957816000000, 10},  // 1972-01-01
    {-867931156816000000, 11},  // 1972-07-01
    {-852033555816000000, 12},  // 1973-01-01
    {-820497554816000000, 13},  // 1974-01-01
    {-788961553816000000, 14},  // 1975-01-01
    {-757425552816000000, 15},  // 1976-01-01
    {-725803151816000000, 16},  // 1977-01-01
    {-694267150816000000, 17},  // 1978-01-01
    {-662731149816000000, 18},  // 1979-01-01
    {-631195148816000000, 19},  // 1980-01-01
    {-583934347816000000, 20},  // 1981-07-01
    {-552398346816000000, 21},  // 1982-07-01
    {-520862345816000000, 22},  // 1983-07-01
    {-457703944816000000, 23},  // 1985-07-01
    {-378734343816000000, 24},  // 1988-01-01
    {-315575942816000000, 25},  // 1990-01-01
    {-284039941816000000, 26},  // 1991-01-01
    {-236779140816000000, 27},  // 1992-07-01
    {-205243139816000000, 28},  // 1993-07-01
    {-173707138816000000, 29},  // 1994-07-01
    {-126273537816000000, 30},  // 1996-01-01
    {-79012736816000000, 31},   // 1997-07-01
    {-31579135816000000, 32},   // 1999-01-01
    {189345665184000000, 33},   // 2006-01-01
    {284040066184000000, 34},   // 2009-01-01
    {394372867184000000, 35},   // 2012-07-01
    {488980868184000000, 36},   // 2015-07-01
    {536500869184000000, 37},   // 2017-01-01
}};

// Before 1972 TAI - UTC drifted: base + (JDN - 2400000.5 - ref) * rate
// seconds, with the JDN of the UTC date (an integer), so the offset is
// constant over a day and steps by `rate` at each midnight. JDN - 2400000.5
// is the MJD of the date plus half a day; that half day is what makes the
// standard library's 1970-01-01T00:00:00 come out as -946727959814622000
// (+-1 ns). base and rate are in units of 1e-7 s; every term below is then
// a whole number of nanoseconds.
struct DriftRow {
  std::int64_t from_day;  // days since 2000-01-01
  std::int64_t base;      // 1e-7 s
  std::int64_t ref;       // MJD
  std::int64_t rate;      // 1e-7 s per day
};
constexpr std::int64_t day2000(std::int64_t y, int m, int d) {
  return days_from_civil(y, m, d) - kDays2000;
}
constexpr std::array<DriftRow, 14> kDriftTable = {{
    {day2000(1960, 1, 1), 14178180, 37300, 12960},
    {day2000(1961, 1, 1), 14228180, 37300, 12960},
    {day2000(1961, 8, 1), 13728180, 37300, 12960},
    {day2000(1962, 1, 1), 18458580, 37665, 11232},
    {day2000(1963, 11, 1), 19458580, 37665, 11232},
    {day2000(1964, 1, 1), 32401300, 38761, 12960},
    {day2000(1964, 4, 1), 33401300, 38761, 12960},
    {day2000(1964, 9, 1), 34401300, 38761, 12960},
    {day2000(1965, 1, 1), 35401300, 38761, 12960},
    {day2000(1965, 3, 1), 36401300, 38761, 12960},
    {day2000(1965, 7, 1), 37401300, 38761, 12960},
    {day2000(1965, 9, 1), 38401300, 38761, 12960},
    {day2000(1966, 1, 1), 43131700, 39126, 25920},
    {day2000(1968, 2, 1), 42131700, 39126, 25920},
}};
constexpr std::int64_t kDay1972 = day2000(1972, 1, 1);

// TAI - UTC in nanoseconds on the UTC day `day` (days since 2000-01-01),
// for days up to 1972-01-01.
std::int64_t drift_delta_at_ns(std::int64_t day) {
  if (day >= kDay1972) return kLeapTable[0].delta_at * kNsPerSec;
  if (day < kDriftTable[0].from_day) return 0;
  std::size_t i = kDriftTable.size() - 1;
  while (kDriftTable[i].from_day > day) --i;
  const DriftRow& r = kDriftTable[i];
  const std::int64_t jdn = kDays2000 + day + kJdnDay0;
  // (jdn - 2400000.5 - ref) * rate, in ns: rate * 100 is even.
  return r.base * 100 + (jdn - 2400000 - r.ref) * r.rate * 100 - r.rate * 50;
}

// TT2000 of 00:00:00 UTC on `day`, by the drift rows; 128-bit because the
// earliest day an int64 TT2000 reaches starts before INT64_MIN.
__int128 drift_day_start(std::int64_t day) {
  return __int128{day} * kNsPerDay - kNoonNs + drift_delta_at_ns(day) + kTtMinusTaiNs;
}

__int128 floor_div(__int128 a, std::int64_t b) {
  const __int128 q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Values the standard library writes for times before 1972 come from
// floating-point arithmetic and may fall a nanosecond short of the exact
// one. At a day's start that would put the instant in the gap the offset's
// step leaves before it, on the previous day; so an instant this close
// before the start of a day that follows a gap is taken as that start.
constexpr std::int64_t kDriftSlackNs = 1000;

// Before 1972: the UTC day (days since 2000-01-01) an instant belongs to and
// its nanoseconds since 2000-01-01T00:00:00 on a clock of 86400-second days.
// The offset lies between 0 and 11 s and day starts are strictly increasing,
// so the day found with an offset of 0 is the right one, the day before it
// or (by the slack) the day after it. The per-day steps leave gaps of up to
// 2.6 ms (0.11 s before 1972-01-01) that no UTC time of the earlier day
// reaches; like a leap second they are counted on the earlier day and run
// past its midnight. Where the offset drops (1961-08-01, 1968-02-01) the
// later day wins.
struct DriftUtc {
  std::int64_t day;
  __int128 u;
};
DriftUtc drift_utc(std::int64_t t) {
  const auto guess =
      static_cast<std::int64_t>(floor_div(__int128{t} + kNoonNs - kTtMinusTaiNs, kNsPerDay));
  const std::int64_t day = drift_day_start(guess) <= t ? guess : guess - 1;
  const std::int64_t next = day + 1;
  if (drift_delta_at_ns(next) > drift_delta_at_ns(day) &&
      drift_day_start(next) - t <= kDriftSlackNs)
    return {next, __int128{next} * kNsPerDay};
  return {day, __int128{t} - drift_delta_at_ns(day) - kTtMinusTaiNs + kNoonNs};
}

// The leap table's row in effect at TT2000 instant t >= kLeapTable[0].tt2000.
std::size_t leap_row(std::int64_t t) {
  std::size_t i = kLeapTable.size() - 1;
  while (kLeapTable[i].tt2000 > t) --i;
  return i;
}

// TT2000 instant t as nanoseconds since 2000-01-01T00:00:00 UTC on a clock
// of 86400-second days. Inside a leap second the instant is still on the
// old day, so the result runs past its midnight into the next day:
// 23:59:60.5 comes out as 00:00:00.5 of the next day, as the standard
// library does.
__int128 utc_ns(std::int64_t t) {
  if (t < kLeapTable[0].tt2000) return drift_utc(t).u;
  const std::int64_t delta_ns = kLeapTable[leap_row(t)].delta_at * kNsPerSec;
  return __int128{t} - delta_ns - kTtMinusTaiNs + kNoonNs;
}

}  // namespace

EpochFields epoch_breakdown(double epoch) {
  if (epoch == EPOCH_FILL) return {9999, 12, 31, 23, 59, 59, 999};
  if (std::isnan(epoch) || (epoch == 0.0 && std::signbit(epoch))) return {0, 0, 0, 0, 0, 0, 0};
  const double a = std::fmin(std::fabs(epoch), kEpochMax);
  const auto ms = static_cast<std::int64_t>(std::floor(a));
  const std::int64_t days = ms / kMsPerDay;
  const std::int64_t in_day = ms % kMsPerDay;

  // Julian day number to Gregorian date; all terms are non-negative, so
  // integer division is floor division.
  std::int64_t l = kJdnDay0 + days + 68569;
  const std::int64_t n = 4 * l / 146097;
  l = l - (146097 * n + 3) / 4;
  const std::int64_t i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  const std::int64_t k = 80 * l / 2447;
  const std::int64_t day = l - 2447 * k / 80;
  l = k / 11;
  const std::int64_t month = k + 2 - 12 * l;
  const std::int64_t year = 100 * (n - 49) + i + l;

  return {static_cast<long>(year),
          static_cast<long>(month),
          static_cast<long>(day),
          static_cast<long>(in_day / 3600000),
          static_cast<long>(in_day / 60000 % 60),
          static_cast<long>(in_day / 1000 % 60),
          static_cast<long>(in_day % 1000)};
}

double epoch16_to_epoch(double seconds, double picoseconds) {
  if (seconds == EPOCH_FILL && picoseconds == EPOCH_FILL) return EPOCH_FILL;
  return seconds * 1000.0 + std::trunc(picoseconds / 1e9);
}

double tt2000_to_epoch(std::int64_t tt2000) {
  if (tt2000 == TT2000_FILL) return EPOCH_FILL;
  if (tt2000 == TT2000_PAD || tt2000 == TT2000_ILLEGAL) return 0.0;
  const __int128 ms = floor_div(utc_ns(tt2000), 1'000'000);
  // |ms| < 2^63 / 1e6 + 1e8, so the sum is far below 2^53: exact as a double.
  return static_cast<double>(kEpoch2000 + static_cast<std::int64_t>(ms));
}

namespace {

// Unix time of 2000-01-01T00:00:00 and of the start of the EPOCH count.
constexpr std::int64_t kUnix2000Ns = 946'684'800 * kNsPerSec;
constexpr std::int64_t kEpochUnixMs = 62'167'219'200'000;  // 1970-01-01 as an EPOCH

// A result in nanoseconds, held to the values that are not markers.
std::int64_t to_unix_result(__int128 ns) {
  if (ns <= UNIX_NS_BEFORE) return UNIX_NS_BEFORE;
  if (ns >= UNIX_NS_AFTER) return UNIX_NS_AFTER;
  return static_cast<std::int64_t>(ns);
}

// A value known not to be negative rounded to the nearest integer, halves
// up. Cheaper than std::llround, and the conversion vectorises.
inline std::int64_t round_non_negative(double v) {
  // NOLINTNEXTLINE(bugprone-incorrect-roundings): v >= 0, so +0.5 rounds to nearest
  return static_cast<std::int64_t>(v + 0.5);
}

// A finite, non-negative count of `unit`s (milliseconds or seconds) since
// year 0, plus `extra_ns`, as Unix nanoseconds. The whole units are taken
// exactly and the fraction (exact too: x - floor(x) loses nothing) is
// rounded to the nanosecond, so the result never decreases as x grows.
std::int64_t count_to_unix_ns(double x, std::int64_t unix_start, std::int64_t ns_per_unit,
                              std::int64_t extra_ns) {
  // Past the last unit the result can hold (and so also past any count an
  // int64 can hold): checked before any conversion to an integer.
  const std::int64_t last_unit = unix_start + UNIX_NS_AFTER / ns_per_unit;
  const auto last = static_cast<double>(last_unit);
  if (!(x < last)) return UNIX_NS_AFTER;
  const double whole = std::floor(x);
  const auto units = static_cast<std::int64_t>(whole);
  // The fraction is below one unit and not negative: rounding half up is
  // rounding to nearest.
  const auto frac_ns = round_non_negative((x - whole) * static_cast<double>(ns_per_unit));
  return to_unix_result(__int128{units - unix_start} * ns_per_unit + frac_ns + extra_ns);
}

// Values converted a block at a time on the short paths below.
constexpr std::size_t kTimeBlock = 64;

// The short path of EPOCH: the times datetime64[ns] holds, 1677 to 2262,
// whose int64 arithmetic cannot overflow between these bounds; it gives
// what count_to_unix_ns gives, and never a marker.
constexpr std::int64_t kEpochSpanMs = UNIX_NS_AFTER / 1'000'000;
constexpr auto kEpochFirst = static_cast<double>(kEpochUnixMs - kEpochSpanMs + 1);
constexpr auto kEpochLast = static_cast<double>(kEpochUnixMs + kEpochSpanMs);
inline bool epoch_short(double e) { return (e >= kEpochFirst) & (e < kEpochLast); }
inline std::int64_t epoch_short_ns(double e) {
  const auto ms = static_cast<std::int64_t>(e);  // e > 0: truncation is floor
  const double frac = e - static_cast<double>(ms);
  return (ms - kEpochUnixMs) * 1'000'000 + round_non_negative(frac * 1e6);
}

// The short path of EPOCH16: as for EPOCH, with picoseconds below a second;
// 2 s of margin keep its sums in an int64.
constexpr std::int64_t kEpoch16UnixStart = kEpochUnixMs / 1000;
constexpr std::int64_t kEpoch16SpanS = UNIX_NS_AFTER / kNsPerSec - 2;
constexpr auto kEpoch16First = static_cast<double>(kEpoch16UnixStart - kEpoch16SpanS);
constexpr auto kEpoch16Last = static_cast<double>(kEpoch16UnixStart + kEpoch16SpanS);
inline bool epoch16_short(double sec, double ps) {
  return (sec >= kEpoch16First) & (sec < kEpoch16Last) & (ps >= 0.0) & (ps < 1e12);
}
inline std::int64_t epoch16_short_ns(double sec, double ps) {
  const auto whole = static_cast<std::int64_t>(sec);  // sec > 0: truncation is floor
  const double frac = sec - static_cast<double>(whole);
  return (whole - kEpoch16UnixStart) * kNsPerSec + round_non_negative(frac * 1e9) +
         static_cast<std::int64_t>(ps / 1000.0);
}

// The short path of TT2000 within one row of the leap table, short of the
// leap second before the next: values in [from, to) give t + offset.
struct LeapSpan {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t offset = 0;
};

// The span of row r.
LeapSpan leap_span(std::size_t r) {
  const std::int64_t offset =
      kUnix2000Ns - kLeapTable[r].delta_at * kNsPerSec - kTtMinusTaiNs + kNoonNs;
  const std::int64_t to = r + 1 < kLeapTable.size()
                              ? kLeapTable[r + 1].tt2000 - kNsPerSec  // its leap second
                              : UNIX_NS_AFTER - offset;  // where the result would overflow
  return {kLeapTable[r].tt2000, to, offset};
}

// t + offset without signed overflow for a t off the span (whose result is
// not used).
inline std::int64_t leap_add(std::int64_t t, std::int64_t offset) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(t) +
                                   static_cast<std::uint64_t>(offset));
}

}  // namespace

bool epoch_to_unix_ns(std::span<const double> epochs, std::span<std::int64_t> out) {
  if (epochs.size() != out.size()) return false;
  for (std::size_t i = 0; i < epochs.size(); ++i) {
    // A block at a time where every value of it takes the short path (a
    // loop the compiler can vectorise).
    if (i % kTimeBlock == 0 && i + kTimeBlock <= epochs.size()) {
      const double* __restrict in = epochs.data() + i;
      std::int64_t* __restrict to = out.data() + i;
      bool all = true;
      for (std::size_t k = 0; k < kTimeBlock; ++k) {
        all &= epoch_short(in[k]);
        to[k] = epoch_short_ns(epoch_short(in[k]) ? in[k] : kEpochFirst);
      }
      if (all) {
        i += kTimeBlock - 1;
        continue;
      }
    }
    const double e = epochs[i];
    if (epoch_short(e)) {
      out[i] = epoch_short_ns(e);
    } else if (e == EPOCH_FILL || e == 0.0 || std::isnan(e)) {
      out[i] = UNIX_NS_MISSING;  // fill, the pad value (0.0 or -0.0), not a number
    } else if (e < 0.0) {
      out[i] = UNIX_NS_BEFORE;  // before year 0
    } else {
      out[i] = count_to_unix_ns(e, kEpochUnixMs, 1'000'000, 0);
    }
  }
  return true;
}

bool epoch16_to_unix_ns(std::span<const double> pairs, std::span<std::int64_t> out) {
  if (pairs.size() % 2 != 0 || pairs.size() / 2 != out.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double sec = pairs[2 * i];
    const double ps = pairs[2 * i + 1];
    if (epoch16_short(sec, ps)) {
      out[i] = epoch16_short_ns(sec, ps);
      continue;
    }
    if ((sec == EPOCH_FILL && ps == EPOCH_FILL) || (sec == 0.0 && ps == 0.0) || std::isnan(sec) ||
        !std::isfinite(ps)) {
      out[i] = UNIX_NS_MISSING;
    } else if (sec < 0.0 || ps < 0.0) {
      out[i] = UNIX_NS_BEFORE;
    } else if (ps >= 1e18) {
      out[i] = UNIX_NS_AFTER;  // a million seconds of picoseconds: not a time
    } else {
      // Picoseconds below the nanosecond are dropped.
      const auto ns = static_cast<std::int64_t>(std::floor(ps / 1000.0));
      out[i] = count_to_unix_ns(sec, kEpochUnixMs / 1000, kNsPerSec, ns);
    }
  }
  return true;
}

bool tt2000_to_unix_ns(std::span<const std::int64_t> tt2000, std::span<std::int64_t> out) {
  if (tt2000.size() != out.size()) return false;
  // The span of the previous value's row: values in order mostly share it.
  LeapSpan fast;
  std::size_t r = kLeapTable.size() - 1;
  for (std::size_t i = 0; i < tt2000.size(); ++i) {
    // Within the span (the common case): one addition, a block at a time
    // where every value of the block is (a loop the compiler can vectorise).
    if (i % kTimeBlock == 0 && i + kTimeBlock <= tt2000.size()) {
      const std::int64_t* __restrict in = tt2000.data() + i;
      std::int64_t* __restrict to = out.data() + i;
      bool all = true;
      for (std::size_t k = 0; k < kTimeBlock; ++k) {
        all &= (in[k] >= fast.from) & (in[k] < fast.to);
        to[k] = leap_add(in[k], fast.offset);
      }
      if (all) {
        i += kTimeBlock - 1;
        continue;
      }
    }
    const std::int64_t t = tt2000[i];
    if (t >= fast.from && t < fast.to) {
      out[i] = t + fast.offset;
      continue;
    }
    if (t == TT2000_FILL || t == TT2000_PAD || t == TT2000_ILLEGAL) {
      out[i] = UNIX_NS_MISSING;
      continue;
    }
    // Nanoseconds since 2000-01-01T00:00:00 UTC on a clock without leap
    // seconds, and the end of the UTC day the instant belongs to. Inside a
    // leap second (or one of the gaps of the drifting offset before 1972) the
    // instant still belongs to the earlier day, which has no room for it:
    // the result stays at that day's last nanosecond, so that times in order
    // stay in order.
    __int128 u = 0;
    __int128 day_end = 0;
    if (t >= kLeapTable[0].tt2000) {
      if (kLeapTable[r].tt2000 > t || (r + 1 < kLeapTable.size() && kLeapTable[r + 1].tt2000 <= t))
        r = leap_row(t);
      u = __int128{t} - std::int64_t{kLeapTable[r].delta_at * kNsPerSec} - kTtMinusTaiNs + kNoonNs;
      if (r + 1 < kLeapTable.size()) {
        const LeapRow& next = kLeapTable[r + 1];
        day_end =
            __int128{next.tt2000} - __int128{next.delta_at} * kNsPerSec - kTtMinusTaiNs + kNoonNs;
      } else {
        day_end = u + 1;  // no leap second after the table's last row
      }
      fast = leap_span(r);
    } else {
      const DriftUtc d = drift_utc(t);
      u = d.u;
      day_end = __int128{d.day + 1} * kNsPerDay;
    }
    out[i] = to_unix_result(std::min(u, day_end - 1) + kUnix2000Ns);
  }
  return true;
}

namespace {

// Times to datetime64[ns], fused: kLanes values at a time are converted on
// the short path where every one of them takes it, else one by one through
// the functions above, whose markers are then made NaT (no short path gives
// a marker). The values are read before any result is written, so the input
// may be the output itself.
constexpr std::size_t kLanes = 8;

// Markers as NaT; whether there was a valid time outside the range.
bool markers_to_nat(std::int64_t* out, std::size_t n) {
  bool outside = false;
  for (std::size_t k = 0; k < n; ++k) {
    const bool beyond = (out[k] == UNIX_NS_BEFORE) | (out[k] == UNIX_NS_AFTER);
    outside |= beyond;
    out[k] = beyond ? UNIX_NS_MISSING : out[k];
  }
  return outside;
}

// n <= kLanes values one by one.
bool slow_to_nat(long data_type, const std::uint8_t* in, std::int64_t* out, std::size_t n) {
  if (data_type == CDF_TIME_TT2000) {
    std::array<std::int64_t, kLanes> t;
    std::memcpy(t.data(), in, n * sizeof(std::int64_t));
    (void)tt2000_to_unix_ns(std::span(t.data(), n), std::span(out, n));
  } else {
    const std::size_t per = data_type == CDF_EPOCH16 ? 2 : 1;
    std::array<double, 2 * kLanes> d;
    std::memcpy(d.data(), in, n * per * sizeof(double));
    if (per == 1) {
      (void)epoch_to_unix_ns(std::span(d.data(), n), std::span(out, n));
    } else {
      (void)epoch16_to_unix_ns(std::span(d.data(), 2 * n), std::span(out, n));
    }
  }
  return markers_to_nat(out, n);
}

// The span of the leap table's row of t, or an empty one for a t before it
// (fill and pad values included).
LeapSpan span_of(std::int64_t t) {
  if (t < kLeapTable[0].tt2000) return {};
  return leap_span(leap_row(t));
}

// kLanes values on the short path, if every one takes it; else nothing is
// written. For TT2000, `span` is the short path.
using Block = bool (*)(long data_type, const std::uint8_t* in, std::int64_t* out,
                       const LeapSpan& span);

[[gnu::always_inline]] inline bool plain_block(long data_type, const std::uint8_t* in,
                                               std::int64_t* out, const LeapSpan& span) {
  std::array<std::int64_t, kLanes> r;
  if (data_type == CDF_TIME_TT2000) {
    std::array<std::int64_t, kLanes> t;
    std::memcpy(t.data(), in, sizeof t);
    for (std::size_t k = 0; k < kLanes; ++k) {
      if (t[k] < span.from || t[k] >= span.to) return false;
      r[k] = t[k] + span.offset;
    }
  } else if (data_type == CDF_EPOCH) {
    std::array<double, kLanes> e;
    std::memcpy(e.data(), in, sizeof e);
    for (std::size_t k = 0; k < kLanes; ++k) {
      if (!epoch_short(e[k])) return false;
      r[k] = epoch_short_ns(e[k]);
    }
  } else {
    std::array<double, 2 * kLanes> d;
    std::memcpy(d.data(), in, sizeof d);
    for (std::size_t k = 0; k < kLanes; ++k) {
      if (!epoch16_short(d[2 * k], d[2 * k + 1])) return false;
      r[k] = epoch16_short_ns(d[2 * k], d[2 * k + 1]);
    }
  }
  std::memcpy(out, r.data(), sizeof r);
  return true;
}

[[gnu::always_inline]] inline bool blocks_to_nat(Block block, long data_type,
                                                 const std::uint8_t* in, std::int64_t* out,
                                                 std::size_t n) {
  const std::size_t width = data_type == CDF_EPOCH16 ? 16 : 8;
  bool outside = false;
  LeapSpan span;
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    const std::uint8_t* at = in + i * width;
    if (block(data_type, at, out + i, span)) continue;
    std::int64_t last = 0;  // read before the results may overwrite it
    std::memcpy(&last, at + (kLanes - 1) * width, sizeof last);
    outside |= slow_to_nat(data_type, at, out + i, kLanes);
    // The next values most likely lie in the last one's row.
    if (data_type == CDF_TIME_TT2000) span = span_of(last);
  }
  if (i < n) outside |= slow_to_nat(data_type, in + i * width, out + i, n - i);
  return outside;
}

#if defined(__x86_64__)
// The short paths in AVX-512: the same operations in the same order on 8
// lanes (truncating conversions, IEEE products and sums, no fused
// multiply-add), so every result is bit for bit the plain one.
#define CDF_AVX512 gnu::target("avx2,avx512f,avx512dq,avx512vl")

[[CDF_AVX512, gnu::always_inline]] inline bool avx512_block(long data_type, const std::uint8_t* in,
                                                            std::int64_t* out,
                                                            const LeapSpan& span) {
  __m512i r;
  if (data_type == CDF_TIME_TT2000) {
    const __m512i t = _mm512_loadu_si512(in);
    const __mmask8 ok = _mm512_cmpge_epi64_mask(t, _mm512_set1_epi64(span.from)) &
                        _mm512_cmplt_epi64_mask(t, _mm512_set1_epi64(span.to));
    if (ok != 0xff) return false;
    r = _mm512_add_epi64(t, _mm512_set1_epi64(span.offset));
  } else if (data_type == CDF_EPOCH) {
    const __m512d e = _mm512_loadu_pd(in);
    const __mmask8 ok = _mm512_cmp_pd_mask(e, _mm512_set1_pd(kEpochFirst), _CMP_GE_OQ) &
                        _mm512_cmp_pd_mask(e, _mm512_set1_pd(kEpochLast), _CMP_LT_OQ);
    if (ok != 0xff) return false;
    const __m512i ms = _mm512_cvttpd_epi64(e);
    const __m512d frac = _mm512_sub_pd(e, _mm512_cvtepi64_pd(ms));
    const __m512i frac_ns = _mm512_cvttpd_epi64(
        _mm512_add_pd(_mm512_mul_pd(frac, _mm512_set1_pd(1e6)), _mm512_set1_pd(0.5)));
    r = _mm512_add_epi64(_mm512_mullo_epi64(_mm512_sub_epi64(ms, _mm512_set1_epi64(kEpochUnixMs)),
                                            _mm512_set1_epi64(1'000'000)),
                         frac_ns);
  } else {
    const __m512d lo = _mm512_loadu_pd(in);
    const __m512d hi = _mm512_loadu_pd(in + 64);
    // Seconds from the even places, picoseconds from the odd ones.
    const __m512d sec =
        _mm512_permutex2var_pd(lo, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), hi);
    const __m512d ps = _mm512_permutex2var_pd(lo, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), hi);
    const __mmask8 ok = _mm512_cmp_pd_mask(sec, _mm512_set1_pd(kEpoch16First), _CMP_GE_OQ) &
                        _mm512_cmp_pd_mask(sec, _mm512_set1_pd(kEpoch16Last), _CMP_LT_OQ) &
                        _mm512_cmp_pd_mask(ps, _mm512_setzero_pd(), _CMP_GE_OQ) &
                        _mm512_cmp_pd_mask(ps, _mm512_set1_pd(1e12), _CMP_LT_OQ);
    if (ok != 0xff) return false;
    const __m512i whole = _mm512_cvttpd_epi64(sec);
    const __m512d frac = _mm512_sub_pd(sec, _mm512_cvtepi64_pd(whole));
    const __m512i frac_ns = _mm512_cvttpd_epi64(
        _mm512_add_pd(_mm512_mul_pd(frac, _mm512_set1_pd(1e9)), _mm512_set1_pd(0.5)));
    const __m512i ps_ns = _mm512_cvttpd_epi64(_mm512_div_pd(ps, _mm512_set1_pd(1000.0)));
    r = _mm512_add_epi64(
        _mm512_add_epi64(
            _mm512_mullo_epi64(_mm512_sub_epi64(whole, _mm512_set1_epi64(kEpoch16UnixStart)),
                               _mm512_set1_epi64(kNsPerSec)),
            frac_ns),
        ps_ns);
  }
  _mm512_storeu_si512(out, r);
  return true;
}

[[CDF_AVX512]] bool avx512_to_nat(long data_type, const std::uint8_t* in, std::int64_t* out,
                                  std::size_t n) {
  return blocks_to_nat(avx512_block, data_type, in, out, n);
}
#undef CDF_AVX512

// The short paths in AVX2, which has no conversion between doubles and
// int64 and no 64-bit product: the whole part is cut with a rounding
// towards zero (exact), and an integral double below 2^52 becomes an int64
// through the bits of its sum with 2^52; products by a factor below 2^32
// are made of two 32-bit ones (exact modulo 2^64, as the plain int64
// product, which never overflows here).
#define CDF_AVX2 gnu::target("avx2")

[[CDF_AVX2, gnu::always_inline]] inline __m256i avx2_to_int(__m256d whole) {
  const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
  return _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(whole, two52)),
                          _mm256_castpd_si256(two52));
}

[[CDF_AVX2, gnu::always_inline]] inline __m256i avx2_times(__m256i x, std::uint32_t factor) {
  const __m256i f = _mm256_set1_epi64x(factor);
  const __m256i lo = _mm256_mul_epu32(x, f);
  const __m256i hi = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), f);
  return _mm256_add_epi64(lo, _mm256_slli_epi64(hi, 32));
}

[[CDF_AVX2, gnu::always_inline]] inline __m256d avx2_trunc(__m256d x) {
  return _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// 4 EPOCH or EPOCH16 values from `in`: their Unix nanoseconds, or false
// where one is off the short path. Values are positive there, so their
// whole parts are below 2^52 and their fractions' nanoseconds too.
[[CDF_AVX2, gnu::always_inline]] inline bool avx2_quad(long data_type, const std::uint8_t* in,
                                                       __m256i& r) {
  const __m256d half = _mm256_set1_pd(0.5);
  if (data_type == CDF_EPOCH) {
    const __m256d e = _mm256_loadu_pd(reinterpret_cast<const double*>(in));
    const __m256d ok = _mm256_and_pd(_mm256_cmp_pd(e, _mm256_set1_pd(kEpochFirst), _CMP_GE_OQ),
                                     _mm256_cmp_pd(e, _mm256_set1_pd(kEpochLast), _CMP_LT_OQ));
    if (_mm256_movemask_pd(ok) != 0xf) return false;
    const __m256d whole = avx2_trunc(e);
    const __m256d frac = _mm256_sub_pd(e, whole);
    const __m256i frac_ns =
        avx2_to_int(avx2_trunc(_mm256_add_pd(_mm256_mul_pd(frac, _mm256_set1_pd(1e6)), half)));
    const __m256i ms = _mm256_sub_epi64(avx2_to_int(whole), _mm256_set1_epi64x(kEpochUnixMs));
    r = _mm256_add_epi64(avx2_times(ms, 1'000'000), frac_ns);
    return true;
  }
  const __m256d a = _mm256_loadu_pd(reinterpret_cast<const double*>(in));
  const __m256d b = _mm256_loadu_pd(reinterpret_cast<const double*>(in) + 4);
  // Seconds from the even places, picoseconds from the odd ones, in order.
  const __m256d sec = _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0xd8);
  const __m256d ps = _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), 0xd8);
  const __m256d ok =
      _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(sec, _mm256_set1_pd(kEpoch16First), _CMP_GE_OQ),
                                  _mm256_cmp_pd(sec, _mm256_set1_pd(kEpoch16Last), _CMP_LT_OQ)),
                    _mm256_and_pd(_mm256_cmp_pd(ps, _mm256_setzero_pd(), _CMP_GE_OQ),
                                  _mm256_cmp_pd(ps, _mm256_set1_pd(1e12), _CMP_LT_OQ)));
  if (_mm256_movemask_pd(ok) != 0xf) return false;
  const __m256d whole = avx2_trunc(sec);
  const __m256d frac = _mm256_sub_pd(sec, whole);
  const __m256i frac_ns =
      avx2_to_int(avx2_trunc(_mm256_add_pd(_mm256_mul_pd(frac, _mm256_set1_pd(1e9)), half)));
  const __m256i ps_ns = avx2_to_int(avx2_trunc(_mm256_div_pd(ps, _mm256_set1_pd(1000.0))));
  const __m256i s = _mm256_sub_epi64(avx2_to_int(whole), _mm256_set1_epi64x(kEpoch16UnixStart));
  r = _mm256_add_epi64(_mm256_add_epi64(avx2_times(s, 1'000'000'000), frac_ns), ps_ns);
  return true;
}

[[CDF_AVX2, gnu::always_inline]] inline bool avx2_block(long data_type, const std::uint8_t* in,
                                                        std::int64_t* out, const LeapSpan& span) {
  static_assert(kLanes == 8);
  __m256i r0;
  __m256i r1;
  if (data_type == CDF_TIME_TT2000) {
    const __m256i from = _mm256_set1_epi64x(span.from);
    const __m256i to = _mm256_set1_epi64x(span.to);
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in) + 1);
    // On the span: not before `from`, and before `to`.
    const __m256i ok0 =
        _mm256_andnot_si256(_mm256_cmpgt_epi64(from, t0), _mm256_cmpgt_epi64(to, t0));
    const __m256i ok1 =
        _mm256_andnot_si256(_mm256_cmpgt_epi64(from, t1), _mm256_cmpgt_epi64(to, t1));
    if (_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_and_si256(ok0, ok1))) != 0xf) return false;
    r0 = _mm256_add_epi64(t0, _mm256_set1_epi64x(span.offset));
    r1 = _mm256_add_epi64(t1, _mm256_set1_epi64x(span.offset));
  } else {
    const std::size_t width = data_type == CDF_EPOCH16 ? 16 : 8;
    if (!avx2_quad(data_type, in, r0) || !avx2_quad(data_type, in + 4 * width, r1)) return false;
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), r0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + 1, r1);
  return true;
}

[[CDF_AVX2]] bool avx2_to_nat(long data_type, const std::uint8_t* in, std::int64_t* out,
                              std::size_t n) {
  return blocks_to_nat(avx2_block, data_type, in, out, n);
}
#undef CDF_AVX2
#endif

}  // namespace

bool has_time_kernel(TimeKernel k) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512 = __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512dq") &&
                             __builtin_cpu_supports("avx512vl");
  if (k == TimeKernel::avx2) return avx2;
  if (k == TimeKernel::avx512) return avx512;
#endif
  return k == TimeKernel::plain;
}

bool times_to_nat_ns_with(TimeKernel k, long data_type, const std::uint8_t* stored,
                          std::int64_t* out, std::size_t n) {
  if (data_type != CDF_EPOCH && data_type != CDF_EPOCH16 && data_type != CDF_TIME_TT2000)
    return false;
#if defined(__x86_64__)
  if (k == TimeKernel::avx512) return avx512_to_nat(data_type, stored, out, n);
  if (k == TimeKernel::avx2) return avx2_to_nat(data_type, stored, out, n);
#endif
  return blocks_to_nat(plain_block, data_type, stored, out, n);
}

bool times_to_nat_ns(long data_type, const std::uint8_t* stored, std::int64_t* out, std::size_t n) {
  static const TimeKernel best = has_time_kernel(TimeKernel::avx512) ? TimeKernel::avx512
                                 : has_time_kernel(TimeKernel::avx2) ? TimeKernel::avx2
                                                                     : TimeKernel::plain;
  return times_to_nat_ns_with(best, data_type, stored, out, n);
}

}  // namespace cdf
