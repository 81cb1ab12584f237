// The image of a whole-file-compressed CDF decoded on demand: every read
// answers the image's bytes, whatever the order of the reads; forward reads
// and reads of kept records cost one pass, a read behind what was kept
// another; a damaged stream fails every read from where it fails on, and
// no read before it, whatever was read first.
#include "image_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "cdf/reader.h"
#include "cdf_builder.h"
#include "thread_pool.h"

using namespace cdf;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An image and its gzip-compressed file.
struct Fixture {
  Bytes image;
  Bytes file;

  Fixture(const test::Layout& s, int level)
      : image(test::build(s)), file(test::gzip_whole_file(test::build_image(s), level, false)) {}

  // The stream of `bytes`, said to decode to an image of image.size() +
  // `stated_more` bytes; `in_memory` as ImageStream takes it.
  std::unique_ptr<ImageStream> open(const Bytes& bytes, bool in_memory = false,
                                    long stated_more = 0) const {
    auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    auto source = std::make_unique<Source>(std::move(copy), bytes.size());
    const std::uint64_t stream_len = bytes.size() - 40 - 28;  // CCR header, CPR
    return std::make_unique<ImageStream>(std::move(source), 40, stream_len, 5,
                                         image.size() + stated_more,
                                         std::span<const std::uint8_t, 8>(image.data(), 8), true,
                                         ImageStream::kCheckpointBytes, in_memory);
  }
};

// A 3 MiB free-space record and a 1.6 MB value block after it.
test::Layout small_layout() {
  test::Layout s;
  s.gap = 3 << 20;
  s.max_rec = s.last = 199999;
  for (std::int64_t n = 0; n <= s.last; ++n) {
    const Bytes e = test::epoch_bytes(n);
    if (n == 0) s.block.clear();
    s.block.insert(s.block.end(), e.begin(), e.end());
  }
  return s;
}

const Fixture& fixture() {
  static const Fixture f(small_layout(), 6);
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

namespace {

// A 24 MiB image that compresses as measured data does: large enough for
// a few checkpoints.
const Fixture& large() {
  static const Fixture f(test::mixed_values_layout(6000), 1);
  return f;
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

}  // namespace

// Once verified, a read behind the decoder goes on from a checkpoint: it
// decodes one interval at most, never the image from its start (except in
// the interval before the first checkpoint), and a walk backward through
// the whole image decodes it about once.
TEST(ImageStream, ReadsBehindResumeFromCheckpoints) {
  const Fixture& f = large();
  const std::uint64_t size = f.image.size();
  std::unique_ptr<ImageStream> stream = f.open(f.file);
  ASSERT_EQ(stream->verify(), CDF_OK);
  EXPECT_GE(stream->checkpoints(), 3u);
  EXPECT_GT(stream->checkpoint_bytes(), 0u);
  EXPECT_LE(stream->checkpoint_bytes(), size / 100);

  // Backward, in steps that fall at every place in a piece, reads of 4 KiB
  // that sometimes straddle two pieces.
  std::uint64_t decoded = stream->decoded_bytes();
  Bytes got(4096);
  for (std::uint64_t at = size - got.size(); at >= 8; at -= std::min<std::uint64_t>(at, 99991)) {
    ASSERT_EQ(stream->read_at(at, got), CDF_OK) << at;
    ASSERT_TRUE(std::equal(got.begin(), got.end(), f.image.begin() + static_cast<long>(at))) << at;
    if (at < 100000) break;
  }
  EXPECT_EQ(stream->passes(), 2);  // the first interval, from the start
  EXPECT_LE(stream->decoded_bytes() - decoded, size + 2 * kMiB);

  // At random, some reads long enough to run on into the pieces ahead.
  std::mt19937_64 random(7);
  for (int i = 0; i < 40; ++i) {
    const std::size_t len = i % 4 == 0 ? 3 * kMiB + 5 : 100;
    const std::uint64_t at = 8 + random() % (size - 8 - len);
    decoded = stream->decoded_bytes();
    const int passes = stream->passes();
    got.assign(len, 0);
    stream->new_operation();
    ASSERT_EQ(stream->read_at(at, got), CDF_OK) << at;
    ASSERT_TRUE(std::equal(got.begin(), got.end(), f.image.begin() + static_cast<long>(at))) << at;
    EXPECT_LE(stream->decoded_bytes() - decoded, len + ImageStream::kHeldPieces * kMiB) << at;
    if (at >= 8 * kMiB) {
      EXPECT_EQ(stream->passes(), passes) << at;
    }
  }
}

// Checkpoints are trusted only after the whole stream has checked out: a
// stream that fails its verifying pass keeps none, and answers as one that
// never had any (reads before the damage from a pass, reads after it the
// decoder's status).
TEST(ImageStream, FailedStreamKeepsNoCheckpoints) {
  const Fixture& f = large();
  const std::uint64_t size = f.image.size();
  struct Case {
    const char* what;
    std::size_t at;            // byte of the file changed
    std::uint64_t fails_from;  // first image offset whose read fails, about
  } cases[] = {
      {"deflate data at the middle", f.file.size() / 2, size / 2 - 2 * kMiB},
      {"CRC-32", f.file.size() - 28 - 8, size - kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = f.file;
    damaged[c.at] ^= 0x5A;
    std::unique_ptr<ImageStream> stream = f.open(damaged);
    EXPECT_EQ(stream->verify(), ZLIB_UNCOMPRESS_ERROR);
    EXPECT_EQ(stream->checkpoints(), 0u);
    EXPECT_EQ(stream->checkpoint_bytes(), 0u);
    Bytes got(16);
    const std::uint64_t before = c.fails_from - 2 * kMiB;
    ASSERT_EQ(stream->read_at(before, got), CDF_OK);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), f.image.begin() + static_cast<long>(before)));
    EXPECT_EQ(stream->passes(), 2);
    EXPECT_EQ(stream->resumes(), 0);
    EXPECT_EQ(stream->read_at(size - 16, got), ZLIB_UNCOMPRESS_ERROR);
  }
}

