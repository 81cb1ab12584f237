// spanplot's picture as a real SVG renderer draws it: rendered with
// rsvg-convert and checked pixel by pixel where the bars, gaps and overlaps
// must be. A picture that is not well-formed XML fails to render at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "coverage.h"
#include "index.h"
#include "plot.h"
#include "png_read.h"

namespace {

namespace fs = std::filesystem;
using coverage::Seconds;
using Pixel = std::array<std::uint8_t, 4>;

Pixel colour(const char* hex) {
  const unsigned long v = std::strtoul(hex + 1, nullptr, 16);
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v), 255};
}

Seconds at(const char* text) { return *coverage::parse_time(text); }

// A picture of `sets` rendered by rsvg-convert, with the layout it was
// drawn to.
struct Rendered {
  coverage::Layout layout;
  kit::test::Image png;
  std::string svg;
};

// `earliest`: the earliest plausible time.
std::optional<Rendered> render(const std::vector<coverage::DataSet>& sets,
                               Seconds earliest = coverage::kEarliestTime) {
  std::vector<coverage::Coverage> covs;
  covs.reserve(sets.size());
  for (const auto& set : sets) {
    covs.push_back(coverage::analyse(set.entries, coverage::kNoLatest, earliest));
  }
  std::string svg;
  coverage::append_svg(sets, covs, svg);
  // CTest runs each test as a process of its own, several at once.
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("spanplot_render_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "plot.svg") << svg;
  const std::string trouble = kit::test::render_svg(dir / "plot.svg", dir / "plot.png");
  EXPECT_EQ(trouble, "");
  std::string error;
  auto png = kit::test::read_png((dir / "plot.png").string(), &error);
  EXPECT_TRUE(png.has_value()) << error;
  fs::remove_all(dir);
  if (!png) return std::nullopt;
  return Rendered{coverage::plot_layout(sets, covs), std::move(*png), std::move(svg)};
}

coverage::DataSet data_set(const char* name, const std::string& index) {
  coverage::DataSet set;
  set.name = name;
  coverage::parse_index(index, set);
  return set;
}

std::string index_line(Seconds first, Seconds last, const std::string& path, long records) {
  char a[coverage::kTimeTextLength + 1];
  char b[coverage::kTimeTextLength + 1];
  coverage::format_time(first, a);
  coverage::format_time(last, b);
  return std::string(a) + " " + b + "  " + path + "  " + std::to_string(records) + "\n";
}

TEST(Render, BarsGapsAndOverlapsAreWhereTheTimesAre) {
  // Daily files from 01-01 to 01-10 without 01-04, and a reprocessed file
  // across 01-07 and 01-08; a second data set covers 01-05 and 01-06 only.
  // The first is named with characters XML must escape and a byte that is
  // not UTF-8.
  std::string a;
  for (int day = 1; day <= 10; ++day) {
    if (day == 4) continue;
    char date[16];
    std::snprintf(date, sizeof date, "2016-01-%02d", day);
    a += std::string(date) + "/00:00:00 " + date + "/23:59:59  f" + date + ".cdf  86400\n";
  }
  a += "2016-01-07/12:00:00 2016-01-08/12:00:00  reprocessed.cdf  86401\n";
  std::vector<coverage::DataSet> sets(2);
  sets[0].name = "<mag & \"fgm\"> \xff.idx";
  coverage::parse_index(a, sets[0]);
  sets[1].name = "b.idx";
  coverage::parse_index(
      "2016-01-05/00:00:00 2016-01-05/23:59:59  b1.cdf  86400\n"
      "2016-01-06/00:00:00 2016-01-06/23:59:59  b2.cdf  86400\n",
      sets[1]);
  const auto r = render(sets);
  ASSERT_TRUE(r.has_value());
  const coverage::Layout& l = r->layout;
  const kit::test::Image* png = &r->png;
  EXPECT_EQ(png->width, l.width);
  EXPECT_EQ(png->height, l.height);
  const auto pixel = [&](std::size_t row, const char* time, int dy = 0) {
    const int x = static_cast<int>(l.x_of(at(time)));
    const int y = l.bar_top(row) + l.bar_height / 2 + dy;
    return png->at(x, y);
  };
  const Pixel bar = colour(coverage::kBarColour);
  const Pixel gap = colour(coverage::kGapColour);
  const Pixel overlap = colour(coverage::kOverlapColour);
  const Pixel empty = colour("#eeeeee");
  const Pixel white = colour(coverage::kBackgroundColour);

  EXPECT_EQ(pixel(0, "2016-01-02/12:00:00"), bar);
  EXPECT_EQ(pixel(0, "2016-01-04/12:00:00"), gap);
  EXPECT_EQ(pixel(0, "2016-01-08/00:00:00"), overlap);
  EXPECT_EQ(pixel(0, "2016-01-10/12:00:00"), bar);
  // A gap stands taller than the bars.
  const int above = -(l.bar_height / 2) - 2;
  EXPECT_EQ(pixel(0, "2016-01-04/12:00:00", above), gap);
  EXPECT_EQ(pixel(0, "2016-01-02/12:00:00", above), white);
  // Outside its own span a data set shows no bar and no gap.
  EXPECT_EQ(pixel(1, "2016-01-02/12:00:00"), empty);
  EXPECT_EQ(pixel(1, "2016-01-05/12:00:00"), bar);
  EXPECT_EQ(pixel(1, "2016-01-08/12:00:00"), empty);
}

}  // namespace

