// spanplot's picture: an SVG timeline with one row per data set, a bar where
// its files cover time, its gaps and overlaps marked, and a calendar time
// axis. Everything is drawn at the picture's resolution, so its size depends
// on the picture and never on the number of files.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "coverage.h"
#include "index.h"

namespace coverage {

// Where things are drawn, in pixels from the picture's top left corner.
// The rows come in groups of `axis_every`, each followed by a time axis; a
// picture of more than one group also has an axis above its first row.
struct Layout {
  int width = 0;
  int height = 0;
  int plot_left = 0;   // x of the time axis' start
  int plot_width = 0;  // length of the time axis
  int rows_top = 0;    // y of the first row
  int row_height = 0;
  int bar_offset = 0;  // a bar's top below its row's top
  int bar_height = 0;
  std::size_t rows = 0;
  std::size_t axis_every = 1;  // rows between two axes
  int axis_height = 0;         // room an axis takes: its line and its labels
  Seconds t0 = 0;              // the times at either end of the axis
  Seconds t1 = 0;

  [[nodiscard]] double x_of(Seconds t) const;
  [[nodiscard]] int row_top(std::size_t row) const {
    return rows_top + static_cast<int>(row) * row_height +
           static_cast<int>(row / axis_every) * axis_height;
  }
  [[nodiscard]] int bar_top(std::size_t row) const { return row_top(row) + bar_offset; }
  // The top of the room of each time axis, from the top of the picture
  // down; its line is drawn kAxisLine pixels below.
  [[nodiscard]] std::vector<int> axis_tops() const;
};

// How far an axis' line lies below the top of its room, in pixels.
inline constexpr int kAxisLine = 6;

// Colours, as SVG writes them.
inline constexpr const char* kBarColour = "#3a6ea5";
inline constexpr const char* kGapColour = "#e0301e";
inline constexpr const char* kOverlapColour = "#f5a623";
inline constexpr const char* kBadEndColour = "#8e44ad";
inline constexpr const char* kBackgroundColour = "#ffffff";

// One tick of the time axis: its time and its label, in one or two lines.
struct Tick {
  Seconds t;
  std::string label;
  std::string second_line;  // the date under a time of day, where it changes
};

// Ticks for an axis `width` pixels long from t0 to t1 (t0 < t1), at round
// calendar steps (seconds to millennia) at least kTickSpacing pixels apart
// on average, labelled to the step. Where steps are uneven (the last days
// of a month before the 1st of the next), a tick whose label would come
// within a few pixels of a rounder tick's is left out, by the labels'
// widths as drawn.
[[nodiscard]] std::vector<Tick> axis_ticks(Seconds t0, Seconds t1, int width);
inline constexpr int kTickSpacing = 96;

// The row labels of data sets shown by `names`: the leading directories
// all names share left out, and the middle of what is longer than
// kLabelChars characters elided, behind an ellipsis, keeping its start and
// its end; where two labels of different names would still read alike,
// each shows the part where its name differs from the other, between its
// start and its end, and is widened only if they still read alike. Bytes
// that are not UTF-8 are shown as "\xNN". Returned as valid UTF-8, not yet
// escaped for XML.
[[nodiscard]] std::vector<std::string> row_labels(std::span<const std::string> names);
inline constexpr std::size_t kLabelChars = 40;

// `text` as XML character data: & < > " ' escaped, bytes that are not UTF-8
// and control characters written as "\xNN", so that any file name makes a
// well-formed picture and different names stay different.
[[nodiscard]] std::string xml_text(std::string_view text);

[[nodiscard]] Layout plot_layout(std::span<const DataSet> sets, std::span<const Coverage> covs,
                                 const std::vector<std::string>& refused_elsewhere = {});

// Appends the picture of the data sets (covs[i] being that of sets[i], from
// analyse() or prepare()), and a row for each data-set folder of the
// refused files of none of them: a data set whose every file was refused.
void append_svg(std::span<const DataSet> sets, std::span<const Coverage> covs, std::string& out,
                const std::vector<std::string>& refused_elsewhere = {});

}  // namespace coverage
