// spanplot's SVG.

#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "refused.h"
#include "report.h"

namespace coverage {

namespace {

constexpr Seconds kDay = 86400;
constexpr int kMargin = 16;
constexpr int kPlotWidth = 960;
constexpr int kRightMargin = 48;  // room for the last tick's label
constexpr int kFontSize = 12;
constexpr int kLabelGap = 6;            // pixels at least between two tick labels
constexpr std::size_t kAxisEvery = 20;  // rows between two time axes
constexpr int kAxisHeight = 52;
constexpr int kAxisLabels = 46;    // the depth of an axis' labels below the top of its room
constexpr int kBottomMargin = 52;  // from the top of the last axis' room to the picture's end

// A valid UTF-8 copy of `text` without control characters: each byte that
// does not start a well-formed sequence, each byte of a control character
// and of a code point XML forbids is written as "\xNN", so that names that
// differ in such bytes stay different.
std::string clean_utf8(std::string_view text) {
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
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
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

// The byte offset of the code point `n` code points into `utf8` (its size
// past its end).
std::size_t offset_of(std::string_view utf8, std::size_t n) {
  std::size_t at = 0;
  for (; at < utf8.size(); ++at) {
    if ((static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) continue;
    if (n == 0) break;
    --n;
  }
  return at;
}

// Advance widths of the printable ASCII characters, space to tilde, in
// DejaVu Sans, the first font the picture asks for, in 1/2048 of the font
// size. Other sans-serif fonts are no wider; any other character counts as
// one em.
// clang-format off
constexpr int kAdvance[95] = {
    651,  821,  942,  1716, 1303, 1946, 1597, 563,  799,  799,  1024, 1716, 651,  739,  651,  690,
    1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 1303, 690,  690,  1716, 1716, 1716, 1087,
    2048, 1401, 1405, 1430, 1577, 1294, 1178, 1587, 1540, 604,  604,  1343, 1141, 1767, 1532, 1612,
    1235, 1612, 1423, 1300, 1251, 1499, 1401, 2025, 1403, 1251, 1403, 799,  690,  799,  1716, 1024,
    1024, 1255, 1300, 1126, 1300, 1260, 721,  1300, 1298, 569,  569,  1186, 569,  1995, 1298, 1253,
    1300, 1300, 842,  1067, 803,  1298, 1212, 1675, 1212, 1212, 1075, 1303, 690,  1303, 1716};
// clang-format on

// The width of `utf8` drawn at the picture's font size, in pixels.
double text_width(std::string_view utf8) {
  int units = 0;
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      units += kAdvance[u - 0x20];
    } else if ((u & 0xC0) != 0x80) {
      units += 2048;
    }
  }
  return static_cast<double>(units) * kFontSize / 2048;
}

// `name` cut to `budget` code points when longer: its start and its end
// about an ellipsis.
std::string elided(std::string_view name, std::size_t budget) {
  const std::size_t n = code_points(name);
  if (n <= budget) return std::string(name);
  const std::size_t head = (budget - 1) / 2;
  const std::size_t tail = budget - 1 - head;
  return std::string(name.substr(0, offset_of(name, head))) + "\xE2\x80\xA6" +
         std::string(name.substr(offset_of(name, n - tail)));
}

// `name` cut to about `budget` code points when longer, showing the part
// from code point `focus` on, where it differs from a name alike: its
// start, an ellipsis, the part at `focus`, an ellipsis and its end. With
// no focus (npos), as elided().
std::string elided_at(std::string_view name, std::size_t budget, std::size_t focus) {
  const std::size_t n = code_points(name);
  if (n <= budget || focus == std::string_view::npos) return elided(name, budget);
  constexpr std::size_t kHead = 10;
  constexpr std::size_t kTail = 12;
  const std::size_t middle = budget > kHead + kTail + 10 ? budget - kHead - kTail - 2 : 8;
  const std::size_t from = std::max(kHead, focus >= 3 ? focus - 3 : 0);
  const std::size_t to = std::min(std::max(n, kTail) - kTail, from + middle);
  if (from >= to) return elided(name, budget);
  const auto part = [&](std::size_t a, std::size_t b) {
    return std::string(name.substr(offset_of(name, a), offset_of(name, b) - offset_of(name, a)));
  };
  static constexpr const char* kEllipsis = "\xE2\x80\xA6";
  std::string out = part(0, kHead);
  if (from > kHead) out += kEllipsis;
  out += part(from, to);
  if (to < n - kTail) out += kEllipsis;
  out += part(n - kTail, n);
  return out;
}

// The mark of a data set some of whose files cdfspan refused, after its
// label: "⚠ 5 refused"; "" for one without.
std::string refused_mark(std::size_t refused) {
  if (refused == 0) return "";
  return "\xE2\x9A\xA0 " + std::to_string(refused) + " refused";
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

// `v` to four decimals at most, without trailing zeros.
void append_number(std::string& out, double v) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%.4f", v);
  std::string_view s(text, static_cast<std::size_t>(n));
  while (s.back() == '0') s.remove_suffix(1);
  if (s.back() == '.') s.remove_suffix(1);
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
  int overlaps = 0;     // overlaps that reach into the column, points included
  int gaps = 0;         // gaps that reach into the column
  int bad_ends = 0;     // files placed here whose other time is fill or pad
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
    add(first, last, &Column::span, nullptr, nullptr);
  }

