// spanplot's SVG.

#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report.h"

namespace coverage {

namespace {

// Draws the coverage of several data sets as one SVG, appended to a string. The layout comes
// first: it measures the labels and finds the time range common to the rows, and from then on
// times become pixels through Layout::x_of. The axis takes the finest step whose ticks fit, and
// each row is then painted in layers, bars first, overlaps next and gaps last. Data sets and
// coverages are parallel spans, matched by position. Names pass through clean_utf8 and then escape
// before they reach the markup.
constexpr Seconds kDay = 86400;
constexpr int kMargin = 16;
constexpr int kPlotWidth = 960;
constexpr int kRightMargin = 48;  // room for the last tick's label
constexpr int kCharWidth = 7;     // of a 12 px sans-serif glyph, near enough
constexpr std::size_t kLabelChars = 40;
constexpr int kTickSpacing = 96;  // pixels per tick at least

// A valid UTF-8 copy of `text` without control characters: each byte that
// does not start a well-formed sequence, each control character and each
// code point XML forbids becomes U+FFFD.
std::string clean_utf8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Stays 0 for a byte that cannot start a sequence: a continuation byte, 0xC0, 0xC1, or
    // anything past 0xF4.
    std::size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    // The length is tested before the continuation bytes are read, so a sequence cut off by the
    // end of the text is refused without reading past it.
    bool ok = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      ok = (cc & 0xC0) == 0x80;
      // Each continuation byte adds six bits: E2 80 A6 goes from 0x2 to 0x80 to 0x2026.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates, code points past U+10FFFF, controls and
    // the two non-characters XML forbids.
    ok = ok && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
         !(cp >= 0xD800 && cp <= 0xDFFF) && cp >= 0x20 && cp != 0x7F && cp != 0xFFFE &&
         cp != 0xFFFF;
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      // Skips one byte, not the whole sequence, so a valid character right after a broken start is
      // kept. The surrogate ED A0 80 becomes three replacements.
      ++i;
    }
  }
  return out;
}

// Can work byte by byte, since the bytes of multi-byte UTF-8 characters are 0x80 or higher and
// never match a markup character. It does not check the encoding; clean_utf8 has to run first.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Counts the bytes that are not continuation bytes, which is the number of code points if `utf8`
// is valid.
std::size_t code_points(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A data set's label: its name, cut to its last kLabelChars - 1 characters
// behind an ellipsis when longer, since the end of a path tells most.
std::string label_of(const DataSet& set) {
  std::string name = clean_utf8(shown_name(set));
  const std::size_t n = code_points(name);
  if (n <= kLabelChars) return name;
  // A name of 50 characters drops 11 and keeps 39, which with the ellipsis makes 40.
  std::size_t drop = n - (kLabelChars - 1);
  std::size_t at = 0;
  while (drop > 0) {
    // Passes a lead byte, then its continuation bytes, so that the cut falls between characters.
    ++at;
    while (at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) ++at;
    --drop;
  }
  return "\xE2\x80\xA6" + name.substr(at);
}

// The time text without the blanks that pad a short year.
std::string time_text(Seconds t) {
  char text[kTimeTextLength + 1];
  format_time(t, text);
  std::string s(text, kTimeTextLength);
  s.erase(0, s.find_first_not_of(' '));
  return s;
}

std::string date_text(Seconds t) {
  std::string s = time_text(t);
  return s.substr(0, s.find('/'));
}

// Writes one decimal at most: 12.04 is rounded to "12.0" and shortened to "12", while 12.5 stays.
void append_number(std::string& out, double v) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%.1f", v);
  std::string_view s(text, static_cast<std::size_t>(n));
  if (s.size() > 2 && s.substr(s.size() - 2) == ".0") s.remove_suffix(2);
  out += s;
}

// Sets no fill of its own; the colour comes from the group the caller has opened.
void append_rect(std::string& out, double x, double y, double w, double h) {
  out += "<rect x=\"";
  append_number(out, x);
  out += "\" y=\"";
  append_number(out, y);
  out += "\" width=\"";
  append_number(out, w);
  out += "\" height=\"";
  append_number(out, h);
  out += "\"/>\n";
}

