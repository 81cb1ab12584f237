// Source serves reads of a file from a few windows of it. Whatever the
// order of the reads, each must return exactly the file's bytes, near the
// start, across window boundaries and at the very end, for files smaller
// than a window, of exactly one, and much larger.

#include "source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Bytes that differ from their neighbours and do not repeat with any
// window-sized period, so a read from the wrong place shows.
std::uint8_t pattern(std::uint64_t i) { return static_cast<std::uint8_t>(i * 7 + i / 251); }

TEST(Source, ReadsReturnTheFileBytesWhereverTheyLie) {
  const fs::path path = fs::temp_directory_path() / ("source_test_" + std::to_string(getpid()));
  for (std::uint64_t size : {100u, 8191u, 8192u, 32767u, 32768u, 32769u, 40000u, 300000u}) {
    SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
    std::vector<std::uint8_t> bytes(size);
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = pattern(i);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    std::unique_ptr<cdf::Source> src;
    ASSERT_EQ(cdf::CDF_OK, cdf::Source::from_fd(::open(path.c_str(), O_RDONLY), src));

    // (offset, length), with offsets below 0 counted back from the end; in
    // an order that moves between the head, the middle and the tail, so
    // windows are placed, reused and replaced.
    struct Read {
      std::int64_t offset;
      std::uint64_t len;
    };
    const Read reads[] = {
        {0, 8},          {-1, 1},      {-8, 8},     {-4096, 4096}, {16380, 12},
        {4090, 12},      {-9000, 100}, {150000, 3}, {-20000, 188}, {12, 20000},
        {-16385, 16385}, {0, 100},     {-1, 1},     {8188, 8},     {-8193, 2},
    };
    for (const Read& r : reads) {
      const std::uint64_t len = std::min<std::uint64_t>(r.len, size);
      const std::uint64_t at = r.offset < 0 ? size - std::min<std::uint64_t>(-r.offset, size)
                                            : static_cast<std::uint64_t>(r.offset);
      if (at + len > size) continue;
      SCOPED_TRACE("read of " + std::to_string(len) + " at " + std::to_string(at));
      std::vector<std::uint8_t> got(len);
      ASSERT_EQ(cdf::CDF_OK, src->read_at(at, got));
      EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + static_cast<long>(at)));
    }
    std::uint8_t two[2];
    EXPECT_EQ(cdf::CDF_READ_ERROR, src->read_at(size - 1, two));
    EXPECT_EQ(cdf::CDF_READ_ERROR, src->read_at(size, std::span(two, 1)));
    EXPECT_EQ(cdf::CDF_READ_ERROR, src->read_at(UINT64_MAX, std::span(two, 1)));
  }
  fs::remove(path);
}

}  // namespace
