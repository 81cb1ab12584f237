// Whole-file GZIP images read whole, against their floors:
//
//   image_bench make DIR [small|mid|big]
//                         writes three whole-file GZIP CDFs (level 6) into
//                         DIR, or one, each beside its stream alone as a .gz
//                         file: a zVariable "Epoch" of records of 512
//                         CDF_EPOCH values that compress as measured data
//                         does (some 4 to 1), in one block:
//     small.cdf  an image of 4 MiB
//     mid.cdf    an image of 128 MiB, within the default memory budget
//     big.cdf    an image of 1 GiB, past it (about 300 MiB on disk)
//   image_bench run DIR [RUNS]
//     RUNS rounds (default 5), each read beside its floor in turns, the files
//     in the page cache, the output buffers written once before (no page
//     fault of theirs is timed); wall time, lowest / median / highest, and
//     processor time (the process's, its threads included; igzip's as a
//     child's):
//     - small.cdf opened and every value read, against libdeflate inflating
//       its stream, held in memory, into a buffer in one call;
//     - mid.cdf opened and read whole, against `igzip -dc` of mid.gz into
//       this process's memory through a pipe, and into /dev/null;
//     - big.cdf opened and read whole on 1 thread and on 2, and the read
//       alone (after the open, which decodes the image once to check it).
#include <fcntl.h>
#include <libdeflate.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cdf/buffer.h"
#include "cdf/reader.h"
#include "cdf_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Kind {
  const char* name;
  std::int32_t records;  // of 4 KiB
};
constexpr Kind kKinds[] = {{"small", 1024}, {"mid", 32768}, {"big", 262144}};

bool write_file(const std::string& path, const Bytes& bytes, std::size_t at, std::size_t len) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::streamsize>(len));
  return static_cast<bool>(out);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The CCR's stream: from file offset 40, RecordSize - 32 bytes.
std::size_t stream_len(const Bytes& file) {
  std::uint64_t size = 0;
  for (int i = 0; i < 8; ++i) size = size << 8 | file[8 + static_cast<std::size_t>(i)];
  return static_cast<std::size_t>(size - 32);
}

int make(const std::string& dir, const std::string& only) {
  for (const Kind& k : kKinds) {
    if (!only.empty() && only != k.name) continue;
    const Bytes file = cdf::test::gzip_whole_file(
        cdf::test::build_image(cdf::test::mixed_values_layout(k.records)), 6, false);
    const std::string base = dir + "/" + k.name;
    if (!write_file(base + ".cdf", file, 0, file.size()) ||
        !write_file(base + ".gz", file, 40, stream_len(file))) {
      std::fprintf(stderr, "image_bench: cannot write %s\n", base.c_str());
      return 1;
    }
  }
  return 0;
}

double now(clockid_t c) {
  timespec t{};
  clock_gettime(c, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double cpu_of(int who) {
  rusage u{};
  getrusage(who, &u);
  auto sec = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

// Wall and processor time of the runs of one body.
struct Times {
  std::vector<double> wall;
  std::vector<double> cpu;
};

bool timed(Times& t, const std::function<bool()>& body, int who = RUSAGE_SELF) {
  const double c0 = cpu_of(who);
  const double t0 = now(CLOCK_MONOTONIC);
  const bool ok = body();
  t.wall.push_back(now(CLOCK_MONOTONIC) - t0);
  t.cpu.push_back(cpu_of(who) - c0);
  return ok;
}

std::string spread(std::vector<double> v, double scale = 1) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.3f / %.3f / %.3f", v.front() * scale, v[v.size() / 2] * scale,
                v.back() * scale);
  return buf;
}

std::vector<double> ratio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (std::size_t i = 0; i < a.size(); ++i) r.push_back(a[i] / b[i]);
  return r;
}

void show(const char* what, const Times& t) {
  std::printf("  %-40s wall %s ms, processor %s ms\n", what, spread(t.wall, 1e3).c_str(),
              spread(t.cpu, 1e3).c_str());
}

void show_ratio(const char* what, const Times& a, const Times& b) {
  std::printf("  %-40s wall %s, processor %s\n", what, spread(ratio(a.wall, b.wall)).c_str(),
              spread(ratio(a.cpu, b.cpu)).c_str());
}

// Opens `path` on `threads` and reads every value of each variable into
// `out` (sized to the largest, written before); the reads after the open
// timed into `reads` when given.
bool read_whole(const std::string& path, int threads, cdf::ReadBuffer& out,
                Times* reads = nullptr) {
  std::unique_ptr<cdf::File> f;
  if (cdf::File::open(path, f) != cdf::CDF_OK || f->set_threads(threads) != cdf::CDF_OK)
    return false;
  auto body = [&] {
    for (cdf::VarKind kind : {cdf::VarKind::r, cdf::VarKind::z}) {
      for (const cdf::Variable& v : f->variables(kind)) {
        const std::int64_t n = cdf::hyperslab_values(v, cdf::Hyperslab::whole(v, 0, v.max_rec + 1));
        const auto bytes = static_cast<std::size_t>(n) * v.value_bytes;
        if (bytes > out.size()) return false;
        if (f->read_records(v, 0, v.max_rec + 1, std::span(out.data(), bytes)) != cdf::CDF_OK)
          return false;
      }
    }
    return true;
  };
  return reads != nullptr ? timed(*reads, body) : body();
}

cdf::ReadBuffer touched(std::size_t bytes) {
  cdf::ReadBuffer b(bytes);
  if (b.data() != nullptr) std::memset(b.data(), 1, bytes);
  return b;
}

