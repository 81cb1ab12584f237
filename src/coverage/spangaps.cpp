// spangaps: for each index that cdfspan wrote (each one data set), a summary
// line, the files cdfspan refused when its messages are given, and then its
// gaps, overlaps and duplicate paths in time order.

#include <cstdio>
#include <string>

#include "coverage.h"
#include "index.h"
#include "report.h"

int main(int argc, char** argv) {
  bool failed = false;
  const coverage::Inputs in = coverage::read_arguments("spangaps", argc, argv, failed);
  if (in.usage_error) return 2;
  std::string out;
  for (const coverage::DataSet& set : in.sets) {
    out.clear();
    coverage::append_report(set, coverage::analyse(set.entries), out);
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) break;
  }
  out.clear();
  coverage::append_refused_elsewhere(in.refused_elsewhere, out);
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::perror("spangaps: standard output");
    return 1;
  }
  return failed ? 1 : 0;
}
