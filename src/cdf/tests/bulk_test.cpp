// Bulk reads against the one-value read: every value of a record range or a
// hyperslab must be what File::read answers for it, with the same status
// (CDF_OK, VIRTUAL_RECORD_DATA when any value came from a record not stored,
// or the error that fails the call).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cdf/buffer.h"
#include "cdf/reader.h"
#include "cdf/time.h"
#include "cdf/values.h"
#include "cdf_builder.h"
#include "var_builder.h"

namespace fs = std::filesystem;
using namespace cdf;

namespace {

struct Answer {
  Status status = CDF_OK;
  std::vector<std::uint8_t> bytes;
};

// The hyperslab read value by value through File::read, in `order`.
Answer one_by_one(File& f, const Variable& v, const Hyperslab& slab, Order order) {
  Answer a;
  const std::int64_t values = hyperslab_values(v, slab);
  a.bytes.resize(static_cast<std::size_t>(values) * v.value_bytes);
  const long dims = v.num_dims;
  const std::int64_t per_record = slab.rec_count == 0 ? 0 : values / slab.rec_count;
  std::uint8_t* dst = a.bytes.data();
  std::array<long, kMaxDims> at{};
  std::array<long, kMaxDims> index{};
  for (long r = 0; r < slab.rec_count; ++r) {
    at.fill(0);
    for (std::int64_t k = 0; k < per_record; ++k) {
      for (long d = 0; d < dims; ++d) {
        const auto du = static_cast<std::size_t>(d);
        index[du] = slab.start[du] + at[du] * slab.stride[du];
      }
      const Status s = f.read(v, slab.rec_start + r * slab.rec_stride,
                              std::span(index.data(), static_cast<std::size_t>(dims)),
                              std::span(dst, static_cast<std::size_t>(v.value_bytes)));
      if (is_error(s)) return {s, {}};
      if (s == VIRTUAL_RECORD_DATA) a.status = s;
      dst += v.value_bytes;
      for (long j = 0; j < dims; ++j) {
        const auto du = static_cast<std::size_t>(order == Order::row_major ? dims - 1 - j : j);
        if (++at[du] < slab.count[du]) break;
        at[du] = 0;
      }
    }
  }
  return a;
}

Answer bulk(File& f, const Variable& v, const Hyperslab& slab, Order order) {
  Answer a;
  a.bytes.assign(static_cast<std::size_t>(hyperslab_values(v, slab)) * v.value_bytes, 0xA5);
  a.status = f.read_hyperslab(v, slab, order, a.bytes);
  if (is_error(a.status)) a.bytes.clear();
  return a;
}

// A time variable's values read as Unix nanoseconds must be the values
// read as stored, converted afterwards in a pass of their own.
bool is_time(const Variable& v) {
  return (v.data_type == CDF_EPOCH || v.data_type == CDF_EPOCH16 ||
          v.data_type == CDF_TIME_TT2000) &&
         v.num_elems == 1;
}

void expect_times_match(File& f, const Variable& v, const Hyperslab& slab, Order order,
                        const Answer& want) {
  const auto n = static_cast<std::size_t>(hyperslab_values(v, slab));
  std::vector<std::int64_t> got(n, 0x5A5A);
  bool outside = true;
  ASSERT_EQ(f.read_unix_ns(v, slab, order, got, outside), want.status);
  if (is_error(want.status)) return;
  std::vector<std::int64_t> ns(n);
  EXPECT_EQ(outside, times_to_nat_ns(v.data_type, want.bytes.data(), ns.data(), n));
  ASSERT_TRUE(got == ns);
}

// Every bulk read is made on one thread, on two, and on more threads than
// blocks in most variables.
constexpr int kThreadCounts[] = {1, 2, 8};

std::string describe(const Hyperslab& s, Order order) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
  // "literal" + std::string&&.
  std::string t = "records ";
  t += std::to_string(s.rec_start) + "+" + std::to_string(s.rec_count) + " step " +
       std::to_string(s.rec_stride) + " dims";
  for (std::size_t d = 0; d < 3; ++d) {
    t += ' ';
    t += std::to_string(s.start[d]) + "+" + std::to_string(s.count[d]) + "/" +
         std::to_string(s.stride[d]);
  }
  return t + (order == Order::row_major ? " row" : " column");
}