  // A gap from `from` to `to`, of which the time from `covered_to` on is
  // not covered: before it the last record before the gap still counts.
  void add_gap(Seconds from, Seconds covered_to, Seconds to) {
    add(covered_to, to, &Column::gap, &Column::inside_gaps, nullptr);
    add(from, to, nullptr, nullptr, &Column::gaps);
  }
  void add_bad_end(Seconds t) { add(t, t, nullptr, nullptr, &Column::bad_ends); }
  void add_overlap(Seconds from, Seconds to) {
    add(from, to, &Column::overlap, nullptr, &Column::overlaps);
  }

  // The columns, with the running sums done; call once.
  std::vector<Column>& done() {
    if (whole_.empty()) whole_.resize(cols_.size() + 1);
    Column sum;
    for (std::size_t i = 0; i < cols_.size(); ++i) {
      sum.span += whole_[i].span;
      sum.gap += whole_[i].gap;
      sum.overlap += whole_[i].overlap;
      sum.inside_gaps += whole_[i].inside_gaps;
      sum.overlaps += whole_[i].overlaps;
      sum.gaps += whole_[i].gaps;
      sum.bad_ends += whole_[i].bad_ends;
      cols_[i].span += sum.span;
      cols_[i].gap += sum.gap;
      cols_[i].overlap += sum.overlap;
      cols_[i].inside_gaps += sum.inside_gaps;
      cols_[i].overlaps += sum.overlaps;
      cols_[i].gaps += sum.gaps;
      cols_[i].bad_ends += sum.bad_ends;
    }
    return cols_;
  }

  [[nodiscard]] int first_x() const { return l_.plot_left + from_; }
  [[nodiscard]] double per_column() const { return per_column_; }
  // The column of `t`, counted from the row's first.
  [[nodiscard]] int index_of(Seconds t) const { return column_of(t) - from_; }

 private:
  int column_of(Seconds t) const {
    const int c = static_cast<int>(std::floor(l_.x_of(t))) - l_.plot_left;
    return std::clamp(c, 0, l_.plot_width - 1);
  }
  double start_of(int c) const { return static_cast<double>(l_.t0) + c * per_column_; }

