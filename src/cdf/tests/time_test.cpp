// EPOCH breakdown, EPOCH16 and TT2000 to EPOCH.
#include "cdf/time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <span>
#include <vector>

#include "cdf/values.h"
#include "time_kernels.h"

namespace cdf {

// Compares field by field. It and the stream operator below stand outside the unnamed namespace so
// that argument-dependent lookup from inside gtest's templates can find them; moved into it,
// EXPECT_EQ on EpochFields would no longer find them.
bool operator==(const EpochFields& a, const EpochFields& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.msec == b.msec;
}

// Numbers are printed without zero padding, so in a failure message "0:0:1.5" means 1 second and 5
// milliseconds, not one and a half seconds.
std::ostream& operator<<(std::ostream& os, const EpochFields& f) {
  return os << f.year << '-' << f.month << '-' << f.day << ' ' << f.hour << ':' << f.minute << ':'
            << f.second << '.' << f.msec;
}

namespace {

// Date to EPOCH by the standard library's formula, truncating divisions and
// all: an independent way to the numbers the breakdown must invert.
std::int64_t jdn(std::int64_t y, std::int64_t m, std::int64_t d) {
  // The divisions must truncate toward zero. (m + 9) / 12 is 0 for January and February and 1 from
  // March on, while (m - 9) / 7 is -1 for those two months and 0 after; flooring would make March
  // give -1. For 2000-01-01 the terms are 734000 - 3500 - 15 + 30 + 1 + 1721029 = 2451545.
  return 367 * y - 7 * (y + (m + 9) / 12) / 4 - 3 * ((y + (m - 9) / 7) / 100 + 1) / 4 +
         275 * m / 9 + d + 1721029;
}

std::int64_t epoch_ms(std::int64_t y, std::int64_t m, std::int64_t d, std::int64_t h = 0,
                      std::int64_t mi = 0, std::int64_t s = 0, std::int64_t ms = 0) {
  // 1721060 is jdn(0, 1, 1), so year 0 starts at 0. For 2000-01-01: 2451545 - 1721060 = 730485
  // days, times 86400000 gives 63113904000000. The parts are just summed, without range checks.
  return 86400000 * (jdn(y, m, d) - 1721060) + 3600000 * h + 60000 * mi + 1000 * s + ms;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(EpochBreakdown, ReferenceValuesAndEdges) {
  struct Case {
    const char* what;
    double epoch;
    EpochFields fields;
  };
  // The upper clamp ends in .998. The fill value breaks down to the same date and time with .999,
  // so the two stay distinguishable.
  const EpochFields kLast = {9999, 12, 31, 23, 59, 59, 998};
  // Month 0 and day 0 occur in no real date, which sets NaN and -0.0 apart from a plain 0.0, whose
  // breakdown is 0000-01-01.
  const EpochFields kZero = {0, 0, 0, 0, 0, 0, 0};
  // A negative value gives the breakdown of its magnitude, with the same upper clamp, so -1.0e30
  // lands on kLast. The fill is recognised by exact value: the doubles right next to it on either
  // side are clamped like other large magnitudes. The values just under a whole millisecond check
  // that fractions are cut, since rounding 63113903999999.99 would carry into the year 2000.
  const std::array<Case, 24> cases = {{
      {"start of the count", 0.0, {0, 1, 1, 0, 0, 0, 0}},
      {"1970-01-01", 62167219200000.0, {1970, 1, 1, 0, 0, 0, 0}},
      {"2000-01-01", 63113904000000.0, {2000, 1, 1, 0, 0, 0, 0}},
      {"fixture record 0", 63113903998123.0, {1999, 12, 31, 23, 59, 58, 123}},
      {"half a millisecond is cut", 63113903999123.5, {1999, 12, 31, 23, 59, 59, 123}},
      {"largest double before 2000",
       std::nextafter(63113904000000.0, 0.0),
       {1999, 12, 31, 23, 59, 59, 999}},
      {".9999 before the end of day 0", 86399999.9999, {0, 1, 1, 23, 59, 59, 999}},
      {"year below 1000", 31556995199999.0, {999, 12, 31, 23, 59, 59, 999}},
      {"fill", EPOCH_FILL, {9999, 12, 31, 23, 59, 59, 999}},
      {"-0.0", -0.0, kZero},
      {"NaN", kNaN, kZero},
      {"-NaN", -kNaN, kZero},
      {"negative is mirrored", -1000.0, {0, 1, 1, 0, 0, 1, 0}},
      {"negative fraction", -1000.5, {0, 1, 1, 0, 0, 1, 0}},
      {"negative date", -63113904000000.0, {2000, 1, 1, 0, 0, 0, 0}},
      {"last value shown as such", 315569519999998.0, kLast},
      {"one above the limit", 315569519999999.0, kLast},
      {"10000-01-01", 315569520000000.0, kLast},
      {"+inf", kInf, kLast},
      {"-inf", -kInf, kLast},
      {"-1e30 is not the fill", -1.0e30, kLast},
      {"just below the fill", std::nextafter(EPOCH_FILL, -kInf), kLast},
      {"just above the fill", std::nextafter(EPOCH_FILL, 0.0), kLast},
      {"smallest subnormal", std::numeric_limits<double>::denorm_min(), {0, 1, 1, 0, 0, 0, 0}},
  }};
  for (const auto& c : cases) EXPECT_EQ(epoch_breakdown(c.epoch), c.fields) << c.what;
}

TEST(EpochBreakdown, LeapYearsAndMonthEnds) {
  struct Case {
    std::int64_t y, m, d;
  };
  // Each date and the day after it.
  const std::array<std::pair<Case, Case>, 8> cases = {{
      {{0, 2, 28}, {0, 2, 29}},
      {{0, 2, 29}, {0, 3, 1}},
      {{1900, 2, 28}, {1900, 3, 1}},
      {{2000, 2, 28}, {2000, 2, 29}},
      {{2000, 2, 29}, {2000, 3, 1}},
      {{2000, 12, 31}, {2001, 1, 1}},
      {{2100, 2, 28}, {2100, 3, 1}},
      {{9999, 12, 30}, {9999, 12, 31}},
  }};
  // The difference of 1 ms checks epoch_ms before its results are used as input: the last
  // millisecond of a and the first of b must touch. For 1900-02-28 this holds with March 1, as
  // 1900 is not divisible by 400, while years 0 and 2000 are and have a February 29.
  for (const auto& [a, b] : cases) {
    const double end = static_cast<double>(epoch_ms(a.y, a.m, a.d, 23, 59, 59, 999));
    const double next = static_cast<double>(epoch_ms(b.y, b.m, b.d));
    EXPECT_EQ(next - end, 1.0) << a.y << '-' << a.m << '-' << a.d;
    EXPECT_EQ(epoch_breakdown(end), (EpochFields{static_cast<long>(a.y), static_cast<long>(a.m),
                                                 static_cast<long>(a.d), 23, 59, 59, 999}));
    EXPECT_EQ(epoch_breakdown(next), (EpochFields{static_cast<long>(b.y), static_cast<long>(b.m),
                                                  static_cast<long>(b.d), 0, 0, 0, 0}));
  }
}

// Every day of the range, against a calendar walked one day at a time.
TEST(EpochBreakdown, EveryDayOfTheRange) {
  // The calendar starts on the same day as day 0 of the loop, 0000-01-01. The two then advance
  // together, one by integer steps and the other by multiplication.
  long y = 0, m = 1, d = 1;
  // Month is 1 to 12, hence the index month - 1. Year 0 counts as leap through the division by
  // 400.
  const auto days_in = [](long year, long month) {
    constexpr std::array<long, 12> len = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return len[month - 1] + (month == 2 && leap ? 1 : 0);
  };
  // The calendar ends the loop, not the day count: it stops when the year reaches 10000, after
  // 3652425 days.
  for (std::int64_t day = 0; y < 10000; ++day) {
    // A time well inside the day makes a wrong day boundary show as a wrong date. 45296789 is
    // 43200000 + 2040000 + 56000 + 789, and the sums stay below 2^53, so the conversion to double
    // is exact.
    const double noonish = static_cast<double>(day * 86400000 + 45296789);  // 12:34:56.789
    const EpochFields want = {y, m, d, 12, 34, 56, 789};
    const EpochFields got = epoch_breakdown(noonish);
    if (!(got == want)) {
      ADD_FAILURE() << "day " << day << ": got " << got << ", want " << want;
      // Stops at the first wrong day, because one slip in the calendar arithmetic would usually
      // repeat for the days after it and flood the log.
      return;
    }
    // The carry runs from day to month to year, and happens after the comparison so that the next
    // pass starts with the date of day + 1.
    if (++d > days_in(y, m)) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
  }
}

TEST(Epoch16ToEpoch, Cases) {
  struct Case {
    const char* what;
    double seconds, picoseconds, epoch;
  };
  // Seconds become milliseconds and whole milliseconds of the picoseconds are added: 63602927998 *
  // 1000 + 999 gives 63602927998999. The fill comes out only when both halves hold it; with fill
  // in the seconds alone the ordinary arithmetic applies.
  const std::array<Case, 6> cases = {{
      {"epoch16.cdf record 0", 63602927998.0, 999999999999.0, 63602927998999.0},
      {"epoch16.cdf record 1", 63602928001.0, 1.0, 63602928001000.0},
      {"under a millisecond is cut", 1.0, 999999999.0, 1000.0},
      {"pad", 0.0, 0.0, 0.0},
      {"fill", EPOCH_FILL, EPOCH_FILL, EPOCH_FILL},
      {"fill seconds alone", EPOCH_FILL, 0.0, EPOCH_FILL * 1000.0},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(epoch16_to_epoch(c.seconds, c.picoseconds), c.epoch) << c.what;
  }
  EXPECT_EQ(epoch_breakdown(epoch16_to_epoch(63602927998.0, 999999999999.0)),
            (EpochFields{2015, 6, 30, 23, 59, 58, 999}));
}

// UTC to TT2000 by the formula, from 1972: the check of the leap table.
std::int64_t tt2000_from_utc(std::int64_t y, std::int64_t m, std::int64_t d,
                             std::int64_t delta_at) {
  // Days from 2000-01-01, negative before it.
  const std::int64_t days = jdn(y, m, d) - jdn(2000, 1, 1);
  // TT2000 counts nanoseconds from 2000-01-01 12:00 TT, hence the half day taken off. TT is 32.184
  // s ahead of TAI, and TAI is delta_at seconds ahead of UTC. For 2000-01-01 with 32 s: (0 - 43200
  // + 32) * 10^9 + 32184000000 = -43135816000000.
  return (days * 86400 - 43200 + delta_at) * 1000000000 + 32184000000;
}

TEST(Tt2000ToEpoch, LeapTableMatchesFormulaAndConverts) {
  struct Row {
    std::int64_t y, m, d, delta_at, tt2000;
  };
  // Each row is the first midnight at which its offset applies, with the TT2000 value written out.
  // The literals are checked against the formula first, so that a typing slip in a row is told
  // apart from a wrong conversion.
  const std::array<Row, 28> rows = {{
      {1972, 1, 1, 10, -883655957816000000}, {1972, 7, 1, 11, -867931156816000000},
      {1973, 1, 1, 12, -852033555816000000}, {1974, 1, 1, 13, -820497554816000000},
      {1975, 1, 1, 14, -788961553816000000}, {1976, 1, 1, 15, -757425552816000000},
      {1977, 1, 1, 16, -725803151816000000}, {1978, 1, 1, 17, -694267150816000000},
      {1979, 1, 1, 18, -662731149816000000}, {1980, 1, 1, 19, -631195148816000000},
      {1981, 7, 1, 20, -583934347816000000}, {1982, 7, 1, 21, -552398346816000000},
      {1983, 7, 1, 22, -520862345816000000}, {1985, 7, 1, 23, -457703944816000000},
      {1988, 1, 1, 24, -378734343816000000}, {1990, 1, 1, 25, -315575942816000000},
      {1991, 1, 1, 26, -284039941816000000}, {1992, 7, 1, 27, -236779140816000000},
      {1993, 7, 1, 28, -205243139816000000}, {1994, 7, 1, 29, -173707138816000000},
      {1996, 1, 1, 30, -126273537816000000}, {1997, 7, 1, 31, -79012736816000000},
      {1999, 1, 1, 32, -31579135816000000},  {2006, 1, 1, 33, 189345665184000000},
      {2009, 1, 1, 34, 284040066184000000},  {2012, 7, 1, 35, 394372867184000000},
      {2015, 7, 1, 36, 488980868184000000},  {2017, 1, 1, 37, 536500869184000000},
  }};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const auto midnight = static_cast<double>(epoch_ms(r.y, r.m, r.d));
    EXPECT_EQ(tt2000_from_utc(r.y, r.m, r.d, r.delta_at), r.tt2000) << r.y << '-' << r.m;
    EXPECT_EQ(tt2000_to_epoch(r.tt2000), midnight) << r.y << '-' << r.m;
    EXPECT_EQ(tt2000_to_epoch(r.tt2000 + 1500000000), midnight + 1500) << r.y << '-' << r.m;
    // The step into 1972-01-01 is not a whole second but the end of the drift era, 0.109054 s, so
    // the checks below would not hold for the first row.
    if (i == 0) continue;
    // The leap second 23:59:60 shows as the first second of the new day.
    EXPECT_EQ(tt2000_to_epoch(r.tt2000 - 1), midnight + 999) << r.y << '-' << r.m;
    // One full second before the new day is the start of 23:59:60, which already shows as
    // midnight. One nanosecond earlier is still 23:59:59.999999999 and shows as the last
    // millisecond of the old day.
    EXPECT_EQ(tt2000_to_epoch(r.tt2000 - 1000000000), midnight) << r.y << '-' << r.m;
    EXPECT_EQ(tt2000_to_epoch(r.tt2000 - 1000000001), midnight - 1) << r.y << '-' << r.m;
  }
}

TEST(Tt2000ToEpoch, AroundTheLeapSecondOf2016) {
  struct Case {
    const char* what;
    std::int64_t tt2000;
    double epoch;
  };
  const double midnight = static_cast<double>(epoch_ms(2017, 1, 1));
  // The resulting EPOCH goes back here: it climbs to midnight + 999 within the leap second and
  // returns to midnight when the new day starts. Two TT2000 values one second apart therefore
  // share an EPOCH, such as the ones for midnight + 500.
  const std::array<Case, 8> cases = {{
      {"tt2000.cdf first: 23:59:59", 536500867184000000, midnight - 1000},
      {"23:59:59.999999999", 536500868183999999, midnight - 1},
      {"23:59:60.000", 536500868184000000, midnight},
      {"23:59:60.500", 536500868684000000, midnight + 500},
      {"23:59:60.999999999", 536500869183999999, midnight + 999},
      {"00:00:00.000", 536500869184000000, midnight},
      {"tt2000.cdf last: 00:00:00.250", 536500869434000000, midnight + 250},
      {"00:00:00.500", 536500869684000000, midnight + 500},
  }};
  for (const auto& c : cases) EXPECT_EQ(tt2000_to_epoch(c.tt2000), c.epoch) << c.what;
  // Pins epoch_ms to a written-out number, so that the cases above, all relative to midnight, do
  // not rest on the formula alone.
  EXPECT_EQ(midnight, 63650448000000.0);
  EXPECT_EQ(epoch_breakdown(tt2000_to_epoch(536500867184000000)),
            (EpochFields{2016, 12, 31, 23, 59, 59, 0}));
}

TEST(Tt2000ToEpoch, FillPadIllegalAndExtremes) {
  struct Case {
    const char* what;
    std::int64_t tt2000;
    double epoch;
  };
  // TT2000 0 is noon TT, which is 64.184 s (32 + 32.184) before noon UTC, hence the subtraction of
  // 64184 ms. The values near INT64_MIN that are not markers must convert as ordinary times, and
  // close neighbours fall in the same millisecond.
  const std::array<Case, 11> cases = {{
      {"fill", TT2000_FILL, EPOCH_FILL},
      {"pad", TT2000_PAD, 0.0},
      {"illegal", TT2000_ILLEGAL, 0.0},
      // Not a reserved value: 1707-09-22T12:12:10.961, before 1960 so TAI - UTC = 0.
      {"INT64_MIN + 2", INT64_MIN + 2, 53890575130961.0},
      {"INT64_MIN + 4", INT64_MIN + 4, 53890575130961.0},
      // 2292-04-11T11:46:07.670 with the last offset, 37 s.
      {"INT64_MAX", INT64_MAX, 72337319167670.0},
      {"J2000 noon TT", 0, 63113904000000.0 + 43200000 - 64184},
      // 1 ns before 2000-01-01T00:00:00 UTC: floor, not truncation toward 0.
      {"1 ns before 2000", -43135816000001, 63113903999999.0},
      {"2000-01-01", -43135816000000, 63113904000000.0},
      {"sub-millisecond digits are cut", 488980865307456789, 63602927998123.0},
      {"a_cdf.cdf last record", 608472069184000000, 63722419200000.0},
  }};
  for (const auto& c : cases) EXPECT_EQ(tt2000_to_epoch(c.tt2000), c.epoch) << c.what;
  EXPECT_EQ(epoch_breakdown(63722419200000.0), (EpochFields{2019, 4, 14, 0, 0, 0, 0}));
  // The inverse of the noon case above: 64.184 s after the TT2000 origin is noon UTC exactly.
  EXPECT_EQ(tt2000_to_epoch(64184000000), static_cast<double>(epoch_ms(2000, 1, 1, 12)));
}

// Before 1972 TAI - UTC drifts by a rate per day; the test evaluates the
// formula on its own and expects the conversion to invert it.
double drift_delta_at(std::int64_t y, std::int64_t m, std::int64_t d) {
  struct Drift {
    std::int64_t y, m, d;
    double base, ref, rate;
  };
  // Rows are in date order, and each holds from its date until the next row's. The caller must
  // stay before 1972: a later date would go on with the drift of the last row.
  const std::array<Drift, 14> rows = {{
      {1960, 1, 1, 1.4178180, 37300, 0.0012960},
      {1961, 1, 1, 1.4228180, 37300, 0.0012960},
      {1961, 8, 1, 1.3728180, 37300, 0.0012960},
      {1962, 1, 1, 1.8458580, 37665, 0.0011232},
      {1963, 11, 1, 1.9458580, 37665, 0.0011232},
      {1964, 1, 1, 3.2401300, 38761, 0.0012960},
      {1964, 4, 1, 3.3401300, 38761, 0.0012960},
      {1964, 9, 1, 3.4401300, 38761, 0.0012960},
      {1965, 1, 1, 3.5401300, 38761, 0.0012960},
      {1965, 3, 1, 3.6401300, 38761, 0.0012960},
      {1965, 7, 1, 3.7401300, 38761, 0.0012960},
      {1965, 9, 1, 3.8401300, 38761, 0.0012960},
      {1966, 1, 1, 4.3131700, 39126, 0.0025920},
      {1968, 2, 1, 4.2131700, 39126, 0.0025920},
  }};
  const std::int64_t j = jdn(y, m, d);
  double delta = 0.0;
  // No early exit is needed: later rows overwrite earlier ones, so the last row not after the date
  // wins. A date before 1960 matches none and keeps the offset 0.
  for (const auto& r : rows) {
    if (j >= jdn(r.y, r.m, r.d))
      delta = r.base + (static_cast<double>(j) - 2400000.5 - r.ref) * r.rate;
  }
  // The value belongs to a whole day, since only the day number enters the formula. For 1970-01-01
  // the day number 2440588 less 2400000.5 is 40587.5, and 4.21317 + (40587.5 - 39126) * 0.002592 =
  // 8.001378 s.
  return delta;
}

// UTC to TT2000 before 1972, rounded to whole nanoseconds.
std::int64_t tt2000_from_utc_drift(std::int64_t y, std::int64_t m, std::int64_t d,
                                   std::int64_t ms_of_day) {
  const std::int64_t days = jdn(y, m, d) - jdn(2000, 1, 1);
  // The large part stays in integers: a count near 10^18 ns is beyond the 2^53 up to which a
  // double holds each integer, and would lose its last digits.
  const std::int64_t whole = (days * 86400 - 43200) * 1000000000 + ms_of_day * 1000000;
  // Only the small offset, some tens of seconds, goes through floating point and is rounded. For
  // 1970-01-01: -946728000 s + 8.001378 s + 32.184 s gives -946727959814622000 ns.
  return whole + std::llround((drift_delta_at(y, m, d) + 32.184) * 1e9);
}

TEST(Tt2000ToEpoch, Before1972InvertsTheDriftFormula) {
  // The standard library's value for 1970-01-01T00:00:00 is ...622001, 1 ns
  // below the exact one.
  EXPECT_NEAR(static_cast<double>(tt2000_from_utc_drift(1970, 1, 1, 0)), -946727959814622001.0,
              1.0);
  EXPECT_EQ(tt2000_from_utc_drift(1970, 1, 1, 0), -946727959814622000);

  struct Case {
    std::int64_t y, m, d, ms_of_day;
  };
  // The two cases at 86300000 ms keep 100 s away from midnight because the offset drops on the
  // following day. In the last milliseconds of such a day one TT2000 value belongs to two UTC
  // times, so the formula could not be inverted to the earlier one.
  const std::array<Case, 14> cases = {{
      {1959, 12, 31, 86399999},  // before 1960: no offset
      {1960, 1, 1, 0},
      {1960, 1, 1, 999},
      {1961, 7, 31, 86300000},
      {1961, 8, 1, 0},
      {1963, 6, 15, 43200123},
      {1965, 2, 28, 86399999},
      {1966, 1, 1, 0},
      {1968, 1, 31, 86300000},
      {1968, 2, 1, 0},
      {1969, 12, 31, 86399999},
      {1970, 1, 1, 0},
      {1970, 1, 1, 1},
      {1971, 12, 31, 86399999},
  }};
  for (const auto& c : cases) {
    const std::int64_t t = tt2000_from_utc_drift(c.y, c.m, c.d, c.ms_of_day);
    // The time of day is added in integers before the conversion, so the expected value is exact.
    const auto want = static_cast<double>(epoch_ms(c.y, c.m, c.d) + c.ms_of_day);
    EXPECT_EQ(tt2000_to_epoch(t), want) << c.y << '-' << c.m << '-' << c.d << " +" << c.ms_of_day;
  }
}

// TAI - UTC is constant over a UTC day and steps at midnight, so some TT2000
// instants have no UTC time on either day. Like a leap second they are
// counted on the earlier day and run into the next one. Where the offset
// drops, the overlap belongs to the later day.
TEST(Tt2000ToEpoch, Before1972StepsAtMidnight) {
  const double jan1_1970 = 62167219200000.0;
  // Day 1969-12-31 has 7.998786 s, 1970-01-01 8.001378 s: a 2.592 ms gap.
  const std::int64_t t1970 = -946727959814622000;
  EXPECT_EQ(tt2000_to_epoch(t1970), jan1_1970);
  // The gap starts 2592000 ns before the new day. There the earlier day has run its full 86400 s,
  // so the result is midnight already; one nanosecond earlier it is still the last millisecond.
  EXPECT_EQ(tt2000_to_epoch(t1970 - 2592000), jan1_1970);
  EXPECT_EQ(tt2000_to_epoch(t1970 - 2592001), jan1_1970 - 1);
  // a_cdf.cdf pairs these values with 1970-01-01T00:00:00 and
  // 1971-06-25T00:00:00: the standard library's floating-point arithmetic
  // put them 1 ns before the exact start of the day, at the end of the gap.
  // Up to 1 us before a day's start counts as that start.
  EXPECT_EQ(tt2000_to_epoch(-946727959814622001), jan1_1970);
  EXPECT_EQ(tt2000_to_epoch(t1970 - 1000), jan1_1970);
  // Just outside the tolerance of 1 us the instant counts on the earlier day again: 2.592 ms -
  // 0.001001 ms = 2.590999 ms into the gap, cut to 2.
  EXPECT_EQ(tt2000_to_epoch(t1970 - 1001), jan1_1970 + 2);
  EXPECT_EQ(tt2000_to_epoch(-900071958414942001), static_cast<double>(epoch_ms(1971, 6, 25)));

  // 1971-12-31 has 9.890946 s and 1972-01-01 10 s: a 0.109054 s gap.
  const std::int64_t t1972 = -883655957816000000;
  const double jan1_1972 = static_cast<double>(epoch_ms(1972, 1, 1));
  EXPECT_EQ(tt2000_to_epoch(t1972 - 1), jan1_1972);
  // As with the 1970 gap: 109.054 ms less 1.001 us is 109.052999 ms past the end of the old day,
  // cut to 109.
  EXPECT_EQ(tt2000_to_epoch(t1972 - 1001), jan1_1972 + 109);
  EXPECT_EQ(tt2000_to_epoch(t1972 - 109054000), jan1_1972);
  EXPECT_EQ(tt2000_to_epoch(t1972 - 109054001), jan1_1972 - 1);

  // 1961-08-01 lowers the offset by 0.048704 s: the last 48.704 ms of
  // 1961-07-31 coincide with the first ones of 1961-08-01.
  const double aug1_1961 = static_cast<double>(epoch_ms(1961, 8, 1));
  // 50 ms before midnight lies ahead of the 48.704 ms overlap and stays on July 31. At 48 ms
  // before midnight the new day is already 0.704 ms old, which is cut to 0, and at 1 ms before it
  // is 47.704 ms old, cut to 47.
  EXPECT_EQ(tt2000_to_epoch(tt2000_from_utc_drift(1961, 7, 31, 86399950)), aug1_1961 - 50);
  EXPECT_EQ(tt2000_to_epoch(tt2000_from_utc_drift(1961, 7, 31, 86399952)), aug1_1961);
  EXPECT_EQ(tt2000_to_epoch(tt2000_from_utc_drift(1961, 7, 31, 86399999)), aug1_1961 + 47);

  // 1960-01-01 starts the drift at 0.944130 s after none.
  const std::int64_t t1960 = tt2000_from_utc_drift(1960, 1, 1, 0);
  const double jan1_1960 = static_cast<double>(epoch_ms(1960, 1, 1));
  EXPECT_EQ(tt2000_to_epoch(t1960 - 1), jan1_1960);
  // The offset jumps from 0 to 0.944130 s here, so this gap is nearly a second long: 944.130 ms
  // less 1.001 us, cut to 944.
  EXPECT_EQ(tt2000_to_epoch(t1960 - 1001), jan1_1960 + 944);
  EXPECT_EQ(tt2000_to_epoch(t1960 - 944130001), jan1_1960 - 1);
}

// Times in bulk, each type through its own function, one value at a time.
std::int64_t unix_ns_of_epoch(double e) {
  // A true return says that the sizes match, not that the value has a time: fill, NaN and
  // out-of-range values pass here too and come out as markers. A false return is reported as a
  // failure of the calling test, which then goes on with 0.
  std::int64_t out = 0;
  EXPECT_TRUE(epoch_to_unix_ns(std::span(&e, 1), std::span(&out, 1)));
  return out;
}
std::int64_t unix_ns_of_epoch16(double sec, double ps) {
  // An EPOCH16 value is two doubles, seconds then picoseconds, so the input span is twice as long
  // as the output.
  const std::array<double, 2> pair = {sec, ps};
  std::int64_t out = 0;
  EXPECT_TRUE(epoch16_to_unix_ns(pair, std::span(&out, 1)));
  return out;
}
std::int64_t unix_ns_of_tt2000(std::int64_t t) {
  std::int64_t out = 0;
  EXPECT_TRUE(tt2000_to_unix_ns(std::span(&t, 1), std::span(&out, 1)));
  return out;
}

TEST(UnixNs, EachTypeWithMarkersAndExtremes) {
  constexpr std::int64_t kSec = 1'000'000'000;
  const std::int64_t y2000 = 946'684'800 * kSec;
  const std::int64_t y2017 = 1'483'228'800 * kSec;
  struct Case {
    const char* what;
    std::int64_t got;
    std::int64_t want;
  };
  // Unlike the conversion to EPOCH, this one does not go back in a leap second or a gap: such
  // instants are held at the last nanosecond before the new day, y2017 - 1 or 63072000 s - 1 ns.
  // EPOCH fractions are kept, so half a millisecond is 500000 ns, and 0.0 is a pad value here
  // rather than a date.
  const std::array<Case, 32> cases = {{
      {"EPOCH 1970-01-01", unix_ns_of_epoch(62167219200000.0), 0},
      {"EPOCH 2000-01-01", unix_ns_of_epoch(63113904000000.0), y2000},
      {"EPOCH sub-millisecond", unix_ns_of_epoch(63113904000000.5), y2000 + 500'000},
      {"EPOCH before 1970",
       unix_ns_of_epoch(static_cast<double>(epoch_ms(1969, 12, 31, 23, 59, 59, 1))), -999'000'000},
      {"EPOCH fill", unix_ns_of_epoch(EPOCH_FILL), UNIX_NS_MISSING},
      {"EPOCH pad 0.0", unix_ns_of_epoch(0.0), UNIX_NS_MISSING},
      {"EPOCH pad -0.0", unix_ns_of_epoch(-0.0), UNIX_NS_MISSING},
      {"EPOCH NaN", unix_ns_of_epoch(kNaN), UNIX_NS_MISSING},
      {"EPOCH negative", unix_ns_of_epoch(-5.0), UNIX_NS_BEFORE},
      {"EPOCH year 1600", unix_ns_of_epoch(static_cast<double>(epoch_ms(1600, 1, 1))),
       UNIX_NS_BEFORE},
      {"EPOCH year 2300", unix_ns_of_epoch(static_cast<double>(epoch_ms(2300, 1, 1))),
       UNIX_NS_AFTER},
      {"EPOCH year 9999", unix_ns_of_epoch(static_cast<double>(epoch_ms(9999, 12, 31))),
       UNIX_NS_AFTER},
      {"EPOCH infinity", unix_ns_of_epoch(kInf), UNIX_NS_AFTER},
      {"EPOCH16 2000-01-01 + ps", unix_ns_of_epoch16(63113904000.0, 123456789012.0),
       y2000 + 123'456'789},
      {"EPOCH16 sub-ns dropped", unix_ns_of_epoch16(63113904000.0, 999.0), y2000},
      {"EPOCH16 fill", unix_ns_of_epoch16(EPOCH_FILL, EPOCH_FILL), UNIX_NS_MISSING},
      {"EPOCH16 pad", unix_ns_of_epoch16(0.0, 0.0), UNIX_NS_MISSING},
      {"EPOCH16 NaN", unix_ns_of_epoch16(kNaN, 0.0), UNIX_NS_MISSING},
      {"EPOCH16 negative", unix_ns_of_epoch16(-1.0, 0.0), UNIX_NS_BEFORE},
      {"EPOCH16 year 9999",
       unix_ns_of_epoch16(static_cast<double>(epoch_ms(9999, 1, 1)) / 1000.0, 0.0), UNIX_NS_AFTER},
      {"TT2000 2000-01-01 UTC", unix_ns_of_tt2000(-43'135'816'000'000), y2000},
      {"TT2000 2017-01-01 UTC", unix_ns_of_tt2000(536'500'869'184'000'000), y2017},
      {"TT2000 last second of 2016", unix_ns_of_tt2000(536'500'867'684'000'000), y2017 - kSec / 2},
      {"TT2000 in the leap second", unix_ns_of_tt2000(536'500'868'684'000'000), y2017 - 1},
      {"TT2000 fill", unix_ns_of_tt2000(TT2000_FILL), UNIX_NS_MISSING},
      {"TT2000 pad", unix_ns_of_tt2000(TT2000_PAD), UNIX_NS_MISSING},
      {"TT2000 largest", unix_ns_of_tt2000(std::numeric_limits<std::int64_t>::max()),
       UNIX_NS_AFTER},
      {"TT2000 1972 gap", unix_ns_of_tt2000(-883'655'957'816'000'000 - 1001),
       63'072'000 * kSec - 1},
      {"TT2000 1 ns short of 1972", unix_ns_of_tt2000(-883'655'957'816'000'000 - 1),
       63'072'000 * kSec},
      {"TT2000 1 ns short of 1970", unix_ns_of_tt2000(-946727959814622001), 0},
      {"TT2000 1970 gap", unix_ns_of_tt2000(-946727959814622000 - 1001), -1},
      {"TT2000 1972-01-01", unix_ns_of_tt2000(-883'655'957'816'000'000), 63'072'000 * kSec},
  }};
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// EPOCH and EPOCH16 values past the range of the result, up to where a
// count of units no longer fits an int64 and beyond: each is "after", with
// no integer overflow on the way (the sanitizer build checks).
TEST(UnixNs, EpochNearTheOverflow) {
  // The last whole millisecond after 1970 that fits: the largest int64 is 9223372036854775807 ns,
  // or 9223372036854.775807 ms.
  const double last_ms = 62'167'219'200'000.0 + 9'223'372'036'854.0;
  // 9.2233720368547758e18 is 2^63, the first double too large for an int64, and the values after
  // it go on past the magnitude of 1e30.
  for (const double e : {last_ms - 1.0, last_ms + 1.0, 9.2e18, 9.2233720368547758e18, 1e19, 1e25,
                         1e29, 9.9e29, 1e30, 1.1e30, 1e300}) {
    // Only the first value is below last_ms. It is 9223372036853 ms after 1970, hence the
    // written-out nanosecond count.
    EXPECT_EQ(unix_ns_of_epoch(e), e < last_ms ? 9'223'372'036'853'000'000 : UNIX_NS_AFTER) << e;
    // The first value is left out because it still fits when taken as seconds and divided by 1000.
    if (e > last_ms) {
      EXPECT_EQ(unix_ns_of_epoch16(e / 1000.0, 0.0), UNIX_NS_AFTER) << e;
    }
    // The same number taken as seconds is a time 1000 times further on, so even the first value is
    // past the range.
    EXPECT_EQ(unix_ns_of_epoch16(e, 0.0), UNIX_NS_AFTER) << e;
  }
  // The last millisecond that fits, with its fraction rounded.
  EXPECT_EQ(unix_ns_of_epoch(last_ms - 0.5), 9'223'372'036'853'500'000);
}

TEST(UnixNs, SortedStaysSortedAndSizesMustMatch) {
  // Through the 2016 leap second in 0.25 s steps, and through the drift
  // era's step at 1972-01-01.
  std::vector<std::int64_t> tt;
  for (std::int64_t t = 536'500'866'184'000'000; t < 536'500'871'184'000'000; t += 250'000'000)
    tt.push_back(t);
  for (std::int64_t t = -883'655'957'816'000'000 - 300'000'000;
       t < -883'655'957'816'000'000 + 300'000'000; t += 25'000'000)
    tt.push_back(t);
  // The 1972 values were appended after those of 2016, so the input has to be put in order before
  // the output's order means anything.
  std::sort(tt.begin(), tt.end());
  std::vector<std::int64_t> ns(tt.size());
  ASSERT_TRUE(tt2000_to_unix_ns(tt, ns));
  // is_sorted accepts equal neighbours, which is needed: the steps inside the leap second and the
  // gap collapse to one nanosecond.
  EXPECT_TRUE(std::is_sorted(ns.begin(), ns.end()));

  const std::array<double, 6> epochs = {
      63113904000000.0, 63113904000000.001, 63113904000000.5, 63113904000001.0, 3.0e14, kInf};
  std::array<std::int64_t, 6> out{};
  ASSERT_TRUE(epoch_to_unix_ns(epochs, out));
  // The last two inputs are past the range, so this also requires the "after" marker not to sort
  // below a real time.
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));

  // Each call breaks the size rule in its own way: one output too few, an EPOCH16 input of 5
  // doubles that does not divide into pairs, and a single output for many inputs.
  EXPECT_FALSE(epoch_to_unix_ns(epochs, std::span(out).first(5)));
  EXPECT_FALSE(epoch16_to_unix_ns(std::span(epochs).first(5), std::span(out).first(2)));
  EXPECT_FALSE(tt2000_to_unix_ns(tt, std::span(ns).first(1)));
}

// Times to datetime64[ns] in bulk (the short paths, in vectors where the
// processor has them) against the functions above value by value, with
// every marker as NaT: boundary values at every place of a block, among
// ordinary times, sorted sweeps through each leap second and random values.
struct NatCase {
  long type;
  std::vector<std::uint8_t> stored;  // in this host's form
  // Counts values, not bytes: one value takes 16 bytes of stored for EPOCH16 and 8 for the other
  // two types.
  std::size_t n = 0;
};

// Appends the object's bytes as they lie in memory, in host byte order. T has to be trivially
// copyable, as the double and int64 values passed here are.
template <typename T>
void append(std::vector<std::uint8_t>& out, T v) {
  std::uint8_t b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

// What the functions above give value by value, markers as NaT, and
// whether any was before or after the range.
std::vector<std::int64_t> nat_one_by_one(const NatCase& c, bool& outside) {
  std::vector<std::int64_t> out(c.n);
  outside = false;
  for (std::size_t i = 0; i < c.n; ++i) {
    if (c.type == CDF_TIME_TT2000) {
      // Copied out with memcpy since the bytes are not int64 objects and may not be read through a
      // cast pointer.
      std::int64_t t = 0;
      std::memcpy(&t, c.stored.data() + 8 * i, 8);
      out[i] = unix_ns_of_tt2000(t);
    } else if (c.type == CDF_EPOCH) {
      double e = 0;
      std::memcpy(&e, c.stored.data() + 8 * i, 8);
      out[i] = unix_ns_of_epoch(e);
    } else {
      std::array<double, 2> p{};
      std::memcpy(p.data(), c.stored.data() + 16 * i, 16);
      out[i] = unix_ns_of_epoch16(p[0], p[1]);
    }
    // Both range markers become the missing marker, and the flag remembers that there was one. A
    // fill, pad or NaN is missing from the start and leaves the flag alone, so a case of fills
    // alone expects false.
    if (out[i] == UNIX_NS_BEFORE || out[i] == UNIX_NS_AFTER) {
      outside = true;
      out[i] = UNIX_NS_MISSING;
    }
  }
  return out;
}

// `special` values, each followed by a run of ordinary ones whose length
// changes, so that each lands at every place of a block in turn.
template <typename T, typename Ordinary>
NatCase spread_out(long type, const std::vector<T>& special, Ordinary ordinary) {
  NatCase c{type, {}, 0};
  std::size_t k = 0;
  // k runs on through the rounds and the round number is added in, so a special value is followed
  // by a different run length when it comes up again. The lengths are (7k + round) % 19, in the
  // first round 0, 7, 14, 2, 9 and so on, at most 18.
  for (int round = 0; round < 9; ++round) {
    for (const T& v : special) {
      v.put(c.stored);
      ++c.n;
      // c.n rises with each ordinary value, so the callback gets the position at which its value
      // will lie.
      for (std::size_t j = 0; j < (k * 7 + static_cast<std::size_t>(round)) % 19; ++j, ++c.n)
        ordinary(c.stored, c.n);
      ++k;
    }
  }
  return c;
}

// These three small types give spread_out one interface: put appends a value in its stored form.
// For Epoch16 the seconds must come first, as nat_one_by_one reads them from the first 8 bytes.
struct Epoch {
  double e;
  void put(std::vector<std::uint8_t>& out) const { append(out, e); }
};
struct Epoch16 {
  double sec;
  double ps;
  void put(std::vector<std::uint8_t>& out) const {
    append(out, sec);
    append(out, ps);
  }
};
struct Tt2000 {
  std::int64_t t;
  void put(std::vector<std::uint8_t>& out) const { append(out, t); }
};

std::vector<NatCase> nat_cases() {
  constexpr double kUnix0Ms = 62'167'219'200'000.0;  // 1970-01-01 as an EPOCH
  constexpr double kSpanMs = 9'223'372'036'854.0;    // the result's range, each way
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::vector<NatCase> cases;

  std::vector<Epoch> epochs;
  for (double e :
       {EPOCH_FILL, 0.0, -0.0, kNaN, kInf, -kInf, -5.0, 1e-300, 1e300, 1e30, 9.3e18,
        static_cast<double>(epoch_ms(1600, 1, 1)), static_cast<double>(epoch_ms(9999, 12, 31)),
        63113904000000.5, 63113904000000.0005, 63113904000000.9999999})
    epochs.push_back({e});
  for (double edge : {kUnix0Ms - kSpanMs, kUnix0Ms + kSpanMs}) {  // 1677 and 2262
    // Steps of whole, half and thousandth milliseconds on both sides of each edge test the range
    // check as well as the rounding of the fraction there.
    for (double d : {-1.5, -1.0, -0.5, -1e-3, 0.0, 1e-3, 0.5, 1.0, 1.5})
      epochs.push_back({edge + d});
  }
  cases.push_back(spread_out(CDF_EPOCH, epochs, [](std::vector<std::uint8_t>& out, std::size_t i) {
    // The ordinary values start at 2020-01-01. Steps of 100.25 ms are exact in a double of this
    // size, so the quarter milliseconds take part in the conversion.
    append(out, 63745056000000.0 + 100.25 * static_cast<double>(i));
  }));

  std::vector<Epoch16> pairs;
  // Each picosecond value is paired with each seconds value, so markers, NaN, infinities and
  // counts outside 0 to 10^12 occur in either half alone and in both.
  for (double ps : {0.0, 999.0, 1000.0, 999'999'999'999.0, 1e12, 1e18, -1.0, kNaN, kInf}) {
    for (double sec :
         {63113904000.0, 0.0, EPOCH_FILL, -1.0, kNaN, 1e300, (kUnix0Ms - kSpanMs) / 1000.0,
          (kUnix0Ms + kSpanMs) / 1000.0, (kUnix0Ms - kSpanMs) / 1000.0 + 2.0,
          (kUnix0Ms + kSpanMs) / 1000.0 - 2.5, 63113904000.5})
      pairs.push_back({sec, ps});
  }
  pairs.push_back({EPOCH_FILL, EPOCH_FILL});
  cases.push_back(spread_out(CDF_EPOCH16, pairs, [](std::vector<std::uint8_t>& out, std::size_t i) {
    // Three neighbours share a second and differ by 0, 123456789 and 246913578 ps, which leaves 0,
    // 123456 and 246913 ns once the part below a nanosecond is dropped.
    const std::size_t second = i / 3;  // three values a second
    append(out, 63745056000.0 + static_cast<double>(second));
    append(out, 123456789.0 * static_cast<double>(i % 3));
  }));

  std::vector<Tt2000> tts;
  for (std::int64_t t :
       {TT2000_FILL, TT2000_PAD, TT2000_ILLEGAL, kMin + 2, kMax, kMax - 1,
        std::int64_t{-946727959814622001}, std::int64_t{-946727959814622000},
        std::int64_t{-946727959814622000 - 1000}, std::int64_t{-946727959814622000 - 1001},
        std::int64_t{-900071958414942001}, std::int64_t{-1'000'000'000'000'000'000},
        std::int64_t{-9'000'000'000'000'000'000}})
    tts.push_back({t});
  // Each leap second: its start, inside it, the first instant after it.
  for (std::int64_t row :
       {-883655957816000000, -867931156816000000, 189345665184000000, 536500869184000000}) {
    for (std::int64_t d : {-1'000'000'001, -1'000'000'000, -1, 0, 1}) tts.push_back({row + d});
  }
  // Where the last row's result leaves the int64 range (2262).
  const std::int64_t last_offset =
      946'684'800'000'000'000 - 37'000'000'000 - 32'184'000'000 + 43'200'000'000'000;
  // Adding last_offset to a TT2000 value gives its Unix nanoseconds under the 37 s offset: for
  // 536500869184000000 the sum is 1483228800 s, 2017-01-01. With d = 0 the sum is exactly kMax,
  // and with d = 1 it would overflow.
  for (std::int64_t d : {-1, 0, 1}) tts.push_back({kMax - last_offset + d});
  cases.push_back(
      spread_out(CDF_TIME_TT2000, tts, [](std::vector<std::uint8_t>& out, std::size_t i) {
        // Starts at 2020-01-01. The odd 7 ns in each step make the lowest digits vary, so a result
        // that lost precision would show.
        append(out, std::int64_t{631108869184000000} +
                        std::int64_t{100'000'007} * static_cast<std::int64_t>(i));
      }));

  // Sorted sweeps through every leap second, in 0.1 s steps.
  NatCase sweep{CDF_TIME_TT2000, {}, 0};
  for (std::int64_t row : {-883655957816000000, -852033555816000000, -31579135816000000,
                           189345665184000000, 284040066184000000, 536500869184000000}) {
    // Each row adds 60 values, from 3 s before the step to just under 3 s after it. The rows
    // ascend, so the case as a whole is sorted.
    for (std::int64_t t = row - 3'000'000'000; t < row + 3'000'000'000; t += 100'000'000, ++sweep.n)
      append(sweep.stored, t);
  }
  cases.push_back(sweep);

  // Random values: within the range and just around it (runs of them take
  // the short path), and random bits.
  std::mt19937_64 rng(20261218);
  std::uniform_real_distribution<double> ms(kUnix0Ms - kSpanMs - 5.0, kUnix0Ms + kSpanMs + 5.0);
  for (bool bits : {false, true}) {
    NatCase epoch{CDF_EPOCH, {}, 20000};
    NatCase epoch16{CDF_EPOCH16, {}, 20000};
    NatCase tt2000{CDF_TIME_TT2000, {}, 20000};
    for (std::size_t i = 0; i < 20000; ++i) {
      const std::uint64_t r = rng();
      double b = 0;
      std::memcpy(&b, &r, 8);
      append(epoch.stored, bits ? b : ms(rng));
      append(epoch16.stored, bits ? b : ms(rng) / 1000.0);
      // With random bits the second half is the first with its sign flipped; otherwise it is a
      // whole picosecond count below 10^12, the valid range.
      append(epoch16.stored, bits ? -b : static_cast<double>(rng() % 1'000'000'000'000));
      // r >> 4 is below 2^60 ns, about 36.5 years, so these times run from 2020 to about 2056, far
      // from the end of the range.
      append(tt2000.stored, bits ? static_cast<std::int64_t>(r)
                                 : 631108869184000000 + static_cast<std::int64_t>(r >> 4));
    }
    cases.push_back(epoch);
    cases.push_back(epoch16);
    cases.push_back(tt2000);
  }
  return cases;
}

TEST(UnixNs, NatInBulkEqualsOneByOne) {
  // Every form this processor runs.
  for (TimeKernel k : {TimeKernel::plain, TimeKernel::avx2, TimeKernel::avx512}) {
    // A form that the processor lacks would stop the test with an illegal instruction, so it is
    // passed over.
    if (!has_time_kernel(k)) continue;
    SCOPED_TRACE(k == TimeKernel::plain ? "plain" : k == TimeKernel::avx2 ? "AVX2" : "AVX-512");
    const auto convert = [k](long type, const std::uint8_t* in, std::int64_t* out, std::size_t n) {
      return times_to_nat_ns_with(k, type, in, out, n);
    };
    for (const NatCase& c : nat_cases()) {
      SCOPED_TRACE(data_type_name(c.type));
      bool want_outside = false;
      const std::vector<std::int64_t> want = nat_one_by_one(c, want_outside);
      std::vector<std::int64_t> got(c.n);
      // The return value tells whether a value lay outside the range, and must agree with the flag
      // gathered one by one.
      EXPECT_EQ(convert(c.type, c.stored.data(), got.data(), c.n), want_outside);
      for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(got[i], want[i]) << "value " << i;
      // In place (EPOCH16 narrowing), and from an odd address.
      std::vector<std::int64_t> in_place(c.stored.size() / 8);
      // The buffer is as large as the input, 2n int64 for EPOCH16, though the output fills just
      // the first n. The conversion must not write a result over input it has yet to read.
      std::memcpy(in_place.data(), c.stored.data(), c.stored.size());
      EXPECT_EQ(convert(c.type, reinterpret_cast<const std::uint8_t*>(in_place.data()),
                        in_place.data(), c.n),
                want_outside);
      // Cuts off the second half that EPOCH16 leaves behind, so that the vectors can be compared
      // whole.
      in_place.resize(c.n);
      EXPECT_EQ(in_place, want);
      std::vector<std::uint8_t> odd(c.stored.size() + 1);
      // Starting one byte in leaves no value aligned to 8 bytes, so a load that demands alignment
      // would fault here.
      std::memcpy(odd.data() + 1, c.stored.data(), c.stored.size());
      (void)convert(c.type, odd.data() + 1, got.data(), c.n);
      EXPECT_EQ(got, want);
    }
    std::int64_t untouched = 7;
    // With a count of 0 neither pointer may be used, and a type that is not a time reports nothing
    // outside the range.
    EXPECT_FALSE(convert(CDF_REAL8, nullptr, &untouched, 0));
    EXPECT_EQ(untouched, 7);
  }
}

}  // namespace
}  // namespace cdf
