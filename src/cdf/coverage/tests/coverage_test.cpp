/*
 * Checks the coverage analysis and its text report from index lines written as text, so parsing,
 * analysis and formatting run together as they would on real input. Most tests build an Analysed,
 * which parses the lines into a data set and analyses its entries at once. They then compare the
 * findings, either as time spans or through the files they name, or the whole report text.
 * Expected values follow from the times and record counts in the lines, so changing a line usually
 * means working out its spacing, gaps and totals again.
 */
#include "coverage.h"

#include <gtest/gtest.h>

#include <algorithm>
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

  explicit Analysed(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    // The name "-" is what the report shows as "standard input".
    set.name = std::string("-");
    coverage::parse_index(std::move(text), set);
    // A mistyped test line would otherwise drop out of the analysis and look like a wrong finding.
    EXPECT_TRUE(set.bad_lines.empty());
    cov = coverage::analyse(set.entries);
  }

  // The findings of one kind as "FROM TO" texts.
  std::vector<std::string> spans(Finding::Kind kind) const {
    std::vector<std::string> out;
    for (const Finding& f : cov.findings) {
      // Skipping other kinds keeps the order of the findings, so the expected lists depend on that
      // order too.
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

// Builds one index line: first time, last time, path and record count. The count sets the file's
// spacing, (last - first) / (records - 1): 00:00:00 to 00:59:00 with 60 records is 3540 s / 59 =
// 60 s.
std::string line(const char* first, const char* last, const std::string& path, long records) {
  return std::string(first) + " " + last + "  " + path + "  " + std::to_string(records);
}

// With 60 s spacing the limit is 120 s: a hole from 00:59:00 to 01:01:00 is exactly that and
// passes, while one ending at 01:01:01 is 121 s and is a gap.
TEST(Gaps, AHoleIsAGapOnlyWhenLongerThanTwiceTheTypicalSpacing) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> gaps;
  };
  // In the median case the sparse file's spacing is 3600 s against 60 s for the others; using 3600
  // s would hide the 3960 s hole. At 16 Hz twice the spacing is only 0.125 s, yet a 1 s step
  // between whole-second times must pass and 2 s must not. Single-record files have no spacing of
  // their own, so their starts give steps of 1 h, 1 h and 3 h: the median is 1 h, and 3 h exceeds
  // twice that.
  const Case cases[] = {
      {"daily files of 1 s records, ending at 23:59:59",
       {line("2016-01-01/00:00:00", "2016-01-01/23:59:59", "d1", 86400),
        line("2016-01-02/00:00:00", "2016-01-02/23:59:59", "d2", 86400)},
       {}},
      {"hourly files of one-minute records, ending at hh:59:00",
       {line("2016-01-01/00:00:00", "2016-01-01/00:59:00", "h0", 60),
        line("2016-01-01/01:00:00", "2016-01-01/01:59:00", "h1", 60)},
       {}},
      {"a hole of exactly twice the spacing",
       {line("2016-01-01/00:00:00", "2016-01-01/00:59:00", "h0", 60),
        line("2016-01-01/01:01:00", "2016-01-01/01:59:00", "h1", 59)},
       {}},
      {"a second longer",
       {line("2016-01-01/00:00:00", "2016-01-01/00:59:00", "h0", 60),
        line("2016-01-01/01:01:01", "2016-01-01/01:59:00", "h1", 59)},
       {"2016-01-01/00:59:00 2016-01-01/01:01:01"}},
      {"the spacing is the median: one sparse file does not set it",
       {line("2016-01-01/00:00:00", "2016-01-01/00:59:00", "a", 60),
        line("2016-01-01/01:00:00", "2016-01-01/01:59:00", "b", 60),
        line("2016-01-01/02:05:00", "2016-01-01/02:59:00", "c", 55),
        line("2016-01-01/03:00:00", "2016-01-01/05:00:00", "sparse", 3)},
       {"2016-01-01/01:59:00 2016-01-01/02:05:00"}},
      {"16 Hz records: the second cut from the times is no gap, two are",
       {line("2016-01-01/00:00:00", "2016-01-01/23:59:59", "d1", 1382400),
        line("2016-01-02/00:00:00", "2016-01-02/23:59:59", "d2", 1382400),
        line("2016-01-03/00:00:01", "2016-01-03/23:59:59", "d3", 1382384)},
       {"2016-01-02/23:59:59 2016-01-03/00:00:01"}},
      {"single-record files: the spacing is that of the files",
       {line("2016-01-01/00:00:00", "2016-01-01/00:00:00", "h0", 1),
        line("2016-01-01/01:00:00", "2016-01-01/01:00:00", "h1", 1),
        line("2016-01-01/02:00:00", "2016-01-01/02:00:00", "h2", 1),
        line("2016-01-01/05:00:00", "2016-01-01/05:00:00", "h5", 1)},
       {"2016-01-01/02:00:00 2016-01-01/05:00:00"}},
      {"a single-record file covers its instant and splits a hole",
       {line("2016-01-01/00:00:00", "2016-01-01/00:59:00", "a", 60),
        line("2016-01-01/01:30:00", "2016-01-01/01:30:00", "one", 1),
        line("2016-01-01/03:00:00", "2016-01-01/03:59:00", "b", 60)},
       {"2016-01-01/00:59:00 2016-01-01/01:30:00", "2016-01-01/01:30:00 2016-01-01/03:00:00"}},
  };
  for (const Case& c : cases) {
    const Analysed a(c.lines);
    // The case text identifies a failure, and the loop goes on to the remaining cases.
    EXPECT_EQ(a.spans(Finding::Kind::gap), c.gaps) << c.what;
  }
}

