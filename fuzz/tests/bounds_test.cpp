// Crafted files that claim huge sizes: variable counts, record numbers,
// dimension sizes, element counts, index entry counts and ranges, block and
// image sizes. Each must be refused with an error status, and nothing the
// reader allocates may come near the claim: the test replaces operator new
// to note the largest single request made while the reader works. A last
// test gives the index two levels that disagree about a record range.
//
// The files are built from named fields in the 64-bit (version 3) layout,
// big-endian, one zVariable "Epoch" whose index points at one block:
//
//   magic  CDR(312)  GDR(84)  zVDR(344 + 8n + pad)  [CPR(28)]  VXR  VVR|CVVR
#include <gtest/gtest.h>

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

namespace {

std::atomic<std::size_t> g_largest{0};

void note(std::size_t n) {
  std::size_t seen = g_largest.load();
  while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
  }
}

void* allocate(std::size_t n) {
  note(n);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace cdf;

constexpr std::int32_t kIntMax = 0x7FFFFFFF;

class Bytes {
 public:
  void i32(std::int64_t v) {
    for (int s = 24; s >= 0; s -= 8) b_.push_back(static_cast<std::uint8_t>(v >> s));
  }
  void off(std::int64_t v) {
    i32(v >> 32);
    i32(v);
  }
  void raw(const std::vector<std::uint8_t>& v) { b_.insert(b_.end(), v.begin(), v.end()); }
  void text(const std::string& s, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) b_.push_back(i < s.size() ? s[i] : 0);
  }
  std::vector<std::uint8_t>& bytes() { return b_; }

 private:
  std::vector<std::uint8_t> b_;
};

// The fields of the file's one zVDR, its index entries and its block.
struct Layout {
  std::int32_t nz_vars = 1;
  std::int32_t data_type = CDF_EPOCH;
  std::int32_t max_rec = 0;
  std::int32_t flags = 1;  // record variance
  std::int32_t num_elems = 1;
  std::vector<std::int32_t> dim_sizes;  // all varying
  std::vector<std::uint8_t> pad;        // stored after DimVarys as is
  std::int32_t c_type = -1;             // -1: no CPR, else a CPR with this method
  std::int32_t c_parm = 0;
  std::int32_t n_entries = 1;  // VXR Nentries; NusedEntries is 1
  std::int32_t first = 0;
  std::int32_t last = 0;
  // top_first >= 0: the zVDR points at an upper VXR whose one entry,
  // top_first..top_last, points at the VXR above.
  std::int32_t top_first = -1;
  std::int32_t top_last = -1;
  bool cvvr = false;
  std::int64_t c_size = -1;  // CVVR cSize; -1: the block's size
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(8);
  std::size_t tail = 0;  // zero bytes after the block
};