// Draws stretches of time as rectangles of whole pixels. Stretches come in
// order of their start; those that share or touch a pixel merge into one
// rectangle, and each is one pixel wide at least, so that the shortest gap
// still shows.
class PixelRuns {
 public:
  // Keeps references to `out` and `layout`, so both must outlive the object.
  PixelRuns(std::string& out, const Layout& layout, int top, int height)
      : out_(out), layout_(layout), top_(top), height_(height) {}
  PixelRuns(const PixelRuns&) = delete;
  PixelRuns& operator=(const PixelRuns&) = delete;
  // The last run is still pending when the adding ends, and is written here. The object must
  // therefore go out of scope before its group is closed.
  ~PixelRuns() { flush(); }

  void add(Seconds from, Seconds to) {
    const int a = static_cast<int>(std::floor(layout_.x_of(from)));
    const int b = std::max(a + 1, static_cast<int>(std::ceil(layout_.x_of(to))));
    // With a run at pixels 100 to 101, a stretch from 101.0 to 103.5 starts at 101, touches it,
    // and the run becomes 100 to 104. A later stretch may end earlier than the run, so the end is
    // kept as the larger of the two.
    if (start_ >= 0 && a <= end_) {
      end_ = std::max(end_, b);
      return;
    }
    flush();
    start_ = a;
    end_ = b;
  }

 private:
  void flush() {
    if (start_ < 0) return;
    append_rect(out_, start_, top_, end_ - start_, height_);
    // -1 marks that no run is pending, which keeps a second flush from writing the rectangle
    // again.
    start_ = -1;
  }

  std::string& out_;
  const Layout& layout_;
  int top_;
  int height_;
  int start_ = -1;
  int end_ = -1;
};

// A unit of seconds has a fixed length; the others follow the calendar, where months and years
// differ in length.
struct Step {
  enum class Unit { second, day_of_month, month, year } unit;
  Seconds n;
};

// Ordered from fine to coarse, because axis_ticks takes the first step that fits.
constexpr Step kSteps[] = {
    {Step::Unit::second, 1},        {Step::Unit::second, 2},       {Step::Unit::second, 5},
    {Step::Unit::second, 10},       {Step::Unit::second, 15},      {Step::Unit::second, 30},
    {Step::Unit::second, 60},       {Step::Unit::second, 120},     {Step::Unit::second, 300},
    {Step::Unit::second, 600},      {Step::Unit::second, 900},     {Step::Unit::second, 1800},
    {Step::Unit::second, 3600},     {Step::Unit::second, 7200},    {Step::Unit::second, 10800},
    {Step::Unit::second, 21600},    {Step::Unit::second, 43200},   {Step::Unit::second, kDay},
    {Step::Unit::second, 2 * kDay}, {Step::Unit::day_of_month, 5}, {Step::Unit::day_of_month, 10},
    {Step::Unit::month, 1},         {Step::Unit::month, 2},        {Step::Unit::month, 3},
    {Step::Unit::month, 6},         {Step::Unit::year, 1},         {Step::Unit::year, 2},
    {Step::Unit::year, 5},          {Step::Unit::year, 10},        {Step::Unit::year, 20},
    {Step::Unit::year, 50},         {Step::Unit::year, 100},       {Step::Unit::year, 200},
    {Step::Unit::year, 500},        {Step::Unit::year, 1000},      {Step::Unit::year, 2000},
    {Step::Unit::year, 5000},       {Step::Unit::year, 10000},
};

