// spanplot's SVG.

#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report.h"

namespace coverage {

namespace {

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
    bool ok = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      ok = (cc & 0xC0) == 0x80;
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
      ++i;
    }
  }
  return out;
}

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
  std::size_t drop = n - (kLabelChars - 1);
  std::size_t at = 0;
  while (drop > 0) {
    ++at;
    while (at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) ++at;
    --drop;
  }
  return "\xE2\x80\xA6" + name.substr(at);
}

// The mark of a data set some of whose files cdfspan refused, after its
// label: "⚠ 5 refused"; "" for one without.
std::string refused_mark(const DataSet& set) {
  if (set.refused.empty()) return "";
  return "\xE2\x9A\xA0 " + std::to_string(set.refused.size()) + " refused";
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

void append_number(std::string& out, double v) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%.1f", v);
  std::string_view s(text, static_cast<std::size_t>(n));
  if (s.size() > 2 && s.substr(s.size() - 2) == ".0") s.remove_suffix(2);
  out += s;
}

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

// What one pixel column of a row holds, in seconds of its time: the part
// within the data set's span, the part in gaps and the part where files
// overlap.
struct Column {
  double span = 0;
  double gap = 0;
  double overlap = 0;
  int inside_gaps = 0;  // gaps that cover the whole column: no file lies in it
};

// The columns of one row, from the column of the data set's first time to
// that of its last. Each stretch adds its share to the columns at its ends
// and a full column's time to those between through a running sum, so the
// work grows with the stretches plus the columns, whatever their lengths.
class Columns {
 public:
  Columns(const Layout& l, Seconds first, Seconds last)
      : l_(l), per_column_(static_cast<double>(l.t1 - l.t0) / l.plot_width) {
    from_ = column_of(first);
    cols_.resize(static_cast<std::size_t>(column_of(last) - from_) + 1);
    add(first, last, &Column::span, nullptr);
  }

  void add_gap(Seconds from, Seconds to) { add(from, to, &Column::gap, &Column::inside_gaps); }
  void add_overlap(Seconds from, Seconds to) { add(from, to, &Column::overlap, nullptr); }

  // The columns, with the running sums done; call once.
  std::vector<Column>& done() {
    double span = 0, gap = 0, overlap = 0;
    int inside = 0;
    for (std::size_t i = 0; i < cols_.size(); ++i) {
      span += whole_[i].span;
      gap += whole_[i].gap;
      overlap += whole_[i].overlap;
      inside += whole_[i].inside_gaps;
      cols_[i].span += span;
      cols_[i].gap += gap;
      cols_[i].overlap += overlap;
      cols_[i].inside_gaps += inside;
    }
    return cols_;
  }

  [[nodiscard]] int first_x() const { return l_.plot_left + from_; }

 private:
  int column_of(Seconds t) const {
    const int c = static_cast<int>(std::floor(l_.x_of(t))) - l_.plot_left;
    return std::clamp(c, 0, l_.plot_width - 1);
  }
  double start_of(int c) const { return static_cast<double>(l_.t0) + c * per_column_; }

  void add(Seconds from, Seconds to, double Column::*part, int Column::*inside) {
    if (whole_.empty()) whole_.resize(cols_.size() + 1);
    const int a = column_of(from);
    const int b = column_of(to);
    const auto at = [&](int c) { return static_cast<std::size_t>(c - from_); };
    const double f = static_cast<double>(from);
    const double t = static_cast<double>(to);
    if (a == b) {
      cols_[at(a)].*part += t - f;
      return;
    }
    cols_[at(a)].*part += start_of(a + 1) - f;
    cols_[at(b)].*part += t - start_of(b);
    if (b > a + 1) {
      whole_[at(a + 1)].*part += per_column_;
      whole_[at(b)].*part -= per_column_;
      if (inside != nullptr) {
        whole_[at(a + 1)].*inside += 1;
        whole_[at(b)].*inside -= 1;
      }
    }
  }

  const Layout& l_;
  double per_column_;
  int from_ = 0;
  std::vector<Column> cols_;
  std::vector<Column> whole_;  // steps of the running sums
};

// Rectangles of one colour, one a column wide, merged with the one before
// when they line up.
class RectRuns {
 public:
  explicit RectRuns(std::string& out) : out_(out) {}
  RectRuns(const RectRuns&) = delete;
  RectRuns& operator=(const RectRuns&) = delete;
  ~RectRuns() { flush(); }

  void add(int x, int y, int height) {
    if (height <= 0) return;
    if (width_ > 0 && x == x_ + width_ && y == y_ && height == height_) {
      ++width_;
      return;
    }
    flush();
    x_ = x;
    y_ = y;
    height_ = height;
    width_ = 1;
  }

 private:
  void flush();

  std::string& out_;
  int x_ = 0;
  int y_ = 0;
  int width_ = 0;
  int height_ = 0;
};

void RectRuns::flush() {
  if (width_ > 0) append_rect(out_, x_, y_, width_, height_);
  width_ = 0;
}

struct Step {
  enum class Unit { second, day_of_month, month, year } unit;
  Seconds n;
};