  // Adds [from, to] to `part` of its columns, counts it in `inside` of the
  // columns it covers whole and in `touched` of every column it reaches.
  void add(Seconds from, Seconds to, double Column::*part, int Column::*inside,
           int Column::*touched) {
    if (whole_.empty()) whole_.resize(cols_.size() + 1);
    const int a = column_of(from);
    const int b = column_of(to);
    const auto at = [&](int c) { return static_cast<std::size_t>(c - from_); };
    if (touched != nullptr) {
      whole_[at(a)].*touched += 1;
      whole_[at(b) + 1].*touched -= 1;
    }
    if (part == nullptr) return;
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

// Rectangles of one colour, one a column wide (of any height, fractions of
// a pixel included), merged with the one before when they line up.
class RectRuns {
 public:
  explicit RectRuns(std::string& out) : out_(out) {}
  RectRuns(const RectRuns&) = delete;
  RectRuns& operator=(const RectRuns&) = delete;
  ~RectRuns() { flush(); }

  void add(int x, double y, double height) {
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
  double y_ = 0;
  int width_ = 0;
  double height_ = 0;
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

// Whether `t` is a tick time of `step`.
bool on_step(const Step& step, Seconds t) {
  if (step.unit == Step::Unit::second) return t % step.n == 0;
  if (t % kDay != 0) return false;
  const CivilDate d = civil_from_days(t / kDay);
  switch (step.unit) {
    case Step::Unit::day_of_month:
      return (d.day - 1) % step.n == 0 && d.day + step.n <= 31 + 1;
    case Step::Unit::month:
      return d.day == 1 && (d.year * 12 + d.month - 1) % step.n == 0;
    case Step::Unit::year:
      return d.day == 1 && d.month == 1 && d.year % step.n == 0;
    case Step::Unit::second:
      break;
  }
  return false;
}

// How round a time is: the place in kSteps of the coarsest step it is a
// tick time of (the 1st of a month is rounder than the 29th).
std::size_t roundness(Seconds t) {
  for (std::size_t i = std::size(kSteps); i-- > 0;) {
    if (on_step(kSteps[i], t)) return i;
  }
  return 0;
}

// The label of the tick at `t` on an axis of `step`.
std::string tick_label(const Step& step, Seconds t) {
  std::string date = date_text(t);
  switch (step.unit) {
    case Step::Unit::second:
      if (step.n < kDay) {
        const std::string text = time_text(t);
        return text.substr(text.find('/') + 1, step.n < 60 ? 8 : 5);
      }
      return date;
    case Step::Unit::day_of_month:
      return date;
    case Step::Unit::month:
      return date.substr(0, date.rfind('-'));
    case Step::Unit::year:
      return date.substr(0, date.find('-', 1));
  }
  return date;
}

// "1 gap", "2 gaps".
std::string counted(std::size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// How far a mark stands above the bar (gaps, fill or pad ends) or hangs
// below it (overlaps, files too short to see), and the least width of a
// mark, in pixels.
constexpr int kGapMark = 4;
constexpr int kOverlapMark = 4;
constexpr int kMinWidth = 3;
// Heights are drawn to this fraction of a pixel, and anti-aliased, so that
// a share of a fraction of a per cent still tints its column.
constexpr double kHeightStep = 1.0 / 64;

// The columns [begin, end) widened to kMinWidth about their middle when
// narrower, and moved to lie within [lo, hi) where that is wide enough.
std::pair<int, int> widened(int begin, int end, int lo, int hi) {
  if (end - begin >= kMinWidth) return {begin, end};
  const int b =
      std::clamp(begin - (kMinWidth - (end - begin)) / 2, lo, std::max(lo, hi - kMinWidth));
  return {b, std::min(b + kMinWidth, hi)};
}

// What one pixel column of a row is drawn as.
struct Paint {
  bool bar = false;      // the bar reaches into the column
  double gap_h = 0;      // the red part, from the bar's top
  double overlap_h = 0;  // the orange part under it; blue below
  bool gap_mark = false;
  bool overlap_mark = false;
  bool file_mark = false;
  bool bad_end_mark = false;
};

// Widens each run of marks narrower than kMinWidth columns, within [lo, hi).
void widen_marks(std::vector<Paint>& paint, bool Paint::*mark, int lo, int hi) {
  const int n = static_cast<int>(paint.size());
  std::vector<std::pair<int, int>> narrow;
  for (int i = 0; i < n;) {
    int j = i;
    while (j < n && paint[static_cast<std::size_t>(j)].*mark) ++j;
    if (j > i && j - i < kMinWidth) narrow.emplace_back(i, j);
    i = std::max(j, i + 1);
  }
  for (const auto& [i, j] : narrow) {
    const auto [b, e] = widened(i, j, lo, hi);
    for (int k = b; k < e; ++k) paint[static_cast<std::size_t>(k)].*mark = true;
  }
}

double quantised(double h) { return std::round(h / kHeightStep) * kHeightStep; }

// The bar of one data set, a pixel column at a time. Each column is split
// by the share of its time (within the data set's span) from the top: red
// in gaps, orange where files overlap, blue covered; the heights are the
// shares, so 0.1 % of covered time is a blue tint and 83 % most of the
// column. A column with any gap time has a red mark above the bar, one
// with any overlap an orange mark below it, one where a file with a fill
// or pad end lies a purple mark above it; and files that make less than
// kMinWidth columns of covered time between columns wholly in gaps (a
// lone file, a burst, the file that ends a row after a gap) have a blue
// mark below the bar, so that they show however short they are, without
// filling their columns. Marks are kMinWidth columns wide at least.
void append_row(std::string& out, const Layout& l, const Coverage& cov, int top) {
  Columns columns(l, cov.first, cov.last);
  sweep(cov, [&](const Finding& f) {
    if (f.kind == Finding::Kind::gap) {
      const double step = std::min(f.before_step, static_cast<double>(f.to - f.from));
      columns.add_gap(f.from, f.from + static_cast<Seconds>(std::llround(step)), f.to);
    } else if (f.kind == Finding::Kind::overlap) {
      // An instant two files cover is drawn as its second, within the span.
      Seconds from = f.from;
      Seconds to = f.to;
      if (to == from && to < cov.last) {
        ++to;
      } else if (to == from && from > cov.first) {
        --from;
      }
      columns.add_overlap(from, to);
    } else if ((f.kind == Finding::Kind::fill || f.kind == Finding::Kind::pad) &&
               f.after != nullptr && f.to == f.from) {
      const Entry& e = *f.after;
      const Seconds t = is_unknown_time(e.first) ? e.last : e.first;
      if (t >= cov.first && t <= cov.last) columns.add_bad_end(t);
    }
  });
  const std::vector<Column>& cols = columns.done();
  const int h = l.bar_height;
  const int n = static_cast<int>(cols.size());
  // The row's columns, with room on either side, within the plot, to widen
  // what is narrow; widening stays within the row's own columns when they
  // are wide enough.
  const int x0 = columns.first_x();
  const int before = std::min(kMinWidth - 1, x0 - l.plot_left);
  const int after = std::min(kMinWidth - 1, l.plot_left + l.plot_width - (x0 + n));
  std::vector<Paint> paint(static_cast<std::size_t>(before + n + after));
  const int lo = n >= kMinWidth ? before : 0;
  const int hi = n >= kMinWidth ? before + n : static_cast<int>(paint.size());
  const auto at = [&](int k) -> Paint& { return paint[static_cast<std::size_t>(k)]; };

  for (int i = 0; i < n; ++i) {
    const Column& c = cols[static_cast<std::size_t>(i)];
    Paint& p = at(before + i);
    p.bar = true;
    if (c.inside_gaps > 0) {
      p.gap_h = h;
    } else if (c.span > 0) {
      const double gap = std::clamp(c.gap / c.span, 0.0, 1.0);
      const double overlap = std::clamp(c.overlap / c.span, 0.0, 1.0 - gap);
      p.gap_h = quantised(gap * h);
      p.overlap_h = quantised(overlap * h);
    }
    p.gap_mark = c.gaps > 0 || c.inside_gaps > 0;
    p.overlap_mark = c.overlaps > 0;
    p.bad_end_mark = c.bad_ends > 0;
  }
  // Runs of columns that hold a file, between columns wholly in gaps, that
  // make too little covered time to see.
  for (int i = 0; i < n;) {
    int j = i;
    double covered = 0;
    for (; j < n && cols[static_cast<std::size_t>(j)].inside_gaps == 0; ++j) {
      covered += cols[static_cast<std::size_t>(j)].span - cols[static_cast<std::size_t>(j)].gap;
    }
    if (j > i && covered < kMinWidth * columns.per_column()) {
      for (int k = i; k < j; ++k) at(before + k).file_mark = true;
    }
    i = std::max(j, i + 1);
  }
  for (bool Paint::*mark :
       {&Paint::gap_mark, &Paint::overlap_mark, &Paint::file_mark, &Paint::bad_end_mark}) {
    widen_marks(paint, mark, lo, hi);
  }

  std::string blue_out;
  std::string orange_out;
  std::string red_out;
  std::string purple_out;
  {
    RectRuns blue(blue_out);
    RectRuns orange(orange_out);
    RectRuns orange_marks(orange_out);
    RectRuns file_marks(blue_out);
    RectRuns red(red_out);
    RectRuns red_marks(red_out);
    RectRuns purple(purple_out);
    for (std::size_t k = 0; k < paint.size(); ++k) {
      const Paint& p = paint[k];
      const int x = x0 - before + static_cast<int>(k);
      if (p.bad_end_mark) {
        purple.add(x, top - kGapMark, kGapMark);
      } else if (p.gap_mark) {
        red_marks.add(x, top - kGapMark, kGapMark);
      }
      // Each colour over the one below it, from the top: an edge within a
      // pixel blends the two colours it parts, and nothing of the
      // background.
      if (p.bar) {
        blue.add(x, top, h);
        if (p.overlap_h > 0) orange.add(x, top, p.gap_h + p.overlap_h);
        red.add(x, top, p.gap_h);
      }
      if (p.overlap_mark) {
        orange_marks.add(x, top + h, kOverlapMark);
      } else if (p.file_mark) {
        file_marks.add(x, top + h, kOverlapMark);
      }
    }
  }
  out += "<g fill=\"" + std::string(kBarColour) + "\">\n";
  out += blue_out;
  out += "</g>\n<g fill=\"" + std::string(kOverlapColour) + "\">\n";
  out += orange_out;
  out += "</g>\n<g fill=\"" + std::string(kGapColour) + "\">\n";
  out += red_out;
  out += "</g>\n";
  if (!purple_out.empty())
    out += "<g fill=\"" + std::string(kBadEndColour) + "\">\n" + purple_out + "</g>\n";
}

}  // namespace

double Layout::x_of(Seconds t) const {
  return plot_left + static_cast<double>(t - t0) * plot_width / static_cast<double>(t1 - t0);
}

std::string xml_text(std::string_view text) { return escape(clean_utf8(text)); }

std::vector<int> Layout::axis_tops() const {
  std::vector<int> tops;
  if (rows > axis_every) tops.push_back(rows_top - axis_height);
  const std::size_t groups = std::max<std::size_t>((rows + axis_every - 1) / axis_every, 1);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t end = std::min((g + 1) * axis_every, rows);
    tops.push_back(rows_top + static_cast<int>(end) * row_height +
                   static_cast<int>(g) * axis_height);
  }
  return tops;
}

std::vector<Tick> axis_ticks(Seconds t0, Seconds t1, int width) {
  const auto limit = static_cast<std::size_t>(std::max(width / kTickSpacing + 1, 1));
  for (const Step& step : kSteps) {
    const std::vector<Seconds> times = tick_times(step, t0, t1, limit);
    if (times.size() > limit) continue;
    // A time of day may get the date under it: its room is the wider of
    // the two.
    const bool time_of_day = step.unit == Step::Unit::second && step.n < kDay;
    const std::size_t n = times.size();
    std::vector<std::string> labels(n);
    std::vector<double> x(n);
    std::vector<double> half(n);
    for (std::size_t i = 0; i < n; ++i) {
      labels[i] = tick_label(step, times[i]);
      x[i] = static_cast<double>(times[i] - t0) * width / static_cast<double>(t1 - t0);
      double w = text_width(labels[i]);
      if (time_of_day) w = std::max(w, text_width(date_text(times[i])));
      half[i] = w / 2;
    }
    // Rounder ticks first, each kept where its label keeps clear of those
    // kept already.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::vector<std::size_t> rank(n);
    for (std::size_t i = 0; i < n; ++i) rank[i] = roundness(times[i]);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rank[a] > rank[b]; });
    std::vector<bool> keep(n, false);
    for (const std::size_t i : order) {
      bool clear = true;
      for (std::size_t k = 0; k < n && clear; ++k) {
        clear = !keep[k] || std::abs(x[i] - x[k]) >= half[i] + half[k] + kLabelGap;
      }
      keep[i] = clear;
    }
    std::vector<Tick> ticks;
    std::string last_date;
    for (std::size_t i = 0; i < n; ++i) {
      if (!keep[i]) continue;
      Tick tick{times[i], std::move(labels[i]), {}};
      const std::string date = date_text(times[i]);
      if (time_of_day && date != last_date) tick.second_line = date;
      last_date = date;
      ticks.push_back(std::move(tick));
    }
    return ticks;
  }
  return {};
}

std::vector<std::string> row_labels(std::span<const std::string> names) {
  std::vector<std::string> clean;
  clean.reserve(names.size());
  for (const std::string& name : names) clean.push_back(clean_utf8(name));
  // The leading directories every name shares, unless that is all of one.
  std::size_t common = 0;
  if (!clean.empty()) {
    std::size_t same = clean.front().size();
    for (const std::string& name : clean) {
      const auto [a, b] = std::mismatch(clean.front().begin(),
                                        clean.front().begin() + static_cast<std::ptrdiff_t>(same),
                                        name.begin(), name.end());
      same = static_cast<std::size_t>(a - clean.front().begin());
    }
    const std::size_t slash = std::string_view(clean.front()).substr(0, same).rfind('/');
    common = slash == std::string_view::npos ? 0 : slash + 1;
    for (const std::string& name : clean) {
      if (name.size() == common) common = 0;
    }
  }
  const std::size_t n = clean.size();
  std::vector<std::string_view> rest(n);
  for (std::size_t i = 0; i < n; ++i) rest[i] = std::string_view(clean[i]).substr(common);
  std::vector<std::size_t> budget(n, kLabelChars);
  std::vector<std::size_t> focus(n, std::string_view::npos);
  std::vector<std::string> labels(n);
  std::vector<std::size_t> order(n);
  for (;;) {
    for (std::size_t i = 0; i < n; ++i) labels[i] = elided_at(rest[i], budget[i], focus[i]);
    // Rows by label: in each run of equal labels whose names differ, a
    // label that shows no middle yet shows the part where its name differs
    // from the most alike of the others; one that does is widened. Whole
    // labels are left as they are.
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return labels[a] < labels[b]; });
    bool changed = false;
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      bool differ = false;
      for (; j < n && labels[order[j]] == labels[order[i]]; ++j) {
        differ = differ || rest[order[j]] != rest[order[i]];
      }
      for (std::size_t k = i; differ && k < j; ++k) {
        const std::size_t row = order[k];
        if (code_points(rest[row]) <= budget[row]) continue;
        changed = true;
        if (focus[row] != std::string_view::npos) {
          budget[row] += 8;
          continue;
        }
        std::size_t alike = 0;
        for (std::size_t m = i; m < j; ++m) {
          const std::size_t other = order[m];
          if (other == row || rest[other] == rest[row]) continue;
          const auto [x, y] = std::mismatch(rest[row].begin(), rest[row].end(), rest[other].begin(),
                                            rest[other].end());
          alike = std::max(alike, code_points(rest[row].substr(
                                      0, static_cast<std::size_t>(x - rest[row].begin()))));
        }
        focus[row] = alike;
      }
      i = j;
    }
    if (!changed) return labels;
  }
}

