// What an index says about the coverage of its data set: the time its files
// cover, the holes in it, the stretches two files cover, paths listed more
// than once, and the files whose times are fill or pad values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "index.h"

namespace coverage {

// The time cdfspan prints for the fill value -1.0e31: 9999-12-31/23:59:59.
inline constexpr Seconds kFillTime = 3652424 * Seconds{86400} + 86399;
// cdfspan prints a pad value (0.0, or -0.0) as a time of year 0, the first
// 366 days of the calendar; no instrument measured then.
inline constexpr Seconds kPadTimesEnd = 366 * Seconds{86400};

struct Finding {
  enum class Kind {
    gap,        // [from, to] no file covers; `before` ends at from, `after` starts at to
    overlap,    // [from, to] is covered by `before` (which started earlier) and `after`
    duplicate,  // `after` repeats the line of `before` exactly; from = to = before's first time
    relisted,   // `after` names the path of `before` with other times or count, and is used
    backwards,  // `after` has its last time before its first; from, to are those times
    fill,       // `after` has the fill time as its first or last time; from, to are its times
    pad,        // `after` has a pad time (year 0) as its first or last time
    pad_fill,   // `after` has both
  };
  Kind kind;
  Seconds from;
  Seconds to;
  const Entry* before;  // null for backwards, fill and pad
  const Entry* after;
};

struct Coverage {
  std::size_t files = 0;     // distinct paths
  std::int64_t records = 0;  // over distinct paths, each by the line used
  // The covering files: the line used of each distinct path whose times are
  // neither fill nor pad and whose last time is not before its first,
  // ordered by first time, then last time, then line.
  std::vector<const Entry*> covering;
  Seconds first = 0;  // earliest first time and latest last time of the
  Seconds last = 0;   // covering files; both 0 when there are none
  // The typical time between two records, for the summary: the median over
  // the covering files with two records or more of (last - first) /
  // (records - 1), or, when every file is one record, their cadence: its
  // calendar period if it has one, else its step. 0 when neither can be
  // had. `spacing_error` bounds how far it can be off, since the times are
  // cut to whole seconds: 1 / (records - 1) of the file it comes from, or 1.
  double spacing = 0;
  double spacing_error = 1;
  std::vector<Finding> findings;  // ordered by `from`, then as found
};

// Whether a hole of `hole` seconds between the times of two index lines is
// a gap when `step` is expected: it must be longer than the step by half a
// step, and by one second more, which the cut of both times to whole
// seconds can add.
[[nodiscard]] inline bool is_gap(Seconds hole, double step) {
  return static_cast<double>(hole) > 1.5 * step + 1;
}

// How a data set's files of one record follow each other.
struct OneRecordCadence {
  // The median step between the first times of consecutive one-record
  // files (of different times); 0 with fewer than two.
  double step = 0;
  // When they are stamped at any time within the periods of a calendar
  // cadence (daily summaries stamped at a ground pass, say): that period,
  // a divisor of a day; else 0, and the step judges. The period is the
  // longest within a factor of two of the step such that no period holds
  // two of the files and most files lie in the period after the one
  // before; the files count as stamped at any time when fewer than half
  // the steps are the median step to within 1 % (2 s at least).
  Seconds period = 0;
};
[[nodiscard]] OneRecordCadence one_record_cadence(std::span<const Entry* const> covering);

// Whether the hole between `before` (the covered time's end) and `after`
// is a gap. Between two files of one record stamped by calendar period, it
// is when a whole period lies between theirs; otherwise when `is_gap` holds
// for the record spacing where the hole is: that of `before` when it has
// two records or more, else that of `after`, else the cadence's step.
[[nodiscard]] bool is_gap_between(const Entry& before, const Entry& after,
                                  const OneRecordCadence& cadence);

// The coverage of one data set's index lines. Every stretch and every
// instant that two or more files cover lies within an overlap: each
// covering file that starts before the covered time before it ends is one,
// named with the file that reaches furthest, and so is a file that starts
// where that time ends when either of the two is a single instant (first
// time = last time). The findings grow with the number of files, never with
// its square.
[[nodiscard]] Coverage analyse(std::span<const Entry> entries);

}  // namespace coverage
