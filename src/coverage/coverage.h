// What an index says about the coverage of its data set: the time its files
// cover, the holes in it, the stretches two files cover, paths listed more
// than once, and the files whose times are fill or pad values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index.h"

namespace coverage {

// The time cdfspan prints for the fill value -1.0e31: 9999-12-31/23:59:59.
inline constexpr Seconds kFillTime = 3652424 * Seconds{86400} + 86399;
// cdfspan prints a pad value (0.0, or -0.0) as a time of year 0, the first
// 366 days of the calendar; no instrument measured then.
inline constexpr Seconds kPadTimesEnd = 366 * Seconds{86400};
// No spacecraft measured before 1957-10-04: an earlier time (Unix
// milliseconds read as a CDF epoch land in the years 0 to 60) is no time of
// the data.
inline constexpr Seconds kEarliestTime = 715056 * Seconds{86400};
// Times after this are implausible when no later bound is given.
inline constexpr Seconds kNoLatest = kFillTime - 1;

// Whether a first or last time is the fill value or a pad value: the file
// covers an unknown stretch on that side.
[[nodiscard]] inline bool is_unknown_time(Seconds t) { return t == kFillTime || t < kPadTimesEnd; }

struct Finding {
  enum class Kind {
    gap,          // [from, to] no file covers; `before` ends at from, `after` starts at to
    overlap,      // [from, to] is covered by `before` (which started earlier) and `after`
    duplicate,    // `after` repeats the line of `before` exactly; from = to = before's first time
    relisted,     // `after` names the path of `before` with other times or count, and is used
    backwards,    // `after` has its last time before its first; from, to are those times
    fill,         // `after` has the fill time as its first or last time; from, to are its times
    pad,          // `after` has a pad time (year 0) as its first or last time
    pad_fill,     // `after` has both
    implausible,  // `after` has a time before kEarliestTime or after the latest plausible one
  };
  Kind kind;
  Seconds from;
  Seconds to;
  const Entry* before;  // null for backwards, fill, pad and implausible
  const Entry* after;
  // For a gap: how far the last record of `before` reaches past its time
  // (its record spacing), which the gap's time does not count as covered.
  double before_step = 0;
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
  // The time from `first` to the reach of the last record (`last` and its
  // record spacing), and the part of it that lies in no gap: the covered
  // share is covered / spanned. Both 0 for a single instant.
  double spanned = 0;
  double covered = 0;
  // The number of findings of each kind, by Finding::Kind.
  std::size_t counts[9] = {};
  // The files with implausible times, in line order: reported apart, in
  // no gap and on no axis.
  std::vector<const Entry*> implausible;
  // How files of one record follow each other, and the step between the
  // files of a data set whose files change their cadence inside (their
  // ends lie further apart than their average spacing; 0 when not).
  double one_record_step = 0;
  Seconds one_record_period = 0;
  double boundary_step = 0;
  // The median length of the covering files with both times known.
  Seconds typical_length = 0;
  // Duplicates, relisted paths, backwards files and files without a known
  // time, ordered by `from`: merged into the sweep's findings.
  std::vector<Finding> others;
  // Every finding, ordered by `from`, then as found: filled by analyse(),
  // left empty by prepare().
  std::vector<Finding> findings;

  [[nodiscard]] std::size_t count(Finding::Kind kind) const {
    return counts[static_cast<std::size_t>(kind)];
  }
};

// Whether a hole of `hole` seconds between the times of two index lines is
// a gap when `step` is expected: it must be longer than the step by half a
// step, and by one second more, which the cut of both times to whole
// seconds can add.
[[nodiscard]] inline bool is_gap(Seconds hole, double step) {
  return static_cast<double>(hole) > 1.5 * step + 1;
}

// How a data set's files of one record follow each other. Two versions of
// one file (names that differ only in the version, as _v01 and _v02) count
// once, whatever their times.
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

// Whether two paths differ only in the version their file names carry:
// "_v01" and "_v02", "-v4.18.0" and "-v4.18.1" (a "v" or "V" after "_",
// "-" or ".", then digits and dots).
[[nodiscard]] bool same_but_version(std::string_view a, std::string_view b);

// Whether the hole between `before` (the covered time's end) and `after`
// is a gap. Between two files of one record stamped by calendar period, it
// is when a whole period lies between theirs; otherwise when `is_gap` holds
// for the longer record spacing of the two sides: each file's own, the
// cadence's step for a file of one record, and `boundary_step` between
// two files of several records.
[[nodiscard]] bool is_gap_between(const Entry& before, const Entry& after,
                                  const OneRecordCadence& cadence, double boundary_step = 0);

// The coverage of one data set's index lines. Every stretch and every
// instant that two or more files cover lies within an overlap: each
// covering file that starts before the covered time before it ends is one,
// named with the file that reaches furthest, and so is a file that starts
// where that time ends when either of the two is a single instant (first
// time = last time). The findings grow with the number of files, never with
// its square.
//
// A file with the fill or a pad value as one of its times covers an
// unknown stretch on that side: it is placed at its other time, makes no
// gap and no overlap on the unknown side, and its line comes in time order
// where that gap would have been. A file with a time before `earliest`
// or after `latest` (and not fill or pad) is implausible: it is listed
// apart and stays out of everything else.
[[nodiscard]] Coverage analyse(std::span<const Entry> entries, Seconds latest = kNoLatest,
                               Seconds earliest = kEarliestTime);

// analyse() without the findings: the counts, spans and covered time, and
// what sweep() needs. Its memory grows with the index lines, never with the
// findings.
[[nodiscard]] Coverage prepare(std::span<const Entry> entries, Seconds latest = kNoLatest,
                               Seconds earliest = kEarliestTime);

// Hands each finding of a prepared coverage to `sink`, in the order of
// Coverage::findings, as it is found.
void sweep(const Coverage& cov, const std::function<void(const Finding&)>& sink);

}  // namespace coverage