namespace {

// The rows: one per data set, then one per folder whose every file was
// refused (a data set no index lists).
struct Rows {
  std::vector<std::string> names;   // as shown in the hover text
  std::vector<std::string> labels;  // elided, not yet escaped
  std::vector<std::string> marks;   // the refused mark after each label
};

Rows rows_of(std::span<const DataSet> sets, std::span<const RefusedFolder> folders) {
  Rows rows;
  for (const DataSet& set : sets) {
    rows.names.push_back(shown_name(set));
    rows.marks.push_back(refused_mark(set.refused.size()));
  }
  for (const RefusedFolder& f : folders) {
    rows.names.push_back(f.folder.empty() ? "." : f.folder);
    rows.marks.push_back(refused_mark(f.paths.size()));
  }
  rows.labels = row_labels(rows.names);
  return rows;
}

Layout layout_of(const Rows& rows, std::span<const Coverage> covs) {
  Layout l;
  double label_width = 70;
  for (const std::string& label : rows.labels)
    label_width = std::max(label_width, text_width(label));
  // Room for the mark of refused files between the labels and the axis.
  double mark_width = 0;
  for (const std::string& mark : rows.marks) mark_width = std::max(mark_width, text_width(mark));
  if (mark_width > 0) label_width += mark_width + 12;
  l.plot_left = kMargin + static_cast<int>(std::ceil(label_width)) + 12;
  l.plot_width = kPlotWidth;
  l.width = l.plot_left + l.plot_width + kRightMargin;
  l.rows = rows.labels.size();
  l.axis_every = kAxisEvery;
  l.axis_height = kAxisHeight;
  l.rows_top = 60 + (l.rows > l.axis_every ? l.axis_height : 0);
  l.row_height = 28;
  l.bar_offset = 7;
  l.bar_height = 14;
  l.height = l.axis_tops().back() + kBottomMargin;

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

// The time axes: under each group of rows (and above the first group in a
// picture of more than one) a line with the ticks' labels under it, and
// the ticks' grid lines through each group from the axis above it, or the
// first row, to the axis below.
void append_axes(std::string& out, const Layout& l) {
  const std::vector<Tick> ticks = axis_ticks(l.t0, l.t1, l.plot_width);
  std::vector<std::string> xs;
  xs.reserve(ticks.size());
  for (const Tick& t : ticks) {
    xs.emplace_back();
    append_number(xs.back(), std::round(l.x_of(t.t)) + 0.5);
  }
  const std::vector<int> tops = l.axis_tops();
  const bool axis_above = l.rows > l.axis_every;
  out += "<g stroke=\"#d8d8d8\" shape-rendering=\"crispEdges\">\n";
  for (std::size_t k = axis_above ? 1 : 0; k < tops.size(); ++k) {
    const std::string y1 = std::to_string(k == 0 ? l.rows_top : tops[k - 1] + kAxisLabels);
    const std::string y2 = std::to_string(tops[k] + kAxisLine + 5);
    for (const std::string& x : xs) {
      out += "<line x1=\"" + x + "\" y1=\"" + y1 + "\" x2=\"" + x + "\" y2=\"" + y2 + "\"/>\n";
    }
  }
  out += "</g>\n<g fill=\"#222\" text-anchor=\"middle\">\n";
  for (const int top : tops) {
    const std::string y1 = std::to_string(top + kAxisLine + 19);
    const std::string y2 = std::to_string(top + kAxisLine + 34);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      out += "<text x=\"" + xs[i] + "\" y=\"" + y1 + "\">" + ticks[i].label + "</text>\n";
      if (!ticks[i].second_line.empty()) {
        out += "<text x=\"" + xs[i] + "\" y=\"" + y2 + "\">" + ticks[i].second_line + "</text>\n";
      }
    }
  }
  out += "</g>\n";
  for (const int top : tops) {
    const std::string y = std::to_string(top + kAxisLine) + ".5";
    out += "<line x1=\"" + std::to_string(l.plot_left) + "\" y1=\"" + y + "\" x2=\"" +
           std::to_string(l.plot_left + l.plot_width) + "\" y2=\"" + y + "\" stroke=\"#222\"/>\n";
  }
}

}  // namespace

