#include "coverage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "index.h"
#include "report.h"

namespace {

using coverage::Finding;

// A data set from index lines, with its coverage.
struct Analysed {
  coverage::DataSet set;
  coverage::Coverage cov;

  explicit Analysed(const std::vector<std::string>& lines,
                    coverage::Seconds latest = coverage::kNoLatest) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    set.name = std::string("-");
    coverage::parse_index(std::move(text), set);
    EXPECT_TRUE(set.bad_lines.empty());
    cov = coverage::analyse(set.entries, latest);
  }

  // The findings of one kind as "FROM TO" texts.
  std::vector<std::string> spans(Finding::Kind kind) const {
    std::vector<std::string> out;
    for (const Finding& f : cov.findings) {
      if (f.kind != kind) continue;
      char from[coverage::kTimeTextLength + 1];
      char to[coverage::kTimeTextLength + 1];
      coverage::format_time(f.from, from);
      coverage::format_time(f.to, to);
      out.push_back(std::string(from) + " " + to);
    }
    return out;
  }

  std::string report() const {
    std::string out;
    coverage::append_report(set, cov, out);
    return out;
  }
};

std::string line(const char* first, const char* last, const std::string& path, long records) {
  return std::string(first) + " " + last + "  " + path + "  " + std::to_string(records);
}

std::string time_text(coverage::Seconds t) {
  char text[coverage::kTimeTextLength + 1];
  coverage::format_time(t, text);
  return text;
}

// The index lines of daily files from 2016-01-01 on, `days` of them but
// those in `missing` (days from 0), each of `records` records `spacing`
// seconds apart from midnight, the last one cut to its whole second as
// cdfspan cuts it.
std::vector<std::string> daily(int from_day, int days, double spacing, long records,
                               std::vector<int> missing = {}) {
  const coverage::Seconds y2016 = *coverage::parse_time("2016-01-01/00:00:00");
  std::vector<std::string> lines;
  for (int d = from_day; d < from_day + days; ++d) {
    if (std::find(missing.begin(), missing.end(), d) != missing.end()) continue;
    const coverage::Seconds first = y2016 + coverage::Seconds{d} * 86400;
    const auto last =
        first + static_cast<coverage::Seconds>(spacing * static_cast<double>(records - 1));
    lines.push_back(line(time_text(first).c_str(), time_text(last).c_str(),
                         "f" + std::to_string(d) + ".cdf", records));
  }
  return lines;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A hole is a gap when clearly longer than the record spacing where it is:
// that of the file before it, else of the file after, else the typical step
// between one-record files. Clearly: by half a step and a second, the most
// that cutting both times to whole seconds can add.
TEST(Gaps, AHoleIsAGapWhenClearlyLongerThanTheLocalRecordSpacing) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> gaps;
  };
  const Case cases[] = {
      {"daily files of 1 s records, ending at 23:59:59", daily(0, 3, 1, 86400), {}},
      {"daily one-record files, one day missing",
       daily(0, 6, 0, 1, {3}),
       {"2016-01-03/00:00:00 2016-01-05/00:00:00"}},
      {"daily one-record files, none missing", daily(0, 6, 0, 1), {}},
      {"ten days of 4 s data, then twenty of 1 s data: no gap at each midnight",
       joined(daily(0, 10, 4, 21600), daily(10, 20, 1, 86400)),
       {}},
      {"one day missing of 4 s data, amid more 1 s data",
       joined(daily(0, 10, 4, 21600, {5}), daily(10, 20, 1, 86400)),
       {"2016-01-05/23:59:56 2016-01-07/00:00:00"}},
      {"daily files of 16 Hz records: the second cut from the times is no gap",
       daily(0, 4, 0.0625, 1382400),
       {}},
      {"16 Hz records: two seconds between files are a gap",
       {line("2016-01-01/00:00:00", "2016-01-01/23:59:59", "d1", 1382400),
        line("2016-01-02/00:00:01", "2016-01-02/23:59:59", "d2", 1382384)},
       {"2016-01-01/23:59:59 2016-01-02/00:00:01"}},
      {"hourly files of one-minute records, ending at hh:59:00",
       {line("2016-01-01/00:00:00", "2016-01-01/00:59:00", "h0", 60),
        line("2016-01-01/01:00:00", "2016-01-01/01:59:00", "h1", 60)},
       {}},
      // Before, a hole had to be longer than twice the typical spacing, so
      // one missing record never made a gap; one missing daily file of one
      // record is the same hole, and must.
      {"one minute record missing between hourly files",
       {line("2016-01-01/00:00:00", "2016-01-01/00:59:00", "h0", 60),
        line("2016-01-01/01:01:00", "2016-01-01/01:59:00", "h1", 59)},
       {"2016-01-01/00:59:00 2016-01-01/01:01:00"}},
      {"the spacing is the file's own: a sparse file does not hide a gap in dense ones",
       {line("2016-01-01/00:00:00", "2016-01-01/00:59:00", "a", 60),
        line("2016-01-01/01:00:00", "2016-01-01/01:59:00", "b", 60),
        line("2016-01-01/02:05:00", "2016-01-01/02:59:00", "c", 55),
        line("2016-01-01/03:00:00", "2016-01-01/05:00:00", "sparse", 3)},
       {"2016-01-01/01:59:00 2016-01-01/02:05:00"}},
      {"after a one-record file, the spacing of the file after it",
       {line("2016-01-01/00:00:00", "2016-01-01/00:59:00", "a", 60),
        line("2016-01-01/01:00:00", "2016-01-01/01:00:00", "one", 1),
        line("2016-01-01/01:01:00", "2016-01-01/01:59:00", "b", 59),
        line("2016-01-01/02:03:00", "2016-01-01/02:59:00", "c", 57)},
       {"2016-01-01/01:59:00 2016-01-01/02:03:00"}},
      {"a single-record file covers its instant and splits a hole",
       {line("2016-01-01/00:00:00", "2016-01-01/00:59:00", "a", 60),
        line("2016-01-01/01:30:00", "2016-01-01/01:30:00", "one", 1),
        line("2016-01-01/03:00:00", "2016-01-01/03:59:00", "b", 60)},
       {"2016-01-01/00:59:00 2016-01-01/01:30:00", "2016-01-01/01:30:00 2016-01-01/03:00:00"}},
  };
  for (const Case& c : cases) {
    const Analysed a(c.lines);
    EXPECT_EQ(a.spans(Finding::Kind::gap), c.gaps) << c.what;
  }
}

