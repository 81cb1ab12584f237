// spanplot's picture as a real SVG renderer draws it: rendered with
// rsvg-convert and checked pixel by pixel where the bars, gaps and overlaps
// must be. A picture that is not well-formed XML fails to render at all.
#include <gtest/gtest.h>
#include <unistd.h>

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
};

std::optional<Rendered> render(const std::vector<coverage::DataSet>& sets) {
  std::vector<coverage::Coverage> covs;
  covs.reserve(sets.size());
  for (const auto& set : sets) covs.push_back(coverage::analyse(set.entries));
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
  return Rendered{coverage::plot_layout(sets, covs), std::move(*png)};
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

// A file far shorter than a pixel between two long gaps shows, and so does
// a gap far shorter than a pixel; the row ends where its last file ends,
// though a gap comes just before it.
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
  EXPECT_EQ(r->png.at(column(t0 + 40 * day), bottom), bar);
  EXPECT_EQ(r->png.at(column(t0 + 45 * day), bottom), gap);
  // The 9-second gap: marked above a bar that stays blue below.
  EXPECT_EQ(r->png.at(column(t0 + 80 * day), l.bar_top(0) - 2), gap);
  EXPECT_EQ(r->png.at(column(t0 + 80 * day), bottom), bar);
  EXPECT_EQ(r->png.at(column(t0 + 79 * day), l.bar_top(0) - 2), colour("#ffffff"));
  // The last file, ten seconds after a gap of five days, ends the row in
  // blue; nothing is drawn after it.
  const int end = column(t0 + 95 * day + 9);
  EXPECT_EQ(r->png.at(end, bottom), bar);
  EXPECT_EQ(r->png.at(end + 1, bottom), empty);
  EXPECT_EQ(r->png.at(end + 1, l.bar_top(0) - 2), colour("#ffffff"));
  EXPECT_EQ(r->png.at(end - 1, bottom), gap);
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

}  // namespace