// Hyperslabs that between them take every kind of record and layout: the
// whole variable and records past its end, every other record from the
// second on with every other index from the second on, and one value.
// Variables of many records are read at their start and their end.
std::vector<Hyperslab> slabs_of(const Variable& v) {
  std::uint64_t per_record = 1;
  for (long d = 0; d < v.num_dims; ++d)
    per_record *= static_cast<std::uint64_t>(v.dim_sizes[static_cast<std::size_t>(d)]);
  const long cap = std::max<long>(3, static_cast<long>(100000 / per_record));
  const long records = v.max_rec + 1;
  std::vector<Hyperslab> out;
  out.push_back(Hyperslab::whole(v, 0, std::min(records, cap) + 2));
  if (records > cap) out.push_back(Hyperslab::whole(v, records - cap, cap + 2));
  Hyperslab strided = Hyperslab::whole(v, 1, std::min(records, cap) / 2 + 2);
  strided.rec_stride = records > cap ? std::max<long>(2, records / cap * 2) : 2;
  for (long d = 0; d < v.num_dims; ++d) {
    const auto du = static_cast<std::size_t>(d);
    const long size = v.dim_sizes[du];
    strided.start[du] = size > 1 ? 1 : 0;
    strided.stride[du] = 2;
    strided.count[du] = (size - 1 - strided.start[du]) / 2 + 1;
  }
  out.push_back(strided);
  Hyperslab one = Hyperslab::whole(v, std::max(0L, v.max_rec), 1);
  for (long d = 0; d < v.num_dims; ++d) {
    const auto du = static_cast<std::size_t>(d);
    one.start[du] = v.dim_sizes[du] - 1;
    one.count[du] = 1;
  }
  out.push_back(one);
  return out;
}

// Checks every variable of the open file `f` in bulk against `ref`, another
// File of the same CDF, so that neither read leans on what the other kept.
void check_file(File& f, File& ref, const std::string& name) {
  for (VarKind kind : {VarKind::r, VarKind::z}) {
    for (std::size_t i = 0; i < f.variables(kind).size(); ++i) {
      const Variable& v = f.variables(kind)[i];
      const Variable& rv = ref.variables(kind)[i];
      if (v.sparse_arrays || v.value_bytes == 0) continue;
      for (const Hyperslab& slab : slabs_of(v)) {
        for (Order order : {Order::row_major, Order::column_major}) {
          SCOPED_TRACE(name + " " + v.name + " " + describe(slab, order));
          const Answer want = one_by_one(ref, rv, slab, order);
          for (int threads : kThreadCounts) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            ASSERT_EQ(f.set_threads(threads), CDF_OK);
            const Answer got = bulk(f, v, slab, order);
            ASSERT_EQ(got.status, want.status);
            ASSERT_TRUE(got.bytes == want.bytes);
            if (is_time(v)) expect_times_match(f, v, slab, order, want);
          }
        }
      }
    }
  }
}

void check_folder(const fs::path& dir) {
  std::vector<fs::path> paths;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  int opened = 0;
  for (const fs::path& p : paths) {
    std::unique_ptr<File> f;
    std::unique_ptr<File> ref;
    if (File::open(p.string(), f) != CDF_OK || File::open(p.string(), ref) != CDF_OK) continue;
    ++opened;
    check_file(*f, *ref, p.filename().string());
  }
  EXPECT_GT(opened, 0);
}

const fs::path kData = CDF_TEST_DATA;
const fs::path kFixtures = CDF_FIXTURES;
const fs::path kReal = CDF_REAL_DATA;

TEST(BulkRead, FixturesEqualOneValueReads) { check_folder(kData); }

TEST(BulkRead, SharedFixturesEqualOneValueReads) {
  if (!fs::exists(kFixtures / "VALUES")) GTEST_SKIP() << "no cdf-fixtures folder";
  check_folder(kFixtures);
}

TEST(BulkRead, RealFilesEqualOneValueReads) {
  if (!fs::exists(kReal / "VALUES")) GTEST_SKIP() << "no real-cdf folder";
  check_folder(kReal);
}

