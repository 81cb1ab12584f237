// Damaged copies of real files: every truncation at a stride of 1/64 of the
// file, and a fixed, seeded set of byte changes in the descriptor and index
// records (CDR, GDR, VDRs, VXRs; the first KiB of a whole-file-compressed
// file, where its CCR and stream start). In-process, the fuzzer's harness
// must find no broken invariant in any copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

const char* const kFixtures[] = {
    "z_hourly.cdf",   "run1_a.cdf",      "cvar_rle.cdf",    "cvar_huff.cdf",
    "cvar_ahuff.cdf", "cvar_gzip6.cdf",  "cfile_gzip6.cdf", "cfile_ahuff.cdf",
    "v27_r.cdf",      "fragmented.cdf",  "sparse_far.cdf",
};
constexpr std::size_t kTruncations = 64;
constexpr std::size_t kChanges = 64;

using Image = std::vector<std::uint8_t>;

Image slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint64_t be(const Image& b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}

// Byte ranges of the records a reader decodes field by field, found by
// walking the records from offset 8, each RecordSize after the last.
std::vector<std::pair<std::size_t, std::size_t>> descriptor_ranges(const Image& b) {
  if (be(b, 4, 4) == 0xCCCC0001) return {{8, std::min<std::size_t>(b.size(), 1024)}};
  const bool wide = be(b, 0, 4) == 0xCDF30001;
  const std::size_t size_bytes = wide ? 8 : 4;
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t at = 8; at + size_bytes + 4 <= b.size();) {
    const std::uint64_t size = be(b, at, size_bytes);
    const std::uint64_t type = be(b, at + size_bytes, 4);
    if (size < size_bytes + 4 || size > b.size() - at) break;
    if (type == 1 || type == 2 || type == 3 || type == 8 || type == 6)
      out.emplace_back(at, at + std::min<std::uint64_t>(size, 512));
    at += size;
  }
  return out;
}

struct Damaged {
  std::string tag;
  Image bytes;
};

std::vector<Damaged> damage(const Image& file, unsigned seed) {
  std::vector<Damaged> out;
  for (std::size_t k = 0; k < kTruncations; ++k) {
    const std::size_t len = file.size() * k / kTruncations;
    out.push_back({"cut at " + std::to_string(len), Image(file.begin(), file.begin() + len)});
  }
  const auto ranges = descriptor_ranges(file);
  std::size_t total = 0;
  for (const auto& [from, to] : ranges) total += to - from;
  if (total == 0) return out;
  std::mt19937 rng(seed);
  for (std::size_t k = 0; k < kChanges; ++k) {
    std::size_t pick = rng() % total;
    std::size_t at = 0;
    for (const auto& [from, to] : ranges) {
      if (pick < to - from) {
        at = from + pick;
        break;
      }
      pick -= to - from;
    }
    // Flips of random bits, and the extreme values a count or offset can take.
    const std::uint8_t kinds[] = {0x00, 0xFF, 0x80, 0x7F};
    Image copy = file;
    const unsigned how = rng() % 8;
    copy[at] = how < 4 ? kinds[how] : copy[at] ^ static_cast<std::uint8_t>(1 + rng() % 255);
    out.push_back({"byte " + std::to_string(at) + " " + std::to_string(file[at]) + " -> " +
                       std::to_string(copy[at]),
                   std::move(copy)});
  }
  return out;
}

class DamagedFile : public testing::TestWithParam<const char*> {};

TEST_P(DamagedFile, ReaderFindsNoBrokenInvariant) {
  const Image file = slurp(fs::path(CDF_TEST_DATA) / GetParam());
  ASSERT_FALSE(file.empty());
  for (const Damaged& d : damage(file, 2024)) {
    EXPECT_EQ(fuzz::check_image(d.bytes), "") << d.tag;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedFile, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

}  // namespace
