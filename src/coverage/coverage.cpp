// The coverage of a data set from its index lines.

#include "coverage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>

namespace coverage {

namespace {

// A file's own record spacing; negative for a file of one record.
double own_spacing(const Entry& e) {
  if (e.records < 2) return -1;
  return static_cast<double>(e.last - e.first) / static_cast<double>(e.records - 1);
}

// The upper median; `values` is reordered.
double median(std::vector<double>& values) {
  if (values.empty()) return 0;
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

// Calendar periods that divide a day, in seconds: the cadences at which
// files of one record may be stamped at any time within their period.
constexpr Seconds kPeriods[] = {1,     2,     5,     10,    15,    20,   30,   60,
                                120,   300,   600,   900,   1200,  1800, 3600, 7200,
                                10800, 14400, 21600, 28800, 43200, 86400};

}  // namespace

namespace {

// Where the version of the last path component of `path` lies: [at, end);
// at == end when it has none.
std::pair<std::size_t, std::size_t> version_span(std::string_view path) {
  const std::size_t base = path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1;
  for (std::size_t i = path.size(); i-- > base + 1;) {
    const char c = path[i];
    if ((c != 'v' && c != 'V') || i + 1 >= path.size() || path[i + 1] < '0' || path[i + 1] > '9') {
      continue;
    }
    const char sep = path[i - 1];
    if (sep != '_' && sep != '-' && sep != '.') continue;
    std::size_t end = i + 1;
    while (end < path.size() && ((path[end] >= '0' && path[end] <= '9') ||
                                 (path[end] == '.' && end + 1 < path.size() &&
                                  path[end + 1] >= '0' && path[end + 1] <= '9'))) {
      ++end;
    }
    return {i - 1, end};
  }
  return {path.size(), path.size()};
}

}  // namespace

bool same_but_version(std::string_view a, std::string_view b) {
  const auto [a0, a1] = version_span(a);
  const auto [b0, b1] = version_span(b);
  return a0 != a1 && b0 != b1 && a.substr(0, a0) == b.substr(0, b0) && a.substr(a1) == b.substr(b1);
}

namespace {

bool is_pad(Seconds t) { return t < kPadTimesEnd; }

// The times a covering file is placed at: a fill or pad time stands for
// the file's other time.
Seconds known_first(const Entry& e) { return is_unknown_time(e.first) ? e.last : e.first; }
Seconds known_last(const Entry& e) { return is_unknown_time(e.last) ? e.first : e.last; }
bool whole(const Entry& e) { return !is_unknown_time(e.first) && !is_unknown_time(e.last); }

}  // namespace

OneRecordCadence one_record_cadence(std::span<const Entry* const> covering) {
  OneRecordCadence cadence;
  std::vector<Seconds> times;
  const Entry* taken = nullptr;
  for (const Entry* e : covering) {
    if (e->records != 1 || !whole(*e)) continue;
    if (!times.empty() && e->first <= times.back()) continue;
    // Another version of the file just taken counts once.
    if (taken != nullptr && same_but_version(taken->path, e->path)) continue;
    times.push_back(e->first);
    taken = e;
  }
  if (times.size() < 2) return cadence;
  const std::size_t n = times.size() - 1;  // steps
  std::vector<double> steps;
  steps.reserve(n);
  for (std::size_t i = 1; i < times.size(); ++i)
    steps.push_back(static_cast<double>(times[i] - times[i - 1]));
  cadence.step = median(steps);

  // Stamped at one time of each period, most steps are the step itself, to
  // within the second that cutting the times can add: the step judges.
  const double slack = std::max(2.0, cadence.step / 100);
  std::size_t regular = 0;
  for (std::size_t i = 1; i < times.size(); ++i)
    regular += std::fabs(static_cast<double>(times[i] - times[i - 1]) - cadence.step) <= slack;
  if (2 * regular > n) return cadence;

  // Stamped at any time within their period: the longest calendar period
  // near the step that holds one file at most, where most files lie in the
  // period after the one before.
  for (auto it = std::rbegin(kPeriods); it != std::rend(kPeriods); ++it) {
    const Seconds p = *it;
    if (static_cast<double>(p) > 2 * cadence.step) continue;
    if (2 * static_cast<double>(p) <= cadence.step) break;
    bool alone = true;
    std::size_t next = 0;
    for (std::size_t i = 1; i < times.size() && alone; ++i) {
      const Seconds periods = times[i] / p - times[i - 1] / p;
      alone = periods > 0;
      next += periods == 1;
    }
    if (alone && 2 * next > n) {
      cadence.period = p;
      break;
    }
  }
  return cadence;
}

namespace {

// How far the last record of `e` reaches past its time: its own spacing,
// or for a file of one record the period or step of such files.
double reach_step(const Entry& e, const OneRecordCadence& cadence) {
  if (e.records > 1 && whole(e)) return own_spacing(e);
  if (e.records == 1 && whole(e))
    return cadence.period > 0 ? static_cast<double>(cadence.period) : cadence.step;
  return 0;
}

// Whether `m`, known to within `error`, is a whole number of seconds or a
// whole fraction of one: the spacing of evenly spaced records.
bool even_spacing(double m, double error) {
  if (m <= 0) return true;
  const double slack = error + 1e-9;
  if (m >= 1 - slack && std::fabs(m - std::round(m)) <= slack) return true;
  const double k = std::round(1 / m);
  return k >= 1 && std::fabs(m - 1 / k) <= slack;
}

// Sets the summary's spacing of `cov` (see Coverage::spacing).
void summary_spacing(Coverage& cov, const OneRecordCadence& cadence) {
  std::vector<double> spacings;
  for (const Entry* e : cov.covering) {
    if (e->records > 1 && whole(*e)) spacings.push_back(own_spacing(*e));
  }
  if (spacings.empty()) {
    cov.spacing = cadence.period > 0 ? static_cast<double>(cadence.period) : cadence.step;
    cov.spacing_error = 1;
    return;
  }
  cov.spacing = median(spacings);
  // The file the median comes from tells how exact it is; of several with
  // that spacing, the one of most records.
  std::int64_t records = 2;
  for (const Entry* e : cov.covering) {
    if (e->records > records && whole(*e) && own_spacing(*e) == cov.spacing) records = e->records;
  }
  cov.spacing_error = 1.0 / static_cast<double>(records - 1);
}

// The step between the files of a data set whose files hold two cadences:
// the holes between consecutive files of several records are, mostly, one
// step that is clearly longer than the files' average spacing, and no
// longer than a file, while that average is no even spacing (1.77765 s for
// 12 hours of 1 s and 12 of 8 s records). 0 for any other data set.
double boundary_step(const Coverage& cov) {
  if (cov.spacing <= 0 || even_spacing(cov.spacing, cov.spacing_error)) return 0;
  std::vector<double> holes;
  std::vector<double> spans;
  const Entry* prev = nullptr;
  for (const Entry* e : cov.covering) {
    if (e->records < 2 || !whole(*e)) {
      prev = nullptr;
      continue;
    }
    spans.push_back(static_cast<double>(e->last - e->first));
    if (prev != nullptr && e->first >= prev->last)
      holes.push_back(static_cast<double>(e->first - prev->last));
    prev = e;
  }
  if (holes.size() < 2) return 0;
  const double step = median(holes);
  if (!is_gap(static_cast<Seconds>(step), cov.spacing) || step > median(spans)) return 0;
  const double slack = std::max(1.0, step / 100);
  const auto regular = std::count_if(holes.begin(), holes.end(),
                                     [&](double h) { return std::fabs(h - step) <= slack; });
  return 2 * static_cast<std::size_t>(regular) > holes.size() ? step : 0;
}

// The record spacing on one side of a hole.
double side_step(const Entry& e, const OneRecordCadence& cadence, double boundary) {
  if (!whole(e)) return 0;
  if (e.records > 1) return std::max(own_spacing(e), boundary);
  return cadence.step;
}

}  // namespace

bool is_gap_between(const Entry& before, const Entry& after, const OneRecordCadence& cadence,
                    double boundary) {
  if (before.records == 1 && after.records == 1 && cadence.period > 0)
    return after.first / cadence.period - before.last / cadence.period > 1;
  const double b = before.records > 1 || after.records > 1 ? boundary : 0;
  const double step = std::max(side_step(before, cadence, b), side_step(after, cadence, b));
  return is_gap(after.first - before.last, step);
}

namespace {

// The sweep in time order over the covering files. `reach` is the file
// whose last time is the latest so far, and a hole after it is judged by
// the record spacing on both sides. After a file whose last time is fill
// or pad the covered time may run on unknown: the first hole after it that
// would be a gap is none, if it starts within twice a typical file's
// length of the file's first time (`open_until`).
template <class Sink>
void walk(const Coverage& cov, Sink&& sink) {
  if (cov.covering.empty()) return;
  OneRecordCadence cadence;
  cadence.step = cov.one_record_step;
  cadence.period = cov.one_record_period;
  const Entry* reach = cov.covering.front();
  Seconds reach_last = known_last(*reach);
  Seconds open_until = -1;
  const auto open_after = [&](const Entry& e) {
    open_until = known_first(e) + 2 * std::max<Seconds>(cov.typical_length, 1);
  };
  const auto bad_end = [&](const Entry& e, Seconds from) {
    const bool fill = e.first == kFillTime || e.last == kFillTime;
    sink(Finding{fill ? Finding::Kind::fill : Finding::Kind::pad, from, from, nullptr, &e});
  };
  if (!whole(*reach)) {
    bad_end(*reach, known_first(*reach));
    if (is_unknown_time(reach->last)) open_after(*reach);
  }
  for (std::size_t i = 1; i < cov.covering.size(); ++i) {
    const Entry* e = cov.covering[i];
    const Seconds first = known_first(*e);
    const Seconds last = known_last(*e);
    if (is_unknown_time(e->first)) {
      // Its start is unknown: it may reach back to the covered time.
      bad_end(*e, std::min(first, reach_last));
    } else {
      // Files that touch, one ending in the second the next starts, do not
      // overlap; a file of one instant overlaps any file that covers it.
      const bool point =
          (e->first == e->last && whole(*e)) || (reach->first == reach->last && whole(*reach));
      if (first < reach_last || (point && first == reach_last)) {
        if (whole(*reach)) {
          sink(Finding{Finding::Kind::overlap, first, std::min(last, reach_last), reach, e});
        }
      } else if (is_gap_between(*reach, *e, cadence, cov.boundary_step)) {
        if (reach_last <= open_until) {
          open_until = -1;
        } else {
          Finding gap{Finding::Kind::gap, reach_last, first, reach, e};
          gap.before_step = reach_step(*reach, cadence);
          sink(gap);
        }
      }
      if (!whole(*e)) {
        bad_end(*e, first);
        open_after(*e);
      }
    }
    if (last > reach_last) {
      reach = e;
      reach_last = last;
    }
  }
}

}  // namespace

Coverage prepare(std::span<const Entry> entries, Seconds latest, Seconds earliest) {
  Coverage cov;
  std::vector<Finding>& others = cov.others;

  // The line used for each path: the latest line that differs from the one
  // used before it. An open-addressing table of line numbers keyed by the
  // path's hash: a million paths cost one table of flat memory, not a
  // million nodes.
  std::vector<bool> used(entries.size(), false);
  {
    std::size_t slots = 16;
    while (slots < 2 * entries.size()) slots *= 2;
    struct Slot {
      std::uint32_t hash;
      std::uint32_t index;  // of the entry, plus one; 0 for a free slot
    };
    // Parsing keeps no more than kMaxEntries lines, so an index fits.
    std::vector<Slot> table;
    table.reserve(slots);
    advise_huge_pages(table.data(), slots * sizeof(Slot));
    table.assign(slots, Slot{0, 0});
    const std::hash<std::string_view> hasher;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      const auto hash = static_cast<std::uint32_t>(hasher(e.path));
      std::size_t at = hash & (slots - 1);
      while (table[at].index != 0 &&
             (table[at].hash != hash || entries[table[at].index - 1].path != e.path)) {
        at = (at + 1) & (slots - 1);
      }
      if (table[at].index == 0) {
        table[at] = {hash, static_cast<std::uint32_t>(i + 1)};
        used[i] = true;
        continue;
      }
      const Entry* kept = &entries[table[at].index - 1];
      if (kept->first == e.first && kept->last == e.last && kept->records == e.records) {
        others.push_back({Finding::Kind::duplicate, kept->first, kept->first, kept, &e});
      } else {
        others.push_back({Finding::Kind::relisted, e.first, e.first, kept, &e});
        used[table[at].index - 1] = false;
        used[i] = true;
        table[at].index = static_cast<std::uint32_t>(i + 1);
      }
    }
  }

