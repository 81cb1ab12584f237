// Reading times as Unix nanoseconds (File::read_unix_ns, what the Python
// module's datetime64[ns] arrays are read with) beside the raw read of the
// same values (File::read_records):
//
//   time_bench DIR [RUNS]
//
// writes into DIR, for each of CDF_EPOCH, CDF_EPOCH16 and CDF_TIME_TT2000,
// a variable of a million times 0.1 s apart from 2020 on, stored three
// ways: in this host's byte order (IBMPC) in 4 plain blocks, in the other
// (network) order, and in 64 GZIP blocks; then reads each whole, the files
// in the page cache, RUNS rounds (default 15) of the raw read and the
// converted one in turns, 4 reads of each a round:
//
//   raw        read_records into a buffer of the stored values
//   converted  read_unix_ns into a buffer of int64
//   two-pass   read_records, then times_to_nat_ns over the whole output
//              (the conversion as a pass of its own, for comparison)
//
// each into a buffer allocated once and reused (the strictest ratio: no
// page faults on either side), and the raw and converted reads again into
// a buffer allocated for each read as the Python module allocates it
// (cdf::ReadBuffer). For each it prints nanoseconds a value, lowest /
// median / highest of the rounds, in wall time and in the thread's
// processor time (other builds may share the cores), and the ratio of
// converted to raw of each round, paired, lowest / median / highest.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cdf/buffer.h"
#include "cdf/reader.h"
#include "cdf/time.h"
#include "cdf/values.h"
#include "var_builder.h"

