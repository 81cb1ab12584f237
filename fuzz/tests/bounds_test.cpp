// Crafted files that claim huge sizes: variable counts, record numbers,
// dimension sizes, element counts, index entry counts and ranges, block and
// image sizes. Each must be refused with an error status, and nothing the
// reader allocates may come near the claim: the test replaces operator new
// to note the largest single request made while the reader works. A last
// test gives the index two levels that disagree about a record range.
//
// The files are built from named fields (tests/support/cdf_builder.h).
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cdf/reader.h"
#include "cdf/values.h"
#include "cdf_builder.h"

namespace {

std::atomic<std::size_t> g_largest{0};
// Requests of kDecoderBytes or more: a whole-file stream's decoder, made
// anew for every decoding pass, is the only thing the reader allocates that
// large while it reads.
constexpr std::size_t kDecoderBytes = std::size_t{256} * 1024;
std::atomic<std::size_t> g_large_requests{0};
// Bytes held through operator new, and the most held at once.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void raise(std::atomic<std::size_t>& mark, std::size_t n) {
  std::size_t seen = mark.load();
  while (n > seen && !mark.compare_exchange_weak(seen, n)) {
  }
}

void* allocate(std::size_t n) {
  raise(g_largest, n);
  if (n >= kDecoderBytes) ++g_large_requests;
  if (void* p = std::malloc(n == 0 ? 1 : n)) {
    raise(g_peak, g_live += malloc_usable_size(p));
    return p;
  }
  throw std::bad_alloc();
}

void release(void* p) {
  if (p != nullptr) g_live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

using namespace cdf;
using cdf::test::build;
using cdf::test::build_ccr;
using cdf::test::Layout;

constexpr std::int32_t kIntMax = 0x7FFFFFFF;

// The smallest gzip member: header, an empty stored block, CRC and ISIZE 0.
const std::vector<std::uint8_t> kTinyGzip = {0x1F, 0x8B, 8,    0, 0, 0, 0, 0, 0, 3, 1, 0,
                                             0,    0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};

struct Case {
  const char* name;
  std::vector<std::uint8_t> image;
  Status open_status;  // expected from open_memory
  long record;         // then read this record of "Epoch" ...
  Status read_status;  // ... expecting this
};

Layout with(void (*edit)(Layout&)) {
  Layout s;
  edit(s);
  return s;
}

std::vector<Case> cases() {
  return {
      {"NzVars 2^31-1", build(with([](Layout& s) { s.nz_vars = kIntMax; })), CORRUPTED_V3_CDF, 0,
       0},
      {"NzVars one per 64 bytes of a 64 KiB file",
       build(with([](Layout& s) { s.nz_vars = 1000, s.tail = std::size_t{64} * 1024; })),
       CORRUPTED_V3_CDF, 0, 0},
      {"entry 0..2^31-1 on a one-record VVR",
       build(with([](Layout& s) { s.max_rec = s.last = kIntMax; })), CDF_OK, kIntMax,
       CORRUPTED_V3_CDF},
      {"ten dimensions of 2^31-1", build(with([](Layout& s) { s.dim_sizes.assign(10, kIntMax); })),
       CDF_OK, 0, BAD_MALLOC},
      {"records of 2^40 bytes on a VVR", build(with([](Layout& s) {
         s.dim_sizes = {1 << 20, 1 << 17};
       })),
       CDF_OK, 0, CORRUPTED_V3_CDF},
      {"records of 2^40 bytes in a CVVR", build(with([](Layout& s) {
         s.dim_sizes = {1 << 20, 1 << 17};
         s.c_type = 5, s.c_parm = 6, s.cvvr = true, s.block = kTinyGzip;
       })),
       CDF_OK, 0, BAD_MALLOC},
      {"NumElems 2^31-1 with a stored pad",
       build(with([](Layout& s) { s.data_type = CDF_CHAR, s.num_elems = kIntMax, s.flags = 3; })),
       CDF_OK, 0, BAD_MALLOC},
      {"NumElems 2^24 with a stored pad missing", build(with([](Layout& s) {
         s.data_type = CDF_CHAR, s.num_elems = 1 << 24, s.flags = 3, s.pad.assign(64, ' ');
       })),
       CORRUPTED_V3_CDF, 0, 0},
      {"VXR Nentries 2^31-1", build(with([](Layout& s) { s.n_entries = kIntMax; })), CDF_OK, 0,
       CORRUPTED_V3_CDF},
      {"CVVR block of 2^31 records", build(with([](Layout& s) {
         s.max_rec = s.last = kIntMax;
         s.c_type = 5, s.c_parm = 6, s.cvvr = true, s.block = kTinyGzip;
       })),
       CDF_OK, 0, BAD_MALLOC},
      {"CVVR block of kMaxBlockBytes from 23 bytes of gzip", build(with([](Layout& s) {
         s.max_rec = s.last = static_cast<std::int32_t>(kMaxBlockBytes / 8 - 1);
         s.c_type = 5, s.c_parm = 6, s.cvvr = true, s.block = kTinyGzip;
       })),
       CDF_OK, 0, DECOMPRESSION_ERROR},
      {"CVVR block of kMaxBlockBytes from 23 bytes of RLE", build(with([](Layout& s) {
         s.max_rec = s.last = static_cast<std::int32_t>(kMaxBlockBytes / 8 - 1);
         s.c_type = 1, s.cvvr = true, s.block.assign(23, 0);
       })),
       CDF_OK, 0, DECOMPRESSION_ERROR},
      {"CVVR cSize 2^62 for RLE", build(with([](Layout& s) {
         s.c_type = 1, s.cvvr = true, s.c_size = std::int64_t{1} << 62, s.block = {0, 7};
       })),
       CDF_OK, 0, CDF_READ_ERROR},
      {"CCR uSize 2^62 from 23 bytes of gzip", build_ccr(std::int64_t{1} << 62, 5, 6, kTinyGzip),
       DECOMPRESSION_ERROR, 0, 0},
      {"CCR uSize 1 GiB from 23 bytes of gzip", build_ccr(std::int64_t{1} << 30, 5, 6, kTinyGzip),
       DECOMPRESSION_ERROR, 0, 0},
      {"CCR uSize 1 GiB from 23 bytes of AHUFF", build_ccr(std::int64_t{1} << 30, 3, 0, kTinyGzip),
       DECOMPRESSION_ERROR, 0, 0},
      // CPRoffset finds the CPR in the file, so this is damage, not a cut.
      {"CCR RecordSize 2^62", build_ccr(1000, 5, 6, kTinyGzip, std::int64_t{1} << 62),
       ZLIB_UNCOMPRESS_ERROR, 0, 0},
  };
}

TEST(ReaderBounds, HugeClaimsAreRefusedWithoutAllocatingThem) {
  // The largest things the reader needs for these files are its copy of the
  // image and its own fixed state (with the Source's read windows, some
  // 16 KiB), and for a whole-file-compressed one a stream decoder, which
  // reads the head of the image at open (the gzip one: ISA-L's state and
  // a 256 KiB input buffer); every claim is far larger.
  constexpr std::size_t kOwnState = std::size_t{64} * 1024;
  constexpr std::size_t kStreamDecoder = std::size_t{512} * 1024;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    g_largest = 0;
    std::unique_ptr<File> file;
    Status s = File::open_memory(c.image, file);
    EXPECT_EQ(s, c.open_status) << status_text(s);
    if (s == CDF_OK) {
      const Variable* v = file->find("Epoch", VarKind::z);
      ASSERT_NE(v, nullptr);
      std::vector<std::uint8_t> value(static_cast<std::size_t>(v->value_bytes));
      s = file->read(*v, c.record, {}, value);
      EXPECT_EQ(s, c.read_status) << status_text(s);
    }
    const bool whole_file = c.image.size() > 8 && c.image[4] == 0xCC && c.image[5] == 0xCC;
    EXPECT_LE(g_largest.load(), std::max(c.image.size(), whole_file ? kStreamDecoder : kOwnState));
  }
}