namespace {

// A data set 92 % covered, in many short gaps: hourly files of 1-second
// records, each 55 minutes long, over 60 days. Every column of the bar is
// mostly blue, and each has the red mark of its gaps above the bar.
TEST(Render, ManyShortGapsLookMostlyCovered) {
  const Seconds t0 = at("2016-01-01/00:00:00");
  std::string index;
  for (int h = 0; h < 60 * 24; ++h) {
    const Seconds first = t0 + Seconds{h} * 3600;
    std::string name = "h";  // appended: GCC 12 at -O3 warns falsely on "h" + a temporary
    name += std::to_string(h) + ".cdf";
    index += index_line(first, first + 3299, name, 3300);
  }
  std::vector<coverage::DataSet> sets;
  sets.push_back(data_set("dense.idx", index));
  const auto r = render(sets);
  ASSERT_TRUE(r.has_value());
  const coverage::Layout& l = r->layout;
  const Pixel bar = colour(coverage::kBarColour);
  const Pixel gap = colour(coverage::kGapColour);
  std::size_t blue = 0;
  std::size_t red = 0;
  std::size_t marked = 0;
  for (int x = l.plot_left + 1; x < l.plot_left + l.plot_width - 1; ++x) {
    for (int y = l.bar_top(0); y < l.bar_top(0) + l.bar_height; ++y) {
      blue += r->png.at(x, y) == bar;
      red += r->png.at(x, y) == gap;
    }
    marked += r->png.at(x, l.bar_top(0) - 2) == gap;
  }
  EXPECT_GT(static_cast<double>(blue) / static_cast<double>(blue + red), 0.85);
  EXPECT_EQ(marked, static_cast<std::size_t>(l.plot_width - 2));
}

// A file far shorter than a pixel between two long gaps shows, by its mark
// under the bar, and so does a gap far shorter than a pixel, by its mark
// above; the row ends where its last file ends, though a gap comes just
// before it.
TEST(Render, EveryFileAndGapShowsAndARowEndsWithItsData) {
  const Seconds t0 = at("2016-01-01/00:00:00");
  const Seconds day = 86400;
  std::string a = index_line(t0, t0 + 30 * day - 1, "long1.cdf", 30L * 86400);
  a += index_line(t0 + 40 * day, t0 + 40 * day + 59, "lone.cdf", 60);
  a += index_line(t0 + 50 * day, t0 + 80 * day - 1, "long2.cdf", 30L * 86400);
  a += index_line(t0 + 80 * day + 9, t0 + 90 * day - 1, "after_a_short_gap.cdf", 10 * 86400 - 9);
  a += index_line(t0 + 95 * day, t0 + 95 * day + 9, "last.cdf", 10);
  std::vector<coverage::DataSet> sets;
  sets.push_back(data_set("a.idx", a));
  sets.push_back(data_set("b.idx", index_line(t0, t0 + 100 * day, "wide.cdf", 100 * 86400 + 1)));
  const auto r = render(sets);
  ASSERT_TRUE(r.has_value());
  const coverage::Layout& l = r->layout;
  const Pixel bar = colour(coverage::kBarColour);
  const Pixel gap = colour(coverage::kGapColour);
  const Pixel empty = colour("#eeeeee");
  const int bottom = l.bar_top(0) + l.bar_height - 1;
  const auto column = [&](Seconds t) { return static_cast<int>(l.x_of(t)); };

  EXPECT_EQ(r->png.at(column(t0 + 35 * day), bottom), gap);
  const int under = l.bar_top(0) + l.bar_height + 1;
  EXPECT_EQ(r->png.at(column(t0 + 40 * day), under), bar);
  EXPECT_EQ(r->png.at(column(t0 + 35 * day), under), colour("#ffffff"));
  EXPECT_EQ(r->png.at(column(t0 + 45 * day), bottom), gap);
  // The 9-second gap: marked above a bar that stays blue below.
  EXPECT_EQ(r->png.at(column(t0 + 80 * day), l.bar_top(0) - 2), gap);
  EXPECT_EQ(r->png.at(column(t0 + 80 * day), bottom), bar);
  EXPECT_EQ(r->png.at(column(t0 + 79 * day), l.bar_top(0) - 2), colour("#ffffff"));
  // The last file, ten seconds after a gap of five days, ends the row with
  // its mark, as wide as any; nothing is drawn after it.
  const int end = column(t0 + 95 * day + 9);
  EXPECT_EQ(r->png.at(end, under), bar);
  EXPECT_EQ(r->png.at(end - 2, under), bar);
  EXPECT_EQ(r->png.at(end + 1, bottom), empty);
  EXPECT_EQ(r->png.at(end + 1, under), colour("#ffffff"));
  EXPECT_EQ(r->png.at(end + 1, l.bar_top(0) - 2), colour("#ffffff"));
  EXPECT_EQ(r->png.at(end - 3, bottom), gap);
}

// The number of columns from x0 to x1 (inclusive) in which the bar of `row`
// is `c` from its top to its bottom.
int solid_columns(const Rendered& r, std::size_t row, int x0, int x1, const Pixel& c) {
  int n = 0;
  for (int x = x0; x <= x1; ++x) {
    bool all = true;
    for (int y = r.layout.bar_top(row); y < r.layout.bar_top(row) + r.layout.bar_height; ++y) {
      all = all && r.png.at(x, y) == c;
    }
    n += all;
  }
  return n;
}

// The share of the time of pixel column `x` that `row` draws as covered:
// each pixel of the bar counts by how far its colour lies from the gap's
// red towards the bar's blue (a pixel the edge between the two cuts counts
// in part).
double drawn_share(const Rendered& r, std::size_t row, int x) {
  const double red = colour(coverage::kGapColour)[0];
  const double blue = colour(coverage::kBarColour)[0];
  double sum = 0;
  for (int y = r.layout.bar_top(row); y < r.layout.bar_top(row) + r.layout.bar_height; ++y) {
    sum += std::clamp((red - r.png.at(x, y)[0]) / (red - blue), 0.0, 1.0);
  }
  return sum / r.layout.bar_height;
}

// A file alone between long gaps, and the last file after one, show by a
// mark under the bar three pixels wide, and fill their columns only by the
// share of the time they cover: files in 2010, in mid-2013 and at the end
// of 2020. So does a data set of a single one-record file.
TEST(Render, ALoneFileIsMarkedAndFillsItsColumnByItsShare) {
  std::vector<coverage::DataSet> sets;
  sets.push_back(data_set("a.idx",
                          "2010-01-01/00:00:00 2010-12-31/23:59:59  y2010.cdf  31536000\n"
                          "2013-06-01/00:00:00 2013-06-01/23:59:59  y2013.cdf  86400\n"
                          "2020-12-30/00:00:00 2020-12-30/23:59:59  y2020.cdf  86400\n"));
  sets.push_back(data_set("b.idx", "2015-03-01/12:00:00 2015-03-01/12:00:00  one.cdf  1\n"));
  const auto r = render(sets);
  ASSERT_TRUE(r.has_value());
  const coverage::Layout& l = r->layout;
  const Pixel bar = colour(coverage::kBarColour);
  const Pixel gap = colour(coverage::kGapColour);
  const auto marks = [&](std::size_t row, int x0, int x1) {
    int n = 0;
    for (int x = x0; x <= x1; ++x) n += r->png.at(x, l.bar_top(row) + l.bar_height + 1) == bar;
    return n;
  };
  const double per_column = static_cast<double>(l.t1 - l.t0) / l.plot_width;
  const int lone = static_cast<int>(l.x_of(at("2013-06-01/12:00:00")));
  EXPECT_EQ(marks(0, lone - 3, lone + 3), 3);
  EXPECT_EQ(solid_columns(*r, 0, lone - 3, lone + 3, bar), 0);
  EXPECT_GE(solid_columns(*r, 0, lone - 20, lone + 20, gap), 34);
  // The day's share of its column or two, in blue from the bottom.
  double drawn = 0;
  for (int x = lone - 2; x <= lone + 2; ++x) drawn += drawn_share(*r, 0, x);
  EXPECT_NEAR(drawn, 86400 / per_column, 0.05);
  const int end = l.plot_left + l.plot_width - 1;
  EXPECT_EQ(marks(0, end - 2, end), 3);
  EXPECT_EQ(solid_columns(*r, 0, end - 10, end - 4, gap), 7);
  const int one = static_cast<int>(l.x_of(at("2015-03-01/12:00:00")));
  EXPECT_EQ(marks(1, one - 3, one + 3), 3);
}

// Ten years of daily files, five days of them listed in two versions: each
// overlap has an orange mark under the bar, three pixels wide at least,
// and no other column has one.
TEST(Render, OverlapsHaveAMarkOfTheirOwn) {
  const Seconds t0 = at("2010-01-01/00:00:00");
  const Seconds day = 86400;
  const int twice[] = {800, 2000, 2001, 2922, 3650};
  std::string index;
  for (int d = 0; d < 3652; ++d) {
    const Seconds first = t0 + d * day;
    std::string name = "d";
    name += std::to_string(d);
    index += index_line(first, first + day - 1, name + "_v01.cdf", 86400);
    if (std::find(std::begin(twice), std::end(twice), d) != std::end(twice)) {
      index += index_line(first, first + day - 1, name + "_v02.cdf", 86400);
    }
  }
  std::vector<coverage::DataSet> sets;
  sets.push_back(data_set("daily.idx", index));
  const auto r = render(sets);
  ASSERT_TRUE(r.has_value());
  const coverage::Layout& l = r->layout;
  const Pixel overlap = colour(coverage::kOverlapColour);
  const int below = l.bar_top(0) + l.bar_height + 1;
  std::vector<int> marked;
  for (int x = l.plot_left; x < l.plot_left + l.plot_width; ++x) {
    if (r->png.at(x, below) == overlap) marked.push_back(x);
  }
  for (const int d : twice) {
    const int x = static_cast<int>(l.x_of(t0 + d * day + day / 2));
    const auto n = std::count_if(marked.begin(), marked.end(),
                                 [&](int m) { return m >= x - 2 && m <= x + 2; });
    EXPECT_GE(n, 3) << "day " << d;
  }
  EXPECT_LE(marked.size(), 5u * 4u);
}

// Fill and pad times stretch neither the axis nor the bar: the data of 2016
// fill the axis from end to end.
TEST(Render, TheAxisSpansTheDataWithoutFillOrPadTimes) {
  std::vector<coverage::DataSet> sets;
  sets.push_back(data_set("a.idx",
                          "   0-01-01/00:00:00    0-01-01/00:00:00  master.cdf  1\n"
                          "2016-01-01/00:00:00 2016-01-10/23:59:59  a.cdf  864000\n"
                          "2016-01-11/00:00:00 9999-12-31/23:59:59  fill.cdf  86400\n"));
  sets.push_back(data_set("b.idx", "2016-01-05/00:00:00 2016-01-20/23:59:59  b.cdf  1296000\n"));
  const auto r = render(sets);
  ASSERT_TRUE(r.has_value());
  const coverage::Layout& l = r->layout;
  EXPECT_EQ(l.t0, at("2016-01-01/00:00:00"));
  EXPECT_EQ(l.t1, at("2016-01-20/23:59:59"));
  const Pixel bar = colour(coverage::kBarColour);
  const int y = l.bar_top(0) + l.bar_height / 2;
  EXPECT_EQ(r->png.at(l.plot_left + 1, y), bar);
  EXPECT_EQ(r->png.at(static_cast<int>(l.x_of(at("2016-01-10/12:00:00"))), y), bar);
  EXPECT_EQ(r->png.at(static_cast<int>(l.x_of(at("2016-01-15/00:00:00"))), y), colour("#eeeeee"));
}

// Whether the pixel at x, y is part of a dark text or line.
bool ink(const Rendered& r, int x, int y) {
  const Pixel p = r.png.at(x, y);
  return p[0] < 150 && p[1] < 150 && p[2] < 150;
}

// Tick labels never print over each other, at any scale, where steps are
// uneven included: between the labels of two neighbouring ticks lie a few
// columns without ink, and each tick drawn has its label.
TEST(Render, TickLabelsNeverOverlap) {
  const char* spans[][2] = {
      {"2016-03-05/10:00:03", "2016-03-05/10:00:40"},
      {"2016-03-05/18:00:00", "2016-03-06/08:00:00"},
      {"2020-02-16/00:00:00", "2020-03-06/00:00:00"},
      {"2021-01-15/00:00:00", "2021-03-05/00:00:00"},
      {"2021-02-20/00:00:00", "2021-03-12/00:00:00"},
      {"2015-11-15/00:00:00", "2016-08-01/00:00:00"},
      {"1991-06-01/00:00:00", "2026-01-01/00:00:00"},
      {"1650-01-01/00:00:00", "2420-01-01/00:00:00"},
      {"   1-01-01/00:00:00", "9999-12-30/23:59:59"},
  };
  for (const auto& span : spans) {
    std::vector<coverage::DataSet> sets;
    sets.push_back(data_set("a.idx", index_line(at(span[0]), at(span[1]), "a.cdf", 2)));
    // Spans of any years: none taken for implausible.
    const auto r = render(sets, 0);
    ASSERT_TRUE(r.has_value());
    const coverage::Layout& l = r->layout;
    const int line = l.axis_tops().back() + coverage::kAxisLine;
    // The ticks stand out of the axis line, under the grid lines.
    std::vector<int> ticks;
    for (int x = l.plot_left - 1; x <= l.plot_left + l.plot_width + 1; ++x) {
      if (r->png.at(x, line + 2) == colour("#d8d8d8")) ticks.push_back(x);
    }
    ASSERT_GE(ticks.size(), 3u) << span[0];
    const auto blank = [&](int x) {
      for (int y = line + 3; y < line + 40; ++y) {
        if (ink(*r, x, y)) return false;
      }
      return true;
    };
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      bool labelled = false;
      for (int x = ticks[i] - 3; x <= ticks[i] + 3; ++x) labelled = labelled || !blank(x);
      EXPECT_TRUE(labelled) << span[0] << " to " << span[1] << ": tick at x " << ticks[i];
      if (i == 0) continue;
      // Glyphs of one label stand a pixel or two apart; labels further.
      int run = 0;
      bool apart = false;
      for (int x = ticks[i - 1] + 1; x < ticks[i] && !apart; ++x) {
        run = blank(x) ? run + 1 : 0;
        apart = run >= 5;
      }
      EXPECT_TRUE(apart) << span[0] << " to " << span[1] << ": labels at x " << ticks[i - 1]
                         << " and " << ticks[i];
    }
  }
}

