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

OneRecordCadence one_record_cadence(std::span<const Entry* const> covering) {
  OneRecordCadence cadence;
  std::vector<Seconds> times;
  for (const Entry* e : covering) {
    if (e->records == 1 && (times.empty() || e->first > times.back())) times.push_back(e->first);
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

// Sets the summary's spacing of `cov` (see Coverage::spacing).
void summary_spacing(Coverage& cov, const OneRecordCadence& cadence) {
  std::vector<double> spacings;
  for (const Entry* e : cov.covering) {
    if (e->records > 1) spacings.push_back(own_spacing(*e));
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
    if (e->records > records && own_spacing(*e) == cov.spacing) records = e->records;
  }
  cov.spacing_error = 1.0 / static_cast<double>(records - 1);
}

bool is_pad(Seconds t) { return t < kPadTimesEnd; }

}  // namespace

bool is_gap_between(const Entry& before, const Entry& after, const OneRecordCadence& cadence) {
  if (before.records == 1 && after.records == 1 && cadence.period > 0)
    return after.first / cadence.period - before.last / cadence.period > 1;
  double step = cadence.step;
  if (const double s = own_spacing(before); s >= 0) {
    step = s;
  } else if (const double s2 = own_spacing(after); s2 >= 0) {
    step = s2;
  }
  return is_gap(after.first - before.last, step);
}

Coverage analyse(std::span<const Entry> entries) {
  Coverage cov;
  // Duplicates, relisted paths, backwards, fill and pad files: merged in
  // at the end.
  std::vector<Finding> others;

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
  std::vector<Key> keys;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!used[i]) continue;
    const Entry& e = entries[i];
    ++cov.files;
    cov.records += e.records;
    const bool fill = e.first == kFillTime || e.last == kFillTime;
    const bool pad = is_pad(e.first) || is_pad(e.last);
    if (fill || pad) {
      const auto kind = !pad    ? Finding::Kind::fill
                        : !fill ? Finding::Kind::pad
                                : Finding::Kind::pad_fill;
      others.push_back({kind, e.first, e.last, nullptr, &e});
    } else if (e.last < e.first) {
      others.push_back({Finding::Kind::backwards, e.first, e.last, nullptr, &e});
    } else {
      if (keys.empty()) {
        keys.reserve(entries.size() - i);
        advise_huge_pages(keys.data(), keys.capacity() * sizeof(Key));
      }
      keys.push_back({e.first, e.last, &e});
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
  for (const Key& k : keys) cov.covering.push_back(k.entry);
  keys = {};
  const OneRecordCadence cadence = one_record_cadence(cov.covering);
  summary_spacing(cov, cadence);

  // One sweep in time order: `reach` is the file whose last time is the
  // latest so far, and a hole after it is judged by the record spacing
  // there.
  if (!cov.covering.empty()) {
    const Entry* reach = cov.covering.front();
    cov.first = reach->first;
    for (std::size_t i = 1; i < cov.covering.size(); ++i) {
      const Entry* e = cov.covering[i];
      // Files that touch, one ending in the second the next starts, do not
      // overlap; a file of one instant overlaps any file that covers it.
      const bool point = e->first == e->last || reach->first == reach->last;
      if (e->first < reach->last || (point && e->first == reach->last)) {
        cov.findings.push_back(
            {Finding::Kind::overlap, e->first, std::min(e->last, reach->last), reach, e});
      } else if (is_gap_between(*reach, *e, cadence)) {
        cov.findings.push_back({Finding::Kind::gap, reach->last, e->first, reach, e});
      }
      if (e->last > reach->last) reach = e;
    }
    cov.last = reach->last;
  }

  if (!others.empty()) {
    // The sweep's findings are in order of `from` already.
    std::stable_sort(others.begin(), others.end(),
                     [](const Finding& a, const Finding& b) { return a.from < b.from; });
    std::vector<Finding> merged;
    merged.reserve(cov.findings.size() + others.size());
    std::merge(cov.findings.begin(), cov.findings.end(), others.begin(), others.end(),
               std::back_inserter(merged),
               [](const Finding& a, const Finding& b) { return a.from < b.from; });
    cov.findings = std::move(merged);
  }
  return cov;
}

}  // namespace coverage