// Resuming behind the decoder counts against the operation's allowance as
// a pass does; going on from a checkpoint ahead of the decoder does not.
TEST(ImageStream, ResumptionsPerOperationAreBounded) {
  const Fixture& f = large();
  std::unique_ptr<ImageStream> stream = f.open(f.file);
  ASSERT_EQ(stream->verify(), CDF_OK);
  stream->new_operation();
  Bytes b(8);
  Status s = CDF_OK;
  int rounds = 0;
  while (s == CDF_OK && rounds < 100) {
    s = stream->read_at(20 * kMiB, b);                   // behind, or ahead past a checkpoint
    if (s == CDF_OK) s = stream->read_at(10 * kMiB, b);  // behind: counted
    ++rounds;
  }
  EXPECT_EQ(s, CORRUPTED_V3_CDF);
  EXPECT_EQ(rounds, ImageStream::kPassesPerOperation + 1);
  EXPECT_EQ(stream->passes(), 1);
  stream->new_operation();
  EXPECT_EQ(stream->read_at(10 * kMiB, b), CDF_OK);
  EXPECT_TRUE(std::equal(b.begin(), b.end(), f.image.begin() + static_cast<long>(10 * kMiB)));
}

// Through the reader: the first and the last value of every record of
// every variable read backward and at random equal what forward reads give,
// in the small GZIP fixtures (no checkpoints) and in the large image (with
// them).
TEST(ImageStream, FileReadsInAnyOrderEqualForwardReads) {
  struct Case {
    const char* what;
    Bytes file;
    std::size_t random_reads;
  };
  std::vector<Case> cases;
  for (const char* name : {"cfile_gzip1.cdf", "cfile_gzip6.cdf", "cfile_gzip9.cdf"}) {
    std::FILE* in = std::fopen((std::string(CDF_TEST_DATA) + "/" + name).c_str(), "rb");
    ASSERT_NE(in, nullptr);
    Bytes bytes(1 << 20);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
    std::fclose(in);
    cases.push_back({name, bytes, 1000});
  }
  cases.push_back({"large image", large().file, 150});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<File> file;
    ASSERT_EQ(File::open_memory(c.file, file), CDF_OK);
    // Every read: variable, record, first or last value.
    struct Read {
      const Variable* var;
      long rec;
      bool last;
    };
    std::vector<Read> reads;
    for (VarKind kind : {VarKind::r, VarKind::z}) {
      for (const Variable& v : file->variables(kind)) {
        for (long r = 0; r <= v.max_rec; ++r) {
          reads.push_back({&v, r, false});
          reads.push_back({&v, r, true});
        }
      }
    }
    ASSERT_FALSE(reads.empty());
    auto read = [&](const Read& r, Bytes& value) {
      std::vector<long> at(static_cast<std::size_t>(r.var->num_dims));
      for (std::size_t d = 0; d < at.size() && r.last; ++d) at[d] = r.var->dim_sizes[d] - 1;
      value.assign(static_cast<std::size_t>(r.var->value_bytes), 0);
      return file->read(*r.var, r.rec, at, value);
    };
    std::vector<Bytes> forward(reads.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
      ASSERT_EQ(read(reads[i], forward[i]), CDF_OK) << i;
    }
    std::vector<std::size_t> order(reads.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = order.size() - 1 - i;
    std::vector<std::size_t> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    shuffled.resize(std::min(shuffled.size(), c.random_reads));
    order.insert(order.end(), shuffled.begin(), shuffled.end());
    Bytes value;
    for (std::size_t i : order) {
      ASSERT_EQ(read(reads[i], value), CDF_OK) << i;
      ASSERT_EQ(value, forward[i]) << i;
    }
  }
}