// Row labels tell data sets apart, wherever their long paths differ: four
// spacecraft early in the path, two data sets at the start of the file
// name. The hover text keeps the whole path.
TEST(Render, RowLabelsTellDataSetsApart) {
  const std::string tail = "/fpi/brst/l2/des-moms/all_years/fpi_brst_l2_des-moms_index.idx";
  std::vector<std::string> names;
  for (int sc = 1; sc <= 4; ++sc) names.push_back("/data/archive/mms" + std::to_string(sc) + tail);
  names.push_back("/data/archive/imap/hit/l2/hit_l2_sectored-sample1-with-uncertainties.idx");
  names.push_back("/data/archive/imap/hit/l2/imap_hit_l2_sectored-sample1-with-uncertainties.idx");
  std::vector<coverage::DataSet> sets;
  sets.reserve(names.size());
  for (const std::string& name : names) {
    sets.push_back(data_set(name.c_str(), "2016-01-01/00:00:00 2016-01-02/00:00:00  a.cdf  2\n"));
  }
  const auto r = render(sets);
  ASSERT_TRUE(r.has_value());
  const coverage::Layout& l = r->layout;
  const auto label = [&](std::size_t row) {
    std::vector<bool> pixels;
    for (int y = l.row_top(row); y < l.row_top(row) + l.row_height; ++y) {
      for (int x = 0; x < l.plot_left; ++x) pixels.push_back(ink(*r, x, y));
    }
    return pixels;
  };
  for (std::size_t a = 0; a < names.size(); ++a) {
    for (std::size_t b = a + 1; b < names.size(); ++b) {
      EXPECT_NE(label(a), label(b)) << names[a] << " and " << names[b];
    }
    EXPECT_NE(r->svg.find("<title>" + names[a] + ": "), std::string::npos) << names[a];
  }
}

