// Writes an index of the kind cdfspan prints, for span_bench.sh:
//
//   index_make OUT [LINES [PRODUCTS]]   LINES lines (default 1000000) to
//                                       the file OUT
//
// The index is one data set of consecutive files: burst magnetometer files
// of 15 minutes of 1-second records from 1995 (a million lines reach 2025;
// more lines make shorter files, so as not to go past 2025).
// A file's last record is one second before the next file's start, so most
// files abut. Now and then a file is missing (a hole, sometimes days long),
// starts late or ends early (a short gap), runs past the next file's start,
// has a reprocessed twin under a newer version (an overlap), is listed
// twice (a duplicate path), is listed first as it was while still being
// written and then whole (a relisted path, as when an index is updated by
// appending), or has the fill value as its last time. Lines are grouped by
// month directory, as a walk of the tree finds them: most directories come
// in sorted order with their files sorted, but some are moved out of place
// and some have their files in no order. The same LINES always gives the
// same file. With PRODUCTS above 1, the index holds that many products
// over the same years, LINES / PRODUCTS lines each, one after the other:
// every file overlaps a file of each other product.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// splitmix64: a fixed sequence on every platform, unlike the standard
// library's distributions.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // True with probability 1 in n.
  bool one_in(std::uint64_t n) { return next() % n == 0; }
  std::int64_t below(std::int64_t n) {
    return static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(n));
  }
};

struct Civil {
  int year, month, day, hour, minute, second;
};

// Days since 1970-01-01 of a proleptic Gregorian date, by 400-year eras
// whose years start on 1 March so that the leap day falls last.
std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = static_cast<int>(y - era * 400);
  const int doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Civil civil_from_seconds(std::int64_t t) {
  std::int64_t days = t / 86400;
  std::int64_t secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int doe = static_cast<int>(z - era * 146097);
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  const int month = mp < 10 ? mp + 3 : mp - 9;
  const int year = static_cast<int>(yoe + era * 400) + (month <= 2);
  return {year,
          month,
          doy - (153 * mp + 2) / 5 + 1,
          static_cast<int>(secs / 3600),
          static_cast<int>(secs / 60 % 60),
          static_cast<int>(secs % 60)};
}

