#include "plot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coverage.h"
#include "index.h"

namespace {

using coverage::Seconds;

constexpr Seconds kDay = 86400;

Seconds at(const char* text) { return *coverage::parse_time(text); }

TEST(AxisTicks, RoundCalendarStepsForAnySpan) {
  struct Case {
    const char* from;
    const char* to;
    std::vector<std::string> labels;
    std::string first_second_line;
  };
  const Case cases[] = {
      {"2016-03-05/10:00:03",
       "2016-03-05/10:00:40",
       {"10:00:05", "10:00:10", "10:00:15", "10:00:20", "10:00:25", "10:00:30", "10:00:35",
        "10:00:40"},
       "2016-03-05"},
      {"2016-03-05/10:00:00",
       "2016-03-05/13:00:00",
       {"10:00", "10:30", "11:00", "11:30", "12:00", "12:30", "13:00"},
       "2016-03-05"},
      {"2016-03-05/18:00:00",
       "2016-03-06/08:00:00",
       {"18:00", "20:00", "22:00", "00:00", "02:00", "04:00", "06:00", "08:00"},
       "2016-03-05"},
      {"2016-01-20/00:00:00",
       "2016-03-01/00:00:00",
       {"2016-01-21", "2016-01-26", "2016-02-01", "2016-02-06", "2016-02-11", "2016-02-16",
        "2016-02-21", "2016-02-26", "2016-03-01"},
       ""},
      // Two-day steps from the 1st of each month, not from the 1st of year
      // 0; the 29th, a day before the 1st, would print over it.
      {"2016-02-22/00:00:00",
       "2016-03-08/00:00:00",
       {"2016-02-23", "2016-02-25", "2016-02-27", "2016-03-01", "2016-03-03", "2016-03-05",
        "2016-03-07"},
       ""},
      {"2015-11-15/00:00:00",
       "2016-08-01/00:00:00",
       {"2015-12", "2016-01", "2016-02", "2016-03", "2016-04", "2016-05", "2016-06", "2016-07",
        "2016-08"},
       ""},
      {"1991-06-01/00:00:00",
       "2026-01-01/00:00:00",
       {"1995", "2000", "2005", "2010", "2015", "2020", "2025"},
       ""},
      {"   0-01-01/00:00:00", "9999-12-31/23:59:59", {"0", "2000", "4000", "6000", "8000"}, ""},
  };
  for (const Case& c : cases) {
    const std::vector<coverage::Tick> ticks = coverage::axis_ticks(at(c.from), at(c.to), 800);
    std::vector<std::string> labels;
    labels.reserve(ticks.size());
    for (const coverage::Tick& t : ticks) labels.push_back(t.label);
    EXPECT_EQ(labels, c.labels) << c.from << " to " << c.to;
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front().second_line, c.first_second_line) << c.from;
    for (const coverage::Tick& t : ticks) {
      EXPECT_GE(t.t, at(c.from));
      EXPECT_LE(t.t, at(c.to));
    }
  }
  // The date goes under the first time of a new day.
  const auto night =
      coverage::axis_ticks(at("2016-03-05/18:00:00"), at("2016-03-06/08:00:00"), 800);
  EXPECT_EQ(night[3].second_line, "2016-03-06");
  EXPECT_EQ(night[4].second_line, "");
}