// A tall picture has dates at its top, at its bottom and every few rows
// down it: the axis lines run across the whole plot, each with labels
// under it.
TEST(Render, ATallPictureHasDatesAtItsTopAndDownIt) {
  std::vector<coverage::DataSet> sets;
  for (int i = 0; i < 45; ++i) {
    const std::string year = std::to_string(1990 + i % 30);
    // Appended, not "s" + std::string&&, on which GCC 12 at -O3 warns falsely.
    std::string name = "s";
    name += std::to_string(i) + ".idx";
    sets.push_back(
        data_set(name.c_str(), year + "-01-01/00:00:00 " + year + "-12-31/23:59:59  a.cdf  2\n"));
  }
  const auto r = render(sets);
  ASSERT_TRUE(r.has_value());
  const coverage::Layout& l = r->layout;
  std::vector<int> lines;
  for (int y = 0; y < l.height; ++y) {
    int dark = 0;
    for (int x = l.plot_left; x < l.plot_left + l.plot_width; ++x) dark += ink(*r, x, y);
    if (dark > l.plot_width * 95 / 100) lines.push_back(y);
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_LT(lines.front(), l.bar_top(0));
  EXPECT_GT(lines.back(), l.bar_top(44));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LE(lines[i] - lines[i - 1], 21 * l.row_height + l.axis_height)
        << "below y " << lines[i - 1];
  }
  for (const int y : lines) {
    int labels = 0;
    for (int x = l.plot_left; x < l.plot_left + l.plot_width; ++x) {
      for (int dy = 4; dy < 24; ++dy) labels += ink(*r, x, y + dy);
    }
    EXPECT_GT(labels, 100) << "under y " << y;
  }
}

}  // namespace