// The same builder makes a sound file, so the refusals above come from the
// claims and not from a broken layout.
TEST(ReaderBounds, BuilderMakesReadableFile) {
  Layout s;
  s.block = {0x42, 0xCC, 0xB3, 0x6C, 0xEA, 0x02, 0x55, 0x80};  // 63113903998123.0
  std::unique_ptr<File> file;
  ASSERT_EQ(File::open_memory(build(s), file), CDF_OK);
  const Variable* v = file->find("Epoch", VarKind::z);
  ASSERT_NE(v, nullptr);
  double epoch = 0;
  ASSERT_EQ(file->read(*v, 0, {}, std::span(reinterpret_cast<std::uint8_t*>(&epoch), 8)), CDF_OK);
  EXPECT_EQ(epoch, 63113903998123.0);
}

// An upper index entry routes a record to a lower level; a lower level
// whose entries leave that entry's range contradicts it, and a reader that
// followed it would take the record from the wrong place in the block.
TEST(ReaderIndex, LowerLevelOutsideItsEntryIsCorrupt) {
  struct Row {
    std::int32_t top_first, top_last, first, last;
    long record;
    Status status;
  };
  const Row rows[] = {
      {0, 9, 0, 9, 7, CDF_OK},
      {5, 9, 0, 9, 7, CORRUPTED_V3_CDF},
      {0, 4, 0, 9, 3, CORRUPTED_V3_CDF},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.top_first) + ".." + std::to_string(r.top_last) + " over " +
                 std::to_string(r.first) + ".." + std::to_string(r.last));
    Layout s;
    s.max_rec = 9;
    s.top_first = r.top_first, s.top_last = r.top_last, s.first = r.first, s.last = r.last;
    s.block.assign(80, 0);
    std::unique_ptr<File> file;
    ASSERT_EQ(File::open_memory(build(s), file), CDF_OK);
    const Variable* v = file->find("Epoch", VarKind::z);
    ASSERT_NE(v, nullptr);
    std::uint8_t value[8];
    EXPECT_EQ(file->read(*v, r.record, {}, value), r.status);
  }
}

}  // namespace