// The tick times of `step` from t0 to t1; stops past `limit` of them.
std::vector<Seconds> tick_times(const Step& step, Seconds t0, Seconds t1, std::size_t limit) {
  std::vector<Seconds> times;
  // Tells whether to go on. A time before t0 is passed over without ending the loop, and one tick
  // past `limit` is stored before stopping, so the caller can tell from the size that the step is
  // too fine.
  const auto keep = [&](Seconds t) {
    if (t >= t0 && t <= t1) times.push_back(t);
    return t <= t1 && times.size() <= limit;
  };
  const CivilDate start = civil_from_days(t0 / kDay);
  switch (step.unit) {
    case Step::Unit::second:
      // Starts at the first multiple of the step not before t0: from 65 with a step of 30, (65 +
      // 29) / 30 * 30 = 90.
      for (Seconds t = (t0 + step.n - 1) / step.n * step.n; keep(t); t += step.n) {
      }
      break;
    case Step::Unit::day_of_month:
      for (Seconds d = t0 / kDay;; ++d) {
        const unsigned day = civil_from_days(d).day;
        // A tick day needs a full step left in a 31-day month, counting up to the next first.
        // Steps of 5 give days 1, 6, 11, 16, 21 and 26; the 31st is left out, as it would crowd
        // the 1st.
        if ((day - 1) % step.n == 0 && day + step.n <= 31 + 1 && !keep(d * kDay)) break;
        // Days that are no tick days never reach `keep`, so the end of the range is tested here as
        // well.
        if (d * kDay > t1) break;
      }
      break;
    case Step::Unit::month:
      // Months are numbered from January of year 0, so a step of 3 falls on January, April, July
      // and October in any year.
      for (Seconds m = start.year * 12 + start.month - 1;; ++m) {
        if (m % step.n != 0) continue;
        if (!keep(days_from_civil(m / 12, static_cast<unsigned>(m % 12) + 1, 1) * kDay)) break;
      }
      break;
    case Step::Unit::year:
      for (Seconds y = (start.year + step.n - 1) / step.n * step.n;; y += step.n) {
        // Stops before year 10000, which the four-column year of the time text cannot hold.
        if (y > 9999 || !keep(days_from_civil(y, 1, 1) * kDay)) break;
      }
      break;
  }
  return times;
}

}  // namespace

// Maps t0 to the left edge of the plot and t1 to its right edge. The two must differ, or this
// divides by zero; plot_layout widens an empty range for that reason.
double Layout::x_of(Seconds t) const {
  return plot_left + static_cast<double>(t - t0) * plot_width / static_cast<double>(t1 - t0);
}

std::string xml_text(std::string_view text) { return escape(clean_utf8(text)); }

std::vector<Tick> axis_ticks(Seconds t0, Seconds t1, int max_ticks) {
  // With a limit of at least 1 the coarsest step can fit, since it has no tick but year 0.
  const auto limit = static_cast<std::size_t>(std::max(max_ticks, 1));
  for (const Step& step : kSteps) {
    const std::vector<Seconds> times = tick_times(step, t0, t1, limit);
    // For a range of 60 seconds from 11:59:30 and a limit of 11, steps of 1, 2 and 5 seconds give
    // 61, 31 and 13 ticks and are refused; 10 seconds gives 7 and is taken.
    if (times.size() > limit) continue;
    std::vector<Tick> ticks;
    std::string last_date;
    for (const Seconds t : times) {
      Tick tick{t, {}, {}};
      const std::string text = time_text(t);
      const std::string date = date_text(t);
      switch (step.unit) {
        case Step::Unit::second:
          if (step.n >= kDay) {
            tick.label = date;
          } else {
            // Shows "hh:mm:ss" for steps under a minute and "hh:mm" for longer ones.
            tick.label = text.substr(text.find('/') + 1, step.n < 60 ? 8 : 5);
            // The date goes under the first tick and under each tick where the day changes, not
            // under every one.
            if (date != last_date) tick.second_line = date;
          }
          break;
        case Step::Unit::day_of_month:
          tick.label = date;
          break;
        case Step::Unit::month:
          tick.label = date.substr(0, date.rfind('-'));
          break;
        case Step::Unit::year:
          tick.label = date.substr(0, date.find('-', 1));
          break;
      }
      last_date = date;
      ticks.push_back(std::move(tick));
    }
    return ticks;
  }
  return {};
}

