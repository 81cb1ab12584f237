// The image of a whole-file-compressed CDF decoded on demand: every read
// answers the image's bytes, whatever the order of the reads; forward reads
// and reads of kept records cost one pass, a read behind what was kept
// another; a damaged stream fails every read from where it fails on, and
// no read before it, whatever was read first.
#include "image_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cdf_builder.h"

using namespace cdf;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An image of a 3 MiB free-space record and a 1.6 MB value block after it,
// with its gzip-compressed file.
struct Fixture {
  Bytes image;
  Bytes file;

  Fixture() {
    test::Layout s;
    s.gap = 3 << 20;
    s.max_rec = s.last = 199999;
    for (std::int64_t n = 0; n <= s.last; ++n) {
      const Bytes e = test::epoch_bytes(n);
      if (n == 0) s.block.clear();
      s.block.insert(s.block.end(), e.begin(), e.end());
    }
    image = test::build(s);
    file = test::gzip_whole_file(test::build_image(s), 6, false);
  }

  std::unique_ptr<ImageStream> open(const Bytes& bytes) const {
    auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    auto source = std::make_unique<Source>(std::move(copy), bytes.size());
    const std::uint64_t stream_len = bytes.size() - 40 - 28;  // CCR header, CPR
    return std::make_unique<ImageStream>(std::move(source), 40, stream_len, 5, image.size(),
                                         std::span<const std::uint8_t, 8>(image.data(), 8), true);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

}  // namespace

TEST(ImageStream, AnswersTheImageInAnyOrder) {
  const Fixture& f = fixture();
  const std::uint64_t size = f.image.size();
  const std::uint64_t block = size - 1600000;
  struct Read {
    const char* what;
    std::uint64_t offset;
    std::size_t len;
    int passes;  // after the read
  } reads[] = {
      {"magic and CDR", 0, 320, 1},
      {"GDR", 320, 84, 1},
      {"across the first piece's end", 65536 - 4, 16, 1},
      {"value block, last record", size - 8, 8, 1},
      {"value block, first record", block, 8, 1},
      {"CDR again: kept", 8, 312, 1},
      {"inside the free record: behind, not kept", 2 << 20, 4096, 2},
      {"value block again, ahead", size - 100, 100, 2},
      {"all of it", 0, static_cast<std::size_t>(size), 3},
      {"nothing at the end", size, 0, 3},
  };
  std::unique_ptr<ImageStream> stream = f.open(f.file);
  for (const Read& r : reads) {
    SCOPED_TRACE(r.what);
    Bytes got(r.len);
    ASSERT_EQ(stream->read_at(r.offset, got), CDF_OK);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), f.image.begin() + r.offset));
    EXPECT_EQ(stream->passes(), r.passes);
  }
  Bytes one(1);
  EXPECT_EQ(stream->read_at(size, one), CDF_READ_ERROR);
  EXPECT_EQ(stream->read_at(~std::uint64_t{0}, one), CDF_READ_ERROR);
}

TEST(ImageStream, DamagedStreamFailsFromWhereItFailsWhateverTheOrder) {
  const Fixture& f = fixture();
  const std::uint64_t size = f.image.size();
  struct Case {
    const char* what;
    std::size_t at;  // byte of the file changed
    std::uint8_t value;
    bool middle_fails;  // the read at 2 MiB lies after the point of failure
  } cases[] = {
      {"deflate data", 40 + 10 + 100, 0xFF, true},
      {"CRC-32", f.file.size() - 28 - 8, 0x00, false},
      {"ISIZE", f.file.size() - 28 - 1, 0x7F, false},
  };
  const std::uint64_t offsets[] = {8, 2 << 20, size - 8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = f.file;
    damaged[c.at] = damaged[c.at] == c.value ? static_cast<std::uint8_t>(~c.value) : c.value;
    EXPECT_EQ(f.open(damaged)->verify(), ZLIB_UNCOMPRESS_ERROR);
    // Each read alone on a new stream, then all of them after the whole
    // stream has failed, in both orders: the same answers.
    Status alone[3];
    Bytes bytes[3];
    for (int i = 0; i < 3; ++i) {
      bytes[i].resize(8);
      alone[i] = f.open(damaged)->read_at(offsets[i], bytes[i]);
      if (alone[i] == CDF_OK) {
        EXPECT_TRUE(std::equal(bytes[i].begin(), bytes[i].end(), f.image.begin() + offsets[i]));
      }
    }
    EXPECT_EQ(alone[0], c.middle_fails ? ZLIB_UNCOMPRESS_ERROR : CDF_OK);
    EXPECT_EQ(alone[1], c.middle_fails ? ZLIB_UNCOMPRESS_ERROR : CDF_OK);
    EXPECT_EQ(alone[2], ZLIB_UNCOMPRESS_ERROR);
    for (bool backward : {false, true}) {
      std::unique_ptr<ImageStream> stream = f.open(damaged);
      EXPECT_EQ(stream->verify(), ZLIB_UNCOMPRESS_ERROR);
      for (int k = 0; k < 3; ++k) {
        const int i = backward ? 2 - k : k;
        Bytes got(8);
        EXPECT_EQ(stream->read_at(offsets[i], got), alone[i]) << offsets[i];
        if (alone[i] == CDF_OK) {
          EXPECT_EQ(got, bytes[i]);
        }
      }
    }
  }
}

// After the stream is verified, what a lister reads (descriptors, index,
// the first and the last value of a block too large to keep whole) costs no
// further pass; a value inside the block does.
TEST(ImageStream, VerifiedStreamServesTheListersReads) {
  const Fixture& f = fixture();
  const std::uint64_t size = f.image.size();
  std::unique_ptr<ImageStream> stream = f.open(f.file);
  ASSERT_EQ(stream->verify(), CDF_OK);
  EXPECT_EQ(stream->passes(), 1);
  struct Read {
    std::uint64_t offset;
    std::size_t len;
    int passes;  // after the read
  } reads[] = {
      {8, 312, 1}, {320, 84, 1}, {size - 1600000, 8, 1}, {size - 8, 8, 1}, {size - 800000, 8, 2}};
  for (const Read& r : reads) {
    Bytes got(r.len);
    ASSERT_EQ(stream->read_at(r.offset, got), CDF_OK);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), f.image.begin() + r.offset)) << r.offset;
    EXPECT_EQ(stream->passes(), r.passes) << r.offset;
  }
}

// Every read behind what was kept starts a pass; one operation may start
// only so many after its first, so a crafted file cannot have the image
// decoded without end.
TEST(ImageStream, PassesPerOperationAreBounded) {
  const Fixture& f = fixture();
  std::unique_ptr<ImageStream> stream = f.open(f.file);
  Bytes b(8);
  Status s = CDF_OK;
  int reads_behind = 0;
  while (s == CDF_OK && reads_behind < 100) {
    ASSERT_EQ(stream->read_at(f.image.size() - 1000, b), CDF_OK);  // inside the value block
    s = stream->read_at(2 << 20, b);  // inside the free record: never kept
    ++reads_behind;
  }
  EXPECT_EQ(s, CORRUPTED_V3_CDF);
  EXPECT_EQ(stream->passes(), ImageStream::kPassesPerOperation + 1);
  stream->new_operation();
  EXPECT_EQ(stream->read_at(2 << 20, b), CDF_OK);
  EXPECT_TRUE(std::equal(b.begin(), b.end(), f.image.begin() + (2 << 20)));
}