constexpr Step kSteps[] = {
    {Step::Unit::second, 1},       {Step::Unit::second, 2},       {Step::Unit::second, 5},
    {Step::Unit::second, 10},      {Step::Unit::second, 15},      {Step::Unit::second, 30},
    {Step::Unit::second, 60},      {Step::Unit::second, 120},     {Step::Unit::second, 300},
    {Step::Unit::second, 600},     {Step::Unit::second, 900},     {Step::Unit::second, 1800},
    {Step::Unit::second, 3600},    {Step::Unit::second, 7200},    {Step::Unit::second, 10800},
    {Step::Unit::second, 21600},   {Step::Unit::second, 43200},   {Step::Unit::second, kDay},
    {Step::Unit::day_of_month, 2}, {Step::Unit::day_of_month, 5}, {Step::Unit::day_of_month, 10},
    {Step::Unit::month, 1},        {Step::Unit::month, 2},        {Step::Unit::month, 3},
    {Step::Unit::month, 6},        {Step::Unit::year, 1},         {Step::Unit::year, 2},
    {Step::Unit::year, 5},         {Step::Unit::year, 10},        {Step::Unit::year, 20},
    {Step::Unit::year, 50},        {Step::Unit::year, 100},       {Step::Unit::year, 200},
    {Step::Unit::year, 500},       {Step::Unit::year, 1000},      {Step::Unit::year, 2000},
    {Step::Unit::year, 5000},      {Step::Unit::year, 10000},
};

// The tick times of `step` from t0 to t1; stops past `limit` of them.
std::vector<Seconds> tick_times(const Step& step, Seconds t0, Seconds t1, std::size_t limit) {
  std::vector<Seconds> times;
  const auto keep = [&](Seconds t) {
    if (t >= t0 && t <= t1) times.push_back(t);
    return t <= t1 && times.size() <= limit;
  };
  const CivilDate start = civil_from_days(t0 / kDay);
  switch (step.unit) {
    case Step::Unit::second:
      for (Seconds t = (t0 + step.n - 1) / step.n * step.n; keep(t); t += step.n) {
      }
      break;
    case Step::Unit::day_of_month:
      for (Seconds d = t0 / kDay;; ++d) {
        const unsigned day = civil_from_days(d).day;
        if ((day - 1) % step.n == 0 && day + step.n <= 31 + 1 && !keep(d * kDay)) break;
        if (d * kDay > t1) break;
      }
      break;
    case Step::Unit::month:
      for (Seconds m = start.year * 12 + start.month - 1;; ++m) {
        if (m % step.n != 0) continue;
        if (!keep(days_from_civil(m / 12, static_cast<unsigned>(m % 12) + 1, 1) * kDay)) break;
      }
      break;
    case Step::Unit::year:
      for (Seconds y = (start.year + step.n - 1) / step.n * step.n;; y += step.n) {
        if (y > 9999 || !keep(days_from_civil(y, 1, 1) * kDay)) break;
      }
      break;
  }
  return times;
}

// "1 gap", "2 gaps".
std::string counted(std::size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// The least height of an overlap's part, and how far a gap's mark stands
// above the bar, in pixels.
constexpr int kOverlapHeight = 2;
constexpr int kGapMark = 4;

// The bar of one data set, a pixel column at a time. Each column is split
// from the top: red for the share of its time in gaps, orange for the
// share two files cover, blue for the rest; a column with any gap time
// also has a red mark above the bar, so that the shortest gap shows and a
// stretch of many short gaps reads as mostly covered. The bar runs from the
// column of the first time to that of the last, so it ends with its data.
void append_row(std::string& out, const Layout& l, const Coverage& cov, int top) {
  Columns columns(l, cov.first, cov.last);
  for (const Finding& f : cov.findings) {
    if (f.kind == Finding::Kind::gap) columns.add_gap(f.from, f.to);
    if (f.kind == Finding::Kind::overlap) {
      // An instant two files cover is drawn as its second, within the span.
      Seconds from = f.from;
      Seconds to = f.to;
      if (to == from && to < cov.last) {
        ++to;
      } else if (to == from && from > cov.first) {
        --from;
      }
      columns.add_overlap(from, to);
    }
  }
  const std::vector<Column>& cols = columns.done();
  const int h = l.bar_height;
  // A column in which a file lies keeps half its height covered, however
  // short the file: it shows between the gaps around it.
  const int file_height = h / 2;
  std::string blue_out;
  std::string orange_out;
  std::string red_out;
  {
    RectRuns blue(blue_out);
    RectRuns orange(orange_out);
    RectRuns red(red_out);
    for (std::size_t i = 0; i < cols.size(); ++i) {
      const Column& c = cols[i];
      const int x = columns.first_x() + static_cast<int>(i);
      int gap_h = 0;
      int overlap_h = 0;
      if (c.span > 0) {
        const double gap = std::clamp(c.gap / c.span, 0.0, 1.0);
        const double overlap = std::clamp(c.overlap / c.span, 0.0, 1.0 - gap);
        gap_h = static_cast<int>(std::lround(gap * h));
        overlap_h = static_cast<int>(std::lround(overlap * h));
        if (c.overlap > 0) overlap_h = std::max(overlap_h, kOverlapHeight);
      }
      if (c.inside_gaps > 0) {
        gap_h = h;
        overlap_h = 0;
      } else {
        gap_h = std::min(gap_h, h - file_height);
        overlap_h = std::min(overlap_h, h - gap_h);
      }
      if (c.gap > 0 || c.inside_gaps > 0) red.add(x, top - kGapMark, kGapMark + gap_h);
      orange.add(x, top + gap_h, overlap_h);
      blue.add(x, top + gap_h + overlap_h, h - gap_h - overlap_h);
    }
  }
  out += "<g fill=\"" + std::string(kBarColour) + "\" shape-rendering=\"crispEdges\">\n";
  out += blue_out;
  out += "</g>\n<g fill=\"" + std::string(kOverlapColour) + "\" shape-rendering=\"crispEdges\">\n";
  out += orange_out;
  out += "</g>\n<g fill=\"" + std::string(kGapColour) + "\" shape-rendering=\"crispEdges\">\n";
  out += red_out;
  out += "</g>\n";
}

}  // namespace