// Files of one record each, stamped at the given times: "name@time".
std::vector<std::string> stamps(const std::vector<std::string>& at) {
  std::vector<std::string> lines;
  for (const std::string& s : at) {
    const std::string t = s.substr(s.find('@') + 1);
    lines.push_back(line(t.c_str(), t.c_str(), s.substr(0, s.find('@')), 1));
  }
  return lines;
}

// Summaries stamped at the time of a ground pass, or at any other time of
// their period: files on consecutive periods leave no gap however far apart
// their times are, and a missing period is a gap however near.
TEST(Gaps, OneRecordFilesAtIrregularTimesAreJudgedByCalendarPeriod) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> gaps;
    const char* spacing;
  };
  const Case cases[] = {
      {"daily, stamped at a ground pass; the 4th missing",
       stamps({"d01@2016-01-01/14:23:10", "d02@2016-01-02/03:10:00", "d03@2016-01-03/22:45:30",
               "d05@2016-01-05/01:05:00", "d06@2016-01-06/23:50:00", "d07@2016-01-07/00:10:00",
               "d08@2016-01-08/19:00:00", "d09@2016-01-09/06:30:00", "d10@2016-01-10/21:15:00",
               "d11@2016-01-11/02:00:00"}),
       {"2016-01-03/22:45:30 2016-01-05/01:05:00"},
       "86400"},
      {"hourly, at any minute; 03:00 to 04:00 missing",
       stamps({"h0@2016-01-01/00:58:00", "h1@2016-01-01/01:01:00", "h2@2016-01-01/02:59:00",
               "h5@2016-01-01/05:00:30", "h6@2016-01-01/06:40:00", "h7@2016-01-01/07:02:00",
               "h8@2016-01-01/08:31:00"}),
       {"2016-01-01/02:59:00 2016-01-01/05:00:30"},
       "3600"},
      // A cadence that is no calendar period, at one time each: the step
      // judges, and files 70 minutes apart never fall in one hour.
      {"every 70 minutes, one missing",
       stamps({"o0@2016-01-01/00:50:00", "o1@2016-01-01/02:00:00", "o2@2016-01-01/03:10:00",
               "o3@2016-01-01/04:20:00", "o5@2016-01-01/06:40:00", "o6@2016-01-01/07:50:00",
               "o7@2016-01-01/09:00:00"}),
       {"2016-01-01/04:20:00 2016-01-01/06:40:00"},
       "4200"},
  };
  for (const Case& c : cases) {
    const Analysed a(c.lines);
    EXPECT_EQ(a.spans(Finding::Kind::gap), c.gaps) << c.what;
    EXPECT_NE(a.report().find(std::string(", record spacing ") + c.spacing + "s, "),
              std::string::npos)
        << c.what << ": " << a.report();
  }
}

