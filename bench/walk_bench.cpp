// What reading a whole-file GZIP CDF record by record costs through
// File::read, in increasing, decreasing and random order:
//
//   walk_bench make OUT [RECORDS]   writes a whole-file GZIP CDF (level 1)
//                                   whose zVariable "Epoch" holds RECORDS
//                                   (default 6500) records of 4096 values,
//                                   32 KiB each, in one block: an image of
//                                   about RECORDS x 32 KiB (203 MiB)
//   walk_bench read FILE forward|backward|random [COUNT]
//                                   opens FILE, then reads element 0 of COUNT
//                                   records (default all) in that order
//
// `read` prints the seconds the open and the reads took, wall and processor
// time (the latter less disturbed on a shared machine), the time of one
// read and its processor time beside the open's (which decodes the whole
// image once: a full decoding pass), and the process's peak resident memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "cdf/reader.h"
#include "cdf_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Processor time of the process so far (user and system), which a machine
// shared with other work disturbs less than the wall time.
double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

int make(const char* out, long records) {
  constexpr int kValues = 4096;
  cdf::test::Layout s;
  s.dim_sizes = {kValues};
  s.max_rec = s.last = static_cast<std::int32_t>(records - 1);
  s.block.clear();
  s.block.reserve(static_cast<std::size_t>(records) * kValues * 8);
  // Element 0 of record n is its time; the others are a few hundred
  // thousand distinct values in no order, so that the block compresses
  // about as a noisy measured quantity does (some 4 to 1), not as zeros do.
  for (long n = 0; n < records; ++n) {
    const std::vector<std::uint8_t> t = cdf::test::epoch_bytes(n);
    s.block.insert(s.block.end(), t.begin(), t.end());
    for (int k = 1; k < kValues; ++k) {
      const auto mixed =
          static_cast<std::uint32_t>(n) * 2654435761u + static_cast<std::uint32_t>(k) * 40503u;
      const std::vector<std::uint8_t> v = cdf::test::epoch_bytes((mixed >> 7) % 300007);
      s.block.insert(s.block.end(), v.begin(), v.end());
    }
  }
  const std::vector<std::uint8_t> file =
      cdf::test::gzip_whole_file(cdf::test::build_image(s), 1, false);
  FILE* f = std::fopen(out, "wb");
  if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size() ||
      std::fclose(f) != 0) {
    std::fprintf(stderr, "walk_bench: cannot write %s\n", out);
    return 1;
  }
  std::printf("%s: %zu bytes, image %zu bytes, %ld records\n", out, file.size(),
              s.block.size() + 1000, records);
  return 0;
}

int read(const char* path, const std::string& order, long count) {
  Clock::time_point t0 = Clock::now();
  double c0 = cpu_seconds();
  std::unique_ptr<cdf::File> file;
  if (cdf::Status s = cdf::File::open(path, file); s != cdf::CDF_OK) {
    std::fprintf(stderr, "walk_bench: %s: %s\n", path, cdf::status_text(s));
    return 1;
  }
  const double open_s = seconds_since(t0);
  const double open_cpu = cpu_seconds() - c0;
  const cdf::Variable* v = file->find("Epoch", cdf::VarKind::z);
  if (v == nullptr) {
    std::fprintf(stderr, "walk_bench: %s has no zVariable Epoch\n", path);
    return 1;
  }
  std::vector<long> records(static_cast<std::size_t>(v->max_rec + 1));
  std::iota(records.begin(), records.end(), 0L);
  if (order == "backward") {
    std::reverse(records.begin(), records.end());
  } else if (order == "random") {
    std::shuffle(records.begin(), records.end(), std::mt19937(16));
  } else if (order != "forward") {
    std::fprintf(stderr, "walk_bench: unknown order %s\n", order.c_str());
    return 2;
  }
  if (count > 0 && static_cast<std::size_t>(count) < records.size())
    records.resize(static_cast<std::size_t>(count));

  t0 = Clock::now();
  c0 = cpu_seconds();
  std::vector<std::uint8_t> value(static_cast<std::size_t>(v->value_bytes));
  for (long rec : records) {
    if (cdf::Status s = file->read(*v, rec, {}, value); s != cdf::CDF_OK) {
      std::fprintf(stderr, "walk_bench: record %ld: %s\n", rec, cdf::status_text(s));
      return 1;
    }
  }
  const double read_s = seconds_since(t0);
  const double read_cpu = cpu_seconds() - c0;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const auto n = static_cast<double>(records.size());
  std::printf(
      "%-8s open %.2f s (processor %.2f s), %zu reads in %.2f s (processor %.2f s): %.2f ms a "
      "read, %.2f %% of the open's processor time; peak resident %.1f MiB\n",
      order.c_str(), open_s, open_cpu, records.size(), read_s, read_cpu, read_s / n * 1e3,
      100.0 * read_cpu / n / open_cpu, static_cast<double>(ru.ru_maxrss) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "make") == 0)
    return make(argv[2], argc > 3 ? std::atol(argv[3]) : 6500);
  if (argc >= 4 && std::strcmp(argv[1], "read") == 0)
    return read(argv[2], argv[3], argc > 4 ? std::atol(argv[4]) : 0);
  std::fprintf(stderr,
               "usage: walk_bench make OUT [RECORDS]\n"
               "       walk_bench read FILE forward|backward|random [COUNT]\n");
  return 2;
}
