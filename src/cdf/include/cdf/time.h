// CDF time values: breakdown of CDF_EPOCH into calendar fields, and
// conversion of CDF_EPOCH16 and CDF_TIME_TT2000 values to CDF_EPOCH.
//
// CDF_EPOCH is a double of milliseconds since 0000-01-01T00:00:00.000
// (proleptic Gregorian calendar with a year 0, no leap seconds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace cdf {

inline constexpr double EPOCH_FILL = -1.0e31;
inline constexpr std::int64_t TT2000_FILL = INT64_MIN;
inline constexpr std::int64_t TT2000_PAD = INT64_MIN + 1;
inline constexpr std::int64_t TT2000_ILLEGAL = INT64_MIN + 3;

struct EpochFields {
  long year;
  long month;
  long day;
  long hour;
  long minute;
  long second;
  long msec;
};

// Calendar fields of an epoch, following the standard library's rules for
// the fill value (9999-12-31 23:59:59.999), -0.0 (year 0, month 0, day 0),
// negative values (mirrored: the absolute value is broken down) and the
// upper limit (clamped to 9999-12-31 23:59:59.998), but computed exactly:
// the value is cut to whole milliseconds first and then split with integer
// arithmetic, so no rounding can move a time into the next second or day.
// NaN breaks down like -0.0.
[[nodiscard]] EpochFields epoch_breakdown(double epoch);

// EPOCH16 (seconds, picoseconds) to EPOCH milliseconds:
// seconds * 1000 + trunc(picoseconds / 1e9). Both parts -1e31 (the fill
// value) give EPOCH_FILL.
[[nodiscard]] double epoch16_to_epoch(double seconds, double picoseconds);

// TT2000 nanoseconds to EPOCH milliseconds through the leap-second table.
// An instant inside a leap second maps to the first second of the next day;
// before 1972, an instant up to 1 us before the start of a day that follows
// one of the drifting offset's gaps is that day's start (the standard
// library's floating-point arithmetic writes some midnights 1 ns short);
// sub-millisecond digits are dropped. TT2000_FILL gives EPOCH_FILL;
// TT2000_PAD and TT2000_ILLEGAL give 0.0.
[[nodiscard]] double tt2000_to_epoch(std::int64_t tt2000);

// Times in bulk: stored times to nanoseconds since 1970-01-01 00:00:00 UTC
// (Unix time, without leap seconds), as 64-bit integers, the form numpy's
// datetime64[ns] and most time libraries take. TT2000 goes through the
// leap-second table above; Unix time has no 23:59:60, so an instant inside a
// leap second (or in one of the gaps of the drifting offset before 1972)
// gives the last nanosecond of its day, 23:59:59.999999999. EPOCH and
// EPOCH16 are exact to the nanosecond (EPOCH's fraction of a millisecond is
// rounded to it, EPOCH16's picoseconds below it are dropped). Markers,
// chosen so that a sorted input stays sorted and numpy reads the first as
// NaT:
//   UNIX_NS_MISSING  the fill value, the pad values (0.0 and -0.0, a zero
//                    EPOCH16, TT2000_PAD), TT2000_ILLEGAL and NaN;
//   UNIX_NS_BEFORE   a valid time before the range of the result;
//   UNIX_NS_AFTER    a valid time after it.
// `out` must be as long as the input's count of values, else nothing is
// written and false is returned.
inline constexpr std::int64_t UNIX_NS_MISSING = INT64_MIN;
inline constexpr std::int64_t UNIX_NS_BEFORE = INT64_MIN + 1;
inline constexpr std::int64_t UNIX_NS_AFTER = INT64_MAX;

// CDF_EPOCH: milliseconds since year 0.
[[nodiscard]] bool epoch_to_unix_ns(std::span<const double> epochs, std::span<std::int64_t> out);
// CDF_EPOCH16: (seconds, picoseconds) pairs, two doubles per value.
[[nodiscard]] bool epoch16_to_unix_ns(std::span<const double> pairs, std::span<std::int64_t> out);
// CDF_TIME_TT2000: nanoseconds since J2000 (TT).
[[nodiscard]] bool tt2000_to_unix_ns(std::span<const std::int64_t> tt2000,
                                     std::span<std::int64_t> out);

// `n` stored times of `data_type` (CDF_EPOCH, CDF_EPOCH16 or CDF_TIME_TT2000:
// 8, 16 and 8 bytes a value, in this host's form, at any address) to Unix
// nanoseconds as numpy's datetime64[ns] takes them: each as the functions
// above give it, except that a valid time outside the result's range is
// UNIX_NS_MISSING (NaT) too, never a clamped value. Returns whether there
// was such a time. The values go through a small buffer a piece at a time,
// in order, so `stored` may be `out` itself (EPOCH16 values then narrow in
// place). A code that is not one of the three converts nothing.
[[nodiscard]] bool times_to_nat_ns(long data_type, const std::uint8_t* stored, std::int64_t* out,
                                   std::size_t n);

}  // namespace cdf