namespace {

// A month of bursts every 2 hours of 10, 60 and 210 seconds of 1-second
// records (0.14 %, 0.83 % and 2.9 % of the time), one file each, and a
// survey of daily files of 20 hours (83 %): each column is drawn as
// covered for the share of its time the files cover, so the rows read in
// that order, and each burst, too short to see, has a mark under the bar.
TEST(Render, EachColumnShowsTheShareOfItsTimeThatIsCovered) {
  const Seconds t0 = at("2016-01-01/00:00:00");
  const Seconds day = 86400;
  struct Row {
    const char* name;
    Seconds every;
    Seconds length;  // of covered time in each period
  };
  const Row rows[] = {{"burst_10s.idx", 7200, 10},
                      {"burst_60s.idx", 7200, 60},
                      {"burst_210s.idx", 7200, 210},
                      {"survey.idx", day, Seconds{20} * 3600}};
  std::vector<coverage::DataSet> sets;
  for (const Row& row : rows) {
    std::string index;
    for (Seconds t = t0; t < t0 + 30 * day; t += row.every) {
      // Appended, not "f" + std::string&&, on which GCC 12 at -O3 warns falsely.
      std::string name = "f";
      name += std::to_string(t) + ".cdf";
      index += index_line(t, t + row.length - 1, name, row.length);
    }
    sets.push_back(data_set(row.name, index));
  }
  const auto r = render(sets);
  ASSERT_TRUE(r.has_value());
  const coverage::Layout& l = r->layout;
  const double per_column = static_cast<double>(l.t1 - l.t0) / l.plot_width;
  std::vector<double> means;
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    const Row& row = rows[k];
    // The covered time in a column, from the files' own times.
    const auto covered = [&](double a, double b) {
      double sum = 0;
      for (Seconds t = t0 + static_cast<Seconds>((a - static_cast<double>(t0)) /
                                                 static_cast<double>(row.every)) *
                                row.every;
           static_cast<double>(t) < b; t += row.every) {
        sum += std::max(0.0, std::min(b, static_cast<double>(t + row.length)) -
                                 std::max(a, static_cast<double>(t)));
      }
      return sum;
    };
    double drawn = 0;
    int n = 0;
    int marked = 0;
    // The columns within the row's own span.
    const double row_end = static_cast<double>(t0 + 30 * day - row.every + row.length);
    for (int x = l.plot_left + 1; x < l.plot_left + l.plot_width - 1; ++x) {
      const double a = static_cast<double>(l.t0) + (x - l.plot_left) * per_column;
      if (a + per_column >= row_end) break;
      const double want = covered(a, a + per_column) / per_column;
      const double got = drawn_share(*r, k, x);
      EXPECT_NEAR(got, want, 0.01) << row.name << " at x " << x;
      drawn += got;
      ++n;
      marked += r->png.at(x, l.bar_top(k) + l.bar_height + 1) == colour(coverage::kBarColour);
    }
    means.push_back(drawn / n);
    // Every burst is marked; the survey's days are wide enough to see.
    if (row.every < day) {
      EXPECT_GT(marked, l.plot_width / 3) << row.name;
    } else {
      EXPECT_EQ(marked, 0) << row.name;
    }
  }
  EXPECT_NEAR(means[0], 10.0 / 7200, 0.0007);
  EXPECT_NEAR(means[1], 60.0 / 7200, 0.0015);
  EXPECT_NEAR(means[2], 210.0 / 7200, 0.003);
  EXPECT_NEAR(means[3], 20.0 / 24, 0.01);
  EXPECT_TRUE(std::is_sorted(means.begin(), means.end()));
}

}  // namespace

