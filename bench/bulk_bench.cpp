// Bulk reads against their floors:
//
//   bulk_bench make DIR [host|swap|gzip|par]
//                         writes four CDFs into DIR (about 2.2 GiB), or one:
//     host.cdf   a CDF_REAL8 zVariable of 1 GiB in this host's byte order
//                (IBMPC), 131072 records of 1024 values in 16 VVRs
//     swap.cdf   the same values in the other byte order (network)
//     gzip.cdf   256 MiB of CDF_REAL8 records (IBMPC) in 1024 GZIP blocks
//                (level 6) of 256 KiB, compressed to about a quarter
//     par.cdf    128 MiB of CDF_REAL8 values, one a record (IBMPC), in 2048
//                GZIP blocks of 8192 records
//   bulk_bench run DIR [RUNS]
//     times (CPU time of the thread), RUNS rounds (default 7) with the files
//     in the page cache, each read beside its floor in turns:
//     - memcpy of host.cdf's 1 GiB of values from memory to memory;
//     - File::read_records of every record of host.cdf and of swap.cdf;
//     - File::read value by value over the first 16 MiB of host.cdf (the
//       way bulk reads were answered before);
//     - libdeflate_gzip_decompress of each of gzip.cdf's blocks, held in
//       memory, into one buffer; and read_records of all of gzip.cdf.
//   Each line gives the speed in GB/s of output of the read and of its
//   floor, and the read's speed as a share of the floor's.
//   bulk_bench threads DIR [RUNS]
//     par.cdf read whole with 1 and with 2 threads, beside libdeflate
//     inflating its blocks one after another into the same buffer, in wall
//     time: each time and each ratio of the rounds, lowest, median, highest;
//     and in processor time, the whole process's and the caller's thread's.
//   bulk_bench slice DIR [RUNS]
//     a 10-record slice of par.cdf inside the block the previous read
//     decoded, read again and again, and one value (File::read) so read:
//     the wall time of one read.
//   bulk_bench buffers DIR [RUNS]
//     par.cdf read whole into a buffer allocated for the read: a zeroed
//     std::vector, malloc, and cdf::ReadBuffer; wall time with allocation.
#include <libdeflate.h>
#include <time.h>

#include <algorithm>
#include <cmath>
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
#include "var_builder.h"

namespace {

constexpr std::int32_t kValues = 1024;  // values per record
constexpr std::int32_t kRecords = 131072;
constexpr std::int32_t kPlainBlocks = 16;
constexpr std::int32_t kGzipRecords = 32768;
constexpr std::int32_t kGzipBlockRecords = 32;
// par.cdf: 128 MiB of CDF_REAL8 values, one a record, in GZIP blocks of
// 8192 records (64 KiB).
constexpr std::int32_t kParRecords = 16 << 20;
constexpr std::int32_t kParBlockRecords = 8192;

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Record r's values: a slow wave with a few bits of noise, like a measured
// quantity (GZIP takes them to about a quarter), in the byte order `big`.
void put_records(std::vector<std::uint8_t>& out, std::int32_t first, std::int32_t last, bool big,
                 std::int32_t values = kValues) {
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(first);
  for (std::int32_t r = first; r <= last; ++r) {
    for (std::int32_t k = 0; k < values; ++k) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      const double v = std::floor(1000.0 * std::sin(r * 1e-3 + k * 1e-2)) + (x % 16) * 0.25;
      std::uint64_t bits;
      std::memcpy(&bits, &v, 8);
      if (big) bits = __builtin_bswap64(bits);
      const auto* p = reinterpret_cast<const std::uint8_t*>(&bits);
      out.insert(out.end(), p, p + 8);
    }
  }
}

// A CDF_REAL8 variable of `records` records of `values` values (IBMPC) in
// GZIP blocks (level 6) of `block_records`, indexed in two levels.
bool write_gzip_var(const std::string& path, std::int32_t records, std::int32_t block_records,
                    std::int32_t values, std::size_t per_vxr) {
  cdf::test::VarFile f;
  f.encoding = cdf::IBMPC_ENCODING;
  if (values > 1) f.dim_sizes = {values};
  f.c_type = 5;
  f.c_parm = 6;
  f.per_vxr = per_vxr;
  f.two_levels = true;
  for (std::int32_t first = 0; first < records; first += block_records) {
    cdf::test::VarBlock blk;
    blk.first = first;
    blk.last = first + block_records - 1;
    std::vector<std::uint8_t> raw;
    put_records(raw, blk.first, blk.last, false, values);
    blk.bytes = cdf::test::gzip_bytes(raw, 6);
    blk.cvvr = true;
    f.blocks.push_back(std::move(blk));
  }
  return write_file(path, cdf::test::build_var_file(f).cdf);
}