Layout plot_layout(std::span<const DataSet> sets, std::span<const Coverage> covs,
                   const std::vector<std::string>& refused_elsewhere) {
  const std::vector<RefusedFolder> folders = refused_folders(refused_elsewhere);
  return layout_of(rows_of(sets, folders), covs);
}

void append_svg(std::span<const DataSet> sets, std::span<const Coverage> covs, std::string& out,
                const std::vector<std::string>& refused_elsewhere) {
  const std::vector<RefusedFolder> folders = refused_folders(refused_elsewhere);
  const Rows rows = rows_of(sets, folders);
  const Layout l = layout_of(rows, covs);
  const bool any =
      std::any_of(covs.begin(), covs.end(), [](const Coverage& c) { return !c.covering.empty(); });
  const std::string w = std::to_string(l.width);
  const std::string h = std::to_string(l.height);

  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
         "\" viewBox=\"0 0 " + w + " " + h +
         "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"12\">\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"" + std::string(kBackgroundColour) + "\"/>\n";

  // Title and legend: what the colours of a column and the marks mean.
  out += "<text x=\"" + std::to_string(kMargin) + "\" y=\"24\" font-size=\"15\" fill=\"#222\">";
  if (any) {
    out += "Coverage from " + time_text(l.t0) + " to " + time_text(l.t1);
  } else {
    out += "Coverage: no file covers any time";
  }
  out += "</text>\n";
  int x = l.plot_left;
  for (const auto& [colour, name, mark] :
       {std::tuple{kBarColour, "covered", 0}, std::tuple{kGapColour, "gap", 0},
        std::tuple{kOverlapColour, "overlap", 0},
        std::tuple{kBarColour, "files too short to see", 1},
        std::tuple{kBadEndColour, "fill or pad end", 1}}) {
    const int y = mark != 0 ? 38 : 34;
    const int hh = mark != 0 ? 4 : 12;
    out += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
           "\" width=\"12\" height=\"" + std::to_string(hh) + "\" fill=\"" + colour + "\"/>";
    out +=
        "<text x=\"" + std::to_string(x + 17) + "\" y=\"45\" fill=\"#222\">" + name + "</text>\n";
    x += 17 + static_cast<int>(std::ceil(text_width(name))) + 24;
  }
  out += "<text x=\"" + std::to_string(x) +
         "\" y=\"45\" fill=\"#555\">(each colour as high as its share of the column's "
         "time)</text>\n";

  if (any) append_axes(out, l);

  const auto label_row = [&](std::size_t row, int top) {
    if (!rows.marks[row].empty()) {
      out += "<text x=\"" + std::to_string(l.plot_left - 6) + "\" y=\"" +
             std::to_string(top + l.bar_height - 2) + "\" fill=\"" + kGapColour +
             "\" text-anchor=\"end\">" + rows.marks[row] + "</text>\n";
    }
    out += "<text x=\"" + std::to_string(kMargin) + "\" y=\"" +
           std::to_string(top + l.bar_height - 2) + "\" fill=\"#222\">" + escape(rows.labels[row]) +
           "</text>\n";
    out += "<rect x=\"" + std::to_string(l.plot_left) + "\" y=\"" + std::to_string(top) +
           "\" width=\"" + std::to_string(l.plot_width) + "\" height=\"" +
           std::to_string(l.bar_height) + "\" fill=\"#eeeeee\"/>\n";
  };
  const auto say = [&](int top, const std::string& text, const char* colour) {
    out += "<text x=\"" + std::to_string(l.plot_left + 6) + "\" y=\"" +
           std::to_string(top + l.bar_height - 2) + "\" fill=\"" + colour + "\">" + text +
           "</text>\n";
  };

  // One row per data set.
  for (std::size_t row = 0; row < sets.size(); ++row) {
    const DataSet& set = sets[row];
    const Coverage& cov = covs[row];
    const int top = l.bar_top(row);
    const std::size_t bad_ends = cov.count(Finding::Kind::fill) + cov.count(Finding::Kind::pad) +
                                 cov.count(Finding::Kind::pad_fill);
    out += "<g>\n<title>" + xml_text(rows.names[row]) + ": " + counted(cov.files, "file");
    if (cov.spanned > 0) out += ", " + format_share(cov.covered, cov.spanned) + " covered";
    out += ", " + counted(cov.count(Finding::Kind::gap), "gap") + ", " +
           counted(cov.count(Finding::Kind::overlap), "overlap") + ", " +
           counted(cov.count(Finding::Kind::duplicate), "duplicate");
    if (const std::size_t n = cov.count(Finding::Kind::relisted); n > 0)
      out += ", " + counted(n, "path") + " listed again";
    if (bad_ends > 0) out += ", " + counted(bad_ends, "file") + " with fill or pad times";
    if (!cov.implausible.empty())
      out += ", " + counted(cov.implausible.size(), "file") + " with implausible times";
    if (!set.refused.empty()) out += ", " + counted(set.refused.size(), "file") + " refused";
    out += "</title>\n";
    label_row(row, top);
    if (cov.covering.empty()) {
      say(top,
          set.entries.empty() ? std::string("no index lines")
                              : std::string("no file covers any time"),
          "#666");
    } else {
      append_row(out, l, cov, top);
    }
    out += "</g>\n";
  }
  // One row per folder whose every file was refused.
  for (std::size_t k = 0; k < folders.size(); ++k) {
    const std::size_t row = sets.size() + k;
    const int top = l.bar_top(row);
    const std::size_t n = folders[k].paths.size();
    out += "<g>\n<title>" + xml_text(rows.names[row]) + ": " + counted(n, "file") +
           ", every one refused by cdfspan</title>\n";
    label_row(row, top);
    say(top, n == 1 ? "its only file was refused" : "all " + std::to_string(n) + " files refused",
        kGapColour);
    out += "</g>\n";
  }
  out += "</svg>\n";
}

}  // namespace coverage