namespace {

// A file whose first record holds the fill value makes no gap: its day is
// drawn covered, with a purple mark above it and no red one.
TEST(Render, AFillOrPadEndIsMarkedAndMakesNoGap) {
  std::vector<coverage::DataSet> sets;
  sets.push_back(data_set("a.idx",
                          "2018-01-01/00:00:00 2018-01-01/23:59:59  f_20180101.cdf  86400\n"
                          "2018-01-02/00:00:00 2018-01-02/23:59:59  f_20180102.cdf  86400\n"
                          "9999-12-31/23:59:59 2018-01-03/23:59:59  f_20180103.cdf  86400\n"
                          "2018-01-04/00:00:00 2018-01-04/23:59:59  f_20180104.cdf  86400\n"));
  const auto r = render(sets);
  ASSERT_TRUE(r.has_value());
  const coverage::Layout& l = r->layout;
  const int x = static_cast<int>(l.x_of(at("2018-01-03/12:00:00")));
  const int mark = static_cast<int>(l.x_of(at("2018-01-03/23:59:59")));
  int red_marks = 0;
  for (int c = l.plot_left; c < l.plot_left + l.plot_width; ++c) {
    red_marks += r->png.at(c, l.bar_top(0) - 2) == colour(coverage::kGapColour);
  }
  EXPECT_EQ(red_marks, 0);
  EXPECT_EQ(r->png.at(mark, l.bar_top(0) - 2), colour(coverage::kBadEndColour));
  EXPECT_EQ(r->png.at(x, l.bar_top(0) + l.bar_height / 2), colour(coverage::kBarColour));
}

}  // namespace