int make(const std::string& dir, const std::string& only) {
  for (bool big : {false, true}) {
    if (!only.empty() && only != (big ? "swap" : "host")) continue;
    cdf::test::VarFile f;
    f.encoding = static_cast<std::int32_t>(big ? cdf::NETWORK_ENCODING : cdf::IBMPC_ENCODING);
    f.dim_sizes = {kValues};
    const std::int32_t per = kRecords / kPlainBlocks;
    for (std::int32_t b = 0; b < kPlainBlocks; ++b) {
      cdf::test::VarBlock blk;
      blk.first = b * per;
      blk.last = blk.first + per - 1;
      blk.bytes.reserve(static_cast<std::size_t>(per) * kValues * 8);
      put_records(blk.bytes, blk.first, blk.last, big);
      f.blocks.push_back(std::move(blk));
    }
    if (!write_file(dir + (big ? "/swap.cdf" : "/host.cdf"), cdf::test::build_var_file(f).cdf))
      return 1;
  }
  if ((only.empty() || only == "gzip") &&
      !write_gzip_var(dir + "/gzip.cdf", kGzipRecords, kGzipBlockRecords, kValues, 32))
    return 1;
  if ((only.empty() || only == "par") &&
      !write_gzip_var(dir + "/par.cdf", kParRecords, kParBlockRecords, 1, 64))
    return 1;
  return 0;
}

// The thread's CPU time (user and system) that `body` takes: on a machine
// shared with other work, the time it was not running is left out.
double seconds(const std::function<bool()>& body, bool& ok) {
  auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  const double t0 = now();
  ok = body() && ok;
  return now() - t0;
}

// Times `floor` and `body` in turns, `runs` rounds, so that both see the
// same load on a shared machine (the memory bus is shared too); prints the speed of each (of its
// best round) and the body's speed as a share of the floor's: of the best rounds, and the median of
// the rounds' shares.
bool compare(const char* what, const char* floor_what, double bytes, int runs,
             const std::function<bool()>& floor, const std::function<bool()>& body) {
  bool ok = true;
  double best_floor = 1e30;
  double best_body = 1e30;
  std::vector<double> shares;
  for (int i = 0; i < runs && ok; ++i) {
    const double f = seconds(floor, ok);
    const double b = seconds(body, ok);
    best_floor = std::min(best_floor, f);
    best_body = std::min(best_body, b);
    shares.push_back(f / b);
  }
  if (!ok) {
    std::fprintf(stderr, "bulk_bench: %s failed\n", what);
    return false;
  }
  std::sort(shares.begin(), shares.end());
  std::printf("%-36s %6.2f GB/s  %-26s %6.2f GB/s  %.2f x (median %.2f x)\n", what,
              bytes / best_body / 1e9, floor_what, bytes / best_floor / 1e9, best_floor / best_body,
              shares[shares.size() / 2]);
  return true;
}

struct Opened {
  std::unique_ptr<cdf::File> file;
  const cdf::Variable* var = nullptr;
};

bool open_var(const std::string& path, Opened& o) {
  if (cdf::Status s = cdf::File::open(path, o.file); s != cdf::CDF_OK) {
    std::fprintf(stderr, "bulk_bench: %s: %s\n", path.c_str(), cdf::status_text(s));
    return false;
  }
  o.var = o.file->find("V", cdf::VarKind::z);
  return o.var != nullptr;
}

// The streams of the CVVRs of the file at `path`, in the file's order (the
// CVVRs follow the index: type 13 records, 24 bytes of header).
std::vector<std::vector<std::uint8_t>> cvvr_streams(const std::string& path) {
  std::vector<std::vector<std::uint8_t>> streams;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  for (std::size_t p = 8; p + 12 <= file.size();) {
    std::uint64_t size = 0;
    for (int i = 0; i < 8; ++i) size = size << 8 | file[p + static_cast<std::size_t>(i)];
    const std::uint32_t type = static_cast<std::uint32_t>(file[p + 8]) << 24 | file[p + 9] << 16 |
                               file[p + 10] << 8 | file[p + 11];
    if (type == 13)
      streams.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(p + 24),
                           file.begin() + static_cast<std::ptrdiff_t>(p + size));
    if (size == 0) return {};
    p += size;
  }
  return streams;
}

