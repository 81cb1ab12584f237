// The C++ side of bench/python_bench.py: the reads the Python module makes,
// made directly through the library, timed here so the script can set the
// module's cost beside them.
//
//   pyread_floor FILE VAR FIRST COUNT
//
// prints two lines, each the best over five rounds of the mean time per
// read: `slice NS`, records FIRST .. FIRST + COUNT - 1 of VAR (one
// hyperslab, all of the dimensions that vary); `all NS`, every variable of
// the file read whole into a buffer of its own, as v[...] reads it, times
// converted to Unix nanoseconds as the module converts them.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cdf/reader.h"
#include "cdf/time.h"
#include "cdf/values.h"

namespace {

// What v[first:first + count] reads: the dimensions that vary whole, one
// index of the others.
cdf::Hyperslab slab_of(const cdf::Variable& v, long first, long count) {
  cdf::Hyperslab s = cdf::Hyperslab::whole(v, first, count);
  for (long d = 0; d < v.num_dims; ++d) {
    const auto du = static_cast<std::size_t>(d);
    if (!v.dim_varys[du]) s.count[du] = 1;
  }
  return s;
}

bool read(cdf::File& f, const cdf::Variable& v, long first, long count) {
  const cdf::Hyperslab s = slab_of(v, first, count);
  const auto n = static_cast<std::size_t>(cdf::hyperslab_values(v, s));
  std::vector<std::uint8_t> out(n * v.value_bytes);
  if (cdf::is_error(f.read_hyperslab(v, s, cdf::Order::row_major, out))) return false;
  std::vector<std::int64_t> ns(n);
  if (v.data_type == cdf::CDF_EPOCH) {
    std::vector<double> t(n);
    std::memcpy(t.data(), out.data(), out.size());
    return cdf::epoch_to_unix_ns(t, ns);
  }
  if (v.data_type == cdf::CDF_EPOCH16) {
    std::vector<double> t(2 * n);
    std::memcpy(t.data(), out.data(), out.size());
    return cdf::epoch16_to_unix_ns(t, ns);
  }
  if (v.data_type == cdf::CDF_TIME_TT2000) {
    std::vector<std::int64_t> t(n);
    std::memcpy(t.data(), out.data(), out.size());
    return cdf::tt2000_to_unix_ns(t, ns);
  }
  return true;
}

long records(const cdf::Variable& v) {
  return v.record_varies ? v.max_rec + 1 : (v.max_rec >= 0 ? 1 : 0);
}

// Best of five rounds of the mean nanoseconds per call of `work`, each round
// some 0.2 s long.
template <typename Work>
double best_ns(Work work) {
  using Clock = std::chrono::steady_clock;
  long reps = 1;
  for (;;) {  // calibrate
    const auto t0 = Clock::now();
    for (long i = 0; i < reps; ++i) work();
    if (Clock::now() - t0 > std::chrono::milliseconds(20)) break;
    reps *= 2;
  }
  reps *= 10;
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = Clock::now();
    for (long i = 0; i < reps; ++i) work();
    const std::chrono::duration<double, std::nano> d = Clock::now() - t0;
    best = std::min(best, d.count() / static_cast<double>(reps));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: pyread_floor FILE VAR FIRST COUNT\n");
    return 2;
  }
  std::unique_ptr<cdf::File> f;
  if (cdf::is_error(cdf::File::open(argv[1], f))) {
    std::fprintf(stderr, "pyread_floor: cannot open %s\n", argv[1]);
    return 1;
  }
  const cdf::Variable* var = f->find(argv[2], cdf::VarKind::z);
  if (var == nullptr) var = f->find(argv[2], cdf::VarKind::r);
  if (var == nullptr) {
    std::fprintf(stderr, "pyread_floor: no variable %s\n", argv[2]);
    return 1;
  }
  const long first = std::atol(argv[3]);
  const long count = std::atol(argv[4]);
  bool ok = true;
  const double slice = best_ns([&] { ok = read(*f, *var, first, count) && ok; });
  const double all = best_ns([&] {
    for (cdf::VarKind kind : {cdf::VarKind::r, cdf::VarKind::z}) {
      for (const cdf::Variable& v : f->variables(kind)) ok = read(*f, v, 0, records(v)) && ok;
    }
  });
  if (!ok) {
    std::fprintf(stderr, "pyread_floor: a read failed\n");
    return 1;
  }
  std::printf("slice %.0f\nall %.0f\n", slice, all);
  return 0;
}