// A year of daily one-record files stamped at any time of their day, with
// two days missing: a second version of one day, stamped at another time,
// counts once for the cadence, and the gaps stay the two missing days.
TEST(Gaps, ASecondVersionOfAOneRecordFileKeepsTheCadence) {
  std::mt19937 rng(11);
  const coverage::Seconds y2017 = *coverage::parse_time("2017-01-01/00:00:00");
  std::vector<std::string> lines;
  for (int d = 0; d < 365; ++d) {
    if (d == 100 || d == 200) continue;
    const std::string date = time_text(y2017 + coverage::Seconds{d} * 86400).substr(0, 10);
    const auto stamp = [&] {
      return time_text(y2017 + coverage::Seconds{d} * 86400 +
                       static_cast<coverage::Seconds>(rng() % 86400));
    };
    const std::string t = stamp();
    lines.push_back(line(t.c_str(), t.c_str(), "s_" + date + "_v01.cdf", 1));
    if (d == 150) {
      const std::string t2 = stamp();
      lines.push_back(line(t2.c_str(), t2.c_str(), "s_" + date + "_v02.cdf", 1));
    }
  }
  const Analysed a(lines);
  EXPECT_EQ(a.spans(Finding::Kind::gap).size(), 2u) << a.report();
  EXPECT_NE(a.report().find(", record spacing 86400s, "), std::string::npos) << a.report();
  EXPECT_TRUE(coverage::same_but_version("a/s_2017-05-31_v01.cdf", "a/s_2017-05-31_v02.cdf"));
  EXPECT_TRUE(coverage::same_but_version("f_20160125_v4.18.0.cdf", "f_20160125_v4.18.1.cdf"));
  EXPECT_FALSE(coverage::same_but_version("f_20160125_v01.cdf", "f_20160126_v01.cdf"));
}

// Files whose cadence changes inside them (12 hours of 1 s records, then
// 12 of 8 s) meet every midnight 8 s apart: that is their step, not a gap,
// and the spacing printed is a step that occurs, not their average. A
// change from 1 s files to 8 s files is judged by the step on both sides.
TEST(Gaps, ACadenceChangeInsideFilesIsNoGap) {
  std::vector<std::string> mixed;
  for (int d = 0; d < 20; ++d) {
    if (d == 12) continue;
    char date[16];
    std::snprintf(date, sizeof date, "2016-01-%02d", d + 1);
    // Appended, not "m" + std::string&&, on which GCC 12 at -O3 warns falsely.
    std::string name = "m";
    name += std::to_string(d);
    mixed.push_back(line((std::string(date) + "/00:00:00").c_str(),
                         (std::string(date) + "/23:59:52").c_str(), name, 43200 + 5400));
  }
  const Analysed a(mixed);
  EXPECT_EQ(a.spans(Finding::Kind::gap),
            std::vector<std::string>{"2016-01-12/23:59:52 2016-01-14/00:00:00"});
  EXPECT_NE(a.report().find(", record spacing 8s, "), std::string::npos) << a.report();

  const Analysed change(joined(daily(0, 5, 1, 86400), daily(5, 5, 8, 10800)));
  EXPECT_TRUE(change.spans(Finding::Kind::gap).empty()) << change.report();
}