// An interval wider than the pieces held gets checkpoints of its own as
// decoding goes through it, so that the next read back into it decodes a
// few pieces, not the interval again.
TEST(ImageStream, WideIntervalsGetCheckpointsOfTheirOwn) {
  const Fixture& f = large();
  auto copy = std::make_unique<std::uint8_t[]>(f.file.size());
  std::memcpy(copy.get(), f.file.data(), f.file.size());
  // Room for one checkpoint: the interval before it is the whole image but
  // its last piece.
  ImageStream stream(std::make_unique<Source>(std::move(copy), f.file.size()), 40,
                     f.file.size() - 40 - 28, 5, f.image.size(),
                     std::span<const std::uint8_t, 8>(f.image.data(), 8), true, 100000);
  ASSERT_EQ(stream.verify(), CDF_OK);
  ASSERT_EQ(stream.checkpoints(), 1u);
  Bytes got(64);
  for (const std::uint64_t at : {20 * kMiB, 9 * kMiB + 77, 3 * kMiB}) {
    const std::uint64_t decoded = stream.decoded_bytes();
    ASSERT_EQ(stream.read_at(at, got), CDF_OK) << at;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), f.image.begin() + static_cast<long>(at))) << at;
    if (at == 9 * kMiB + 77) {
      EXPECT_LE(stream.decoded_bytes() - decoded, 2 * kMiB);
    }
  }
  EXPECT_EQ(stream.passes(), 3);  // the first read, and the read before any checkpoint
}

// In memory, `verify` is the only pass: it decodes the image once into its
// buffer, and every read after it, in any order, is answered from there
// without decoding again. Inflated whole first, before anything is read,
// the image is not decoded again by `verify`.
TEST(ImageStream, InMemoryImageIsDecodedOnceAtVerify) {
  const Fixture& f = fixture();
  for (bool first : {false, true}) {
    SCOPED_TRACE(first ? "inflated first" : "verified");
    auto stream = f.open(f.file, true);
    if (first) {
      ASSERT_TRUE(stream->inflate_first());
    }
    ASSERT_EQ(stream->verify(), CDF_OK);
    EXPECT_EQ(stream->passes(), 1);
    EXPECT_EQ(stream->decoded_bytes(), f.image.size() - 8);
    EXPECT_EQ(stream->checkpoints(), 0u);
    const std::uint64_t size = f.image.size();
    Bytes b(4096);
    std::mt19937_64 rng(5);
    for (int i = 0; i < 2000; ++i) {
      const std::uint64_t at =
          i < 1000 ? (size - b.size()) * (999 - i) / 999 : rng() % (size - 4096);
      stream->new_operation();
      ASSERT_EQ(stream->read_at(at, b), CDF_OK) << at;
      ASSERT_TRUE(std::equal(b.begin(), b.end(), f.image.begin() + static_cast<long>(at))) << at;
    }
    EXPECT_EQ(stream->passes(), 1);
    EXPECT_EQ(stream->resumes(), 0);
    EXPECT_EQ(stream->decoded_bytes(), size - 8);
  }
}