// File c also shares 08:00 to 10:00 with a, but is reported once, against b, which reaches
// furthest. The last file starts at the very instant b ends, and a single shared instant is no
// overlap.
TEST(Overlaps, EveryStretchTwoFilesCoverIsReportedWithTheFilesNamed) {
  std::vector<std::string> lines = {
      line("2016-01-01/00:00:00", "2016-01-01/10:00:00", "a", 601),
      line("2016-01-01/05:00:00", "2016-01-01/20:00:00", "b", 901),
      line("2016-01-01/08:00:00", "2016-01-01/12:00:00", "c", 241),
      line("2016-01-01/20:00:00", "2016-01-01/23:00:00", "touching", 181),
  };
  // Files may come in any order.
  std::mt19937 rng(7);
  // The first round uses the order as written, the later three a shuffled one; the fixed seed
  // makes a failure repeatable.
  for (int round = 0; round < 4; ++round) {
    const Analysed a(lines);
    EXPECT_EQ(a.spans(Finding::Kind::overlap),
              (std::vector<std::string>{"2016-01-01/05:00:00 2016-01-01/10:00:00",
                                        "2016-01-01/08:00:00 2016-01-01/12:00:00"}));
    // Stops before the indexing below if the count is wrong, and also proves that no gap or other
    // finding was added.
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
  // Two entries with the same span would overlap for the whole day if the repeated path were not
  // left out.
  EXPECT_TRUE(a.spans(Finding::Kind::overlap).empty());
  ASSERT_EQ(a.cov.findings.size(), 1u);
  EXPECT_EQ(a.cov.findings[0].kind, Finding::Kind::duplicate);
  // The first listing is before and the repeat is after, with index lines counted from 1.
  EXPECT_EQ(a.cov.findings[0].before->line, 1u);
  EXPECT_EQ(a.cov.findings[0].after->line, 3u);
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
  // Six lines with one duplicate leave 5 files and 4 * 86400 + 2 = 345602 records. The backwards
  // file counts in both totals and is placed by its stated first time, 01-05, after the overlap.
  EXPECT_EQ(a.report(),
            "== standard input: 5 files, 345602 records, 2016-01-01/00:00:00 to "
            "2016-01-05/11:59:59, record spacing 1s\n"
            "duplicate d/f_20160102.cdf\n"
            "gap 2016-01-02/23:59:59 2016-01-04/00:00:00  1d00:00:01  d/f_20160102.cdf  "
            "d/f_20160104.cdf\n"
            "overlap 2016-01-04/12:00:00 2016-01-04/23:59:59  11:59:59  d/f_20160104.cdf  "
            "d/f_20160104_v2.cdf\n"
            "backwards 2016-01-05/00:00:00 2016-01-04/00:00:00  d/backwards.cdf\n");
}

// No entries at all differs from entries that cover no time: the report stops after this one line,
// without totals.
TEST(Report, ADataSetWithoutUsableLinesSaysSo) {
  coverage::DataSet set;
  set.name = "empty.idx";
  coverage::parse_index("", set);
  std::string out;
  coverage::append_report(set, coverage::analyse(set.entries), out);
  EXPECT_EQ(out, "== empty.idx: no index lines\n");
}

}  // namespace
