// Writes small CDF files of daily data with the test builder: one zVariable
// "Epoch" (CDF_EPOCH) per file, its records evenly spaced. For the tests of
// reading through an index and the benchmarks of spanindex.
//
//   archive_make file PATH DAY RECORDS [STEP_S [OFFSET_S]]
//       one file: RECORDS records from DAY (yyyy-mm-dd) at OFFSET_S seconds
//       (default 0), STEP_S seconds apart (default 86400 / RECORDS)
//   archive_make tree DIR SETS FILES RECORDS [FROM]
//       SETS data sets of FILES daily files each, from 2000-01-01 plus FROM
//       days (default 0): DIR/setNNN/YYYY/setNNN_YYYYMMDD_v01.cdf
//
// Exit status 0, or 1 with a message.

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdf/time.h"
#include "cdf_builder.h"

namespace {

// Days since 0000-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) + 60;  // 0000-03-01 is day 60
}

std::vector<std::uint8_t> build_day(double first_ms, double step_ms, std::int32_t records) {
  cdf::test::Layout s;
  s.max_rec = s.last = records - 1;
  s.block.clear();
  for (std::int32_t i = 0; i < records; ++i) {
    const auto bits = std::bit_cast<std::uint64_t>(first_ms + step_ms * i);
    for (int b = 0; b < 8; ++b) s.block.push_back(static_cast<std::uint8_t>(bits >> (56 - 8 * b)));
  }
  return cdf::test::build(s);
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    std::fprintf(stderr, "archive_make: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

void make_dirs(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    ::mkdir(path.substr(0, at).c_str(), 0777);
  }
  ::mkdir(path.c_str(), 0777);
}

int usage() {
  std::fprintf(stderr,
               "Usage: archive_make file PATH DAY RECORDS [STEP_S [OFFSET_S]]\n"
               "       archive_make tree DIR SETS FILES RECORDS [FROM]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "file") == 0) {
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    if (std::sscanf(argv[3], "%d-%u-%u", &y, &m, &d) != 3) return usage();
    const auto records = static_cast<std::int32_t>(std::atol(argv[4]));
    if (records < 1) return usage();
    const double step = argc > 5 ? std::atof(argv[5]) : 86400.0 / records;
    const double offset = argc > 6 ? std::atof(argv[6]) : 0.0;
    const double day_ms = static_cast<double>(days_from_civil(y, m, d)) * 86400000.0;
    return write_file(argv[2], build_day(day_ms + offset * 1000.0, step * 1000.0, records)) ? 0 : 1;
  }
  if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "tree") == 0) {
    const std::string top = argv[2];
    const long sets = std::atol(argv[3]);
    const long files = std::atol(argv[4]);
    const auto records = static_cast<std::int32_t>(std::atol(argv[5]));
    if (sets < 1 || files < 1 || records < 1) return usage();
    const std::int64_t first = days_from_civil(2000, 1, 1) + (argc == 7 ? std::atol(argv[6]) : 0);
    for (long set = 0; set < sets; ++set) {
      char name[32];
      std::snprintf(name, sizeof name, "set%03ld", set);
      int year_made = -1;
      for (long i = 0; i < files; ++i) {
        const double day_ms = static_cast<double>(first + i) * 86400000.0;
        const cdf::EpochFields f = cdf::epoch_breakdown(day_ms);
        char dir[96];
        std::snprintf(dir, sizeof dir, "/%s/%04ld", name, f.year);
        if (f.year != year_made) {
          make_dirs(top + dir);
          year_made = static_cast<int>(f.year);
        }
        char file[256];
        std::snprintf(file, sizeof file, "%s/%s_%04ld%02ld%02ld_v01.cdf", dir, name, f.year,
                      f.month, f.day);
        if (!write_file(top + file, build_day(day_ms, 86400000.0 / records, records))) return 1;
      }
    }
    return 0;
  }
  return usage();
}