// libdeflate_gzip_decompress of each stream, one after another, into
// `block_bytes` of `out` each.
bool inflate_all(const std::vector<std::vector<std::uint8_t>>& streams, std::uint8_t* out,
                 std::size_t block_bytes) {
  static const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  for (std::size_t b = 0; b < streams.size(); ++b) {
    if (libdeflate_gzip_decompress(d.get(), streams[b].data(), streams[b].size(),
                                   out + b * block_bytes, block_bytes,
                                   nullptr) != LIBDEFLATE_SUCCESS)
      return false;
  }
  return true;
}

int run(const std::string& dir, int runs) {
  Opened host;
  Opened swap;
  Opened gz;
  if (!open_var(dir + "/host.cdf", host) || !open_var(dir + "/swap.cdf", swap) ||
      !open_var(dir + "/gzip.cdf", gz))
    return 1;
  // On the timed thread alone: these figures are of its processor time.
  if (gz.file->set_threads(1) != cdf::CDF_OK) return 1;
  const std::size_t bytes = static_cast<std::size_t>(kRecords) * kValues * 8;
  // Both buffers written once first, so that no page fault is timed.
  std::vector<std::uint8_t> out(bytes, 1);
  std::vector<std::uint8_t> src(bytes, 2);
  if (host.file->read_records(*host.var, 0, kRecords, src) != cdf::CDF_OK) return 1;

  auto copy = [&] {
    std::memcpy(out.data(), src.data(), bytes);
    return out[bytes / 2] == src[bytes / 2];
  };
  for (Opened* o : {&host, &swap}) {
    if (!compare(o == &host ? "read_records, host byte order" : "read_records, other byte order",
                 "memcpy", static_cast<double>(bytes), runs, copy, [&] {
                   return o->file->read_records(*o->var, 0, kRecords, out) == cdf::CDF_OK &&
                          std::memcmp(out.data(), src.data(), 4096) == 0;
                 }))
      return 1;
  }
  // The value-by-value path over 16 MiB.
  constexpr long kOneRecords = 2048;
  constexpr std::size_t kOneBytes = std::size_t{kOneRecords} * kValues * 8;
  std::vector<std::uint8_t> one(8);
  if (!compare(
          "File::read value by value, 16 MiB", "memcpy", static_cast<double>(kOneBytes),
          std::min(runs, 3),
          [&] {
            std::memcpy(out.data(), src.data(), kOneBytes);
            return out[0] == src[0];
          },
          [&] {
            for (long r = 0; r < kOneRecords; ++r) {
              for (long k = 0; k < kValues; ++k) {
                const long idx[1] = {k};
                if (host.file->read(*host.var, r, idx, one) != cdf::CDF_OK) return false;
              }
            }
            return true;
          }))
    return 1;

  // The compressed blocks as libdeflate alone inflates them.
  const std::size_t gz_bytes = static_cast<std::size_t>(kGzipRecords) * kValues * 8;
  const std::size_t block_bytes = static_cast<std::size_t>(kGzipBlockRecords) * kValues * 8;
  const std::vector<std::vector<std::uint8_t>> streams = cvvr_streams(dir + "/gzip.cdf");
  if (streams.size() != static_cast<std::size_t>(kGzipRecords / kGzipBlockRecords)) {
    std::fprintf(stderr, "bulk_bench: %zu blocks in gzip.cdf\n", streams.size());
    return 1;
  }
  auto inflate = [&] { return inflate_all(streams, out.data(), block_bytes); };
  if (!compare("read_records, GZIP blocks", "libdeflate_gzip_decompress",
               static_cast<double>(gz_bytes), runs, inflate, [&] {
                 return gz.file->read_records(*gz.var, 0, kGzipRecords,
                                              std::span(out.data(), gz_bytes)) == cdf::CDF_OK;
               }))
    return 1;
  return 0;
}

// The clock on the wall that `body` takes: a read on several threads.
double wall_seconds(const std::function<bool()>& body, bool& ok) {
  auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  const double t0 = now();
  ok = body() && ok;
  return now() - t0;
}

// "lowest / median / highest" of `v` (sorted here), scaled.
std::string spread(std::vector<double> v, double scale) {
  std::sort(v.begin(), v.end());
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.3f / %.3f / %.3f", v.front() * scale, v[v.size() / 2] * scale,
                v.back() * scale);
  return buf;
}

