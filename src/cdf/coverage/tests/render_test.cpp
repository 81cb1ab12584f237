// spanplot's picture as a real SVG renderer draws it: rendered with
// rsvg-convert and checked pixel by pixel where the bars, gaps and overlaps
// must be. A picture that is not well-formed XML fails to render at all.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  std::vector<coverage::Coverage> covs;
  covs.reserve(sets.size());
  for (const auto& set : sets) covs.push_back(coverage::analyse(set.entries));
  std::string svg;
  coverage::append_svg(sets, covs, svg);

  const fs::path dir = fs::path(::testing::TempDir()) / "spanplot_render";
  fs::create_directories(dir);
  std::ofstream(dir / "plot.svg") << svg;
  const std::string trouble = kit::test::render_svg(dir / "plot.svg", dir / "plot.png");
  ASSERT_EQ(trouble, "");
  std::string error;
  const auto png = kit::test::read_png((dir / "plot.png").string(), &error);
  ASSERT_TRUE(png.has_value()) << error;

  const coverage::Layout l = coverage::plot_layout(sets, covs);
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
  fs::remove_all(dir);
}

}  // namespace
