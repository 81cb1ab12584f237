// spangaps: for each index that cdfspan wrote (each one data set), a summary
// line, the files cdfspan refused when its messages are given, and then its
// gaps, overlaps and duplicate paths in time order. One data set is held at
// a time, and its report is written as it is found.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "coverage.h"
#include "index.h"
#include "refused.h"
#include "report.h"

int main(int argc, char** argv) {
  const char* program = "spangaps";
  const coverage::Arguments args = coverage::parse_arguments(program, argc, argv);
  if (args.usage_error) return 2;
  bool failed = false;
  const coverage::Seconds latest = coverage::latest_plausible(args.names);

  // With cdfspan's messages, a first pass over the indexes finds where each
  // refused file belongs; standard input, which cannot be read twice, is
  // kept from it.
  std::vector<std::vector<std::string>> refused(args.names.size());
  std::vector<std::string> elsewhere;
  coverage::DataSet kept_stdin;
  bool have_stdin = false;
  if (args.refused_name) {
    coverage::RefusedMatcher matcher;
    for (std::size_t i = 0; i < args.names.size(); ++i) {
      coverage::DataSet set;
      bool ignored = false;
      if (!coverage::read_set(program, args.names[i], set, true, ignored)) continue;
      matcher.add_set(i, set.entries);
      if (args.names[i] == "-" && !have_stdin) {
        kept_stdin = std::move(set);
        have_stdin = true;
      }
    }
    for (std::string& path : coverage::read_refused(program, *args.refused_name, failed)) {
      const std::vector<std::size_t> owners = matcher.owners(path);
      if (owners.empty()) {
        elsewhere.push_back(std::move(path));
        continue;
      }
      for (const std::size_t i : owners) refused[i].push_back(path);
    }
  }

  bool written = true;
  for (std::size_t i = 0; i < args.names.size() && written; ++i) {
    coverage::DataSet set;
    if (args.names[i] == "-" && have_stdin) {
      set = std::exchange(kept_stdin, {});
      have_stdin = false;
      // Standard input is read once, quietly: its lines are reported now.
      coverage::report_bad_lines(program, "-", set, failed);
    } else if (!coverage::read_set(program, args.names[i], set, false, failed)) {
      continue;
    }
    if (args.refused_name) {
      set.refused_checked = true;
      set.refused = std::move(refused[i]);
    }
    const coverage::Coverage cov = coverage::prepare(set.entries, latest);
    written = coverage::write_report(set, cov, stdout);
  }
  std::string out;
  coverage::append_refused_elsewhere(elsewhere, out);
  if (written) std::fwrite(out.data(), 1, out.size(), stdout);
  if (!written || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::perror("spangaps: standard output");
    return 1;
  }
  return failed ? 1 : 0;
}
