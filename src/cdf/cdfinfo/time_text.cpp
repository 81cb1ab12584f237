// Calendar text of CDF_EPOCH, CDF_EPOCH16 and CDF_TIME_TT2000 values.
//
// Dates come from cdf::epoch_breakdown of a whole day's midnight and the
// time of day from integer arithmetic, so no rounding moves a value into
// the next second or day. TT2000 goes through cdf::tt2000_to_epoch, which
// gives whole UTC milliseconds; the digits below the millisecond and the
// leap second are recovered from it as described at tt2000_text.
#include "time_text.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "cdf/time.h"

namespace info {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// 10000-01-01 00:00:00 in EPOCH milliseconds: the first value past the
// calendar the text covers.
constexpr double kEpochEnd = 315569520000000.0;
constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSec = 1'000'000'000;

// "yyyy-mm-dd/hh:mm:ss" of the whole millisecond `ms` (0 <= ms < kEpochEnd),
// with second 60 in place of 59 when `leap`.
std::string seconds_text(std::int64_t ms, bool leap) {
  const std::int64_t in_day = ms % kMsPerDay;
  const cdf::EpochFields date = cdf::epoch_breakdown(static_cast<double>(ms - in_day));
  char text[32];
  std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld/%02ld:%02ld:%02ld", date.year, date.month,
                date.day, static_cast<long>(in_day / 3'600'000),
                static_cast<long>(in_day / 60'000 % 60),
                leap ? 60L : static_cast<long>(in_day / 1000 % 60));
  return text;
}

// `value` as `digits` decimal digits, with leading zeros.
std::string fraction(std::int64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, ".%0*lld", digits, static_cast<long long>(value));
  return text;
}

double utc_ms(std::int64_t tt2000) { return cdf::tt2000_to_epoch(tt2000); }

}  // namespace

std::string epoch_text(double msec) {
  if (msec == cdf::EPOCH_FILL) return "fill";
  if (msec == 0.0) return "pad";  // -0.0 too
  if (!(msec > 0.0 && msec < kEpochEnd)) return {};
  const auto ms = static_cast<std::int64_t>(msec);  // cut, as the breakdown cuts
  return seconds_text(ms, false) + fraction(ms % 1000, 3);
}

std::string epoch16_text(double seconds, double picoseconds) {
  if (seconds == cdf::EPOCH_FILL && picoseconds == cdf::EPOCH_FILL) return "fill";
  if (seconds == 0.0 && picoseconds == 0.0) return "pad";
  if (!(seconds >= 0.0 && seconds < kEpochEnd / 1000 && std::trunc(seconds) == seconds &&
        picoseconds >= 0.0 && picoseconds < 1e12 && std::trunc(picoseconds) == picoseconds))
    return {};
  const auto s = static_cast<std::int64_t>(seconds);
  return seconds_text(s * 1000, false) + fraction(static_cast<std::int64_t>(picoseconds), 12);
}

// tt2000_to_epoch gives floor(UTC) in whole milliseconds, with the UTC offset
// constant over each stretch between two of its steps (a leap second, or
// before 1972 each day's drift step, at least 1.1 ms). Within a stretch the
// millisecond grows by one every 1e6 ns, so the nanoseconds since the
// millisecond began are found by bisection over the millisecond before the
// value, or over the one after it when a step lies within the second before
// the value. A second is a leap second when the value one second later
// gives the same millisecond: the library folds 23:59:60 into 00:00:00 of
// the next day, so the two seconds meet.
std::string tt2000_text(std::int64_t tt2000) {
  using Limits = std::numeric_limits<std::int64_t>;
  if (tt2000 == cdf::TT2000_FILL) return "fill";
  if (tt2000 == cdf::TT2000_PAD) return "pad";
  if (tt2000 == cdf::TT2000_ILLEGAL) return {};
  const double ms = utc_ms(tt2000);
  if (!(ms >= 0.0 && ms < kEpochEnd)) return {};

  const bool room_before = tt2000 >= Limits::min() + 2 * kNsPerSec;
  const bool room_after = tt2000 <= Limits::max() - 2 * kNsPerSec;
  const bool backward = !room_after || (room_before && ms - utc_ms(tt2000 - kNsPerSec) == 1000.0);
  // Invariant: `same` ns away gives ms, `other` ns away does not.
  std::int64_t same = 0;
  std::int64_t other = kNsPerMs;
  while (other - same > 1) {
    const std::int64_t mid = same + (other - same) / 2;
    const double at = utc_ms(backward ? tt2000 - mid : tt2000 + mid);
    (at == ms ? same : other) = mid;
  }
  const std::int64_t sub_ms = backward ? same : kNsPerMs - 1 - same;

  const bool leap = room_after && utc_ms(tt2000 + kNsPerSec) == ms;
  const auto whole = static_cast<std::int64_t>(ms) - (leap ? 1000 : 0);
  return seconds_text(whole, leap) + fraction(whole % 1000 * kNsPerMs + sub_ms, 9);
}

}  // namespace info
