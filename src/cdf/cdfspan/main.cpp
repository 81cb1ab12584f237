// cdfspan: for each CDF file named on the command line, prints the first and
// last time of its "Epoch" variable, the file and its record count, one line
// per file, in argument order. Files that cannot be read are reported on
// standard error and skipped.

#include <cstdio>

#include "lines.h"
#include "span.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: cdfspan path/file1 path/file2 ...\n");
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    double start = 0.0;
    double end = 0.0;
    long nrecs = 0;
    if (get_start_and_end_times(argv[i], &start, &end, &nrecs) != 1) continue;
    char start_text[kEpochTextSize];
    char end_text[kEpochTextSize];
    epoch_to_str(start, start_text);
    epoch_to_str(end, end_text);
    put_index_line(start_text, end_text, argv[i], nrecs);
  }
  flush_index_lines();
  // 1 whether or not any file was listed.
  return 1;
}
