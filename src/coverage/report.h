// The text spangaps prints for one data set.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "coverage.h"
#include "index.h"

namespace coverage {

// The name a data set is shown by: its index file as named, or
// "standard input".
[[nodiscard]] std::string shown_name(const DataSet& set);

// The word that starts the line of a finding of `kind`.
[[nodiscard]] const char* kind_word(Finding::Kind kind);

// Appends to `out` the summary line of `set`, a line per file cdfspan
// refused, and one line per finding:
//
//   == NAME: FILES files, RECORDS records, FIRST to LAST, record spacing Ss, P% covered
//   refused PATH
//   implausible FIRST LAST  PATH
//   gap FROM TO  LENGTH  BEFORE  AFTER
//   overlap FROM TO  LENGTH  EARLIER  LATER
//   duplicate PATH
//   relisted FIRST LAST  COUNT  PATH
//   backwards FIRST LAST  PATH
//   fill FIRST LAST  PATH         (also "pad", and "pad+fill" for both)
//
// or "== NAME: no index lines" for a data set without any. When the refused
// files were looked for, the summary has "N refused, " after the files.
// The spacing is left out when there is none (a single one-record file),
// and the covered share when the data set covers a single instant.
void append_report(const DataSet& set, const Coverage& cov, std::string& out);

// The summary and refused lines of append_report.
void append_summary(const DataSet& set, const Coverage& cov, std::string& out);

// The line of a file with an implausible time.
void append_implausible(const Entry& e, std::string& out);

// The line of one finding.
void append_finding(const Finding& f, std::string& out);

// The covered share as spangaps prints it: "100%" only when nothing is in
// gaps, one decimal from 10 % up, two significant digits below.
[[nodiscard]] std::string format_share(double covered, double spanned);

// Writes the report of append_report to `to` as it is found, a piece at a
// time; false on a write error.
[[nodiscard]] bool write_report(const DataSet& set, const Coverage& cov, std::FILE* to);

// "refused PATH" lines.
void append_refused(const std::vector<std::string>& paths, std::string& out);

// The refused files of none of the data sets, under a line of their own:
// "== refused files of none of these data sets: N"; nothing when none.
void append_refused_elsewhere(const std::vector<std::string>& paths, std::string& out);

}  // namespace coverage