// A damaged stream, or one that decodes to more or fewer bytes than the
// image's stated size, is refused in memory with the status it has when
// decoded as it is read.
TEST(ImageStream, InMemoryDamageGivesTheStreamedStatus) {
  const Fixture& f = fixture();
  struct Case {
    const char* what;
    std::size_t at;  // byte of the file changed, 0 for none
    long stated_more;
  } cases[] = {
      {"deflate data", 40 + 10 + 100, 0},   {"CRC-32", f.file.size() - 28 - 8, 0},
      {"ISIZE", f.file.size() - 28 - 1, 0}, {"stated one byte more", 0, 1},
      {"stated one byte less", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = f.file;
    if (c.at != 0) file[c.at] = static_cast<std::uint8_t>(~file[c.at]);
    const Status streamed = f.open(file, false, c.stated_more)->verify();
    EXPECT_NE(streamed, CDF_OK);
    EXPECT_EQ(f.open(file, true, c.stated_more)->verify(), streamed) << status_text(streamed);
    // Inflating it whole before anything is read fails and changes nothing.
    auto first = f.open(file, true, c.stated_more);
    EXPECT_FALSE(first->inflate_first());
    EXPECT_EQ(first->verify(), streamed);
  }
}

// Every value of the whole-file-compressed fixtures, each variable read
// whole, is the same with its image in memory and decoded as it is read,
// and so is every status, the fixtures damaged included (a GZIP stream then
// fails at open; an RLE or Huffman one, kept in memory all the same, up to
// where it fails).
TEST(ImageStream, ImageInMemoryReadsAsStreamed) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const char* dir : {CDF_TEST_DATA, CDF_FIXTURES}) {
    for (const char* name : {"cfile_gzip1.cdf", "cfile_gzip6.cdf", "cfile_gzip9.cdf",
                             "cfile_rle.cdf", "cfile_huff.cdf", "cfile_ahuff.cdf"}) {
      const std::string path = std::string(dir) + "/" + name;
      if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
        Bytes bytes(1 << 22);
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
        std::fclose(in);
        files.emplace_back(path, bytes);
        for (const std::size_t at : {bytes.size() / 2, bytes.size() * 3 / 4, bytes.size() - 40}) {
          Bytes damaged = bytes;
          damaged[at] ^= 0xA5;
          files.emplace_back(path + " damaged at " + std::to_string(at), damaged);
        }
      }
    }
  }
  ASSERT_GE(files.size(), 24u);
  auto values = [](const Bytes& bytes, std::uint64_t budget, std::vector<Bytes>& out) {
    OpenOptions options;
    options.image_memory = budget;
    std::unique_ptr<File> file;
    std::vector<Status> statuses{File::open_memory(bytes, file, options)};
    if (is_error(statuses[0])) return statuses;
    for (VarKind kind : {VarKind::r, VarKind::z}) {
      for (const Variable& v : file->variables(kind)) {
        const std::int64_t n = hyperslab_values(v, Hyperslab::whole(v, 0, v.max_rec + 1));
        Bytes b(static_cast<std::size_t>(std::max<std::int64_t>(n, 0) * v.value_bytes));
        statuses.push_back(file->read_records(v, 0, v.max_rec + 1, b));
        out.push_back(std::move(b));
      }
    }
    return statuses;
  };
  int failed = 0;
  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    std::vector<Bytes> in_memory, streamed;
    const std::vector<Status> a = values(bytes, OpenOptions{}.image_memory, in_memory);
    if (what.find("damaged") == std::string::npos) {
      EXPECT_EQ(a[0], CDF_OK);
    }
    EXPECT_EQ(values(bytes, 0, streamed), a);
    EXPECT_EQ(in_memory, streamed);
    failed += std::any_of(a.begin(), a.end(), [](Status s) { return is_error(s); });
  }
  EXPECT_GT(failed, 0);  // some damage is seen
}