std::vector<std::uint8_t> build(const Layout& s) {
  const std::int64_t n = static_cast<std::int64_t>(s.dim_sizes.size());
  const std::int64_t cdr = 8, gdr = cdr + 312, vdr = gdr + 84;
  const std::int64_t vdr_size = 344 + 8 * n + static_cast<std::int64_t>(s.pad.size());
  const std::int64_t cpr = vdr + vdr_size;
  const std::int64_t top = cpr + (s.c_type >= 0 ? 28 : 0);
  const std::int64_t vxr = top + (s.top_first >= 0 ? 28 + 16 : 0);
  // The VXR holds the arrays of one entry, and its RecordSize says so,
  // whatever Nentries claims.
  const std::int64_t vxr_size = 28 + 16;
  const std::int64_t block = vxr + 28 + 16;
  const std::int64_t block_head = s.cvvr ? 24 : 12;
  const std::int64_t eof = block + block_head + static_cast<std::int64_t>(s.block.size());

  Bytes b;
  b.i32(0xCDF30001);
  b.i32(0x0000FFFF);
  // CDR: RecordSize, RecordType, GDRoffset, Version, Release, Encoding,
  // Flags, rfuA, rfuB, Increment, rfuD, rfuE, Copyright
  b.off(312), b.i32(1), b.off(gdr), b.i32(3), b.i32(9), b.i32(NETWORK_ENCODING), b.i32(3);
  b.i32(0), b.i32(0), b.i32(0), b.i32(-1), b.i32(-1), b.text("", 256);
  // GDR: RecordSize, RecordType, rVDRhead, zVDRhead, ADRhead, eof, NrVars,
  // NumAttr, rMaxRec, rNumDims, NzVars, UIRhead, rfuC, LeapSecondLastUpdated,
  // rfuE
  b.off(84), b.i32(2), b.off(0), b.off(vdr), b.off(0), b.off(eof), b.i32(0), b.i32(0);
  b.i32(-1), b.i32(0), b.i32(s.nz_vars), b.off(0), b.i32(0), b.i32(20170101), b.i32(-1);
  // zVDR: RecordSize, RecordType, VDRnext, DataType, MaxRec, VXRhead,
  // VXRtail, Flags, sRecords, rfuB, rfuC, rfuF, NumElems, Num,
  // CPRorSPRoffset, BlockingFactor, Name, zNumDims, zDimSizes, DimVarys, pad
  b.off(vdr_size), b.i32(8), b.off(0), b.i32(s.data_type), b.i32(s.max_rec), b.off(top);
  b.off(vxr), b.i32(s.flags | (s.c_type >= 0 ? 4 : 0)), b.i32(0), b.i32(0), b.i32(-1);
  b.i32(-1), b.i32(s.num_elems), b.i32(0), b.off(s.c_type >= 0 ? cpr : -1), b.i32(0);
  b.text("Epoch", 256), b.i32(n);
  for (std::int32_t size : s.dim_sizes) b.i32(size);
  for (std::size_t d = 0; d < s.dim_sizes.size(); ++d) b.i32(-1);
  b.raw(s.pad);
  if (s.c_type >= 0) {
    // CPR: RecordSize, RecordType, cType, rfuA, pCount, Parms[1]
    b.off(28), b.i32(11), b.i32(s.c_type), b.i32(0), b.i32(1), b.i32(s.c_parm);
  }
  // VXR: RecordSize, RecordType, VXRnext, Nentries, NusedEntries, First[],
  // Last[], Offset[]
  if (s.top_first >= 0) {
    b.off(28 + 16), b.i32(6), b.off(0), b.i32(1), b.i32(1);
    b.i32(s.top_first), b.i32(s.top_last), b.off(vxr);
  }
  b.off(vxr_size), b.i32(6), b.off(0), b.i32(s.n_entries), b.i32(1);
  b.i32(s.first), b.i32(s.last), b.off(block);
  if (s.cvvr) {
    // CVVR: RecordSize, RecordType, rfuA, cSize, data
    b.off(24 + static_cast<std::int64_t>(s.block.size())), b.i32(13), b.i32(0);
    b.off(s.c_size >= 0 ? s.c_size : static_cast<std::int64_t>(s.block.size()));
  } else {
    // VVR: RecordSize, RecordType, records
    b.off(12 + static_cast<std::int64_t>(s.block.size())), b.i32(7);
  }
  b.raw(s.block);
  b.raw(std::vector<std::uint8_t>(s.tail));
  return std::move(b.bytes());
}

// A whole-file-compressed file: magic, CCR (RecordSize, RecordType,
// CPRoffset, uSize, rfuA, stream), CPR.
std::vector<std::uint8_t> build_ccr(std::int64_t u_size, std::int32_t c_type, std::int32_t parm,
                                    const std::vector<std::uint8_t>& stream,
                                    std::int64_t ccr_size = -1) {
  const std::int64_t stream_size = static_cast<std::int64_t>(stream.size());
  const std::int64_t size = ccr_size >= 0 ? ccr_size : 32 + stream_size;
  Bytes b;
  b.i32(0xCDF30001);
  b.i32(0xCCCC0001);
  b.off(size), b.i32(10), b.off(8 + 32 + stream_size), b.off(u_size);
  b.i32(0), b.raw(stream);
  b.off(28), b.i32(11), b.i32(c_type), b.i32(0), b.i32(1), b.i32(parm);
  return std::move(b.bytes());
}