// Crafted variables: bytes made up per record, so that every value tells
// where it came from (random bytes convert as well as real values do).
std::vector<std::uint8_t> records_of(const test::VarFile& f, std::int32_t first,
                                     std::int32_t last) {
  std::size_t bytes = element_size(f.data_type) * static_cast<std::size_t>(f.num_elems);
  for (std::size_t d = 0; d < f.dim_sizes.size(); ++d)
    if (f.dim_varys.empty() || f.dim_varys[d]) bytes *= static_cast<std::size_t>(f.dim_sizes[d]);
  std::vector<std::uint8_t> out;
  for (std::int32_t r = first; r <= last; ++r) {
    std::uint32_t x = 2654435761u * static_cast<std::uint32_t>(r + 1);
    for (std::size_t i = 0; i < bytes; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      out.push_back(f.data_type == CDF_CHAR && x % 7 == 0 ? 0 : static_cast<std::uint8_t>(x >> 8));
    }
  }
  return out;
}

// The blocks of `ranges`, GZIP streams when `gzip` is set, but for every
// `plain_every`-th block (0: none), stored plain in the compressed variable.
void add_blocks(test::VarFile& f, const std::vector<std::pair<int, int>>& ranges, bool gzip,
                std::size_t plain_every = 0) {
  for (auto [first, last] : ranges) {
    test::VarBlock b;
    b.first = first;
    b.last = last;
    b.bytes = records_of(f, first, last);
    if (gzip && (plain_every == 0 || (f.blocks.size() + 1) % plain_every != 0)) {
      b.bytes = test::gzip_bytes(b.bytes, 6);
      b.cvvr = true;
    }
    f.blocks.push_back(std::move(b));
  }
}

struct Crafted {
  const char* name;
  test::VarFile file;
  std::vector<std::pair<int, int>> blocks;
  bool whole_gzip = false;  // the file compressed whole
  std::size_t plain_every = 0;
};

// Blocks of 1 to 4 records from record 0, `count` of them, with a gap of
// two records after the `gap_after`-th.
std::vector<std::pair<int, int>> many_blocks(int count, int gap_after) {
  std::vector<std::pair<int, int>> out;
  int first = 0;
  for (int b = 0; b < count; ++b) {
    const int last = first + b % 4;
    out.emplace_back(first, last);
    first = last + 1 + (b == gap_after ? 2 : 0);
  }
  return out;
}