double Layout::x_of(Seconds t) const {
  return plot_left + static_cast<double>(t - t0) * plot_width / static_cast<double>(t1 - t0);
}

std::string xml_text(std::string_view text) { return escape(clean_utf8(text)); }

std::vector<Tick> axis_ticks(Seconds t0, Seconds t1, int max_ticks) {
  const auto limit = static_cast<std::size_t>(std::max(max_ticks, 1));
  for (const Step& step : kSteps) {
    const std::vector<Seconds> times = tick_times(step, t0, t1, limit);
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
            tick.label = text.substr(text.find('/') + 1, step.n < 60 ? 8 : 5);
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
  // Room for the mark of refused files between the labels and the axis.
  std::size_t mark_chars = 0;
  for (const DataSet& set : sets) mark_chars = std::max(mark_chars, code_points(refused_mark(set)));
  label_chars += mark_chars + (mark_chars > 0);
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
    const std::vector<Tick> ticks = axis_ticks(l.t0, l.t1, l.plot_width / kTickSpacing + 1);
    for (const Tick& t : ticks) {
      std::string tx;
      append_number(tx, std::round(l.x_of(t.t)) + 0.5);
      out += "<line x1=\"" + tx + "\" y1=\"" + std::to_string(l.rows_top) + "\" x2=\"" + tx +
             "\" y2=\"" + std::to_string(axis_y + 5) + "\"/>\n";
    }
    out += "</g>\n<g fill=\"#222\" text-anchor=\"middle\">\n";
    for (const Tick& t : ticks) {
      std::string tx;
      append_number(tx, std::round(l.x_of(t.t)) + 0.5);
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
    std::size_t relisted = 0;
    std::size_t fill_pad = 0;
    for (const Finding& f : cov.findings) {
      gaps += f.kind == Finding::Kind::gap;
      overlaps += f.kind == Finding::Kind::overlap;
      duplicates += f.kind == Finding::Kind::duplicate;
      relisted += f.kind == Finding::Kind::relisted;
      fill_pad += f.kind == Finding::Kind::fill || f.kind == Finding::Kind::pad ||
                  f.kind == Finding::Kind::pad_fill;
    }
    out += "<g>\n<title>" + xml_text(shown_name(set)) + ": " + counted(cov.files, "file") + ", " +
           counted(gaps, "gap") + ", " + counted(overlaps, "overlap") + ", " +
           counted(duplicates, "duplicate");
    if (relisted > 0) out += ", " + counted(relisted, "path") + " listed again";
    if (fill_pad > 0) out += ", " + counted(fill_pad, "file") + " with fill or pad times";
    if (!set.refused.empty()) out += ", " + counted(set.refused.size(), "file") + " refused";
    out += "</title>\n";
    if (!set.refused.empty()) {
      out += "<text x=\"" + std::to_string(l.plot_left - 6) + "\" y=\"" +
             std::to_string(top + l.bar_height - 2) + "\" fill=\"" + kGapColour +
             "\" text-anchor=\"end\">" + refused_mark(set) + "</text>\n";
    }
    out += "<text x=\"" + std::to_string(kMargin) + "\" y=\"" +
           std::to_string(top + l.bar_height - 2) + "\" fill=\"#222\">" + escape(label_of(set)) +
           "</text>\n";
    out += "<rect x=\"" + std::to_string(l.plot_left) + "\" y=\"" + std::to_string(top) +
           "\" width=\"" + std::to_string(l.plot_width) + "\" height=\"" +
           std::to_string(l.bar_height) + "\" fill=\"#eeeeee\"/>\n";
    if (cov.covering.empty()) {
      out += "<text x=\"" + std::to_string(l.plot_left + 6) + "\" y=\"" +
             std::to_string(top + l.bar_height - 2) + "\" fill=\"#666\">" +
             (set.entries.empty() ? "no index lines" : "no file covers any time") + "</text>\n";
      out += "</g>\n";
      continue;
    }
    append_row(out, l, cov, top);
    out += "</g>\n";
  }
  out += "</svg>\n";
}

}  // namespace coverage