  // The covering files in time order. Sorting keys beside their entries
  // keeps the comparisons in cache; an index is mostly in order already,
  // and then nothing moves.
  struct Key {
    Seconds first;
    Seconds last;
    const Entry* entry;  // entries are in line order, so this breaks ties by line
  };
  const auto implausible = [&](Seconds t) {
    return !is_unknown_time(t) && (t < earliest || t > latest);
  };
  std::vector<Key> keys;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!used[i]) continue;
    const Entry& e = entries[i];
    ++cov.files;
    cov.records += e.records;
    const bool unknown_first = is_unknown_time(e.first);
    const bool unknown_last = is_unknown_time(e.last);
    if (unknown_first && unknown_last) {
      const bool fill = e.first == kFillTime || e.last == kFillTime;
      const bool pad = is_pad(e.first) || is_pad(e.last);
      const auto kind = !pad    ? Finding::Kind::fill
                        : !fill ? Finding::Kind::pad
                                : Finding::Kind::pad_fill;
      others.push_back({kind, e.first, e.last, nullptr, &e});
    } else if (implausible(e.first) || implausible(e.last)) {
      cov.implausible.push_back(&e);
    } else if (!unknown_first && !unknown_last && e.last < e.first) {
      others.push_back({Finding::Kind::backwards, e.first, e.last, nullptr, &e});
    } else {
      if (keys.empty()) {
        keys.reserve(entries.size() - i);
        advise_huge_pages(keys.data(), keys.capacity() * sizeof(Key));
      }
      keys.push_back({known_first(e), known_last(e), &e});
    }
  }
  used = {};
  const auto earlier = [](const Key& a, const Key& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.last != b.last) return a.last < b.last;
    return a.entry < b.entry;
  };
  if (!std::is_sorted(keys.begin(), keys.end(), earlier))
    std::sort(keys.begin(), keys.end(), earlier);
  cov.covering.reserve(keys.size());
  // The array holds pointers, one per key: the pointer's size is meant.
  // NOLINTNEXTLINE(bugprone-sizeof-expression)
  advise_huge_pages(cov.covering.data(), keys.size() * sizeof(const Entry*));
  Seconds last = 0;
  for (const Key& k : keys) {
    cov.covering.push_back(k.entry);
    last = std::max(last, k.last);
  }
  if (!keys.empty()) {
    cov.first = keys.front().first;
    cov.last = last;
  }
  keys = {};
  const OneRecordCadence cadence = one_record_cadence(cov.covering);
  cov.one_record_step = cadence.step;
  cov.one_record_period = cadence.period;
  summary_spacing(cov, cadence);
  cov.boundary_step = boundary_step(cov);
  {
    std::vector<double> lengths;
    for (const Entry* e : cov.covering) {
      if (whole(*e)) lengths.push_back(static_cast<double>(e->last - e->first));
    }
    cov.typical_length = static_cast<Seconds>(median(lengths));
  }
  if (cov.boundary_step > 0) {
    // The step that occurs between the files, not their average of two.
    cov.spacing = cov.boundary_step;
    cov.spacing_error = 1;
  }

  // The sweep's counts and covered time.
  double in_gaps = 0;
  const Entry* end_file = nullptr;
  walk(cov, [&](const Finding& f) {
    ++cov.counts[static_cast<std::size_t>(f.kind)];
    if (f.kind == Finding::Kind::gap)
      in_gaps += std::max(0.0, static_cast<double>(f.to - f.from) - f.before_step);
  });
  for (const Entry* e : cov.covering) {
    if (known_last(*e) == cov.last && (end_file == nullptr || whole(*e))) end_file = e;
  }
  if (end_file != nullptr) {
    cov.spanned = static_cast<double>(cov.last - cov.first) + reach_step(*end_file, cadence);
    cov.covered = std::max(0.0, cov.spanned - in_gaps);
  }

  std::stable_sort(others.begin(), others.end(),
                   [](const Finding& a, const Finding& b) { return a.from < b.from; });
  for (const Finding& f : others) ++cov.counts[static_cast<std::size_t>(f.kind)];
  cov.counts[static_cast<std::size_t>(Finding::Kind::implausible)] = cov.implausible.size();
  return cov;
}

void sweep(const Coverage& cov, const std::function<void(const Finding&)>& sink) {
  // The sweep's findings come in order of `from`; the others are merged in
  // after those of the same time.
  std::size_t next = 0;
  walk(cov, [&](const Finding& f) {
    while (next < cov.others.size() && cov.others[next].from < f.from) sink(cov.others[next++]);
    sink(f);
  });
  while (next < cov.others.size()) sink(cov.others[next++]);
}

Coverage analyse(std::span<const Entry> entries, Seconds latest, Seconds earliest) {
  Coverage cov = prepare(entries, latest, earliest);
  std::vector<Finding> findings;
  sweep(cov, [&](const Finding& f) { findings.push_back(f); });
  cov.findings = std::move(findings);
  return cov;
}

}  // namespace coverage
