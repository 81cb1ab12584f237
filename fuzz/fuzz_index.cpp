// libFuzzer target for the coverage tools: any bytes as an index, through
// parsing, the coverage arithmetic, spangaps' text and spanplot's picture.
// Besides the sanitizers, it checks that every line is kept or named as
// not an index line, that no file with a fill or pad time covers time,
// that every gap and overlap lies in the data set's time and names files of
// it, that each file the same bytes name as cdfspan's messages is given to
// the data set or kept apart, and that the picture is complete.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "coverage.h"
#include "index.h"
#include "plot.h"
#include "refused.h"
#include "report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  coverage::DataSet set;
  set.name = "fuzz.idx";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  coverage::parse_index(text, set);
  coverage::RefusedFiles refused = coverage::parse_refused(text);
  const std::size_t named = refused.paths.size();
  const std::vector<std::string> elsewhere =
      coverage::assign_refused({&set, 1}, std::move(refused.paths));
  if (set.refused.size() + elsewhere.size() != named) std::abort();
  const coverage::Coverage cov = coverage::analyse(set.entries);
  if (set.entries.size() + set.bad_lines.size() != set.lines) std::abort();
  for (const coverage::BadLine& bad : set.bad_lines) {
    if (bad.fault == coverage::LineFault::none) std::abort();
  }
  for (const coverage::Entry* e : cov.covering) {
    if (e->last < e->first || e->first < coverage::kPadTimesEnd || e->last == coverage::kFillTime)
      std::abort();
  }
  for (const coverage::Finding& f : cov.findings) {
    if (f.after == nullptr) std::abort();
    if (f.kind == coverage::Finding::Kind::gap || f.kind == coverage::Finding::Kind::overlap) {
      if (f.before == nullptr || f.from > f.to || f.from < cov.first || f.to > cov.last)
        std::abort();
    }
  }
  std::string report;
  coverage::append_report(set, cov, report);
  if (report.rfind("== fuzz.idx: ", 0) != 0) std::abort();
  std::string svg;
  coverage::append_svg({&set, 1}, {&cov, 1}, svg);
  if (!svg.ends_with("</svg>\n")) std::abort();
  return 0;
}
