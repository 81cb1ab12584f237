// spangaps: for each index that cdfspan wrote (each one data set), a summary
// line and then its gaps, overlaps and duplicate paths in time order.

#include <cstdio>
#include <string>

#include "coverage.h"
#include "index.h"
#include "report.h"

int main(int argc, char** argv) {
  bool failed = false;
  const std::vector<coverage::DataSet> sets =
      coverage::read_arguments("spangaps", argc, argv, failed);
  std::string out;
  for (const coverage::DataSet& set : sets) {
    out.clear();
    coverage::append_report(set, coverage::analyse(set.entries), out);
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) break;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::perror("spangaps: standard output");
    return 1;
  }
  return failed ? 1 : 0;
}
