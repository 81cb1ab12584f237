// Decompression speed: zlib against libdeflate for one-shot gzip inflation
// (the choice behind the GZIP decoder), and cdf::decompress and the
// streaming decoders (1 MiB output pieces) on the real streams of every
// method.
//
// Samples:
//   cvar_gzip{1,6,9}  the eight per-variable blocks of a fixture (seven of
//                     5600 bytes out, one of 800), one after the other
//   slice_{4,16,64}k  slices of run1_a.cdf gzipped here at level 6: the
//                     block sizes a variable with a large blocking factor
//                     gets
//   file_run1_a       the whole of run1_a.cdf (697 KB) gzipped at level 6,
//                     as a whole-file stream
//   cfile_*           the whole-file streams of the fixtures, each method
//
// The fixture folder comes from CDF_TEST_DATA (compile definition), or
// from the environment variable of the same name.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "decompress.h"

#ifndef CDF_TEST_DATA
#define CDF_TEST_DATA "tests/data/cdf"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Stream {
  Bytes in;
  std::size_t out_size = 0;
};

struct Sample {
  std::string name;
  long ctype = cdf::GZIP_COMPRESSION;
  std::vector<Stream> streams;
  std::size_t out_total() const {
    std::size_t n = 0;
    for (const auto& s : streams) n += s.out_size;
    return n;
  }
};

std::string data_dir() {
  const char* env = std::getenv("CDF_TEST_DATA");
  return env != nullptr ? env : CDF_TEST_DATA;
}

Bytes read_file(const std::string& name) {
  std::ifstream f(data_dir() + "/" + name, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "decompress_bench: cannot read %s/%s\n", data_dir().c_str(), name.c_str());
    std::exit(1);
  }
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::uint64_t be(const Bytes& d, std::size_t off, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | d.at(off + static_cast<std::size_t>(i));
  return v;
}

// The CVVR payloads of a 64-bit-layout file, found by walking the records
// from offset 8. Each gzip member's ISIZE trailer gives its output size.
Sample cvar_gzip_blocks(const std::string& file) {
  Bytes d = read_file(file);
  Sample s{file.substr(0, file.size() - 4), cdf::GZIP_COMPRESSION, {}};
  for (std::size_t off = 8; off + 12 <= d.size();) {
    std::uint64_t size = be(d, off, 8);
    if (size < 12 || size > d.size() - off) break;
    if (be(d, off + 8, 4) == 13) {
      std::size_t csize = be(d, off + 16, 8);
      Bytes in(d.begin() + static_cast<std::ptrdiff_t>(off + 24),
               d.begin() + static_cast<std::ptrdiff_t>(off + 24 + csize));
      std::size_t isize = in[csize - 4] | in[csize - 3] << 8 | in[csize - 2] << 16 |
                          static_cast<std::size_t>(in[csize - 1]) << 24;
      s.streams.push_back({std::move(in), isize});
    }
    off += size;
  }
  return s;
}

// The stream of a whole-file-compressed 64-bit-layout fixture.
Sample cfile_stream(const std::string& file) {
  Bytes d = read_file(file);
  std::uint64_t record_size = be(d, 8, 8);
  std::uint64_t cpr = be(d, 20, 8);
  std::uint64_t usize = be(d, 28, 8);
  long ctype = static_cast<long>(be(d, cpr + 12, 4));
  Bytes in(d.begin() + 40, d.begin() + 40 + static_cast<std::ptrdiff_t>(record_size - 32));
  return {file.substr(0, file.size() - 4), ctype, {{std::move(in), usize}}};
}

Bytes gzip(const std::uint8_t* data, std::size_t n, int level) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  Bytes out(deflateBound(&zs, static_cast<uLong>(n)));
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(n);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

Sample run1_slices(std::size_t slice) {
  Bytes d = read_file("run1_a.cdf");
  Sample s{"slice_" + std::to_string(slice / 1024) + "k", cdf::GZIP_COMPRESSION, {}};
  // Eight slices from the middle of the file, where the values are.
  for (std::size_t i = 0; i < 8; ++i) {
    std::size_t off = d.size() / 4 + i * slice;
    s.streams.push_back({gzip(d.data() + off, slice, 6), slice});
  }
  return s;
}