std::vector<Crafted> crafted_cases() {
  std::vector<Crafted> cases;
  auto add = [&](const char* name, std::vector<std::pair<int, int>> blocks,
                 auto&& set) -> Crafted& {
    Crafted c{name, {}, std::move(blocks)};
    set(c.file);
    cases.push_back(std::move(c));
    return cases.back();
  };
  add("row major, chained index", {{0, 1}, {2, 4}, {5, 5}, {6, 9}}, [](test::VarFile& f) {
    f.dim_sizes = {3, 4}, f.per_vxr = 2;
  });
  add("column major, two-level index", {{0, 1}, {2, 4}, {5, 5}, {6, 9}}, [](test::VarFile& f) {
    f.dim_sizes = {3, 4}, f.row_major = false, f.two_levels = true, f.per_vxr = 3;
  });
  add("column major, a dimension that does not vary", {{0, 3}, {4, 7}}, [](test::VarFile& f) {
    f.dim_sizes = {3, 4, 2}, f.dim_varys = {true, false, true}, f.row_major = false;
  });
  add("row major, no dimension varies", {{0, 4}}, [](test::VarFile& f) {
    f.dim_sizes = {2, 3}, f.dim_varys = {false, false};
  });
  add("records do not vary", {{0, 0}},
      [](test::VarFile& f) { f.dim_sizes = {3}, f.record_varies = false; });
  add("sparse records, pad", {{0, 1}, {5, 6}, {10, 10}}, [](test::VarFile& f) {
    f.dim_sizes = {2}, f.sparse = 1, f.pad = {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18};
  });
  add("sparse records, previous record", {{1, 2}, {5, 6}, {10, 10}}, [](test::VarFile& f) {
    f.dim_sizes = {2, 2}, f.sparse = 2, f.two_levels = true, f.per_vxr = 2;
  });
  add("sparse records, previous record, past the last", {{0, 0}, {3, 3}},
      [](test::VarFile& f) { f.sparse = 2, f.max_rec = 6; });
  add("records past the last written, pad", {{0, 2}}, [](test::VarFile& f) { f.dim_sizes = {3}; });
  add("little endian INT2, three dimensions", {{0, 2}, {3, 5}}, [](test::VarFile& f) {
    f.encoding = IBMPC_ENCODING, f.data_type = CDF_INT2, f.dim_sizes = {2, 3, 2};
  });
  add("VAX doubles, column major", {{0, 2}}, [](test::VarFile& f) {
    f.encoding = VAX_ENCODING, f.dim_sizes = {4, 2}, f.row_major = false;
  });
  add("strings with NULs", {{0, 3}},
      [](test::VarFile& f) { f.data_type = CDF_CHAR, f.num_elems = 5, f.dim_sizes = {3}; });
  add("EPOCH16, two dimensions", {{0, 2}}, [](test::VarFile& f) {
    f.data_type = CDF_EPOCH16, f.dim_sizes = {2, 2};
  });
  add("EPOCH16, GZIP blocks, sparse, pad", {{0, 2}, {5, 9}}, [](test::VarFile& f) {
    f.data_type = CDF_EPOCH16, f.encoding = IBMPC_ENCODING, f.c_type = 5, f.c_parm = 6;
    f.sparse = 1, f.dim_sizes = {2};
  });
  add("EPOCH, little endian, sparse, pad of 2000-01-01", {{0, 1}, {4, 8}}, [](test::VarFile& f) {
    f.data_type = CDF_EPOCH, f.encoding = IBMPC_ENCODING, f.sparse = 1;
    f.pad = {0x00, 0x00, 0x06, 0xEA, 0x6C, 0xB3, 0xCC, 0x42};
  });
  add("TT2000, GZIP blocks, previous record, column major", {{0, 3}, {6, 7}, {8, 12}},
      [](test::VarFile& f) {
        f.data_type = CDF_TIME_TT2000, f.c_type = 5, f.c_parm = 6, f.sparse = 2;
        f.dim_sizes = {2, 3}, f.row_major = false;
      });
  add("GZIP blocks with a gap", {{0, 3}, {4, 7}, {10, 12}}, [](test::VarFile& f) {
    f.dim_sizes = {2, 3}, f.c_type = 5, f.c_parm = 6, f.row_major = false;
  });
  add("GZIP blocks, previous record", {{0, 3}, {6, 7}},
      [](test::VarFile& f) { f.c_type = 5, f.c_parm = 6, f.sparse = 2, f.max_rec = 9; });
  add("many GZIP blocks, some plain, a gap, two-level index", many_blocks(40, 17),
      [](test::VarFile& f) {
        f.dim_sizes = {3, 2}, f.c_type = 5, f.c_parm = 6, f.two_levels = true, f.per_vxr = 4;
        f.sparse = 2;
      })
      .plain_every = 7;
  add("many GZIP blocks, records of one value", many_blocks(60, 60), [](test::VarFile& f) {
    f.c_type = 5, f.c_parm = 6, f.data_type = CDF_INT4, f.encoding = IBMPC_ENCODING;
  });
  add("whole file GZIP, sparse, column major", {{0, 1}, {3, 5}, {8, 8}}, [](test::VarFile& f) {
    f.dim_sizes = {3, 2}, f.sparse = 1, f.row_major = false;
  }).whole_gzip = true;
  add("whole file GZIP, GZIP blocks", {{0, 4}, {5, 9}}, [](test::VarFile& f) {
    f.dim_sizes = {4}, f.c_type = 5, f.c_parm = 6;
  }).whole_gzip = true;
  add("multi-file, column major", {{0, 5}}, [](test::VarFile& f) {
    f.single_file = false, f.dim_sizes = {3, 2}, f.row_major = false, f.encoding = SUN_ENCODING;
  });
  for (Crafted& c : cases) add_blocks(c.file, c.blocks, c.file.c_type == 5, c.plain_every);
  return cases;
}