TEST(RowLabels, ShortenedSoThatDataSetsStayApart) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> labels;
  };
  const std::string long_tail = "/l2/sectored/hit_l2_sectored-sample1-with-uncertainties.idx";
  const Case cases[] = {
      // The directories all share are left out, up to the last whole one.
      {{"samples/index/sc1_fgm.idx", "samples/index/sc1_fpi.idx"}, {"sc1_fgm.idx", "sc1_fpi.idx"}},
      {{"data/mms1/x.idx", "data/mms2/x.idx", "data/mms3/y.idx"},
       {"mms1/x.idx", "mms2/x.idx", "mms3/y.idx"}},
      {{"/a/b/c.idx"}, {"c.idx"}},
      {{"a.idx", "-x/a.idx"}, {"a.idx", "-x/a.idx"}},
      // Long names keep their start and their end.
      {{"top/mms1" + long_tail, "top/mms2" + long_tail},
       {"mms1/l2/sectored/hi\u2026th-uncertainties.idx",
        "mms2/l2/sectored/hi\u2026th-uncertainties.idx"}},
      // The same file named twice reads the same.
      {{"x/" + std::string(60, 'a'), "x/" + std::string(60, 'a')},
       {std::string(19, 'a') + "\u2026" + std::string(20, 'a'),
        std::string(19, 'a') + "\u2026" + std::string(20, 'a')}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coverage::row_labels(c.names), c.labels) << c.names.front();
  }

  // Names that differ only in their middle are widened until they differ,
  // and are still cut where they are long; a label of multi-byte
  // characters is cut between characters.
  const std::string middle(30, 'm');
  const std::vector<std::string> names = {
      "d/" + middle + "/imap_hit_l2_sectored-sample1-with-uncertainties/" + middle + ".idx",
      "d/" + middle + "/hit_l2_sectored-sample1-with-uncertainties/" + middle + ".idx",
      "d/" + middle + "/hit_l2_sectored-sample1-with-uncertainties/" + middle + ".idx",
      "d/" + std::string(30, 'x') + "\u00e9\u00e9\u00e9" + std::string(40, 'y') + ".idx",
  };
  const std::vector<std::string> labels = coverage::row_labels(names);
  ASSERT_EQ(labels.size(), names.size());
  EXPECT_NE(labels[0], labels[1]);
  EXPECT_EQ(labels[1], labels[2]);
  EXPECT_LT(labels[0].size(), names[0].size() - 2);
  EXPECT_EQ(labels[3], std::string(19, 'x') + "\u2026" + std::string(16, 'y') + ".idx");

  // Long names that differ only in the middle: each label shows its start,
  // the part where it differs and its end, in about the width of any
  // other, not the whole name.
  const std::string start = "archive/mission/instrument/level2/";
  const std::string end = "/survey/moments/all_years/fpi_fast_l2_moments_index.idx";
  const std::vector<std::string> alike = {start + "dis-moms" + end, start + "des-moms" + end,
                                          start + "dis-dist" + end};
  const std::vector<std::string> shown = coverage::row_labels(alike);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_LE(shown[i].size(), 60u) << shown[i];
    for (std::size_t j = i + 1; j < shown.size(); ++j) EXPECT_NE(shown[i], shown[j]);
  }
  EXPECT_NE(shown[1].find("des-moms"), std::string::npos) << shown[1];

  // Bytes that are not UTF-8 are shown escaped, so the names stay apart.
  EXPECT_EQ(coverage::row_labels({{"K\xe4rnten.idx", "K\xfcrnten.idx"}}),
            (std::vector<std::string>{"K\\xe4rnten.idx", "K\\xfcrnten.idx"}));
}

TEST(XmlText, AnyNameMakesWellFormedText) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"mms1 <fgm> & \"srvy\" 'l2'", "mms1 &lt;fgm&gt; &amp; &quot;srvy&quot; &apos;l2&apos;"},
      {"Kiruna \xC3\xA5r", "Kiruna \xC3\xA5r"},
      // Bytes that are no UTF-8 are shown as such, so that names that
      // differ in them stay different.
      {"bad\xFFutf8", "bad\\xffutf8"},
      {"K\xE4rnten", "K\\xe4rnten"},
      {"K\xFCrnten", "K\\xfcrnten"},
      {"cut\xE2\x82", "cut\\xe2\\x82"},
      {"overlong\xC0\xAF", "overlong\\xc0\\xaf"},
      {"surrogate\xED\xA0\x80", "surrogate\\xed\\xa0\\x80"},
      {std::string("tab\tnul\0", 8), "tab\\x09nul\\x00"},
  };
  for (const Case& c : cases) EXPECT_EQ(coverage::xml_text(c.in), c.out) << c.in;
}