Sample run1_whole() {
  Bytes d = read_file("run1_a.cdf");
  return {"file_run1_a", cdf::GZIP_COMPRESSION, {{gzip(d.data(), d.size(), 6), d.size()}}};
}

// Each way of inflating one gzip member into a buffer of the exact size;
// false on any failure.
bool zlib_fresh(const Stream& s, std::uint8_t* out) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(s.in.data());
  zs.avail_in = static_cast<uInt>(s.in.size());
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(s.out_size);
  int r = inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  return r == Z_STREAM_END && zs.avail_out == 0;
}

struct ZlibReused {
  z_stream zs{};
  ZlibReused() {
    if (inflateInit2(&zs, 15 + 16) != Z_OK) std::abort();
  }
  ~ZlibReused() { inflateEnd(&zs); }
  bool operator()(const Stream& s, std::uint8_t* out) {
    inflateReset(&zs);
    zs.next_in = const_cast<Bytef*>(s.in.data());
    zs.avail_in = static_cast<uInt>(s.in.size());
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(s.out_size);
    return inflate(&zs, Z_FINISH) == Z_STREAM_END && zs.avail_out == 0;
  }
};

bool deflate_fresh(const Stream& s, std::uint8_t* out) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (d == nullptr) return false;
  std::size_t used = 0;
  auto r =
      libdeflate_gzip_decompress_ex(d, s.in.data(), s.in.size(), out, s.out_size, &used, nullptr);
  libdeflate_free_decompressor(d);
  return r == LIBDEFLATE_SUCCESS;
}

struct DeflateReused {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~DeflateReused() { libdeflate_free_decompressor(d); }
  bool operator()(const Stream& s, std::uint8_t* out) {
    std::size_t used = 0;
    return libdeflate_gzip_decompress_ex(d, s.in.data(), s.in.size(), out, s.out_size, &used,
                                         nullptr) == LIBDEFLATE_SUCCESS;
  }
};

bool cdf_decompress(long ctype, const Stream& s, std::uint8_t* out) {
  return cdf::decompress(ctype, s.in, {out, s.out_size}) == cdf::CDF_OK;
}

// A stream in memory handed out as a file reader would, in reads of up to
// the size the decoder asks for.
class MemoryInput : public cdf::StreamInput {
 public:
  explicit MemoryInput(const Bytes& data) : data_(data) {}
  cdf::Status read(std::span<std::uint8_t> buf, std::size_t& got) override {
    got = std::min(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, got);
    pos_ += got;
    return cdf::CDF_OK;
  }

 private:
  const Bytes& data_;
  std::size_t pos_ = 0;
};

// The whole-file use: a streaming decoder handing out pieces of 1 MiB.
constexpr std::size_t kStreamPiece = 1 << 20;

bool cdf_stream(long ctype, const Stream& s, std::uint8_t* out) {
  MemoryInput in(s.in);
  std::unique_ptr<cdf::StreamDecoder> d;
  if (cdf::make_stream_decoder(ctype, in, s.out_size, d) != cdf::CDF_OK) return false;
  for (std::size_t o = 0; o < s.out_size;) {
    const std::size_t n = std::min(kStreamPiece, s.out_size - o);
    if (d->next({out + o, n}) != cdf::CDF_OK) return false;
    o += n;
  }
  return d->finish() == cdf::CDF_OK;
}