// A folder of its own for the files a test writes, removed afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() /
           ("bulk_test." + std::to_string(getpid()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream(path / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
};

// Opens `bytes` from memory, or written to a file in `dir` and opened by
// path: then read with pread, the CVVRs of a bulk read fetched in runs.
Status open_bytes(const std::vector<std::uint8_t>& bytes, bool on_disk, const TempDir& dir,
                  std::unique_ptr<File>& out) {
  if (!on_disk) return File::open_memory(bytes, out);
  dir.write("damaged.cdf", bytes);
  return File::open((dir.path / "damaged.cdf").string(), out);
}

std::vector<std::uint8_t> file_bytes(const Crafted& c, TempDir& dir, const std::string& name) {
  test::BuiltVar built = test::build_var_file(c.file);
  if (c.whole_gzip) return test::gzip_whole_file(test::Image{built.cdf, 0, {}}, 6, false);
  if (!c.file.single_file) dir.write(name + ".z0", built.values);
  return built.cdf;
}

// Hyperslabs of a crafted variable: those of slabs_of and, with strides
// that skip whole blocks, every third record through the gaps.
std::vector<Hyperslab> crafted_slabs(const Variable& v) {
  std::vector<Hyperslab> out = slabs_of(v);
  Hyperslab every_third = Hyperslab::whole(v, 0, v.max_rec / 3 + 3);
  every_third.rec_stride = 3;
  out.push_back(every_third);
  Hyperslab tail = Hyperslab::whole(v, 2, v.max_rec + 1);  // past the last record too
  for (long d = 0; d < v.num_dims; ++d) {
    const auto du = static_cast<std::size_t>(d);
    if (v.dim_sizes[du] < 3) continue;
    tail.start[du] = v.dim_sizes[du] - 2;
    tail.count[du] = 2;
  }
  out.push_back(tail);
  return out;
}

TEST(BulkRead, CraftedVariablesEqualOneValueReads) {
  TempDir dir;
  int n = 0;
  for (const Crafted& c : crafted_cases()) {
    SCOPED_TRACE(c.name);
    const std::string name = "case" + std::to_string(n++);
    dir.write(name + ".cdf", file_bytes(c, dir, name));
    std::unique_ptr<File> f;
    std::unique_ptr<File> ref;
    ASSERT_EQ(File::open((dir.path / (name + ".cdf")).string(), f), CDF_OK);
    ASSERT_EQ(File::open((dir.path / (name + ".cdf")).string(), ref), CDF_OK);
    const Variable& v = f->variables(VarKind::z)[0];
    const Variable& rv = ref->variables(VarKind::z)[0];
    bool any_virtual = false;
    for (const Hyperslab& slab : crafted_slabs(v)) {
      for (Order order : {Order::row_major, Order::column_major}) {
        SCOPED_TRACE(describe(slab, order));
        const Answer want = one_by_one(*ref, rv, slab, order);
        ASSERT_NE(want.status, CDF_INTERNAL_ERROR);
        for (int threads : kThreadCounts) {
          SCOPED_TRACE(std::to_string(threads) + " threads");
          ASSERT_EQ(f->set_threads(threads), CDF_OK);
          const Answer got = bulk(*f, v, slab, order);
          ASSERT_EQ(got.status, want.status);
          ASSERT_TRUE(got.bytes == want.bytes);
          if (is_time(v)) expect_times_match(*f, v, slab, order, want);
          any_virtual |= got.status == VIRTUAL_RECORD_DATA;
        }
      }
    }
    // Every case reads past its last record, virtual unless record 0
    // serves them all.
    EXPECT_EQ(any_virtual, c.file.record_varies);
  }
}

// A gap in a plain variable that is not sparse has no answer: a read that
// takes in the gap fails whole, one inside a block does not.
TEST(BulkRead, GapInPlainVariableFailsTheRead) {
  test::VarFile f;
  f.dim_sizes = {2};
  add_blocks(f, {{0, 1}, {4, 5}}, false);
  std::unique_ptr<File> file;
  ASSERT_EQ(File::open_memory(test::build_var_file(f).cdf, file), CDF_OK);
  const Variable& v = file->variables(VarKind::z)[0];
  std::vector<std::uint8_t> out(std::size_t{6} * 2 * 8);
  EXPECT_EQ(file->read_records(v, 0, 6, out), NO_SUCH_RECORD);
  std::vector<std::uint8_t> two(std::size_t{2} * 2 * 8);
  EXPECT_EQ(file->read_records(v, 4, 2, two), CDF_OK);
}

// Times as nanoseconds: only of time variables, one int64 a value.
TEST(BulkRead, UnixNsReadsTimesOnly) {
  test::VarFile f;
  f.data_type = CDF_TIME_TT2000;
  add_blocks(f, {{0, 4}}, false);
  test::VarFile real = f;
  real.data_type = CDF_REAL8;
  for (const test::VarFile* file : {&f, &real}) {
    std::unique_ptr<File> opened;
    ASSERT_EQ(File::open_memory(test::build_var_file(*file).cdf, opened), CDF_OK);
    const Variable& v = opened->variables(VarKind::z)[0];
    bool outside = true;
    std::vector<std::int64_t> out(5);
    const Hyperslab all = Hyperslab::whole(v, 0, 5);
    EXPECT_EQ(opened->read_unix_ns(v, all, Order::row_major, out, outside),
              file == &f ? CDF_OK : BAD_DATA_TYPE);
    EXPECT_FALSE(outside);
    if (file == &f) {
      EXPECT_EQ(opened->read_unix_ns(v, all, Order::row_major, std::span(out).first(4), outside),
                BUFFER_SIZE_MISMATCH);
    }
  }
}

TEST(BulkRead, BadArgumentsAreRefused) {
  test::VarFile f;
  f.dim_sizes = {3, 2};
  add_blocks(f, {{0, 4}}, false);
  std::unique_ptr<File> file;
  ASSERT_EQ(File::open_memory(test::build_var_file(f).cdf, file), CDF_OK);
  const Variable& v = file->variables(VarKind::z)[0];
  constexpr long kMax = std::numeric_limits<long>::max();
  struct Bad {
    const char* what;
    void (*change)(Hyperslab&);
    Status status;
  };
  const Bad cases[] = {
      {"negative first record", [](Hyperslab& s) { s.rec_start = -1; }, BAD_REC_NUM},
      {"record stride 0", [](Hyperslab& s) { s.rec_stride = 0; }, BAD_REC_NUM},
      {"negative record count", [](Hyperslab& s) { s.rec_count = -1; }, BAD_REC_NUM},
      {"last record past a long",
       [](Hyperslab& s) {
         s.rec_count = 3;
         s.rec_stride = kMax / 2 + 1;
       },
       BAD_REC_NUM},
      {"negative dimension count", [](Hyperslab& s) { s.count[1] = -1; }, BAD_DIM_INDEX},
      {"values past 64 bits",
       [](Hyperslab& s) {
         s.rec_count = kMax;
         s.count[0] = 3;
       },
       BUFFER_SIZE_MISMATCH},
      {"start past the dimension", [](Hyperslab& s) { s.start[1] = 2; }, BAD_DIM_INDEX},
      {"start past the dimension, count 0",
       [](Hyperslab& s) {
         s.start[1] = 2;
         s.count[1] = 0;
       },
       BAD_DIM_INDEX},
      {"count past the dimension",
       [](Hyperslab& s) {
         s.start[0] = 1;
         s.count[0] = 3;
       },
       BAD_DIM_INDEX},
      {"stride past the dimension", [](Hyperslab& s) { s.stride[0] = 2; }, BAD_DIM_INDEX},
      {"dimension stride 0", [](Hyperslab& s) { s.stride[1] = 0; }, BAD_DIM_INDEX},
      {"negative start", [](Hyperslab& s) { s.start[0] = -1; }, BAD_DIM_INDEX},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.what);
    Hyperslab slab = Hyperslab::whole(v, 0, 2);
    b.change(slab);
    const std::int64_t values = hyperslab_values(v, slab);
    std::vector<std::uint8_t> out(values > 0 && values < 1000 ? static_cast<std::size_t>(values) * 8
                                                              : 0);
    EXPECT_EQ(file->read_hyperslab(v, slab, Order::row_major, out), b.status);
  }
  // The output must be exactly the values' size.
  std::vector<std::uint8_t> out(2 * 6 * 8 + 1);
  EXPECT_EQ(file->read_records(v, 0, 2, out), BUFFER_SIZE_MISMATCH);
  EXPECT_EQ(file->read_records(v, 0, 2, std::span(out).first(2 * 6 * 8 - 8)), BUFFER_SIZE_MISMATCH);
  EXPECT_EQ(file->read(v, 0, {}, std::span(out).first(7)), BUFFER_SIZE_MISMATCH);
  // A stride that would step past the end does not matter for one index.
  Hyperslab one = Hyperslab::whole(v, 1, 1);
  one.rec_stride = kMax;
  one.count = {1, 1};
  one.stride = {kMax, kMax};
  std::vector<std::uint8_t> value(8);
  EXPECT_EQ(file->read_hyperslab(v, one, Order::column_major, value), CDF_OK);
}

// A damaged block or index fails the call with the status the one-value
// read gives for the same record.
TEST(BulkRead, DamagedBlocksFailTheRead) {
  struct Damage {
    const char* what;
    bool gzip;
    void (*change)(std::vector<std::uint8_t>& cdf, const test::BuiltVar& b);
  };
  const Damage cases[] = {
      {"GZIP stream of the second block", true,
       [](std::vector<std::uint8_t>& cdf, const test::BuiltVar& b) {
         for (std::size_t i = 30; i < 40; ++i) cdf[b.block_at[1] + i] ^= 0x5A;
       }},
      {"CVVR cut short of its stream", true,
       [](std::vector<std::uint8_t>& cdf, const test::BuiltVar& b) {
         test::put_field(cdf, b.block_at[1], 40, true);
       }},
      {"VVR shorter than its entry's records", false,
       [](std::vector<std::uint8_t>& cdf, const test::BuiltVar& b) {
         test::put_field(cdf, b.block_at[1], 12 + 8, true);
       }},
      {"entry pointing at a VDR", false,
       [](std::vector<std::uint8_t>& cdf, const test::BuiltVar&) {
         // The first VXR's third offset (after RecordSize .. NusedEntries,
         // three Firsts and three Lasts) points back at the zVDR.
         const std::size_t vxr = 8 + 312 + 84 + 344 + 8;
         test::put_field(cdf, vxr + 28 + 24 + 16, 8 + 312 + 84, true);
       }},
      {"entries out of order", false,
       [](std::vector<std::uint8_t>& cdf, const test::BuiltVar&) {
         const std::size_t vxr = 8 + 312 + 84 + 344 + 8;
         test::put_field(cdf, vxr + 28 + 8, 1);  // third First below the second's Last
       }},
  };
  TempDir dir;
  for (const Damage& d : cases)
    for (bool on_disk : {false, true}) {
      SCOPED_TRACE(std::string(d.what) + (on_disk ? ", on disk" : ", in memory"));
      test::VarFile f;
      f.dim_sizes = {2};
      if (d.gzip) f.c_type = 5, f.c_parm = 6;
      add_blocks(f, {{0, 2}, {3, 5}, {6, 8}}, d.gzip);
      test::BuiltVar built = test::build_var_file(f);
      d.change(built.cdf, built);
      std::unique_ptr<File> file;
      std::unique_ptr<File> ref;
      ASSERT_EQ(open_bytes(built.cdf, on_disk, dir, file), CDF_OK);
      ASSERT_EQ(File::open_memory(built.cdf, ref), CDF_OK);
      const Variable& v = file->variables(VarKind::z)[0];
      const Hyperslab slab = Hyperslab::whole(v, 0, 9);
      const Answer want = one_by_one(*ref, ref->variables(VarKind::z)[0], slab, Order::row_major);
      ASSERT_TRUE(is_error(want.status));
      EXPECT_EQ(bulk(*file, v, slab, Order::row_major).status, want.status);
      // Records before the damage still read.
      std::vector<std::uint8_t> first(std::size_t{3} * 2 * 8);
      EXPECT_EQ(file->read_records(v, 0, 3, first), CDF_OK);
    }
}

// Among many blocks, the first damaged one in the file sets the status,
// whatever the thread count and whichever block a thread decodes first: a
// stream its decoder refuses, and a CVVR whose cSize is negative (refused
// when its stream is fetched), each before the other.
TEST(BulkRead, FirstDamagedBlockAmongManyFailsTheRead) {
  struct Damage {
    const char* what;
    std::size_t bad_stream;
    std::size_t bad_size;
  };
  const Damage cases[] = {{"bad stream first", 9, 30}, {"bad cSize first", 30, 9}};
  std::vector<Status> statuses;
  TempDir dir;
  for (const Damage& d : cases)
    for (bool on_disk : {false, true}) {
      SCOPED_TRACE(std::string(d.what) + (on_disk ? ", on disk" : ", in memory"));
      test::VarFile f;
      f.dim_sizes = {16};
      f.c_type = 5, f.c_parm = 6;
      add_blocks(f, many_blocks(48, 48), true);
      test::BuiltVar built = test::build_var_file(f);
      for (std::size_t i = 30; i < 40; ++i) built.cdf[built.block_at[d.bad_stream] + i] ^= 0x5A;
      test::put_field(built.cdf, built.block_at[d.bad_size] + 16, -1, true);
      std::unique_ptr<File> file;
      std::unique_ptr<File> ref;
      ASSERT_EQ(open_bytes(built.cdf, on_disk, dir, file), CDF_OK);
      ASSERT_EQ(File::open_memory(built.cdf, ref), CDF_OK);
      const Variable& v = file->variables(VarKind::z)[0];
      const Hyperslab slab = Hyperslab::whole(v, 0, v.max_rec + 1);
      const Answer want = one_by_one(*ref, ref->variables(VarKind::z)[0], slab, Order::row_major);
      ASSERT_TRUE(is_error(want.status));
      statuses.push_back(want.status);
      for (int threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ASSERT_EQ(file->set_threads(threads), CDF_OK);
        EXPECT_EQ(bulk(*file, v, slab, Order::row_major).status, want.status);
      }
    }
  EXPECT_NE(statuses[0], statuses[2]);  // else the order would not show
}

TEST(BulkRead, ThreadCountsOutsideTheRangeAreRefused) {
  std::unique_ptr<File> file;
  ASSERT_EQ(File::open((kData / "cvar_gzip6.cdf").string(), file), CDF_OK);
  EXPECT_GE(file->threads(), 1);
  for (int n : {-1, File::kMaxThreads + 1}) EXPECT_EQ(file->set_threads(n), BAD_CALL_ARGUMENT);
  ASSERT_EQ(file->set_threads(3), CDF_OK);
  EXPECT_EQ(file->threads(), 3);
  ASSERT_EQ(file->set_threads(0), CDF_OK);
  EXPECT_GE(file->threads(), 1);
}

// A ReadBuffer holds a read as a vector does: small ones from the heap, and
// from 2 MiB on a mapping of its own, every byte of it writable.
TEST(BulkRead, ReadBuffersHoldWhatVectorsHold) {
  test::VarFile f;
  f.dim_sizes = {64};
  f.c_type = 5, f.c_parm = 6;
  add_blocks(f, {{0, 4095}, {4096, 8191}}, true);  // 4 MiB of values
  std::unique_ptr<File> file;
  ASSERT_EQ(File::open_memory(test::build_var_file(f).cdf, file), CDF_OK);
  const Variable& v = file->variables(VarKind::z)[0];
  for (long records : {1L, 8192L}) {
    const std::size_t bytes = static_cast<std::size_t>(records) * 64 * 8;
    std::vector<std::uint8_t> want(bytes);
    ASSERT_EQ(file->read_records(v, 0, records, want), CDF_OK);
    ReadBuffer buffer(bytes);
    ASSERT_NE(buffer.data(), nullptr);
    ASSERT_EQ(buffer.size(), bytes);
    ASSERT_EQ(file->read_records(v, 0, records, buffer.span()), CDF_OK);
    EXPECT_EQ(std::memcmp(buffer.data(), want.data(), bytes), 0);
    ReadBuffer moved = std::move(buffer);
    EXPECT_EQ(buffer.data(), nullptr);  // NOLINT(bugprone-use-after-move): what a move leaves
    EXPECT_EQ(moved.size(), bytes);
  }
  EXPECT_EQ(ReadBuffer(0).data(), nullptr);
}

// The mapping of a large buffer freed last serves the next allocation it
// fits and is not much larger than (its bytes still there show it: a new
// mapping is zeroed); one too large for it, or far smaller, gets memory of
// its own.
TEST(BulkRead, FreedBufferServesTheNextThatFits) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  struct Case {
    std::size_t freed;
    std::size_t next;
    bool reused;
  };
  const Case cases[] = {{6 * kMiB, 6 * kMiB, true},
                        {6 * kMiB, 4 * kMiB + 1, true},
                        {6 * kMiB, 8 * kMiB, false},
                        {32 * kMiB, 4 * kMiB, false},
                        {96 * kMiB, 96 * kMiB, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.freed) + " then " + std::to_string(c.next));
    {
      ReadBuffer freed(c.freed);
      ASSERT_NE(freed.data(), nullptr);
      freed.data()[0] = 0x5A;
    }
    ReadBuffer next(c.next);
    ASSERT_NE(next.data(), nullptr);
    EXPECT_EQ(next.data()[0] == 0x5A, c.reused);
  }
}

}  // namespace