Layout plot_layout(std::span<const DataSet> sets, std::span<const Coverage> covs) {
  Layout l;
  std::size_t label_chars = 10;
  for (const DataSet& set : sets) label_chars = std::max(label_chars, code_points(label_of(set)));
  // A label area of 10 characters gives 16 + 70 + 12 = 98 pixels, and the longest label, 40
  // characters, gives 308.
  l.plot_left = kMargin + static_cast<int>(label_chars) * kCharWidth + 12;
  l.plot_width = kPlotWidth;
  l.width = l.plot_left + l.plot_width + kRightMargin;
  l.rows_top = 60;
  l.row_height = 28;
  l.bar_offset = 7;
  l.bar_height = 14;
  l.height = l.rows_top + static_cast<int>(sets.size()) * l.row_height + 52;

  bool any = false;
  for (const Coverage& cov : covs) {
    // Without covering files, first and last are both 0 and would stretch the axis back to year 0.
    if (cov.covering.empty()) continue;
    l.t0 = any ? std::min(l.t0, cov.first) : cov.first;
    l.t1 = any ? std::max(l.t1, cov.last) : cov.last;
    any = true;
  }
  // A single instant is shown in the middle of a minute.
  if (l.t1 == l.t0) {
    l.t0 -= 30;
    l.t1 += 30;
  }
  return l;
}