// "yyyy-mm-dd/hh:mm:ss", the year padded with blanks below 1000.
std::string format_time(std::int64_t t) {
  const Civil c = civil_from_seconds(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%4d-%02d-%02d/%02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return buf;
}

// Files of 15 minutes, shorter for a product of more than a million lines,
// so that its times stay in the past (1995 to 2025), where spangaps takes
// them for real ones: 90 seconds for ten million.
std::int64_t kFileSeconds = std::int64_t{15} * 60;
constexpr std::int64_t kSpacing = 1;  // seconds between records
std::int64_t kRecords = kFileSeconds / kSpacing;
// What cdfspan prints for the fill value: 9999-12-31/23:59:59.
const std::int64_t kFillTime = days_from_civil(9999, 12, 31) * 86400 + 86399;

// The files of one month directory of one data set.
struct Directory {
  std::vector<std::string> lines;
};

// The product of the files being made: "fgm" for the first, "p001" on.
int g_product = 0;

std::string file_path(std::int64_t start, const char* version) {
  const Civil c = civil_from_seconds(start);
  char product[16];
  if (g_product == 0) {
    std::snprintf(product, sizeof product, "fgm");
  } else {
    std::snprintf(product, sizeof product, "p%03d", g_product);
  }
  char path[200];
  std::snprintf(path, sizeof path,
                "data/mms1/%s/%04d/%02d/mms1_%s_brst_l2_%04d%02d%02d%02d%02d%02d_v%s.cdf", product,
                c.year, c.month, product, c.year, c.month, c.day, c.hour, c.minute, c.second,
                version);
  return path;
}

std::string index_line(std::int64_t first, std::int64_t last, const std::string& path,
                       std::int64_t records) {
  return format_time(first) + " " + format_time(last) + "  " + path + "  " +
         std::to_string(records) + "\n";
}

// The lines of `count` files, a directory per month.
std::vector<Directory> make_index(std::int64_t count, Random& rng) {
  std::vector<Directory> dirs;
  std::int64_t start = days_from_civil(1995, 1, 1) * 86400;
  int month_key = -1;
  while (count > 0) {
    const std::int64_t this_start = start;
    start += kFileSeconds;
    if (rng.one_in(150)) continue;                                       // a missing file
    if (rng.one_in(3000)) start += kFileSeconds * (2 + rng.below(400));  // an outage
    const Civil c = civil_from_seconds(this_start);
    if (c.year * 12 + c.month != month_key) {
      month_key = c.year * 12 + c.month;
      dirs.emplace_back();
    }
    std::vector<std::string>& lines = dirs.back().lines;

    std::int64_t first = this_start;
    std::int64_t records = kRecords;
    if (rng.one_in(80)) {  // starts late
      const std::int64_t skip = 1 + rng.below(kRecords / 4);
      first += skip * kSpacing;
      records -= skip;
    }
    if (rng.one_in(80)) records -= 1 + rng.below(records / 4);     // ends early
    if (rng.one_in(500)) records += 1 + rng.below(kRecords / 10);  // runs into the next file
    if (count > 1 && rng.one_in(2000)) {  // indexed while still being written
      const std::int64_t part = 1 + rng.below(records);
      lines.push_back(
          index_line(first, first + (part - 1) * kSpacing, file_path(this_start, "4.18.0"), part));
      --count;
    }
    const bool fill = rng.one_in(20000);
    lines.push_back(index_line(first, fill ? kFillTime : first + (records - 1) * kSpacing,
                               file_path(this_start, "4.18.0"), records));
    --count;
    if (count > 0 && rng.one_in(700)) {  // a reprocessed twin: the whole span, a newer version
      lines.push_back(index_line(this_start, this_start + (kRecords - 1) * kSpacing,
                                 file_path(this_start, "4.19.0"), kRecords));
      --count;
    }
    if (count > 0 && rng.one_in(1500)) {  // a file of this directory listed twice
      lines.push_back(lines[lines.size() - 1 - rng.below(static_cast<std::int64_t>(lines.size()))]);
      --count;
    }
  }
  return dirs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: index_make OUT [LINES [PRODUCTS]]\n");
    return 2;
  }
  const std::int64_t total = argc > 2 ? std::strtoll(argv[2], nullptr, 10) : 1000000;
  if (total < 0) {
    std::fprintf(stderr, "index_make: bad line count %s\n", argv[2]);
    return 2;
  }
  const std::int64_t products = argc > 3 ? std::strtoll(argv[3], nullptr, 10) : 1;
  if (products < 1 || products > 999) {
    std::fprintf(stderr, "index_make: bad product count %s\n", argv[3]);
    return 2;
  }
  const std::int64_t per_product = total / products;
  if (per_product > 1000000) {
    kFileSeconds = std::max<std::int64_t>(2, kFileSeconds * 1000000 / per_product);
    kRecords = kFileSeconds / kSpacing;
  }
  Random rng{20160101};
  std::vector<Directory> dirs;
  for (std::int64_t p = 0; p < products; ++p) {
    g_product = static_cast<int>(p);
    const std::int64_t lines = total / products + (p < total % products ? 1 : 0);
    std::vector<Directory> more = make_index(lines, rng);
    for (Directory& d : more) dirs.push_back(std::move(d));
  }

  // Most directories in order, files sorted; some swapped with a directory
  // elsewhere, and some with their files shuffled.
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (rng.one_in(10)) std::swap(dirs[i], dirs[rng.below(static_cast<std::int64_t>(dirs.size()))]);
  }
  for (Directory& dir : dirs) {
    if (!rng.one_in(20)) continue;
    for (std::size_t i = dir.lines.size(); i > 1; --i) {
      std::swap(dir.lines[i - 1], dir.lines[rng.below(static_cast<std::int64_t>(i))]);
    }
  }

  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::fprintf(stderr, "index_make: cannot write %s\n", argv[1]);
    return 1;
  }
  for (const Directory& dir : dirs) {
    for (const std::string& line : dir.lines) std::fputs(line.c_str(), out);
  }
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "index_make: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
