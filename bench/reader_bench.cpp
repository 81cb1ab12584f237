// Cost of indexing a batch of CDF files: what the lister does per file
// (open, find "Epoch", read its first and last record, close) beside a floor
// that only opens each file, does three small preads and closes it.
//
// The batch is 1000 copies of fixtures of different sizes and layouts,
// written to a temporary folder first so every run reads the same files
// from the page cache.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cdf/reader.h"

namespace fs = std::filesystem;

namespace {

const char* const kSources[] = {
    "run1_a.cdf",  "z_hourly.cdf",   "fragmented.cdf", "sparse_far.cdf", "v27_r.cdf",
    "enc_vax.cdf", "r_dims_col.cdf", "checksum.cdf",   "tt2000.cdf",     "epoch16.cdf",
};

const std::vector<std::string>& batch() {
  static std::vector<std::string> paths = [] {
    fs::path dir = fs::temp_directory_path() / ("cdfbench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i) {
      const char* src = kSources[i % std::size(kSources)];
      fs::path dst = dir / (std::to_string(i) + "_" + src);
      fs::copy_file(fs::path(CDF_TEST_DATA) / src, dst, fs::copy_options::overwrite_existing);
      out.push_back(dst.string());
    }
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("cdfbench-" + std::to_string(getpid())), ec);
    });
    return out;
  }();
  return paths;
}

void BM_FloorOpenThreePreadsClose(benchmark::State& state) {
  const auto& paths = batch();
  char buf[512];
  for (auto _ : state) {
    for (const std::string& p : paths) {
      int fd = open(p.c_str(), O_RDONLY);
      benchmark::DoNotOptimize(pread(fd, buf, 8, 0));
      benchmark::DoNotOptimize(pread(fd, buf, 312, 8));
      benchmark::DoNotOptimize(pread(fd, buf, 400, 320));
      close(fd);
    }
  }
  state.counters["per_file"] = benchmark::Counter(
      static_cast<double>(paths.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReaderFirstAndLastEpoch(benchmark::State& state) {
  const auto& paths = batch();
  double sum = 0;
  for (auto _ : state) {
    for (const std::string& p : paths) {
      std::unique_ptr<cdf::File> f;
      if (cdf::File::open(p, f) != cdf::CDF_OK) state.SkipWithError("open failed");
      const cdf::Variable* v = f->find("Epoch", cdf::VarKind::r);
      long last = f->info().r_max_rec;
      if (!v) {
        v = f->find("Epoch", cdf::VarKind::z);
        last = v ? v->max_rec : 0;
      }
      if (!v) state.SkipWithError("no Epoch");
      std::uint8_t value[16];
      std::span<std::uint8_t> out(value, v->value_bytes);
      benchmark::DoNotOptimize(f->read(*v, 0, {}, out));
      sum += value[0];
      benchmark::DoNotOptimize(f->read(*v, last, {}, out));
      sum += value[0];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["per_file"] = benchmark::Counter(
      static_cast<double>(paths.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_FloorOpenThreePreadsClose)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReaderFirstAndLastEpoch)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
