// What an index says about the coverage of its data set: the time its files
// cover, the holes in it, the stretches two files cover, and paths listed
// more than once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "index.h"

namespace coverage {

struct Finding {
  enum class Kind {
    gap,        // [from, to] no file covers; `before` ends at from, `after` starts at to
    overlap,    // [from, to] is covered by `before` (which started earlier) and `after`
    duplicate,  // `after` names the path of `before` again; from = to = before's first time
    backwards,  // `after` has its last time before its first; from, to are those times
  };
  Kind kind;
  Seconds from;
  Seconds to;
  const Entry* before;  // null for backwards
  const Entry* after;
};

struct Coverage {
  std::size_t files = 0;     // distinct paths
  std::int64_t records = 0;  // over distinct paths
  // The covering files: distinct paths whose last time is not before their
  // first, ordered by first time, then last time, then line.
  std::vector<const Entry*> covering;
  Seconds first = 0;  // earliest first time and latest last time of the
  Seconds last = 0;   // covering files; both 0 when there are none
  // The typical time between two records: the median over the covering
  // files with two records or more of (last - first) / (records - 1). When
  // no file has two records, each file is one record, and the median time
  // between the first times of consecutive files is taken instead. 0 when
  // neither can be had.
  double spacing = 0;
  // A hole is a gap when it is longer than this: twice the spacing, and
  // one second at least, since the times of an index are cut to whole
  // seconds and two neighbouring files can seem a second apart.
  double gap_limit = 1;
  std::vector<Finding> findings;  // ordered by `from`, then as found
};

// The coverage of one data set's index lines. Every stretch that two or
// more files cover lies within an overlap: each covering file that starts
// before the covered time before it ends is one, named with the file that
// reaches furthest, so the findings grow with the number of files, never
// with its square.
[[nodiscard]] Coverage analyse(std::span<const Entry> entries);

}  // namespace coverage