// Two versions of a file of one record, or any two files of equal times,
// cover an instant twice; files that touch do not overlap.
TEST(Overlaps, AnInstantTwoFilesCoverIsAnOverlap) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> overlaps;  // "FROM TO  EARLIER  LATER"
  };
  const Case cases[] = {
      {"v01 and v02 of two daily one-record files",
       {line("2016-01-01/00:00:00", "2016-01-01/00:00:00", "s_20160101_v01", 1),
        line("2016-01-02/00:00:00", "2016-01-02/00:00:00", "s_20160102_v01", 1),
        line("2016-01-02/00:00:00", "2016-01-02/00:00:00", "s_20160102_v02", 1),
        line("2016-01-03/00:00:00", "2016-01-03/00:00:00", "s_20160103_v01", 1),
        line("2016-01-03/00:00:00", "2016-01-03/00:00:00", "s_20160103_v02", 1)},
       {"2016-01-02/00:00:00 2016-01-02/00:00:00  s_20160102_v01  s_20160102_v02",
        "2016-01-03/00:00:00 2016-01-03/00:00:00  s_20160103_v01  s_20160103_v02"}},
      {"two files of several records within one second",
       {line("2016-01-01/00:00:00", "2016-01-01/00:00:00", "a", 16),
        line("2016-01-01/00:00:00", "2016-01-01/00:00:00", "b", 16)},
       {"2016-01-01/00:00:00 2016-01-01/00:00:00  a  b"}},
      {"a one-record file at the last time of a longer one",
       {line("2016-01-01/00:00:00", "2016-01-01/23:59:59", "day", 86400),
        line("2016-01-01/23:59:59", "2016-01-01/23:59:59", "one", 1)},
       {"2016-01-01/23:59:59 2016-01-01/23:59:59  day  one"}},
      {"a one-record file at the first time of a longer one",
       {line("2016-01-01/00:00:00", "2016-01-01/00:00:00", "one", 1),
        line("2016-01-01/00:00:00", "2016-01-01/23:59:59", "day", 86400)},
       {"2016-01-01/00:00:00 2016-01-01/00:00:00  one  day"}},
      {"files that touch",
       {line("2016-01-01/00:00:00", "2016-01-01/12:00:00", "a", 43201),
        line("2016-01-01/12:00:00", "2016-01-01/23:59:59", "b", 43200)},
       {}},
  };
  for (const Case& c : cases) {
    const Analysed a(c.lines);
    std::vector<std::string> got;
    for (const Finding& f : a.cov.findings) {
      if (f.kind != Finding::Kind::overlap) continue;
      got.push_back(time_text(f.from) + " " + time_text(f.to) + "  " + std::string(f.before->path) +
                    "  " + std::string(f.after->path));
    }
    EXPECT_EQ(got, c.overlaps) << c.what;
    EXPECT_TRUE(a.spans(Finding::Kind::gap).empty()) << c.what;
  }
}

TEST(Overlaps, EveryStretchTwoFilesCoverIsReportedWithTheFilesNamed) {
  std::vector<std::string> lines = {
      line("2016-01-01/00:00:00", "2016-01-01/10:00:00", "a", 601),
      line("2016-01-01/05:00:00", "2016-01-01/20:00:00", "b", 901),
      line("2016-01-01/08:00:00", "2016-01-01/12:00:00", "c", 241),
      line("2016-01-01/20:00:00", "2016-01-01/23:00:00", "touching", 181),
  };
  // Files may come in any order.
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    const Analysed a(lines);
    EXPECT_EQ(a.spans(Finding::Kind::overlap),
              (std::vector<std::string>{"2016-01-01/05:00:00 2016-01-01/10:00:00",
                                        "2016-01-01/08:00:00 2016-01-01/12:00:00"}));
    ASSERT_EQ(a.cov.findings.size(), 2u);
    EXPECT_EQ(a.cov.findings[0].before->path, "a");
    EXPECT_EQ(a.cov.findings[0].after->path, "b");
    EXPECT_EQ(a.cov.findings[1].before->path, "b");
    EXPECT_EQ(a.cov.findings[1].after->path, "c");
    std::shuffle(lines.begin(), lines.end(), rng);
  }
}