namespace {

// "Epoch" with records 0 to `last` in one value block, one second apart.
Layout epoch_layout(std::int32_t last) {
  Layout s;
  s.max_rec = s.last = last;
  s.block.clear();
  for (std::int64_t n = 0; n <= s.last; ++n) {
    const std::vector<std::uint8_t> e = cdf::test::epoch_bytes(n);
    s.block.insert(s.block.end(), e.begin(), e.end());
  }
  return s;
}

}  // namespace

// A whole-file-compressed image larger than any buffer the reader could
// hold is read in bounded memory: 1.25 GiB of free space, then the value
// block of "Epoch", decoded on the way to its last record.
TEST(ReaderBounds, HugeWholeFileImageIsReadInBoundedMemory) {
  Layout s = epoch_layout(2);
  s.gap = std::uint64_t{5} << 28;
  const std::vector<std::uint8_t> file =
      cdf::test::gzip_whole_file(cdf::test::build_image(s), 1, false);
  ASSERT_LT(file.size(), std::size_t{8} << 20);

  const std::size_t before = g_live.load();
  g_peak = before;
  std::unique_ptr<File> f;
  ASSERT_EQ(File::open_memory(file, f), CDF_OK);
  const Variable* v = f->find("Epoch", VarKind::z);
  ASSERT_NE(v, nullptr);
  for (long rec : {0L, 2L, 1L}) {
    double epoch = 0;
    ASSERT_EQ(f->read(*v, rec, {}, std::span(reinterpret_cast<std::uint8_t*>(&epoch), 8)), CDF_OK);
    EXPECT_EQ(epoch, 63113903998123.0 + 1000.0 * static_cast<double>(rec));
  }
  // The file's own copy, a piece of the image, the decoder and some records,
  // and the decoder's checkpoints (1 % of the image, but 8 MiB at most).
  EXPECT_LT(g_peak.load() - before, file.size() + (std::size_t{16} << 20));
}

// Reading a variable's records in increasing order through File::read costs
// one decoding pass beyond the open, however many records are read: the
// index lookups are served from the records kept at open, and the values
// are decoded on the way. A pass is counted by its decoder's allocation.
TEST(ReaderBounds, ForwardWalkOverWholeFileImageIsOnePass) {
  const Layout s = epoch_layout(499999);  // a 4 MB value block: several pieces of the image
  const std::vector<std::uint8_t> file =
      cdf::test::gzip_whole_file(cdf::test::build_image(s), 1, false);
  std::unique_ptr<File> f;
  ASSERT_EQ(File::open_memory(file, f), CDF_OK);
  const Variable* v = f->find("Epoch", VarKind::z);
  ASSERT_NE(v, nullptr);
  g_large_requests = 0;
  for (long rec = 0; rec <= s.last; rec += 997) {
    double epoch = 0;
    ASSERT_EQ(f->read(*v, rec, {}, std::span(reinterpret_cast<std::uint8_t*>(&epoch), 8)), CDF_OK);
    ASSERT_EQ(epoch, 63113903998123.0 + 1000.0 * static_cast<double>(rec));
  }
  EXPECT_LE(g_large_requests.load(), 1u);
}

// An image of at most the File's memory budget is decoded once, at open,
// into memory: reading its records backward then decodes nothing more. One
// byte over the budget, it is decoded as it is read, in bounded memory, and
// the same reads take passes over the stream.
TEST(ReaderBounds, ImageWithinTheBudgetIsDecodedOnlyAtOpen) {
  const Layout s = epoch_layout(499999);  // a 4 MB value block: several pieces of the image
  const cdf::test::Image image = cdf::test::build_image(s);
  const std::uint64_t size = cdf::test::build(s).size();
  const std::vector<std::uint8_t> file = cdf::test::gzip_whole_file(image, 1, false);
  for (const std::uint64_t budget : {size, size - 1}) {
    SCOPED_TRACE(budget);
    cdf::OpenOptions options;
    options.image_memory = budget;
    const std::size_t before = g_live.load();
    g_peak = before;
    std::unique_ptr<File> f;
    ASSERT_EQ(File::open_memory(file, f, options), CDF_OK);
    const Variable* v = f->find("Epoch", VarKind::z);
    ASSERT_NE(v, nullptr);
    g_large_requests = 0;
    for (long rec = s.last; rec >= 0; rec -= 99991) {
      double epoch = 0;
      ASSERT_EQ(f->read(*v, rec, {}, std::span(reinterpret_cast<std::uint8_t*>(&epoch), 8)),
                CDF_OK);
      ASSERT_EQ(epoch, 63113903998123.0 + 1000.0 * static_cast<double>(rec));
    }
    if (budget == size) {
      EXPECT_EQ(g_large_requests.load(), 0u);
      // The file's own copy, the image, and the decoder while it ran.
      EXPECT_LT(g_peak.load() - before, file.size() + size + (std::size_t{2} << 20));
    } else {
      EXPECT_GT(g_large_requests.load(), 0u);
    }
  }
}