// Reading ahead decodes the intervals a read's ranges touch, each once and
// only up to the last byte they need of it, and answers the image's bytes;
// a range inside one interval, or an image not yet verified, is read as
// without it.
TEST(ImageStream, ReadsAheadTheIntervalsOfItsRanges) {
  const Fixture& f = large();
  const std::uint64_t size = f.image.size();
  std::unique_ptr<ImageStream> stream = f.open(f.file);
  const ByteRange whole[] = {{0, size}};
  EXPECT_FALSE(stream->can_read_ahead(whole));  // not verified
  ASSERT_EQ(stream->verify(), CDF_OK);
  ASSERT_GE(stream->checkpoints(), 3u);
  const ByteRange one[] = {{8 * kMiB, 8 * kMiB + 100}};
  EXPECT_FALSE(stream->can_read_ahead(one));
  ThreadPool pool(2);
  struct Case {
    const char* what;
    std::vector<ByteRange> ranges;
  } cases[] = {
      {"whole", {{0, size}}},
      {"two ranges far apart", {{3 * kMiB, 3 * kMiB + 5000}, {size - 9000, size - 10}}},
      {"past the end", {{size / 2, size + 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stream->new_operation();
    ASSERT_TRUE(stream->can_read_ahead(c.ranges));
    const long before = stream->decoded_ahead();
    const std::uint64_t decoded = stream->decoded_bytes();
    stream->read_ahead(c.ranges, pool, 3);
    Bytes got;
    for (const ByteRange& r : c.ranges) {
      const std::uint64_t end = std::min(r.end, size);
      for (std::uint64_t at = r.at; at < end; at += got.size()) {
        got.resize(static_cast<std::size_t>(std::min<std::uint64_t>(end - at, 700001)));
        ASSERT_EQ(stream->read_at(at, got), CDF_OK) << at;
        ASSERT_TRUE(std::equal(got.begin(), got.end(), f.image.begin() + static_cast<long>(at)))
            << at;
      }
    }
    stream->end_read_ahead();
    EXPECT_GE(stream->decoded_ahead() - before, 2);
    EXPECT_LE(stream->decoded_bytes() - decoded, size);
  }
  EXPECT_EQ(stream->passes(), 1);
}

namespace {

// Every value of the large image's variable, whole and in slices, with its
// statuses, read through a File that keeps no image in memory.
std::vector<Bytes> read_slices(File& file, int threads, std::vector<Status>& statuses) {
  EXPECT_EQ(file.set_threads(threads), CDF_OK);
  const Variable& v = file.variables(VarKind::z)[0];
  std::vector<Hyperslab> slabs;
  slabs.push_back(Hyperslab::whole(v, 0, v.max_rec + 1));
  slabs.push_back(Hyperslab::whole(v, 1500, 3001));
  Hyperslab strided = Hyperslab::whole(v, 7, 60);
  strided.rec_stride = 97;
  strided.start[0] = 5;
  strided.count[0] = 50;
  strided.stride[0] = 10;
  slabs.push_back(strided);
  std::vector<Bytes> out;
  for (const Hyperslab& slab : slabs) {
    Bytes b(static_cast<std::size_t>(hyperslab_values(v, slab)) * v.value_bytes);
    statuses.push_back(file.read_hyperslab(v, slab, Order::row_major, b));
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace

// Past its memory budget, a bulk read over several intervals of the image
// decodes them on the File's threads: every value and status is the same
// on 1, 2 and 8 threads, and the same as with the image in memory.
TEST(ImageStream, BulkReadsOnThreadsAnswerAsOnOne) {
  const Fixture& f = large();
  OpenOptions in_memory;
  OpenOptions streamed;
  streamed.image_memory = f.image.size() - 1;
  std::unique_ptr<File> file;
  ASSERT_EQ(File::open_memory(f.file, file, in_memory), CDF_OK);
  std::vector<Status> expected_statuses;
  const std::vector<Bytes> expected = read_slices(*file, 1, expected_statuses);
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ASSERT_EQ(File::open_memory(f.file, file, streamed), CDF_OK);
    std::vector<Status> statuses;
    EXPECT_TRUE(read_slices(*file, threads, statuses) == expected);
    EXPECT_EQ(statuses, expected_statuses);
  }
}

// A file that can no longer be read where the reads need it (cut short
// after it was opened and verified) fails every read from there on with
// the same status whatever the thread count.
TEST(ImageStream, FileCutAfterOpenFailsTheSameOnAnyThreads) {
  const Fixture& f = large();
  const std::string path = ::testing::TempDir() + "/cut_after_open.cdf";
  auto write = [&] {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(f.file.data(), 1, f.file.size(), out), f.file.size());
    std::fclose(out);
  };
  OpenOptions streamed;
  streamed.image_memory = 0;
  std::vector<Status> first;
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    write();
    std::unique_ptr<File> file;
    ASSERT_EQ(File::open(path, file, streamed), CDF_OK);
    std::filesystem::resize_file(path, f.file.size() * 2 / 3);
    std::vector<Status> statuses;
    (void)read_slices(*file, threads, statuses);
    EXPECT_NE(statuses[0], CDF_OK);
    if (first.empty()) first = statuses;
    EXPECT_EQ(statuses, first);
  }
  std::remove(path.c_str());
}