TEST(Duplicates, APathListedTwiceCountsOnceAndIsReported) {
  const Analysed a({
      line("2016-01-01/00:00:00", "2016-01-01/23:59:59", "x.cdf", 86400),
      line("2016-01-02/00:00:00", "2016-01-02/23:59:59", "y.cdf", 86400),
      line("2016-01-01/00:00:00", "2016-01-01/23:59:59", "x.cdf", 86400),
  });
  EXPECT_EQ(a.cov.files, 2u);
  EXPECT_EQ(a.cov.records, 2 * 86400);
  EXPECT_TRUE(a.spans(Finding::Kind::overlap).empty());
  ASSERT_EQ(a.cov.findings.size(), 1u);
  EXPECT_EQ(a.cov.findings[0].kind, Finding::Kind::duplicate);
  EXPECT_EQ(a.cov.findings[0].before->line, 1u);
  EXPECT_EQ(a.cov.findings[0].after->line, 3u);
}

// `cat old.idx new.idx`: a file that grew since it was first indexed is
// listed again, and the later line is the one that counts.
TEST(Relisted, APathListedAgainWithOtherTimesUsesTheLaterLine) {
  const Analysed a({
      line("2016-01-01/00:00:00", "2016-01-01/23:59:59", "x.cdf", 86400),
      line("2016-01-02/00:00:00", "2016-01-02/11:59:59", "y.cdf", 43200),
      line("2016-01-03/00:00:00", "2016-01-03/23:59:59", "z.cdf", 86400),
      line("2016-01-01/00:00:00", "2016-01-01/23:59:59", "x.cdf", 86400),
      line("2016-01-02/00:00:00", "2016-01-02/23:59:59", "y.cdf", 86400),
  });
  EXPECT_EQ(a.cov.files, 3u);
  EXPECT_EQ(a.cov.records, 3 * 86400);
  EXPECT_TRUE(a.spans(Finding::Kind::gap).empty());
  EXPECT_EQ(a.report(),
            "== standard input: 3 files, 259200 records, 2016-01-01/00:00:00 to "
            "2016-01-03/23:59:59, record spacing 1s, 100% covered\n"
            "duplicate x.cdf\n"
            "relisted 2016-01-02/00:00:00 2016-01-02/23:59:59  86400  y.cdf\n");
  // Listed a third time as first: that line is used again.
  const Analysed back({
      line("2016-01-02/00:00:00", "2016-01-02/11:59:59", "y.cdf", 43200),
      line("2016-01-02/00:00:00", "2016-01-02/23:59:59", "y.cdf", 86400),
      line("2016-01-02/00:00:00", "2016-01-02/11:59:59", "y.cdf", 43200),
  });
  EXPECT_EQ(back.cov.records, 43200);
  ASSERT_EQ(back.cov.covering.size(), 1u);
  EXPECT_EQ(back.cov.covering[0]->line, 3u);
}

// cdfspan prints the fill value as 9999-12-31/23:59:59 and a pad value as a
// time of year 0. A file with both times such is named, counted, and kept
// out of the span, the gaps, the overlaps and the spacing. One with a
// single such time covers an unknown stretch on that side: it makes no
// gap there, and its line comes in time order where that gap would be.
TEST(FillAndPad, FilesWithFillOrPadTimesAreNamedAndCoverNothing) {
  const Analysed a({
      line("2016-01-01/00:00:00", "2016-01-01/23:59:59", "a.cdf", 86400),
      line("   0-01-01/00:00:00", "   0-01-01/00:00:00", "master_00000000.cdf", 1),
      line("2016-01-02/00:00:00", "9999-12-31/23:59:59", "fill_last.cdf", 86400),
      line("9999-12-31/23:59:59", "9999-12-31/23:59:59", "fill.cdf", 2),
      line("   0-01-01/00:00:00", "9999-12-31/23:59:59", "both.cdf", 5),
      line("2016-01-02/00:00:00", "2016-01-02/23:59:59", "b.cdf", 86400),
      line("2016-01-04/00:00:00", "2016-01-04/23:59:59", "d.cdf", 86400),
  });
  EXPECT_TRUE(a.spans(Finding::Kind::overlap).empty());
  EXPECT_EQ(a.report(),
            "== standard input: 7 files, 345608 records, 2016-01-01/00:00:00 to "
            "2016-01-04/23:59:59, record spacing 1s, 100% covered\n"
            "pad    0-01-01/00:00:00    0-01-01/00:00:00  master_00000000.cdf\n"
            "pad+fill    0-01-01/00:00:00 9999-12-31/23:59:59  both.cdf\n"
            "fill 2016-01-02/00:00:00 9999-12-31/23:59:59  fill_last.cdf\n"
            "fill 9999-12-31/23:59:59 9999-12-31/23:59:59  fill.cdf\n");

  const Analysed only({line("   0-00-00/00:00:00", "   0-00-00/00:00:00", "p.cdf", 1)});
  EXPECT_EQ(only.report(),
            "== standard input: 1 file, 1 record, none covers any time\n"
            "pad    0-01-01/00:00:00    0-01-01/00:00:00  p.cdf\n");
}