// A data set whose every file was refused has a row that says so, after
// the data sets with index lines.
TEST(Svg, AFolderWhoseEveryFileWasRefusedHasARow) {
  coverage::DataSet set;
  set.name = "fgm.idx";
  coverage::parse_index("2016-01-01/00:00:00 2016-01-01/23:59:59  a/fgm/x.cdf  86400\n", set);
  const coverage::Coverage cov = coverage::analyse(set.entries);
  std::string svg;
  coverage::append_svg({&set, 1}, {&cov, 1}, svg, {"a/scm/2016/s1.cdf", "a/scm/2016/s2.cdf"});
  EXPECT_NE(svg.find("<title>a/scm: 2 files, every one refused by cdfspan</title>"),
            std::string::npos)
      << svg;
  EXPECT_NE(svg.find(">all 2 files refused</text>"), std::string::npos);
  EXPECT_EQ(coverage::plot_layout({&set, 1}, {&cov, 1}, {"a/scm/2016/s1.cdf"}).rows, 2u);
}

TEST(Svg, TheTooltipCountsInSingularAndPlural) {
  coverage::DataSet set;
  set.name = "a.idx";
  coverage::parse_index(
      "2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf  86400\n"
      "2016-01-03/00:00:00 2016-01-03/23:59:59  y.cdf  86400\n"
      "2016-01-03/12:00:00 2016-01-04/23:59:59  z.cdf  129600\n"
      "2016-01-01/00:00:00 2016-01-01/23:59:59  x.cdf  86400\n",
      set);
  const coverage::Coverage cov = coverage::analyse(set.entries);
  std::string svg;
  coverage::append_svg({&set, 1}, {&cov, 1}, svg);
  EXPECT_NE(svg.find("<title>a.idx: 3 files, 75.0% covered, 1 gap, 1 overlap, 1 duplicate</title>"),
            std::string::npos)
      << svg;
}

// The rectangles of one colour's group.
std::string group_of(const std::string& svg, const char* colour) {
  const std::size_t at = svg.find(std::string("<g fill=\"") + colour);
  if (at == std::string::npos) return "";
  return svg.substr(at, svg.find("</g>", at) - at);
}

// Two versions of a daily file of one record cover one instant: orange,
// wherever the instant lies in the span.
TEST(Svg, AnInstantTwoFilesCoverIsDrawnAsAnOverlap) {
  for (const char* day : {"2016-01-01", "2016-01-05", "2016-01-10"}) {
    coverage::DataSet set;
    set.name = "summaries.idx";
    std::string text;
    for (int d = 1; d <= 10; ++d) {
      const std::string t =
          "2016-01-" + std::string(d < 10 ? "0" : "") + std::to_string(d) + "/00:00:00";
      text += t + " " + t + "  s_" + std::to_string(d) + "_v01.cdf  1\n";
      if (t.starts_with(day)) text += t + " " + t + "  s_" + std::to_string(d) + "_v02.cdf  1\n";
    }
    coverage::parse_index(text, set);
    const coverage::Coverage cov = coverage::analyse(set.entries);
    std::string svg;
    coverage::append_svg({&set, 1}, {&cov, 1}, svg);
    EXPECT_NE(group_of(svg, coverage::kOverlapColour).find("<rect"), std::string::npos) << day;
  }
}

