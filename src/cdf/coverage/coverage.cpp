// The coverage of a data set from its index lines.

#include "coverage.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>

namespace coverage {

namespace {

// The upper median; `values` is reordered.
double median(std::vector<double>& values) {
  if (values.empty()) return 0;
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

double typical_spacing(const std::vector<const Entry*>& covering) {
  std::vector<double> spacings;
  for (const Entry* e : covering) {
    if (e->records > 1) {
      spacings.push_back(static_cast<double>(e->last - e->first) /
                         static_cast<double>(e->records - 1));
    }
  }
  if (spacings.empty()) {
    for (std::size_t i = 1; i < covering.size(); ++i) {
      const Seconds step = covering[i]->first - covering[i - 1]->first;
      if (step > 0) spacings.push_back(static_cast<double>(step));
    }
  }
  return median(spacings);
}

}  // namespace

Coverage analyse(std::span<const Entry> entries) {
  Coverage cov;
  std::vector<Finding> others;  // duplicates and backwards files, merged in at the end

  // The first line of each path stands for it; later ones are duplicates.
  // An open-addressing table of line indices, keyed by the path's hash: a
  // million paths cost one table of flat memory, not a million nodes.
  std::size_t slots = 16;
  while (slots < 2 * entries.size()) slots *= 2;
  struct Slot {
    std::size_t hash;
    std::size_t index;  // of the entry, plus one; 0 for a free slot
  };
  std::vector<Slot> table(slots, Slot{0, 0});
  const std::hash<std::string_view> hasher;
  std::vector<const Entry*> kept;
  kept.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const std::size_t hash = hasher(e.path);
    std::size_t at = hash & (slots - 1);
    while (table[at].index != 0 &&
           (table[at].hash != hash || entries[table[at].index - 1].path != e.path)) {
      at = (at + 1) & (slots - 1);
    }
    if (table[at].index == 0) {
      table[at] = {hash, i + 1};
      kept.push_back(&e);
    } else {
      const Entry* first = &entries[table[at].index - 1];
      others.push_back({Finding::Kind::duplicate, first->first, first->first, first, &e});
    }
  }
  table = {};

  // The covering files in time order. Sorting keys beside their entries
  // keeps the comparisons in cache; an index is mostly in order already,
  // and then nothing moves.
  struct Key {
    Seconds first;
    Seconds last;
    const Entry* entry;  // entries are in line order, so this breaks ties by line
  };
  std::vector<Key> keys;
  keys.reserve(kept.size());
  cov.files = kept.size();
  for (const Entry* e : kept) {
    cov.records += e->records;
    if (e->last < e->first) {
      others.push_back({Finding::Kind::backwards, e->first, e->last, nullptr, e});
    } else {
      keys.push_back({e->first, e->last, e});
    }
  }
  kept = {};
  const auto earlier = [](const Key& a, const Key& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.last != b.last) return a.last < b.last;
    return a.entry < b.entry;
  };
  if (!std::is_sorted(keys.begin(), keys.end(), earlier))
    std::sort(keys.begin(), keys.end(), earlier);
  cov.covering.reserve(keys.size());
  for (const Key& k : keys) cov.covering.push_back(k.entry);
  cov.spacing = typical_spacing(cov.covering);
  cov.gap_limit = std::max(2 * cov.spacing, 1.0);

  // One sweep in time order: `reach` is the file whose last time is the
  // latest so far.
  if (!cov.covering.empty()) {
    const Entry* reach = cov.covering.front();
    cov.first = reach->first;
    for (std::size_t i = 1; i < cov.covering.size(); ++i) {
      const Entry* e = cov.covering[i];
      if (e->first < reach->last) {
        cov.findings.push_back(
            {Finding::Kind::overlap, e->first, std::min(e->last, reach->last), reach, e});
      } else if (static_cast<double>(e->first - reach->last) > cov.gap_limit) {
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