// A year of daily files, of which 64 have the fill value or a pad value as
// their first or last time: no gap comes of them, only of the two days
// missing, and each file's line stands in time order where the gap would
// have been.
TEST(FillAndPad, AFillOrPadEndMakesNoGap) {
  const Analysed first_fill({
      line("2018-01-01/00:00:00", "2018-01-01/23:59:59", "f_20180101.cdf", 86400),
      line("2018-01-02/00:00:00", "2018-01-02/23:59:59", "f_20180102.cdf", 86400),
      line("9999-12-31/23:59:59", "2018-01-03/23:59:59", "f_20180103.cdf", 86400),
      line("2018-01-04/00:00:00", "2018-01-04/23:59:59", "f_20180104.cdf", 86400),
  });
  EXPECT_EQ(first_fill.report(),
            "== standard input: 4 files, 345600 records, 2018-01-01/00:00:00 to "
            "2018-01-04/23:59:59, record spacing 1s, 100% covered\n"
            "fill 9999-12-31/23:59:59 2018-01-03/23:59:59  f_20180103.cdf\n");

  std::vector<std::string> lines;
  const std::vector<int> missing = {100, 270};
  for (int d = 0; d < 365; ++d) {
    if (std::find(missing.begin(), missing.end(), d) != missing.end()) continue;
    std::string l = daily(d, 1, 1, 86400).front();
    if (d % 11 == 3) l.replace(0, 19, d % 2 == 0 ? "9999-12-31/23:59:59" : "   0-00-00/00:00:00");
    if (d % 11 == 7) l.replace(20, 19, d % 2 == 0 ? "9999-12-31/23:59:59" : "   0-00-00/00:00:00");
    lines.push_back(l);
  }
  const Analysed year(lines);
  EXPECT_EQ(year.spans(Finding::Kind::gap),
            (std::vector<std::string>{"2016-04-09/23:59:59 2016-04-11/00:00:00",
                                      "2016-09-26/23:59:59 2016-09-28/00:00:00"}));
  std::size_t bad_ends = 0;
  coverage::Seconds before = 0;
  for (const Finding& f : year.cov.findings) {
    bad_ends += f.kind == Finding::Kind::fill || f.kind == Finding::Kind::pad;
    const Finding::Kind k = f.kind;
    if (k == Finding::Kind::fill || k == Finding::Kind::pad || k == Finding::Kind::gap) {
      const coverage::Entry& e = *f.after;
      const coverage::Seconds t = k == Finding::Kind::gap              ? f.from
                                  : coverage::is_unknown_time(e.first) ? e.last
                                                                       : e.first;
      EXPECT_LE(before, t + 86400) << e.path;
      before = t;
    }
  }
  EXPECT_EQ(bad_ends, 66u);
}

// Times no spacecraft could have (Unix milliseconds read as a CDF epoch
// give the year 49) or from after the index was written are listed apart:
// they make no gap and stretch neither the span nor the axis.
TEST(Implausible, TimesBefore1957OrPastTheLatestAreListedApart) {
  std::vector<std::string> lines = daily(0, 3, 1, 86400);
  lines.push_back(line("  49-03-12/10:20:00", "  49-03-12/10:21:39", "unix_ms.cdf", 100));
  lines.push_back(line("2016-01-04/00:00:00", "2960-01-04/23:59:59", "future.cdf", 100));
  const Analysed a(lines, *coverage::parse_time("2030-01-01/00:00:00"));
  EXPECT_EQ(a.report(),
            "== standard input: 5 files, 259400 records, 2016-01-01/00:00:00 to "
            "2016-01-03/23:59:59, record spacing 1s, 100% covered\n"
            "implausible   49-03-12/10:20:00   49-03-12/10:21:39  unix_ms.cdf\n"
            "implausible 2016-01-04/00:00:00 2960-01-04/23:59:59  future.cdf\n");
  // 1957-10-04 itself is plausible.
  const Analysed sputnik({line("1957-10-04/00:00:00", "1957-10-04/00:00:10", "s.cdf", 11)});
  EXPECT_TRUE(sputnik.cov.implausible.empty());
}