// `igzip -dc gz`, its output into `out` through a pipe, or with `out` null
// into /dev/null.
bool igzip(const std::string& gz, cdf::ReadBuffer* out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t acts;
  posix_spawn_file_actions_init(&acts);
  if (out != nullptr) {
    posix_spawn_file_actions_adddup2(&acts, fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&acts, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclose(&acts, fds[0]);
  posix_spawn_file_actions_addclose(&acts, fds[1]);
  std::string name = "igzip";
  std::string flag = "-dc";
  std::string file = gz;
  char* argv[] = {name.data(), flag.data(), file.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "igzip", &acts, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&acts);
  close(fds[1]);
  std::size_t got = 0;
  bool ok = spawned == 0;
  while (ok && out != nullptr) {
    const ssize_t n =
        read(fds[0], out->data() + got, std::min<std::size_t>(out->size() - got, 1 << 20));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  if (spawned == 0 && waitpid(pid, &status, 0) != pid) ok = false;
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int run(const std::string& dir, int runs) {
  bool ok = true;
  const std::string small = dir + "/small.cdf";
  const std::string mid = dir + "/mid.cdf";
  const std::string big = dir + "/big.cdf";

  // small.cdf: every value against one libdeflate call.
  {
    const Bytes file = read_file(small);
    const Bytes stream(file.begin() + 40, file.begin() + 40 + static_cast<long>(stream_len(file)));
    const std::size_t image = std::size_t{1024} * 4096 + (std::size_t{1} << 16);
    cdf::ReadBuffer out = touched(image);
    cdf::ReadBuffer inflated = touched(image);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Times ours;
    Times floor;
    for (int i = 0; i < runs * 10 && ok; ++i) {
      ok = timed(ours, [&] { return read_whole(small, 1, out); }) && ok;
      ok = timed(floor,
                 [&] {
                   std::size_t n = 0;
                   return libdeflate_gzip_decompress(d, stream.data(), stream.size(),
                                                     inflated.data(), inflated.size(),
                                                     &n) == LIBDEFLATE_SUCCESS;
                 }) &&
           ok;
    }
    libdeflate_free_decompressor(d);
    std::printf("small.cdf, a 4 MiB image: every value (lowest / median / highest of %d)\n",
                runs * 10);
    show("open and read every value", ours);
    show("libdeflate, one inflate of the stream", floor);
    show_ratio("ours / libdeflate, by round", ours, floor);
  }

  // mid.cdf: read whole against igzip.
  {
    const std::size_t image = std::size_t{32768} * 4096 + (std::size_t{1} << 20);
    cdf::ReadBuffer out = touched(image);
    cdf::ReadBuffer piped = touched(image);
    Times ours;
    Times to_memory;
    Times to_null;
    Times reads;
    Times open_streamed;
    for (int i = 0; i < runs && ok; ++i) {
      ok = timed(ours, [&] { return read_whole(mid, 0, out, &reads); }) && ok;
      // The open alone with no image kept: the decoding, without the
      // image's buffer.
      ok = timed(open_streamed,
                 [&] {
                   cdf::OpenOptions options;
                   options.image_memory = 0;
                   std::unique_ptr<cdf::File> f;
                   return cdf::File::open(mid, f, options) == cdf::CDF_OK;
                 }) &&
           ok;
      ok = timed(
               to_memory, [&] { return igzip(dir + "/mid.gz", &piped); }, RUSAGE_CHILDREN) &&
           ok;
      ok = timed(
               to_null, [&] { return igzip(dir + "/mid.gz", nullptr); }, RUSAGE_CHILDREN) &&
           ok;
    }
    std::printf("mid.cdf, a 128 MiB image read whole (lowest / median / highest of %d)\n", runs);
    show("open and read whole", ours);
    show("  of which the reads after the open", reads);
    show("open keeping no image (decoding alone)", open_streamed);
    show("igzip -dc into memory (a pipe)", to_memory);
    show("igzip -dc > /dev/null", to_null);
    show_ratio("ours / igzip into memory, by round", ours, to_memory);
    show_ratio("ours / igzip > /dev/null, by round", ours, to_null);
  }

  // big.cdf: 1 thread against 2.
  {
    const std::size_t image = std::size_t{262144} * 4096 + (std::size_t{1} << 20);
    cdf::ReadBuffer out = touched(image);
    Times one;
    Times two;
    Times read_one;
    Times read_two;
    for (int i = 0; i < runs && ok; ++i) {
      for (int threads : {1, 2}) {
        Times& whole = threads == 1 ? one : two;
        Times& read = threads == 1 ? read_one : read_two;
        ok = timed(whole, [&] { return read_whole(big, threads, out, &read); }) && ok;
      }
    }
    std::printf("big.cdf, a 1 GiB image past the budget (lowest / median / highest of %d)\n", runs);
    show("open and read whole, 1 thread", one);
    show("open and read whole, 2 threads", two);
    show_ratio("2 threads / 1, open and read, by round", two, one);
    show("the read alone, 1 thread", read_one);
    show("the read alone, 2 threads", read_two);
    show_ratio("2 threads / 1, the read alone, by round", read_two, read_one);
  }
  if (!ok) std::fprintf(stderr, "image_bench: a read failed\n");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "make") == 0) return make(argv[2], argc > 3 ? argv[3] : "");
  if (argc >= 3 && std::strcmp(argv[1], "run") == 0)
    return run(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
  std::fprintf(stderr,
               "usage: image_bench make DIR [small|mid|big]\n"
               "       image_bench run DIR [RUNS]\n");
  return 2;
}