// par.cdf read whole on one thread and on two, beside libdeflate inflating
// its blocks, held in memory, one after another into the same buffer: in
// turns, `runs` rounds, in wall time (the reads run on two threads).
int run_threads(const std::string& dir, int runs) {
  Opened par;
  if (!open_var(dir + "/par.cdf", par)) return 1;
  const std::vector<std::vector<std::uint8_t>> streams = cvvr_streams(dir + "/par.cdf");
  if (streams.size() != static_cast<std::size_t>(kParRecords / kParBlockRecords)) {
    std::fprintf(stderr, "bulk_bench: %zu blocks in par.cdf\n", streams.size());
    return 1;
  }
  const std::size_t bytes = static_cast<std::size_t>(kParRecords) * 8;
  const std::size_t block_bytes = static_cast<std::size_t>(kParBlockRecords) * 8;
  std::vector<std::uint8_t> out(bytes, 1);  // written once, so that no page fault is timed
  auto inflate = [&] { return inflate_all(streams, out.data(), block_bytes); };
  auto read = [&](int threads) {
    return [&, threads] {
      return par.file->set_threads(threads) == cdf::CDF_OK &&
             par.file->read_records(*par.var, 0, kParRecords, out) == cdf::CDF_OK;
    };
  };
  bool ok = true;
  std::vector<double> floor;
  std::vector<double> one;
  std::vector<double> two;
  std::vector<double> two_by_one;
  std::vector<double> two_by_floor;
  // Processor time: of the process with 2 threads against 1 (the cost of
  // sharing the work), and of the caller's thread with 2 against the whole
  // read with 1 (the share it keeps: the time 2 threads take when both have
  // a core of their own, which a busy machine does not show in wall time).
  std::vector<double> cpu_two_by_one;
  std::vector<double> caller_two_by_one;
  auto cpu = [](clockid_t c) {
    timespec t{};
    clock_gettime(c, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  for (int i = 0; i < runs && ok; ++i) {
    floor.push_back(wall_seconds(inflate, ok));
    double p0 = cpu(CLOCK_PROCESS_CPUTIME_ID);
    one.push_back(wall_seconds(read(1), ok));
    const double one_cpu = cpu(CLOCK_PROCESS_CPUTIME_ID) - p0;
    p0 = cpu(CLOCK_PROCESS_CPUTIME_ID);
    const double t0 = cpu(CLOCK_THREAD_CPUTIME_ID);
    two.push_back(wall_seconds(read(2), ok));
    cpu_two_by_one.push_back((cpu(CLOCK_PROCESS_CPUTIME_ID) - p0) / one_cpu);
    caller_two_by_one.push_back((cpu(CLOCK_THREAD_CPUTIME_ID) - t0) / one_cpu);
    two_by_one.push_back(two.back() / one.back());
    two_by_floor.push_back(two.back() / floor.back());
  }
  if (!ok) {
    std::fprintf(stderr, "bulk_bench: a read of par.cdf failed\n");
    return 1;
  }
  std::printf("128 MiB in 2048 GZIP blocks, ms (lowest / median / highest of %d rounds)\n", runs);
  std::printf("  libdeflate, one block after another  %s\n", spread(floor, 1e3).c_str());
  std::printf("  read_records, 1 thread               %s\n", spread(one, 1e3).c_str());
  std::printf("  read_records, 2 threads              %s\n", spread(two, 1e3).c_str());
  std::printf("  2 threads / 1 thread, by round       %s\n", spread(two_by_one, 1).c_str());
  std::printf("  2 threads / libdeflate, by round     %s\n", spread(two_by_floor, 1).c_str());
  std::printf("  processor time, 2 threads / 1        %s\n", spread(cpu_two_by_one, 1).c_str());
  std::printf("  caller's thread, 2 threads / 1       %s\n", spread(caller_two_by_one, 1).c_str());
  return 0;
}

// A 10-record slice of par.cdf inside the block the previous read decoded,
// read again and again at places that move within that block: the time of
// one read (wall time per read of batches of 20000, lowest / median /
// highest of `runs` batches).
int run_slice(const std::string& dir, int runs) {
  Opened par;
  if (!open_var(dir + "/par.cdf", par)) return 1;
  constexpr long kFirst = 12L * kParBlockRecords;  // the block's first record
  constexpr int kBatch = 20000;
  std::vector<std::uint8_t> out(std::size_t{10} * 8);
  if (par.file->read_records(*par.var, kFirst, 10, out) != cdf::CDF_OK) return 1;
  bool ok = true;
  std::vector<double> per_read;
  for (int i = 0; i < runs && ok; ++i) {
    per_read.push_back(wall_seconds(
                           [&] {
                             for (int k = 0; k < kBatch; ++k) {
                               const long first = kFirst + (k * 37L) % (kParBlockRecords - 10);
                               if (par.file->read_records(*par.var, first, 10, out) != cdf::CDF_OK)
                                 return false;
                             }
                             return true;
                           },
                           ok) /
                       kBatch);
  }
  // One value, read again and again at places that move within the block.
  std::vector<double> per_value;
  std::vector<std::uint8_t> value(8);
  for (int i = 0; i < runs && ok; ++i) {
    per_value.push_back(wall_seconds(
                            [&] {
                              for (int k = 0; k < kBatch; ++k) {
                                const long rec = kFirst + (k * 37L) % kParBlockRecords;
                                if (par.file->read(*par.var, rec, {}, value) != cdf::CDF_OK)
                                  return false;
                              }
                              return true;
                            },
                            ok) /
                        kBatch);
  }
  if (!ok) return 1;
  std::printf("10-record slice inside the block just read, us a read  %s\n",
              spread(per_read, 1e6).c_str());
  std::printf("one value inside the block just read, us a read        %s\n",
              spread(per_value, 1e6).c_str());
  return 0;
}

// par.cdf read whole into a fresh buffer each time, allocated and freed
// with the read: a zeroed std::vector, a malloc buffer and a ReadBuffer
// (uninitialised, huge pages where the kernel gives them); in turns, wall
// time, with the File's default threads.
int run_buffers(const std::string& dir, int runs) {
  Opened par;
  if (!open_var(dir + "/par.cdf", par)) return 1;
  const std::size_t bytes = static_cast<std::size_t>(kParRecords) * 8;
  auto read_into = [&](std::uint8_t* p) {
    return p != nullptr &&
           par.file->read_records(*par.var, 0, kParRecords, std::span(p, bytes)) == cdf::CDF_OK;
  };
  const std::function<bool()> kinds[] = {[&] {
                                           std::vector<std::uint8_t> v(bytes);
                                           return read_into(v.data());
                                         },
                                         [&] {
                                           auto* p = static_cast<std::uint8_t*>(std::malloc(bytes));
                                           const bool ok = read_into(p);
                                           std::free(p);
                                           return ok;
                                         },
                                         [&] {
                                           cdf::ReadBuffer b(bytes);
                                           return read_into(b.data());
                                         }};
  const char* names[] = {"zeroed std::vector", "malloc", "cdf::ReadBuffer"};
  bool ok = true;
  std::vector<double> times[3];
  for (int i = 0; i < runs && ok; ++i) {
    for (int k = 0; k < 3; ++k) times[k].push_back(wall_seconds(kinds[k], ok));
  }
  if (!ok) return 1;
  std::printf("par.cdf (128 MiB) into a new buffer, %d threads, ms (lowest / median / highest)\n",
              par.file->threads());
  for (int k = 0; k < 3; ++k) std::printf("  %-20s %s\n", names[k], spread(times[k], 1e3).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "make") == 0) return make(argv[2], argc > 3 ? argv[3] : "");
  if (argc >= 3 && std::strcmp(argv[1], "run") == 0)
    return run(argv[2], argc > 3 ? std::atoi(argv[3]) : 7);
  if (argc >= 3 && std::strcmp(argv[1], "buffers") == 0)
    return run_buffers(argv[2], argc > 3 ? std::atoi(argv[3]) : 7);
  if (argc >= 3 && std::strcmp(argv[1], "slice") == 0)
    return run_slice(argv[2], argc > 3 ? std::atoi(argv[3]) : 7);
  if (argc >= 3 && std::strcmp(argv[1], "threads") == 0)
    return run_threads(argv[2], argc > 3 ? std::atoi(argv[3]) : 7);
  std::fprintf(stderr,
               "usage: bulk_bench make DIR [host|swap|gzip|par]\n"
               "       bulk_bench run DIR [RUNS]\n"
               "       bulk_bench threads DIR [RUNS]\n"
               "       bulk_bench slice DIR [RUNS]\n"
               "       bulk_bench buffers DIR [RUNS]\n");
  return 2;
}
