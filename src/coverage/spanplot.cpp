// spanplot: an SVG picture of the coverage of each index that cdfspan wrote
// (each one data set), on standard output.

#include <cstdio>
#include <string>
#include <vector>

#include "coverage.h"
#include "index.h"
#include "plot.h"

int main(int argc, char** argv) {
  bool failed = false;
  const coverage::Inputs in = coverage::read_arguments("spanplot", argc, argv, failed);
  if (in.usage_error) return 2;
  const std::vector<coverage::DataSet>& sets = in.sets;
  std::vector<coverage::Coverage> covs;
  covs.reserve(sets.size());
  for (const coverage::DataSet& set : sets)
    covs.push_back(coverage::prepare(set.entries, in.latest));
  std::string out;
  coverage::append_svg(sets, covs, out, in.refused_elsewhere);
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::perror("spanplot: standard output");
    return 1;
  }
  return failed ? 1 : 0;
}
