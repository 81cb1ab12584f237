// MD5 checksums: a checksummed file opens only when its digest matches, read
// from memory or from a file, small (kept whole) or large (read in pieces),
// uncompressed or compressed as a whole.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cdf/reader.h"
#include "cdf_builder.h"
#include "source.h"

using namespace cdf;
using cdf::test::Layout;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fixture(const char* name) {
  std::ifstream in(std::string(CDF_TEST_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opens `bytes` from memory and from a file, which must agree; returns the
// status and whether a checksum was verified.
std::string open_both(const Bytes& bytes) {
  std::unique_ptr<File> mem;
  const Status s = File::open_memory(bytes, mem);
  char path[] = "/tmp/checksum_test_XXXXXX.cdf";
  const int fd = mkstemps(path, 4);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  std::unique_ptr<File> disk;
  const Status ds = File::open(path, disk);
  unlink(path);
  EXPECT_EQ(s, ds) << "memory and file disagree";
  std::string result = std::to_string(s);
  if (mem && mem->info().checksum_verified) result += " verified";
  if (mem) {
    // A file that opens reads its Epoch too.
    const Variable* v = mem->find("Epoch", VarKind::z);
    if (v == nullptr) v = mem->find("Epoch", VarKind::r);
    EXPECT_NE(v, nullptr);
    std::vector<std::uint8_t> value(v ? v->value_bytes : 0);
    if (v && v->max_rec >= 0) {
      EXPECT_FALSE(is_error(mem->read(*v, v->max_rec, {}, value)));
    }
  }
  return result;
}

Bytes flipped(Bytes b, std::size_t at) {
  b.at(at) ^= 0x10;
  return b;
}

Bytes cut(Bytes b, std::size_t n) {
  b.resize(b.size() - n);
  return b;
}

// A checksummed file whose records and value block lie inside the gap's UIR
// apart: `gap` bytes decide whether it is kept whole or read in pieces.
Layout checksummed(std::uint64_t gap) {
  Layout s;
  s.md5 = true;
  s.gap = gap;
  s.max_rec = s.last = 1;
  s.block = test::epoch_bytes(0);
  const Bytes second = test::epoch_bytes(1);
  s.block.insert(s.block.end(), second.begin(), second.end());
  return s;
}

}  // namespace

TEST(Checksum, VerifiedAtOpenAndRefusedWhenItFails) {
  const Bytes fixed = fixture("checksum.cdf");
  const Bytes small = test::build(checksummed(1000));
  const Bytes large = test::build(checksummed(Source::kWholeFileBytes + 1000));
  // 200 KB of image: the head is decoded in a first piece of its own, so
  // damage near the stream's end is met by the checksum first.
  const test::Image image = test::build_image(checksummed(200000));
  const Bytes gzipped = test::gzip_whole_file(image, 6, true);
  const std::size_t stream_end = gzipped.size() - 16 - 28;  // before the CPR and the trailer
  // An image with 64 bytes after its structure: its uSize is not its eof
  // - 8, and the stream, which ends at uSize, settles which is right.
  Layout tail = checksummed(1000);
  tail.tail = 64;
  Layout tail_plain = tail;
  tail_plain.md5 = false;
  Bytes other_method = test::build(checksummed(1000));
  other_method[8 + 35] = 7;  // CDR flags: a checksum, but not MD5
  struct Case {
    const char* what;
    Bytes bytes;
    std::string result;
  } cases[] = {
      {"intact fixture", fixed, "0 verified"},
      {"fixture with a byte flipped in its values", flipped(fixed, fixed.size() / 2), "-2226"},
      {"fixture cut inside its trailer", cut(fixed, 10), "-2226"},
      {"fixture cut before its trailer", cut(fixed, 200), "-2226"},
      {"small built file", small, "0 verified"},
      {"small built file, a value flipped", flipped(small, small.size() - 20), "-2226"},
      {"large built file, read in pieces", large, "0 verified"},
      {"large built file, byte flipped", flipped(large, large.size() / 2), "-2226"},
      {"large built file, trailer cut", cut(large, 1), "-2226"},
      {"gzip whole file", gzipped, "0 verified"},
      {"gzip whole file, stream byte flipped", flipped(gzipped, stream_end - 12), "-2226"},
      {"gzip whole file, trailer cut", cut(gzipped, 16), "-2226"},
      {"gzip whole file without a checksum",
       test::gzip_whole_file(test::build_image(Layout()), 6, false), "0"},
      {"gzip whole file, image longer than its structure",
       test::gzip_whole_file(test::build_image(tail), 6, true), "0 verified"},
      {"the same without a checksum",
       test::gzip_whole_file(test::build_image(tail_plain), 6, false), "0"},
      {"another checksum method is not verified", flipped(other_method, other_method.size() - 20),
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_both(c.bytes), c.result);
  }
}
