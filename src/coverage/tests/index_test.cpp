/*
 * Checks how the text of a coverage index is turned into data, from the smallest piece outward: a
 * single time, a duration, one index line, a whole index in memory and finally an index file on
 * disk. The time tests use epoch_to_str as the reference, so the reader and the writer of these
 * texts must agree byte for byte. A line yields either an Entry or a LineFault, and a DataSet
 * gathers the entries and the bad lines, each with its line number. The same DataSet is
 * deliberately reused between some calls, so a parse has to replace old contents rather than add
 * to them.
 */
#include "index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

#include "span.h"

namespace {

using coverage::Seconds;

// Times are counted in whole seconds from 0000-01-01/00:00:00, which is 0, so a date's value is
// its day number times this.
constexpr Seconds kDay = 86400;

TEST(ParseTime, ReadsExactlyTheTextsCdfspanWrites) {
  struct Case {
    const char* text;
    // An empty optional means the text must be refused.
    std::optional<Seconds> want;
  };
  // 2016-01-01 is day 736329 of the calendar with a year 0.
  const Seconds y2016 = 736329 * kDay;
  // The day number is 2016 * 365 = 735840 plus the 489 leap days of years 0 to 2015. February 29
  // is 31 + 28 = 59 days later. 2000 has that day and 1900 does not, which pins the century rule.
  // The year may be padded with blanks on the left, but month, day and clock fields need both
  // digits.
  const Case cases[] = {
      {"0000-01-01/00:00:00", 0},
      {"   0-01-01/00:00:00", 0},
      {"   0-00-00/00:00:00", 0},  // what cdfspan prints for -0.0
      {"   0-00-00/00:00:07", 7},
      {"2016-01-01/00:00:00", y2016},
      {"2016-01-01/23:59:59", y2016 + kDay - 1},
      {"2016-02-29/00:00:00", y2016 + 59 * kDay},
      {"2000-02-29/12:00:00", 730544 * kDay + 43200},
      {"2015-02-29/00:00:00", std::nullopt},
      {"1900-02-29/00:00:00", std::nullopt},
      {"2016-04-31/00:00:00", std::nullopt},
      {"2016-13-01/00:00:00", std::nullopt},
      {"2016-00-01/00:00:00", std::nullopt},
      {"2016-01-00/00:00:00", std::nullopt},
      {"2016-01-01/24:00:00", std::nullopt},
      {"2016-01-01/23:60:00", std::nullopt},
      {"2016-01-01/23:59:60", std::nullopt},  // cdfspan never prints a leap second
      {"2016-01-01T00:00:00", std::nullopt},
      {"2016-1-01/00:00:00 ", std::nullopt},
      {"2016-01-01/00:00:0", std::nullopt},
      {"    -01-01/00:00:00", std::nullopt},
      {"  -1-01-01/00:00:00", std::nullopt},
      {"2016-01-01/00:00:0x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coverage::parse_time(c.text), c.want) << c.text;
  }
}

// Every time cdfspan can print reads back as its whole second and is
// written back byte for byte, over the whole calendar.
TEST(ParseTime, RoundTripsWithCdfspansOwnText) {
  // The fixed seed makes every run try the same times, so a failure can be repeated.
  std::uint64_t state = 12345;
  const double top = 10000.0 * 365.2425 * 86400e3;  // ms to year 10000
  for (int i = 0; i < 200000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Dropping 11 bits leaves 53, the precision of a double, so the quotient is an evenly spread
    // fraction that scales to the whole range.
    double epoch = static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53) * top;
    // Random times seldom hit the edges of a day, so every fourth one is moved there: to midnight
    // when i is a multiple of 8, otherwise to the last millisecond, which must still read as
    // 23:59:59 of the same day.
    if (i % 4 == 0) epoch = std::floor(epoch / 86400e3) * 86400e3 + (i % 8 == 0 ? 0 : 86399999);
    char text[kEpochTextSize];
    epoch_to_str(epoch, text);
    if (std::string_view(text).substr(0, 4) > "9999") continue;
    const auto t = coverage::parse_time(text);
    ASSERT_TRUE(t.has_value()) << text;
    // The cast cuts off the milliseconds instead of rounding: 86399999 ms gives 86399 s, not the
    // next day.
    EXPECT_EQ(*t, static_cast<Seconds>(epoch / 1000)) << text;
    char back[coverage::kTimeTextLength + 1];
    coverage::format_time(*t, back);
    ASSERT_STREQ(back, text);
  }
}

// Hours stay below 24 and keep two digits, while the day count grows without padding. The
// remainder 3723 is 3600 + 2 * 60 + 3, hence 01:02:03.
TEST(FormatDuration, ShowsDaysOnlyFromOneDay) {
  EXPECT_EQ(coverage::format_duration(0), "00:00:00");
  EXPECT_EQ(coverage::format_duration(kDay - 1), "23:59:59");
  EXPECT_EQ(coverage::format_duration(kDay + 1), "1d00:00:01");
  EXPECT_EQ(coverage::format_duration(400 * kDay + 3723), "400d01:02:03");
}

TEST(ParseLine, TakesThePathBetweenTheSeparatorsAndChecksTheCount) {
  using coverage::LineFault;
  coverage::Entry good;
  ASSERT_EQ(
      coverage::parse_line("2016-01-01/00:00:00 2016-01-01/23:59:59  a b  c.cdf  86400", good),
      LineFault::none);
  // Two blanks inside the path do not end it, because the separator that counts is the one right
  // before the record count.
  EXPECT_EQ(good.path, "a b  c.cdf");
  EXPECT_EQ(good.records, 86400);
  // The last time is itself covered, so a full day differs by one second less than kDay.
  EXPECT_EQ(good.last - good.first, kDay - 1);

  coverage::Entry blank_in_path;
  ASSERT_EQ(coverage::parse_line("2016-01-01/00:00:00 2016-01-01/00:00:00  x   1", blank_in_path),
            LineFault::none);
  // Of the three blanks before the count, the last two are the separator and the first belongs to
  // the path.
  EXPECT_EQ(blank_in_path.path, "x ");

  coverage::Entry most;
  // The upper limit, 2^31, is itself accepted; the list below refuses one more.
  ASSERT_EQ(coverage::parse_line("2016-01-01/00:00:00 2016-01-01/00:00:00  x  2147483648", most),
            LineFault::none);
  EXPECT_EQ(most.records, coverage::kMaxRecords);

  const char* bad[] = {
      "",
      "2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf  0",
      "2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf  2147483649",
      "2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf  99999999999",
      "2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf  -5",
      "2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf  12\r",
      "2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf 12",
      "2016-01-01/00:00:00 2016-01-01/23:59:59 x.cdf  12",
      "2016-01-01/00:00:00  2016-01-01/23:59:59  x.cdf  12",
      "2016-01-01/00:00:00 2016-01-01/23:59:59    12",
      "2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf",
      "2016-01-01/00:00:00 2016-02-30/23:59:59  x.cdf  12",
  };
  for (const char* line : bad) {
    coverage::Entry e;
    EXPECT_NE(coverage::parse_line(line, e), LineFault::none) << line;
  }
}

// The message for a line that is not an index line names what is wrong,
// field by field from the left.
TEST(ParseLine, SaysWhichFieldIsWrong) {
  using coverage::LineFault;
  struct Case {
    const char* line;
    LineFault fault;
  };
  // A form fault means the characters do not fit the pattern, a value fault that they do but name
  // no real date or clock time, such as 24:00:00. With two blanks between the times, the first is
  // the separator and the second spoils the form of the last time. A count of -5 gives
  // count_separator, since the digit 5 is preceded by a minus sign instead of two blanks. Digits
  // too many for 64 bits must still give count_range.
  const Case cases[] = {
      {"", LineFault::empty},
      {"Error: filename = b.cdf, could not find either rvar or zvar named 'Epoch'.",
       LineFault::first_time_form},
      {"2015-02-29/00:00:00 2015-03-01/00:00:00  x.cdf  12", LineFault::first_time_value},
      {"2016-01-01/00:00:00  2016-01-01/23:59:59  x.cdf  12", LineFault::last_time_form},
      {"2016-01-01/00:00:00\t2016-01-01/23:59:59  x.cdf  12", LineFault::first_separator},
      {"2016-01-01/00:00:00 2016-01-01/24:00:00  x.cdf  12", LineFault::last_time_value},
      {"2016-01-01/00:00:00 2016-01-01/23:59:59 x.cdf  12", LineFault::path_separator},
      {"2016-01-01/00:00:00 2016-01-01/23:59:59", LineFault::path_separator},
      {"2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf  12 ", LineFault::trailing_blank},
      {"2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf  12\t", LineFault::trailing_blank},
      {"2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf  12\r", LineFault::no_count},
      {"2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf", LineFault::no_count},
      {"2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf  -5", LineFault::count_separator},
      {"2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf 12", LineFault::count_separator},
      {"2016-01-01/00:00:00 2016-01-01/23:59:59    12", LineFault::no_path},
      {"2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf  0", LineFault::count_range},
      {"2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf  2147483649", LineFault::count_range},
      {"2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf  99999999999999999999999",
       LineFault::count_range},
  };
  for (const Case& c : cases) {
    coverage::Entry e;
    EXPECT_EQ(coverage::parse_line(c.line, e), c.fault) << c.line;
  }
  EXPECT_STREQ(coverage::fault_text(LineFault::trailing_blank),
               "a trailing blank after the record count");
}

// An index written on another system: CR LF line ends, the last line with
// or without its own.
TEST(ParseIndex, TakesCrLfLineEnds) {
  // A carriage return handed to parse_line counts as no_count, so parse_index has to accept it as
  // part of the line end, even on a last line that has no line feed.
  for (const char* end : {"\r\n", "\r", ""}) {
    coverage::DataSet set;
    coverage::parse_index(std::string("2016-01-01/00:00:00 2016-01-01/23:59:59  a.cdf  10\r\n") +
                              "2016-01-02/00:00:00 2016-01-02/23:59:59  b.cdf  10" + end,
                          set);
    EXPECT_TRUE(set.bad_lines.empty()) << "line end " << end;
    ASSERT_EQ(set.entries.size(), 2u);
    EXPECT_EQ(set.entries[0].path, "a.cdf");
    EXPECT_EQ(set.entries[1].records, 10);
  }
}

TEST(ParseIndex, NumbersEveryLineAndTakesALastLineWithoutNewline) {
  coverage::DataSet set;
  coverage::parse_index(
      "2016-01-01/00:00:00 2016-01-01/23:59:59  a.cdf  10\n"
      "\n"
      "not an index line\n"
      "2016-01-02/00:00:00 2016-01-02/23:59:59  b.cdf  10",
      set);
  EXPECT_EQ(set.lines, 4u);
  ASSERT_EQ(set.entries.size(), 2u);
  EXPECT_EQ(set.entries[0].line, 1u);
  EXPECT_EQ(set.entries[1].line, 4u);
  EXPECT_EQ(set.entries[1].path, "b.cdf");
  EXPECT_EQ(set.bad_lines,
            (std::vector<coverage::BadLine>{{2, coverage::LineFault::empty},
                                            {3, coverage::LineFault::first_time_form}}));

  // The set still holds the previous result, so this also checks that parsing empty text clears
  // it.
  coverage::parse_index("", set);
  EXPECT_EQ(set.lines, 0u);
  EXPECT_TRUE(set.entries.empty());
}

TEST(ReadIndex, ReadsAFileWholeAndReportsOneThatCannotBeRead) {
  const std::string path = ::testing::TempDir() + "/read_index_test.txt";
  std::string text;
  // Past the pieces it is read in, with a path longer than a piece, and
  // CR LF line ends.
  for (int i = 0; i < 100000; ++i)
    text += "2016-01-01/00:00:00 2016-01-01/23:59:59  f" + std::to_string(i) + "  1\r\n";
  // 5 << 20 is 5242880 characters, so this one line has to be put together from several reads.
  text += "2016-01-01/00:00:00 2016-01-01/23:59:59  " + std::string(5 << 20, 'p') + "  1\n";
  text += "2016-01-01/00:00:00 2016-01-01/23:59:59  f4999  1";
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // read_index opens the file.
  std::ofstream(path) << text;
  coverage::DataSet set;
  // An empty result means success; otherwise it holds the error text.
  EXPECT_FALSE(coverage::read_index(path, set).has_value());
  EXPECT_TRUE(set.bad_lines.empty());
  ASSERT_EQ(set.entries.size(), 100002u);
  EXPECT_EQ(set.entries[99999].path, "f99999");
  EXPECT_EQ(set.entries[100000].path.size(), std::size_t{5} << 20);
  EXPECT_EQ(set.entries.back().path, "f4999");
  EXPECT_EQ(set.entries.back().line, 100002u);

  // The set is still full from the read above, and a failed read must leave it without entries.
  const auto error = coverage::read_index(path + ".missing", set);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "No such file or directory");
  EXPECT_TRUE(set.entries.empty());
}

}  // namespace
