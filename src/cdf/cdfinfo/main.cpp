// cdfinfo: for each CDF file named on the command line, shows what it holds:
// the file's facts, its global attributes and its variables with their
// attribute entries, as text or (--json) as one JSON object per line. Files
// that cannot be read are reported on standard error, as cdfspan reports
// them, and skipped; the exit status is then 1.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "cdf/reader.h"
#include "cdf/status.h"
#include "info.h"

namespace {

constexpr const char* kUsage = "Usage: cdfinfo [--json] path/file1 path/file2 ...\n";

void report(const std::string& what, cdf::Status status) {
  std::fflush(stdout);  // so that both streams sent to one file keep the order of the files
  std::fprintf(stderr, "%s\nstatus = %ld\n%s\n", what.c_str(), status, cdf::status_text(status));
}

// Shows one file; false if it could not be read.
bool show(const char* path, bool as_json) {
  std::unique_ptr<cdf::File> file;
  if (const cdf::Status s = cdf::File::open(path, file); cdf::is_error(s)) {
    report(std::string("Unable to open CDF file: ") + path + " (" +
               std::string(cdf::cdf_base_name(path)) + ")",
           s);
    return false;
  }
  info::Attributes attrs;
  if (const cdf::Status s = info::read_attributes(*file, attrs); s != cdf::CDF_OK) {
    report(std::string("Unable to read the attributes of CDF file: ") + path, s);
    return false;
  }
  const std::string out = as_json ? info::json(path, *file, attrs) : info::text(path, *file, attrs);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool as_json = false;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    }
    if (std::strcmp(argv[first], "--json") == 0) {
      as_json = true;
      continue;
    }
    std::fprintf(stderr, "cdfinfo: unknown option %s\n%s", argv[first], kUsage);
    return 2;
  }
  if (first == argc) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  int status = 0;
  for (int i = first; i < argc; ++i) {
    if (!show(argv[i], as_json)) status = 1;
  }
  return status;
}