// A data set some of whose files cdfspan refused is marked at its label and
// in its hover text; the others are not.
TEST(Svg, ADataSetWithRefusedFilesIsMarked) {
  std::vector<coverage::DataSet> sets(2);
  const char* index = "2016-01-01/00:00:00 2016-01-01/23:59:59  a/2016/x.cdf  86400\n";
  for (auto& set : sets) coverage::parse_index(index, set);
  sets[0].name = "five_refused.idx";
  sets[1].name = "clean.idx";
  sets[0].refused = {"a/2016/1.cdf", "a/2016/2.cdf", "a/2016/3.cdf", "a/2016/4.cdf",
                     "a/2016/5.cdf"};
  const std::vector<coverage::Coverage> covs = {coverage::analyse(sets[0].entries),
                                                coverage::analyse(sets[1].entries)};
  std::string svg;
  coverage::append_svg(sets, covs, svg);
  EXPECT_NE(svg.find("<title>five_refused.idx: 1 file, 100% covered, 0 gaps, 0 overlaps, 0 "
                     "duplicates, 5 files "
                     "refused</title>"),
            std::string::npos)
      << svg;
  EXPECT_NE(
      svg.find("<title>clean.idx: 1 file, 100% covered, 0 gaps, 0 overlaps, 0 duplicates</title>"),
      std::string::npos);
  // The mark ends left of the axis, beside the label.
  const coverage::Layout l = coverage::plot_layout(sets, covs);
  const std::string mark = "\xE2\x9A\xA0 5 refused</text>";
  const std::size_t at = svg.find(mark);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(svg.find(mark, at + 1), std::string::npos);
  const std::size_t tag = svg.rfind("<text x=\"", at);
  EXPECT_EQ(std::stoi(svg.substr(tag + 9)), l.plot_left - 6);
  EXPECT_NE(svg.substr(tag, at - tag).find("text-anchor=\"end\""), std::string::npos);
}

// A data set of `files` consecutive files over the same 200 days, one in
// every 97 missing, so the holes are as many as the picture can show.
struct Archive {
  coverage::DataSet set;
  coverage::Coverage cov;

  explicit Archive(int files) {
    const Seconds t0 = at("2016-01-01/00:00:00");
    const Seconds length = 200 * kDay / files;
    std::string text;
    for (int i = 0; i < files; ++i) {
      if (i % 97 == 50) continue;
      char first[coverage::kTimeTextLength + 1];
      char last[coverage::kTimeTextLength + 1];
      coverage::format_time(t0 + i * length, first);
      coverage::format_time(t0 + (i + 1) * length - 1, last);
      text += std::string(first) + " " + last + "  f" + std::to_string(i) + ".cdf  " +
              std::to_string(length) + "\n";
    }
    set.name = "archive.idx";
    coverage::parse_index(std::move(text), set);
    cov = coverage::analyse(set.entries);
  }
};

TEST(Svg, ItsSizeDependsOnThePictureNotOnTheNumberOfFiles) {
  const Archive small(1000);
  const Archive large(400000);
  ASSERT_GT(large.cov.findings.size(), 4000u);
  std::string small_svg;
  std::string large_svg;
  coverage::append_svg({&small.set, 1}, {&small.cov, 1}, small_svg);
  coverage::append_svg({&large.set, 1}, {&large.cov, 1}, large_svg);
  // Rectangles are drawn by pixel column and merged where neighbours line
  // up: at most one a column of each colour, and here, where every column
  // looks alike, far fewer.
  const auto rects = [](std::string_view svg) {
    std::size_t n = 0;
    for (std::size_t at = svg.find("<rect"); at != std::string::npos;
         at = svg.find("<rect", at + 1))
      ++n;
    return n;
  };
  EXPECT_LE(rects(large_svg), 3 * 960u + 10);
  EXPECT_LT(large_svg.size(), 120000u);

  // Where the files are few, each gap is drawn, apart from the others: the
  // red rectangles make ten runs of columns. (A gap's mark is a rectangle
  // a column, as tall as the share of the column's time in the gap.)
  const std::size_t gaps_at = small_svg.find(std::string("<g fill=\"") + coverage::kGapColour);
  ASSERT_NE(gaps_at, std::string::npos);
  const std::string gaps = small_svg.substr(gaps_at, small_svg.find("</g>", gaps_at) - gaps_at);
  std::size_t runs = 0;
  double run_end = -10;
  for (std::size_t at = gaps.find("<rect x=\""); at != std::string::npos;
       at = gaps.find("<rect x=\"", at + 1)) {
    const double x = std::stod(gaps.substr(at + 9));
    const double width = std::stod(gaps.substr(gaps.find("width=\"", at) + 7));
    if (x > run_end) ++runs;
    run_end = x + width;
  }
  EXPECT_EQ(runs, 10u);
}

}  // namespace