void append_svg(std::span<const DataSet> sets, std::span<const Coverage> covs, std::string& out) {
  const Layout l = plot_layout(sets, covs);
  const bool any =
      std::any_of(covs.begin(), covs.end(), [](const Coverage& c) { return !c.covering.empty(); });
  const int axis_y = l.rows_top + static_cast<int>(sets.size()) * l.row_height + 6;
  const std::string w = std::to_string(l.width);
  const std::string h = std::to_string(l.height);

  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
         "\" viewBox=\"0 0 " + w + " " + h +
         "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"12\">\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"" + std::string(kBackgroundColour) + "\"/>\n";

  // Title and legend.
  out += "<text x=\"" + std::to_string(kMargin) + "\" y=\"24\" font-size=\"15\" fill=\"#222\">";
  if (any) {
    // Starts from the opposite ends, so the first coverage replaces both. The layout's own t0 and
    // t1 will not do for the title, as a single instant has been widened by 30 seconds on either
    // side.
    Seconds first = l.t1;
    Seconds last = l.t0;
    for (const Coverage& cov : covs) {
      if (cov.covering.empty()) continue;
      first = std::min(first, cov.first);
      last = std::max(last, cov.last);
    }
    out += "Coverage from " + time_text(first) + " to " + time_text(last);
  } else {
    out += "Coverage: no file covers any time";
  }
  out += "</text>\n";
  int x = l.plot_left;
  for (const auto& [colour, name] : {std::pair{kBarColour, "covered"}, std::pair{kGapColour, "gap"},
                                     std::pair{kOverlapColour, "overlap"}}) {
    out += "<rect x=\"" + std::to_string(x) + "\" y=\"34\" width=\"12\" height=\"12\" fill=\"" +
           colour + "\"/>";
    out +=
        "<text x=\"" + std::to_string(x + 17) + "\" y=\"45\" fill=\"#222\">" + name + "</text>\n";
    x += 100;
  }

  // Ticks, their grid lines through the rows, and the axis.
  if (any) {
    out += "<g stroke=\"#d8d8d8\" shape-rendering=\"crispEdges\">\n";
    // 960 / 96 + 1 allows 11 ticks, counting one at each end of the plot.
    const std::vector<Tick> ticks = axis_ticks(l.t0, l.t1, l.plot_width / kTickSpacing + 1);
    for (const Tick& t : ticks) {
      std::string tx;
      // The half pixel centres a line one pixel wide on a pixel column instead of on the border
      // between two.
      append_number(tx, std::round(l.x_of(t.t)) + 0.5);
      out += "<line x1=\"" + tx + "\" y1=\"" + std::to_string(l.rows_top) + "\" x2=\"" + tx +
             "\" y2=\"" + std::to_string(axis_y + 5) + "\"/>\n";
    }
    out += "</g>\n<g fill=\"#222\" text-anchor=\"middle\">\n";
    for (const Tick& t : ticks) {
      std::string tx;
      append_number(tx, std::round(l.x_of(t.t)) + 0.5);
      // Tick labels hold digits, dashes and colons alone, so they need no escaping.
      out += "<text x=\"" + tx + "\" y=\"" + std::to_string(axis_y + 19) + "\">" + t.label +
             "</text>\n";
      if (!t.second_line.empty()) {
        out += "<text x=\"" + tx + "\" y=\"" + std::to_string(axis_y + 34) + "\">" + t.second_line +
               "</text>\n";
      }
    }
    out += "</g>\n";
    out += "<line x1=\"" + std::to_string(l.plot_left) + "\" y1=\"" + std::to_string(axis_y) +
           ".5\" x2=\"" + std::to_string(l.plot_left + l.plot_width) + "\" y2=\"" +
           std::to_string(axis_y) + ".5\" stroke=\"#222\"/>\n";
  }

  // One row per data set.
  for (std::size_t row = 0; row < sets.size(); ++row) {
    const DataSet& set = sets[row];
    const Coverage& cov = covs[row];
    const int top = l.bar_top(row);
    std::size_t gaps = 0;
    std::size_t overlaps = 0;
    std::size_t duplicates = 0;
    for (const Finding& f : cov.findings) {
      gaps += f.kind == Finding::Kind::gap;
      overlaps += f.kind == Finding::Kind::overlap;
      duplicates += f.kind == Finding::Kind::duplicate;
    }
    // Holds the full name, which the visible label may have cut; viewers commonly show a title as
    // a tooltip.
    out += "<g>\n<title>" + xml_text(shown_name(set)) + ": " + std::to_string(cov.files) +
           " files, " + std::to_string(gaps) + " gaps, " + std::to_string(overlaps) +
           " overlaps, " + std::to_string(duplicates) + " duplicates</title>\n";
    out += "<text x=\"" + std::to_string(kMargin) + "\" y=\"" +
           std::to_string(top + l.bar_height - 2) + "\" fill=\"#222\">" + escape(label_of(set)) +
           "</text>\n";
    out += "<rect x=\"" + std::to_string(l.plot_left) + "\" y=\"" + std::to_string(top) +
           "\" width=\"" + std::to_string(l.plot_width) + "\" height=\"" +
           std::to_string(l.bar_height) + "\" fill=\"#eeeeee\"/>\n";
    if (cov.covering.empty()) {
      // Tells an index without a single parsed line from one whose files all end before they
      // start.
      out += "<text x=\"" + std::to_string(l.plot_left + 6) + "\" y=\"" +
             std::to_string(top + l.bar_height - 2) + "\" fill=\"#666\">" +
             (set.entries.empty() ? "no index lines" : "no file covers any time") + "</text>\n";
      out += "</g>\n";
      continue;
    }
    // The bars are the stretches between gaps; overlaps go over them, and
    // gaps over everything, a little taller, so that they stand out.
    out += "<g fill=\"" + std::string(kBarColour) + "\" shape-rendering=\"crispEdges\">\n";
    {
      // The block ends before the group's closing tag is appended, so the destructor writes the
      // last bar inside the group.
      PixelRuns bars(out, l, top, l.bar_height);
      Seconds from = cov.first;
      for (const Finding& f : cov.findings) {
        if (f.kind != Finding::Kind::gap) continue;
        // With cover from 0 to 500 and a gap from 100 to 200, the bars run from 0 to 100 and,
        // after the loop, from 200 to 500. Holes within the gap limit have no finding and are
        // painted as covered.
        bars.add(from, f.from);
        from = f.to;
      }
      bars.add(from, cov.last);
    }
    out +=
        "</g>\n<g fill=\"" + std::string(kOverlapColour) + "\" shape-rendering=\"crispEdges\">\n";
    {
      PixelRuns marks(out, l, top, l.bar_height);
      // Findings are ordered by `from`, the order PixelRuns::add relies on to merge neighbours.
      for (const Finding& f : cov.findings) {
        if (f.kind == Finding::Kind::overlap) marks.add(f.from, f.to);
      }
    }
    out += "</g>\n<g fill=\"" + std::string(kGapColour) + "\" shape-rendering=\"crispEdges\">\n";
    {
      // Reaches four pixels above and below the bar, 22 in all, which still fits a row of 28.
      PixelRuns marks(out, l, top - 4, l.bar_height + 8);
      for (const Finding& f : cov.findings) {
        if (f.kind == Finding::Kind::gap) marks.add(f.from, f.to);
      }
    }
    out += "</g>\n</g>\n";
  }
  out += "</svg>\n";
}

}  // namespace coverage
