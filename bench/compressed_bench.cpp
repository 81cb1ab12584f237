// What compression costs the lister:
//
//   FirstLast/<file>          open, read "Epoch" records 0 and last, close,
//                             for a variable-compressed fixture and for its
//                             uncompressed twin (same values, one VVR)
//   OpenWholeFile/<file>      open a whole-file-compressed fixture (the
//                             image is inflated on open) and its
//                             uncompressed image, with bytes/s of image
//
// The twins are made here, from the fixtures, in a temporary folder.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cdf/reader.h"
#include "cdf/values.h"
#include "decompress.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

const fs::path kDir = fs::temp_directory_path() / ("cdfcompbench-" + std::to_string(getpid()));

Bytes read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

void write_file(const fs::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::uint64_t get_be(const Bytes& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

void put_be(Bytes& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
}

void fail(const char* what) {
  std::fprintf(stderr, "compressed_bench: %s\n", what);
  std::exit(1);
}

// The same file with its zVariable "Epoch" stored uncompressed: every value
// goes into one VVR appended at the end, the first VXR gets one entry
// pointing at it, and the compression flag is cleared. The compressed blocks
// stay behind as unreferenced bytes. 64-bit layout, IEEE encodings only.
Bytes uncompressed_twin(const fs::path& src) {
  std::unique_ptr<cdf::File> f;
  if (cdf::File::open(src.string(), f) != cdf::CDF_OK) fail("cannot open fixture");
  const cdf::Variable* v = f->find("Epoch", cdf::VarKind::z);
  if (v == nullptr || v->value_bytes != 8) fail("fixture has no 8-byte zVariable Epoch");
  const long enc = f->info().encoding;
  const bool little = enc == cdf::DECSTATION_ENCODING || enc == cdf::IBMPC_ENCODING ||
                      enc == cdf::ALPHAOSF1_ENCODING || enc == cdf::ALPHAVMSi_ENCODING;

  Bytes vvr(12);
  put_be(vvr, 0, 12 + 8 * static_cast<std::uint64_t>(v->max_rec + 1), 8);
  put_be(vvr, 8, 7, 4);
  for (long r = 0; r <= v->max_rec; ++r) {
    std::uint64_t bits = 0;
    if (f->read(*v, r, {}, std::span(reinterpret_cast<std::uint8_t*>(&bits), 8)) != cdf::CDF_OK)
      fail("cannot read fixture record");
    if (little != (std::endian::native == std::endian::little)) bits = __builtin_bswap64(bits);
    const auto* p = reinterpret_cast<const std::uint8_t*>(&bits);
    vvr.insert(vvr.end(), p, p + 8);
  }

  Bytes b = read_file(src);
  // Find the zVDR by walking the records from the CDR.
  std::size_t vdr = 0;
  for (std::size_t off = 8; off + 12 <= b.size();) {
    const std::uint64_t size = get_be(b, off, 8);
    if (size < 12) break;
    if (get_be(b, off + 8, 4) == 8 && std::memcmp(&b[off + 84], "Epoch", 6) == 0) {
      vdr = off;
      break;
    }
    off += size;
  }
  if (vdr == 0) fail("no Epoch VDR");
  const std::size_t vxr = get_be(b, vdr + 28, 8);
  const auto n = static_cast<std::size_t>(get_be(b, vxr + 20, 4));
  const std::uint64_t at = b.size();
  put_be(b, vdr + 44, get_be(b, vdr + 44, 4) & ~std::uint64_t{4}, 4);      // not compressed
  put_be(b, vxr + 12, 0, 8);                                               // no next VXR
  put_be(b, vxr + 24, 1, 4);                                               // one used entry
  put_be(b, vxr + 28, 0, 4);                                               // First
  put_be(b, vxr + 28 + 4 * n, static_cast<std::uint64_t>(v->max_rec), 4);  // Last
  put_be(b, vxr + 28 + 8 * n, at, 8);                                      // Offset
  b.insert(b.end(), vvr.begin(), vvr.end());
  return b;
}

// The uncompressed image of a whole-file-compressed file, as a file.
Bytes uncompressed_image(const fs::path& src) {
  Bytes b = read_file(src);
  const std::uint64_t ccr_size = get_be(b, 8, 8);
  const std::uint64_t cpr = get_be(b, 20, 8);
  const std::uint64_t usize = get_be(b, 28, 8);
  const long ctype = static_cast<long>(get_be(b, cpr + 12, 4));
  Bytes image(8 + usize);
  std::memcpy(image.data(), b.data(), 4);
  put_be(image, 4, 0x0000FFFF, 4);
  std::span<const std::uint8_t> stream(b.data() + 40, ccr_size - 32);
  if (cdf::decompress(ctype, stream, std::span(image).subspan(8)) != cdf::CDF_OK)
    fail("cannot inflate fixture");
  return image;
}

void first_and_last(benchmark::State& state, const std::string& path) {
  std::uint8_t value[8];
  for (auto _ : state) {
    std::unique_ptr<cdf::File> f;
    if (cdf::File::open(path, f) != cdf::CDF_OK) fail("open failed");
    const cdf::Variable* v = f->find("Epoch", cdf::VarKind::z);
    benchmark::DoNotOptimize(f->read(*v, 0, {}, value));
    benchmark::DoNotOptimize(f->read(*v, v->max_rec, {}, value));
  }
}

void open_only(benchmark::State& state, const std::string& path, std::size_t image_bytes) {
  for (auto _ : state) {
    std::unique_ptr<cdf::File> f;
    if (cdf::File::open(path, f) != cdf::CDF_OK) fail("open failed");
    benchmark::DoNotOptimize(f.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image_bytes));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  fs::create_directories(kDir);
  const fs::path data = CDF_TEST_DATA;
  for (const char* name : {"cvar_gzip6.cdf", "cvar_huff.cdf", "cvar_ahuff.cdf"}) {
    const fs::path packed = kDir / name;
    const fs::path plain = kDir / (std::string("plain_") + name);
    fs::copy_file(data / name, packed, fs::copy_options::overwrite_existing);
    write_file(plain, uncompressed_twin(packed));
    benchmark::RegisterBenchmark((std::string("FirstLast/") + name).c_str(), first_and_last,
                                 packed.string());
    benchmark::RegisterBenchmark((std::string("FirstLast/plain_") + name).c_str(), first_and_last,
                                 plain.string());
  }
  for (const char* name :
       {"cfile_gzip6.cdf", "cfile_huff.cdf", "cfile_ahuff.cdf", "cfile_rle.cdf"}) {
    const fs::path packed = kDir / name;
    const fs::path plain = kDir / (std::string("plain_") + name);
    fs::copy_file(data / name, packed, fs::copy_options::overwrite_existing);
    const Bytes image = uncompressed_image(packed);
    write_file(plain, image);
    benchmark::RegisterBenchmark((std::string("OpenWholeFile/") + name).c_str(), open_only,
                                 packed.string(), image.size());
    benchmark::RegisterBenchmark((std::string("OpenWholeFile/plain_") + name).c_str(), open_only,
                                 plain.string(), image.size());
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(kDir, ec);
  return 0;
}