// The spacing is known only as well as the cut of the times to whole
// seconds allows: to 1 / (count - 1) of the file it comes from.
TEST(Report, TheSpacingIsPrintedToThePrecisionTheWholeSecondsAllow) {
  struct Case {
    std::vector<std::string> lines;
    const char* spacing;
  };
  const Case cases[] = {
      {{line("2016-01-20/00:00:00", "2016-01-20/05:59:55", "fpi", 4800)}, "4.5"},
      {daily(0, 2, 0.0625, 1382400), "0.0625"},
      {daily(0, 2, 1, 86400), "1"},
      {daily(0, 3, 0, 1), "86400"},
      {{line("2016-01-01/00:00:00", "2016-01-01/00:00:10", "short", 5)}, "2.5"},
      {{line("2016-01-01/00:00:00", "2016-01-01/02:46:40", "exact", 10000001)}, "0.001"},
  };
  for (const Case& c : cases) {
    const Analysed a(c.lines);
    const std::string report = a.report();
    const std::string want = std::string(", record spacing ") + c.spacing + "s, ";
    EXPECT_NE(report.find(want), std::string::npos) << report << " wants " << c.spacing;
  }
}

TEST(Report, SummaryThenFindingsInTimeOrder) {
  const Analysed a({
      line("2016-01-04/00:00:00", "2016-01-04/23:59:59", "d/f_20160104.cdf", 86400),
      line("2016-01-01/00:00:00", "2016-01-01/23:59:59", "d/f_20160101.cdf", 86400),
      line("2016-01-02/00:00:00", "2016-01-02/23:59:59", "d/f_20160102.cdf", 86400),
      line("2016-01-04/12:00:00", "2016-01-05/11:59:59", "d/f_20160104_v2.cdf", 86400),
      line("2016-01-02/00:00:00", "2016-01-02/23:59:59", "d/f_20160102.cdf", 86400),
      line("2016-01-05/00:00:00", "2016-01-04/00:00:00", "d/backwards.cdf", 2),
  });
  EXPECT_EQ(a.report(),
            "== standard input: 5 files, 345602 records, 2016-01-01/00:00:00 to "
            "2016-01-05/11:59:59, record spacing 1s, 77.8% covered\n"
            "duplicate d/f_20160102.cdf\n"
            "gap 2016-01-02/23:59:59 2016-01-04/00:00:00  1d00:00:01  d/f_20160102.cdf  "
            "d/f_20160104.cdf\n"
            "overlap 2016-01-04/12:00:00 2016-01-04/23:59:59  11:59:59  d/f_20160104.cdf  "
            "d/f_20160104_v2.cdf\n"
            "backwards 2016-01-05/00:00:00 2016-01-04/00:00:00  d/backwards.cdf\n");
}

// A data set of a single one-record file has no record spacing to give,
// and covers a single instant: the summary says neither.
TEST(Report, ASingleOneRecordFileHasNoSpacing) {
  const Analysed a({line("2016-01-01/12:00:00", "2016-01-01/12:00:00", "one.cdf", 1)});
  EXPECT_EQ(a.report(),
            "== standard input: 1 file, 1 record, 2016-01-01/12:00:00 to 2016-01-01/12:00:00\n");
}

TEST(Report, ADataSetWithoutUsableLinesSaysSo) {
  coverage::DataSet set;
  set.name = "empty.idx";
  coverage::parse_index("", set);
  std::string out;
  coverage::append_report(set, coverage::analyse(set.entries), out);
  EXPECT_EQ(out, "== empty.idx: no index lines\n");
}

}  // namespace