// The smallest gzip member: header, an empty stored block, CRC and ISIZE 0.
const std::vector<std::uint8_t> kTinyGzip = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 1, 0,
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
      {"NzVars 2^31-1", build(with([](Layout& s) { s.nz_vars = kIntMax; })), CORRUPTED_V3_CDF, 0, 0},
      {"NzVars one per 64 bytes of a 64 KiB file",
       build(with([](Layout& s) { s.nz_vars = 1000, s.tail = 64 * 1024; })), CORRUPTED_V3_CDF, 0,
       0},
      {"entry 0..2^31-1 on a one-record VVR",
       build(with([](Layout& s) { s.max_rec = s.last = kIntMax; })), CDF_OK, kIntMax,
       CORRUPTED_V3_CDF},
      {"ten dimensions of 2^31-1",
       build(with([](Layout& s) { s.dim_sizes.assign(10, kIntMax); })), CDF_OK, 0, BAD_MALLOC},
      {"records of 2^40 bytes on a VVR",
       build(with([](Layout& s) { s.dim_sizes = {1 << 20, 1 << 17}; })), CDF_OK, 0,
       CORRUPTED_V3_CDF},
      {"records of 2^40 bytes in a CVVR",
       build(with([](Layout& s) {
         s.dim_sizes = {1 << 20, 1 << 17};
         s.c_type = 5, s.c_parm = 6, s.cvvr = true, s.block = kTinyGzip;
       })),
       CDF_OK, 0, BAD_MALLOC},
      {"NumElems 2^31-1 with a stored pad",
       build(with([](Layout& s) { s.data_type = CDF_CHAR, s.num_elems = kIntMax, s.flags = 3; })),
       CDF_OK, 0, BAD_MALLOC},
      {"NumElems 2^24 with a stored pad missing",
       build(with([](Layout& s) {
         s.data_type = CDF_CHAR, s.num_elems = 1 << 24, s.flags = 3, s.pad.assign(64, ' ');
       })),
       CORRUPTED_V3_CDF, 0, 0},
      {"VXR Nentries 2^31-1", build(with([](Layout& s) { s.n_entries = kIntMax; })), CDF_OK, 0,
       CORRUPTED_V3_CDF},
      {"CVVR block of 2^31 records",
       build(with([](Layout& s) {
         s.max_rec = s.last = kIntMax;
         s.c_type = 5, s.c_parm = 6, s.cvvr = true, s.block = kTinyGzip;
       })),
       CDF_OK, 0, BAD_MALLOC},
      {"CVVR block of kMaxBlockBytes from 23 bytes of gzip",
       build(with([](Layout& s) {
         s.max_rec = s.last = static_cast<std::int32_t>(kMaxBlockBytes / 8 - 1);
         s.c_type = 5, s.c_parm = 6, s.cvvr = true, s.block = kTinyGzip;
       })),
       CDF_OK, 0, DECOMPRESSION_ERROR},
      {"CVVR block of kMaxBlockBytes from 23 bytes of RLE",
       build(with([](Layout& s) {
         s.max_rec = s.last = static_cast<std::int32_t>(kMaxBlockBytes / 8 - 1);
         s.c_type = 1, s.cvvr = true, s.block.assign(23, 0);
       })),
       CDF_OK, 0, DECOMPRESSION_ERROR},
      {"CVVR cSize 2^62 for RLE",
       build(with([](Layout& s) {
         s.c_type = 1, s.cvvr = true, s.c_size = std::int64_t{1} << 62, s.block = {0, 7};
       })),
       CDF_OK, 0, CDF_READ_ERROR},
      {"CCR uSize 2^62 from 23 bytes of gzip", build_ccr(std::int64_t{1} << 62, 5, 6, kTinyGzip),
       DECOMPRESSION_ERROR, 0, 0},
      {"CCR uSize 1 GiB from 23 bytes of gzip", build_ccr(std::int64_t{1} << 30, 5, 6, kTinyGzip),
       DECOMPRESSION_ERROR, 0, 0},
      {"CCR uSize 1 GiB from 23 bytes of AHUFF",
       build_ccr(std::int64_t{1} << 30, 3, 0, kTinyGzip), DECOMPRESSION_ERROR, 0, 0},
      {"CCR RecordSize 2^62", build_ccr(1000, 5, 6, kTinyGzip, std::int64_t{1} << 62),
       CDF_READ_ERROR, 0, 0},
  };
}

TEST(ReaderBounds, HugeClaimsAreRefusedWithoutAllocatingThem) {
  // The largest things the reader needs for these files are its copy of the
  // image and its own fixed state (with the Source's read windows, some
  // 16 KiB); every claim is far larger.
  constexpr std::size_t kOwnState = 64 * 1024;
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
    EXPECT_LE(g_largest.load(), std::max(c.image.size(), kOwnState));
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