namespace {

constexpr std::int32_t kRecords = 1'000'000;

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

template <typename T>
void put(std::vector<std::uint8_t>& out, T v, bool big) {
  std::uint8_t b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  if (big) std::reverse(b, b + sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

// Record r's value of `type`: 2020-01-01 plus r tenths of a second.
void put_time(std::vector<std::uint8_t>& out, long type, std::int32_t r, bool big) {
  if (type == cdf::CDF_EPOCH) {
    put(out, 63745056000000.0 + 100.0 * r, big);
  } else if (type == cdf::CDF_EPOCH16) {
    const std::int32_t second = r / 10;
    put(out, 63745056000.0 + second, big);
    put(out, 1e11 * (r % 10) + 123456.0, big);
  } else {
    put(out, std::int64_t{631108869184000000} + std::int64_t{100'000'000} * r, big);
  }
}

struct Kind {
  const char* name;
  long type;
};
constexpr Kind kKinds[] = {
    {"epoch", cdf::CDF_EPOCH}, {"epoch16", cdf::CDF_EPOCH16}, {"tt2000", cdf::CDF_TIME_TT2000}};
constexpr const char* kStores[] = {"host", "swap", "gzip"};

std::string path_of(const std::string& dir, const Kind& k, const std::string& store) {
  return dir + "/" + k.name + "_" + store + ".cdf";
}

bool make(const std::string& dir) {
  for (const Kind& k : kKinds) {
    for (const std::string store : kStores) {
      cdf::test::VarFile f;
      const bool big = store == "swap";
      f.encoding = static_cast<std::int32_t>(big ? cdf::NETWORK_ENCODING : cdf::IBMPC_ENCODING);
      f.data_type = static_cast<std::int32_t>(k.type);
      const std::int32_t blocks = store == "gzip" ? 64 : 4;
      if (store == "gzip") {
        f.c_type = 5;
        f.c_parm = 6;
      }
      f.per_vxr = 16;
      for (std::int32_t b = 0; b < blocks; ++b) {
        cdf::test::VarBlock blk;
        blk.first = b * (kRecords / blocks);
        blk.last = b + 1 == blocks ? kRecords - 1 : (b + 1) * (kRecords / blocks) - 1;
        for (std::int32_t r = blk.first; r <= blk.last; ++r) put_time(blk.bytes, k.type, r, big);
        if (store == "gzip") {
          blk.bytes = cdf::test::gzip_bytes(blk.bytes, 6);
          blk.cvvr = true;
        }
        f.blocks.push_back(std::move(blk));
      }
      if (!write_file(path_of(dir, k, store), cdf::test::build_var_file(f).cdf)) return false;
    }
  }
  return true;
}

double now(clockid_t c) {
  timespec t{};
  clock_gettime(c, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

struct Sample {
  double wall = 0;
  double cpu = 0;
};

// Nanoseconds a value of `reads` calls of `work`.
Sample time_of(const std::function<void()>& work, int reads) {
  const double w0 = now(CLOCK_MONOTONIC);
  const double c0 = now(CLOCK_THREAD_CPUTIME_ID);
  for (int i = 0; i < reads; ++i) work();
  const double per = 1.0 / (reads * static_cast<double>(kRecords));
  return {(now(CLOCK_MONOTONIC) - w0) * per, (now(CLOCK_THREAD_CPUTIME_ID) - c0) * per};
}

// "lowest / median / highest" of `v`.
std::string spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char s[64];
  std::snprintf(s, sizeof s, "%.2f / %.2f / %.2f", v.front(), v[v.size() / 2], v.back());
  return s;
}

void check(cdf::Status s, const std::string& what) {
  if (cdf::is_error(s)) {
    std::fprintf(stderr, "time_bench: %s: status %ld\n", what.c_str(), static_cast<long>(s));
    std::exit(1);
  }
}

int run(const std::string& dir, int runs) {
  constexpr int kReads = 4;
  std::printf(
      "ns a value (wall, then the thread's processor time), lowest / median / highest of %d "
      "rounds;\nratio: converted / raw of each round (goal: at most 2)\n",
      runs);
  for (const Kind& k : kKinds) {
    for (const std::string store : kStores) {
      const std::string path = path_of(dir, k, store);
      std::unique_ptr<cdf::File> f;
      check(cdf::File::open(path, f), path);
      check(f->set_threads(1), path);
      const cdf::Variable& v = f->variables(cdf::VarKind::z)[0];
      const std::size_t bytes = kRecords * v.value_bytes;
      std::vector<std::uint8_t> stored(bytes);
      std::vector<std::int64_t> ns(kRecords);
      const cdf::Hyperslab all = cdf::Hyperslab::whole(v, 0, kRecords);
      bool outside = false;
      const auto raw = [&] { check(f->read_records(v, 0, kRecords, stored), path); };
      const auto converted = [&] {
        check(f->read_unix_ns(v, all, cdf::Order::row_major, ns, outside), path);
      };
      const auto two_pass = [&] {
        raw();
        (void)cdf::times_to_nat_ns(v.data_type, stored.data(), ns.data(), kRecords);
      };
      // Into a buffer allocated for the read, as the Python module does.
      const auto fresh = [&](bool times) {
        const std::size_t n = times ? kRecords * sizeof(std::int64_t) : bytes;
        std::uint8_t* p = cdf::allocate_read_buffer(n);
        if (times) {
          check(f->read_unix_ns(v, all, cdf::Order::row_major,
                                std::span(reinterpret_cast<std::int64_t*>(p), kRecords), outside),
                path);
        } else {
          check(f->read_records(v, 0, kRecords, std::span(p, n)), path);
        }
        cdf::free_read_buffer(p);
      };
      const std::function<void()> work[] = {raw, converted, two_pass, [&] { fresh(false); },
                                            [&] { fresh(true); }};
      constexpr int kWork = 5;
      std::vector<double> wall[kWork], cpu[kWork], ratio, ratio_cpu, ratio_fresh;
      for (const auto& w : work) w();  // warm the page cache and the buffers
      for (int r = 0; r < runs; ++r) {
        Sample s[kWork];
        for (int i = 0; i < kWork; ++i) {
          s[i] = time_of(work[i], kReads);
          wall[i].push_back(s[i].wall);
          cpu[i].push_back(s[i].cpu);
        }
        ratio.push_back(s[1].wall / s[0].wall);
        ratio_cpu.push_back(s[1].cpu / s[0].cpu);
        ratio_fresh.push_back(s[4].wall / s[3].wall);
      }
      const char* names[kWork] = {"raw", "converted", "two-pass", "raw, new buffer",
                                  "converted, new buffer"};
      std::printf("\n%s, %s (%d values of %zu bytes)\n", k.name, store.c_str(), kRecords,
                  static_cast<std::size_t>(v.value_bytes));
      for (int i = 0; i < kWork; ++i)
        std::printf("  %-22s wall %-22s cpu %s\n", names[i], spread(wall[i]).c_str(),
                    spread(cpu[i]).c_str());
      std::printf("  ratio                  wall %-22s cpu %s\n", spread(ratio).c_str(),
                  spread(ratio_cpu).c_str());
      std::printf("  ratio, new buffers     wall %s\n", spread(ratio_fresh).c_str());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: time_bench DIR [RUNS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (!make(dir)) {
    std::perror(argv[1]);
    return 1;
  }
  return run(dir, argc == 3 ? std::max(1, std::atoi(argv[2])) : 15);
}