template <typename Fn>
void run(benchmark::State& state, const Sample& sample, Fn&& fn) {
  Bytes out(sample.out_total());
  for (auto _ : state) {
    std::uint8_t* p = out.data();
    for (const auto& s : sample.streams) {
      if (!fn(s, p)) {
        state.SkipWithError("decompression failed");
        return;
      }
      p += s.out_size;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
  state.counters["streams"] = static_cast<double>(sample.streams.size());
}

// The samples by name, each loaded on first use so that listing or
// filtering the benchmarks reads no file.
struct SampleSource {
  const char* name;
  Sample (*load)();
};

const SampleSource kGzipSamples[] = {
    {"cvar_gzip1", [] { return cvar_gzip_blocks("cvar_gzip1.cdf"); }},
    {"cvar_gzip6", [] { return cvar_gzip_blocks("cvar_gzip6.cdf"); }},
    {"cvar_gzip9", [] { return cvar_gzip_blocks("cvar_gzip9.cdf"); }},
    {"slice_4k", [] { return run1_slices(std::size_t{4} * 1024); }},
    {"slice_16k", [] { return run1_slices(std::size_t{16} * 1024); }},
    {"slice_64k", [] { return run1_slices(std::size_t{64} * 1024); }},
    {"file_run1_a", run1_whole},
    {"cfile_gzip1", [] { return cfile_stream("cfile_gzip1.cdf"); }},
    {"cfile_gzip9", [] { return cfile_stream("cfile_gzip9.cdf"); }},
};

// The RLE stream of a fixture repeated: still one valid stream, as RLE has
// no end marker, and long enough to show the speed beyond the setup.
Sample rle_repeated(int times) {
  Sample one = cfile_stream("cfile_rle.cdf");
  Sample s{"rle_x" + std::to_string(times), cdf::RLE_COMPRESSION, {{{}, 0}}};
  for (int i = 0; i < times; ++i) {
    s.streams[0].in.insert(s.streams[0].in.end(), one.streams[0].in.begin(),
                           one.streams[0].in.end());
    s.streams[0].out_size += one.streams[0].out_size;
  }
  return s;
}

const SampleSource kOtherSamples[] = {
    {"cfile_rle", [] { return cfile_stream("cfile_rle.cdf"); }},
    {"rle_x256", [] { return rle_repeated(256); }},
    {"cfile_huff", [] { return cfile_stream("cfile_huff.cdf"); }},
    {"cfile_ahuff", [] { return cfile_stream("cfile_ahuff.cdf"); }},
};

const Sample& sample(const SampleSource& source) {
  static std::map<const SampleSource*, Sample> loaded;
  auto it = loaded.find(&source);
  if (it == loaded.end()) it = loaded.emplace(&source, source.load()).first;
  return it->second;
}

int register_all() {
  for (const SampleSource& src : kGzipSamples) {
    const SampleSource* p = &src;
    std::string name = src.name;
    benchmark::RegisterBenchmark(("gzip/zlib_fresh/" + name).c_str(),
                                 [p](benchmark::State& st) { run(st, sample(*p), zlib_fresh); });
    benchmark::RegisterBenchmark(("gzip/zlib_reused/" + name).c_str(), [p](benchmark::State& st) {
      ZlibReused z;
      run(st, sample(*p), z);
    });
    benchmark::RegisterBenchmark(("gzip/libdeflate_fresh/" + name).c_str(),
                                 [p](benchmark::State& st) { run(st, sample(*p), deflate_fresh); });
    benchmark::RegisterBenchmark(("gzip/libdeflate_reused/" + name).c_str(),
                                 [p](benchmark::State& st) {
                                   DeflateReused d;
                                   run(st, sample(*p), d);
                                 });
    benchmark::RegisterBenchmark(("gzip/cdf_decompress/" + name).c_str(),
                                 [p](benchmark::State& st) {
                                   run(st, sample(*p), [](const Stream& x, std::uint8_t* out) {
                                     return cdf_decompress(cdf::GZIP_COMPRESSION, x, out);
                                   });
                                 });
  }
  for (const SampleSource& src : kOtherSamples) {
    const SampleSource* p = &src;
    benchmark::RegisterBenchmark(
        (std::string("cdf_decompress/") + src.name).c_str(), [p](benchmark::State& st) {
          const Sample& s = sample(*p);
          run(st, s,
              [&s](const Stream& x, std::uint8_t* out) { return cdf_decompress(s.ctype, x, out); });
        });
    benchmark::RegisterBenchmark(
        (std::string("cdf_stream/") + src.name).c_str(), [p](benchmark::State& st) {
          const Sample& s = sample(*p);
          run(st, s,
              [&s](const Stream& x, std::uint8_t* out) { return cdf_stream(s.ctype, x, out); });
        });
  }
  return 0;
}

[[maybe_unused]] const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
