// Writes crafted CDF files for the benchmarks:
//
//   cdf_make checksummed OUT BYTES   an uncompressed file of about BYTES
//                                    bytes with an MD5 checksum
//   cdf_make gzip OUT IMAGE_BYTES [LEVEL]
//                                    a whole-file GZIP file whose image is
//                                    about IMAGE_BYTES of free space, then
//                                    the "Epoch" block at the very end
//
// "Epoch" holds three records, from 1999-12-31 23:59:58.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cdf_builder.h"

namespace {

cdf::test::Layout layout(std::uint64_t gap, bool md5) {
  cdf::test::Layout s;
  s.md5 = md5;
  s.gap = gap;
  s.max_rec = s.last = 2;
  s.block.clear();
  for (std::int64_t n = 0; n <= s.last; ++n) {
    const std::vector<std::uint8_t> e = cdf::test::epoch_bytes(n);
    s.block.insert(s.block.end(), e.begin(), e.end());
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: cdf_make checksummed|gzip OUT BYTES [LEVEL]\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::uint64_t bytes = std::strtoull(argv[3], nullptr, 10);
  const std::uint64_t gap = bytes > 2000 ? bytes - 1000 : 1000;
  std::vector<std::uint8_t> file;
  if (kind == "checksummed") {
    file = cdf::test::build(layout(gap, true));
  } else if (kind == "gzip") {
    const int level = argc > 4 ? std::atoi(argv[4]) : 6;
    file = cdf::test::gzip_whole_file(cdf::test::build_image(layout(gap, false)), level, false);
  } else {
    std::fprintf(stderr, "cdf_make: unknown kind %s\n", kind.c_str());
    return 2;
  }
  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "cdf_make: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
