// The reader against listings of files written by the standard CDF library:
// every variable's type, element count, dimensions and maximum record, and
// element 0 of its first and last record, with the informational status of
// virtual records.

#include "cdf/reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cdf/values.h"

namespace fs = std::filesystem;
using namespace cdf;

namespace {

// One line of a VALUES listing.
struct Listed {
  std::string file;
  std::string kind;  // "r", "z", or "open-failed"
  std::string name;
  long data_type = 0;
  long num_elems = 0;
  std::string dims;
  long max_rec = 0;
  std::string first;
  std::string last;
  std::string line;
};

std::vector<Listed> read_listing(const fs::path& path) {
  std::vector<Listed> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Listed l;
    l.line = line;
    std::istringstream is(line);
    is >> l.file >> l.kind;
    if (l.kind == "open-failed") {
      is >> l.max_rec;  // the status
      out.push_back(l);
      continue;
    }
    is >> l.name >> l.data_type >> l.num_elems >> l.dims >> l.max_rec;
    // The values may be quoted strings with blanks: take the rest and split
    // it into two values, respecting quotes.
    std::string rest;
    std::getline(is, rest);
    std::vector<std::string> values;
    std::size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && rest[i] == ' ') ++i;
      if (i >= rest.size()) break;
      std::size_t j = i;
      if (rest[i] == '"') {
        j = rest.find('"', i + 1);
        j = j == std::string::npos ? rest.size() : j + 1;
        while (j < rest.size() && rest[j] != ' ') ++j;
      } else {
        while (j < rest.size() && rest[j] != ' ') ++j;
      }
      values.push_back(rest.substr(i, j - i));
      i = j;
    }
    if (values.size() == 2) {
      l.first = values[0];
      l.last = values[1];
    }
    out.push_back(l);
  }
  return out;
}

std::string format_dims(const Variable& v) {
  std::string s = "[";
  for (long d = 0; d < v.num_dims; ++d) {
    if (d) s += ",";
    s += std::to_string(v.dim_sizes[static_cast<std::size_t>(d)]);
  }
  return s + "]";
}

template <typename T>
T as(const std::vector<std::uint8_t>& b, std::size_t at = 0) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// Formats element 0 the way the listing does.
std::string format_value(const Variable& v, const std::vector<std::uint8_t>& b) {
  char text[128];
  switch (v.data_type) {
    case CDF_INT1:
    case CDF_BYTE:
      std::snprintf(text, sizeof text, "%d", as<std::int8_t>(b));
      break;
    case CDF_INT2:
      std::snprintf(text, sizeof text, "%d", as<std::int16_t>(b));
      break;
    case CDF_INT4:
      std::snprintf(text, sizeof text, "%d", as<std::int32_t>(b));
      break;
    case CDF_INT8:
    case CDF_TIME_TT2000:
      std::snprintf(text, sizeof text, "%" PRId64, as<std::int64_t>(b));
      break;
    case CDF_UINT1:
      std::snprintf(text, sizeof text, "%u", as<std::uint8_t>(b));
      break;
    case CDF_UINT2:
      std::snprintf(text, sizeof text, "%u", as<std::uint16_t>(b));
      break;
    case CDF_UINT4:
      std::snprintf(text, sizeof text, "%u", as<std::uint32_t>(b));
      break;
    case CDF_REAL4:
    case CDF_FLOAT:
      std::snprintf(text, sizeof text, "%.9g", as<float>(b));
      break;
    case CDF_EPOCH16:
      std::snprintf(text, sizeof text, "%.17g,%.17g", as<double>(b), as<double>(b, 8));
      break;
    case CDF_CHAR:
    case CDF_UCHAR: {
      return "\"" + std::string(b.begin(), b.end()) + "\"";
    }
    default:
      std::snprintf(text, sizeof text, "%.17g", as<double>(b));
      break;
  }
  return text;
}

std::string read_formatted(File& f, const Variable& v, long rec) {
  std::vector<std::uint8_t> value(v.value_bytes);
  Status s = f.read(v, rec, {}, value);
  if (is_error(s)) return "error " + std::to_string(s);
  std::string text = format_value(v, value);
  if (s != CDF_OK) {
    text += '(';
    text += std::to_string(s);
    text += ')';
  }
  return text;
}

// Checks every line of a listing against the reader; returns the number of
// files checked.
void check_listing(const fs::path& dir) {
  std::map<std::string, std::unique_ptr<File>> open_files;
  std::map<std::string, Status> open_status;
  for (const Listed& l : read_listing(dir / "VALUES")) {
    SCOPED_TRACE(l.line);
    const std::string path = (dir / l.file).string();
    if (!open_status.count(l.file)) open_status[l.file] = File::open(path, open_files[l.file]);
    Status s = open_status[l.file];
    if (l.kind == "open-failed") {
      // The standard library cannot open "x.Cdf"; ours finds it.
      if (l.file == "Mixed.Cdf") {
        EXPECT_EQ(s, CDF_OK);
      } else {
        EXPECT_EQ(s, l.max_rec);
      }
      continue;
    }
    ASSERT_EQ(s, CDF_OK);
    File& f = *open_files[l.file];
    const Variable* v = f.find(l.name, l.kind == "r" ? VarKind::r : VarKind::z);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->data_type, l.data_type);
    EXPECT_EQ(v->num_elems, l.num_elems);
    EXPECT_EQ(format_dims(*v), l.dims);
    EXPECT_EQ(v->max_rec, l.max_rec);
    if (l.max_rec < 0) continue;  // the listing reads nothing then
    EXPECT_EQ(read_formatted(f, *v, 0), l.first);
    EXPECT_EQ(read_formatted(f, *v, l.max_rec), l.last);
  }
}

const fs::path kData = CDF_TEST_DATA;

}  // namespace

TEST(ReaderListing, FixturesMatchStandardLibrary) { check_listing(kData); }

TEST(ReaderListing, RealFilesMatchStandardLibrary) {
  if (!fs::exists(fs::path(CDF_REAL_DATA) / "VALUES")) GTEST_SKIP() << "no real-cdf folder";
  check_listing(CDF_REAL_DATA);
}

TEST(ReaderOpen, DamagedFilesGiveErrorStatuses) {
  struct Case {
    const char* file;
    std::vector<Status> accepted;
  } cases[] = {
      {"not_a_cdf.cdf", {NOT_A_CDF_OR_NOT_SUPPORTED}},
      {"empty.cdf", {CDF_READ_ERROR}},
      {"truncated.cdf", {CDF_READ_ERROR}},
      {"truncated_cvar.cdf", {CDF_TRUNCATED}},
      {"truncated_cfile.cdf", {CDF_TRUNCATED}},
      {"missing.cdf", {NO_SUCH_CDF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::unique_ptr<File> f;
    Status s = File::open((kData / c.file).string(), f);
    EXPECT_NE(std::find(c.accepted.begin(), c.accepted.end(), s), c.accepted.end()) << s;
    EXPECT_TRUE(is_error(s));
    EXPECT_EQ(f, nullptr);
  }
}

TEST(ReaderOpen, NameRulesFindEveryExtensionCase) {
  // Each is a copy of the same file under another name.
  const char* names[] = {"z_hourly.cdf", "z_hourly", "UPPER.CDF", "UPPER",
                         "Mixed.Cdf",    "Mixed",    "odd.cdF",   "noext"};
  for (const char* n : names) {
    SCOPED_TRACE(n);
    std::unique_ptr<File> f;
    ASSERT_EQ(File::open((kData / n).string(), f), CDF_OK);
    EXPECT_NE(f->find("Epoch", VarKind::z), nullptr);
  }
  std::unique_ptr<File> f;
  EXPECT_EQ(File::open((kData / "odd").string(), f), NO_SUCH_CDF);  // odd.cdF is not tried
  EXPECT_EQ(File::open(kData.string(), f), NO_SUCH_CDF);            // a directory
}

TEST(ReaderOpen, NameWithExtensionMeansThatFile) {
  // x.cdf holds a zVariable "Epoch", x.CDF an rVariable one.
  const fs::path dir = fs::temp_directory_path() / ("cdfnames-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::copy_file(kData / "z_hourly.cdf", dir / "x.cdf", fs::copy_options::overwrite_existing);
  fs::copy_file(kData / "run1_a.cdf", dir / "x.CDF", fs::copy_options::overwrite_existing);
  std::unique_ptr<File> f;
  ASSERT_EQ(File::open((dir / "x.CDF").string(), f), CDF_OK);
  EXPECT_NE(f->find("Epoch", VarKind::r), nullptr);
  ASSERT_EQ(File::open((dir / "x").string(), f), CDF_OK);  // the bare name tries .cdf first
  EXPECT_NE(f->find("Epoch", VarKind::z), nullptr);
  fs::remove_all(dir);
}

TEST(ReaderRead, SparseAndVirtualRecords) {
  struct Case {
    const char* file;
    long record;
    double value;
    Status status;
  } cases[] = {
      // Records 0 and 5,000,000 only, missing records read as the previous one.
      {"sparse_far.cdf", 1, 63245275200000, VIRTUAL_RECORD_DATA},
      {"sparse_far.cdf", 4999999, 63245275200000, VIRTUAL_RECORD_DATA},
      {"sparse_far.cdf", 5000000, 63245361600000, CDF_OK},
      {"sparse_far.cdf", 5000001, 63245361600000, VIRTUAL_RECORD_DATA},
      // Past the last record of a plain variable: the pad value.
      {"z_hourly.cdf", 24, 0.0, VIRTUAL_RECORD_DATA},
      {"z_hourly.cdf", 100000, 0.0, VIRTUAL_RECORD_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " record " + std::to_string(c.record));
    std::unique_ptr<File> f;
    ASSERT_EQ(File::open((kData / c.file).string(), f), CDF_OK);
    const Variable* v = f->find("Epoch", VarKind::z);
    ASSERT_NE(v, nullptr);
    double value = -1;
    EXPECT_EQ(f->read(*v, c.record, {}, std::span(reinterpret_cast<std::uint8_t*>(&value), 8)),
              c.status);
    EXPECT_EQ(value, c.value);
  }
}

TEST(ReaderRead, ElementsFollowMajority) {
  // Flux varies over [3,2]; the writer stored 6 * record + 2 * i + j at
  // index [i,j] of a column-major file, so the first index varies fastest
  // on disk.
  std::unique_ptr<File> f;
  ASSERT_EQ(File::open((kData / "r_dims_col.cdf").string(), f), CDF_OK);
  EXPECT_FALSE(f->info().row_major);
  const Variable* v = f->find("Flux", VarKind::r);
  ASSERT_NE(v, nullptr);
  for (long rec : {0L, 1L, 39L}) {
    for (long i = 0; i < 3; ++i) {
      for (long j = 0; j < 2; ++j) {
        double value = 0;
        const long idx[] = {i, j};
        ASSERT_EQ(f->read(*v, rec, idx, std::span(reinterpret_cast<std::uint8_t*>(&value), 8)),
                  CDF_OK);
        EXPECT_EQ(value, 6 * rec + 2 * i + j) << rec << " [" << i << "," << j << "]";
      }
    }
  }
  const long bad[] = {3, 0};
  double value = 0;
  EXPECT_EQ(f->read(*v, 0, bad, std::span(reinterpret_cast<std::uint8_t*>(&value), 8)),
            BAD_DIM_INDEX);
}

namespace {

std::vector<std::uint8_t> load(const char* name) {
  std::ifstream in(kData / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_be(std::vector<std::uint8_t>& b, std::size_t at, std::int64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
}

}  // namespace

// Hand-made inconsistencies in z_hourly.cdf (64-bit layout). Its records:
// CDR at 8, GDR at 320, zVDR "B" at 404 (next 9108, VXR 760), VXR at 760
// (one entry, records 0-682 in the VVR at 900), zVDR "Epoch" at 9108 (VXR
// 9460), VXR at 9460 (one entry, records 0-1023 in the 8204-byte VVR at 9600).
TEST(ReaderDamage, InconsistentRecordsGiveErrorStatuses) {
  struct Patch {
    std::size_t at;
    std::int64_t value;
    int bytes;
  };
  struct Case {
    const char* what;
    std::vector<Patch> patches;
    Status open_status;
    Status read_status;  // reading Epoch record 23, when the open succeeds
  } cases[] = {
      {"second magic number unknown", {{4, 0x12345678, 4}}, NOT_A_CDF, CDF_OK},
      {"CDR version 2 in the 64-bit layout", {{8 + 20, 2, 4}}, CORRUPTED_V3_CDF, CDF_OK},
      {"unknown encoding", {{8 + 28, 10, 4}}, BAD_ENCODING, CDF_OK},
      {"GDR offset points at the CDR", {{8 + 12, 8, 8}}, CORRUPTED_V3_CDF, CDF_OK},
      {"GDR offset beyond the file", {{8 + 12, 1 << 30, 8}}, CDF_READ_ERROR, CDF_OK},
      {"zVariable count the file cannot hold", {{320 + 60, 1000000, 4}}, CORRUPTED_V3_CDF, CDF_OK},
      {"zVDR chain loops back", {{404 + 12, 404, 8}}, CORRUPTED_V3_CDF, CDF_OK},
      {"zNumDims above 10", {{9108 + 340, 11, 4}}, CORRUPTED_V3_CDF, CDF_OK},
      {"unknown data type", {{9108 + 20, 99, 4}}, BAD_DATA_TYPE, CDF_OK},
      {"MaxRec below -1", {{9108 + 24, -5, 4}}, CORRUPTED_V3_CDF, CDF_OK},
      {"VDR size past the end of the file", {{9108, 1 << 20, 8}}, CDF_READ_ERROR, CDF_OK},
      // Index damage shows when the record is read.
      {"VXR chain loops back on itself",
       {{9460 + 12, 9460, 8}, {9460 + 28 + 4 * 7, 5, 4}},
       CDF_OK,
       CORRUPTED_V3_CDF},
      {"VXR entry points at its own VXR", {{9460 + 28 + 8 * 7, 9460, 8}}, CDF_OK, CORRUPTED_V3_CDF},
      {"VXR entry points at a VDR", {{9460 + 28 + 8 * 7, 9108, 8}}, CDF_OK, CORRUPTED_V3_CDF},
      {"VXR entry claims more records than its VVR holds",
       {{9460 + 28 + 4 * 7, 5000, 4}},
       CDF_OK,
       CORRUPTED_V3_CDF},
      {"VXR with no used entries", {{9460 + 24, 0, 4}}, CDF_OK, CORRUPTED_V3_CDF},
      {"VXR using more entries than it has", {{9460 + 24, 8, 4}}, CDF_OK, CORRUPTED_V3_CDF},
      {"VXR entry with First after Last",
       {{9460 + 28, 20, 4}, {9460 + 28 + 4 * 7, 10, 4}},
       CDF_OK,
       CORRUPTED_V3_CDF},
      {"VVR size past the end of the file", {{9600, 1 << 20, 8}}, CDF_OK, CDF_READ_ERROR},
      {"record missing from a plain variable", {{9460 + 28, 24, 4}}, CDF_OK, NO_SUCH_RECORD},
  };
  const std::vector<std::uint8_t> original = load("z_hourly.cdf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bytes = original;
    for (const Patch& p : c.patches) put_be(bytes, p.at, p.value, p.bytes);
    std::unique_ptr<File> f;
    ASSERT_EQ(File::open_memory(bytes, f), c.open_status);
    if (c.open_status != CDF_OK) continue;
    const Variable* v = f->find("Epoch", VarKind::z);
    ASSERT_NE(v, nullptr);
    double value = 0;
    EXPECT_EQ(f->read(*v, 23, {}, std::span(reinterpret_cast<std::uint8_t*>(&value), 8)),
              c.read_status);
  }
}

TEST(ReaderDamage, VariableCountBeyondTheLimitIsRefused) {
  // A file big enough to hold the claimed count of VDRs by size alone.
  std::vector<std::uint8_t> bytes = load("z_hourly.cdf");
  bytes.resize(static_cast<std::size_t>(kMaxVariables + 1) * 64 + 64);
  put_be(bytes, 320 + 60, kMaxVariables + 1, 4);  // GDR NzVars
  std::unique_ptr<File> f;
  EXPECT_EQ(File::open_memory(bytes, f), BAD_MALLOC);
}

TEST(ReaderRead, DefaultPadWhenNoneIsStored) {
  // Clear the "pad stored" flag of both variables of z_hourly.cdf (version
  // 3.6): past the last record they read as their type's default pad.
  std::vector<std::uint8_t> bytes = load("z_hourly.cdf");
  put_be(bytes, 404 + 44, 1, 4);   // "B", REAL4: record variance only
  put_be(bytes, 9108 + 44, 1, 4);  // "Epoch", CDF_EPOCH
  std::unique_ptr<File> f;
  ASSERT_EQ(File::open_memory(bytes, f), CDF_OK);
  const Variable* b = f->find("B", VarKind::z);
  ASSERT_NE(b, nullptr);
  float pad = 0;
  EXPECT_EQ(f->read(*b, 100, {}, std::span(reinterpret_cast<std::uint8_t*>(&pad), 4)),
            VIRTUAL_RECORD_DATA);
  EXPECT_EQ(pad, -1.0e30f);
  const Variable* epoch = f->find("Epoch", VarKind::z);
  ASSERT_NE(epoch, nullptr);
  double value = -1;
  EXPECT_EQ(f->read(*epoch, 100, {}, std::span(reinterpret_cast<std::uint8_t*>(&value), 8)),
            VIRTUAL_RECORD_DATA);
  EXPECT_EQ(value, 0.0);
}

// Encodings 17-21 are new names for byte orders and float formats the
// fixtures already show: a fixture relabelled with one reads exactly like
// the original.
TEST(ReaderRead, NewerEncodingsReadLikeTheirCounterparts) {
  const struct {
    long encoding;
    const char* counterpart;
  } cases[] = {
      {ARM_LITTLE_ENCODING, "enc_ibmpc.cdf"},   {ARM_BIG_ENCODING, "enc_network.cdf"},
      {IA64VMSi_ENCODING, "enc_ibmpc.cdf"},     {IA64VMSd_ENCODING, "enc_alphavmsd.cdf"},
      {IA64VMSg_ENCODING, "enc_alphavmsg.cdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counterpart);
    std::vector<std::uint8_t> bytes = load(c.counterpart);
    std::unique_ptr<File> original;
    ASSERT_EQ(File::open_memory(bytes, original), CDF_OK);
    put_be(bytes, 8 + 28, c.encoding, 4);  // CDR Encoding
    std::unique_ptr<File> relabelled;
    ASSERT_EQ(File::open_memory(bytes, relabelled), CDF_OK);
    EXPECT_EQ(relabelled->info().encoding, c.encoding);
    for (const VarKind kind : {VarKind::r, VarKind::z}) {
      for (const Variable& v : original->variables(kind)) {
        const Variable* w = relabelled->find(v.name, kind);
        ASSERT_NE(w, nullptr);
        for (const long rec : {0L, v.max_rec}) {
          EXPECT_EQ(read_formatted(*relabelled, *w, rec), read_formatted(*original, v, rec))
              << v.name << " record " << rec;
        }
      }
    }
  }
}

// Other writers pad strings with NULs; values and pads come back blank from
// the first NUL on. "B" of z_hourly.cdf (REAL4, [3]) is relabelled as
// 4-character strings, so each of its stored floats becomes a string.
TEST(ReaderRead, NulPaddedStringsReadBlankPadded) {
  std::vector<std::uint8_t> bytes = load("z_hourly.cdf");
  put_be(bytes, 404 + 20, CDF_CHAR, 4);  // DataType
  put_be(bytes, 404 + 64, 4, 4);         // NumElems
  const char element1[4] = {'A', 'B', '\0', 'C'};
  std::memcpy(&bytes[912 + 4], element1, 4);  // record 0, element 1
  const char pad[4] = {'X', '\0', '\0', '\0'};
  std::memcpy(&bytes[756], pad, 4);  // the stored pad value
  std::unique_ptr<File> f;
  ASSERT_EQ(File::open_memory(bytes, f), CDF_OK);
  const Variable* b = f->find("B", VarKind::z);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->value_bytes, 4u);
  auto read = [&](long rec, long index) {
    std::vector<std::uint8_t> value(4);
    const long indices[1] = {index};
    const Status s = f->read(*b, rec, indices, value);
    std::string text = std::to_string(s);
    text.append(" \"").append(value.begin(), value.end()).push_back('"');
    return text;
  };
  EXPECT_EQ(read(0, 1), "0 \"AB  \"");
  EXPECT_EQ(read(0, 0), "0 \"    \"");  // 0.0f: four NULs
  EXPECT_EQ(read(100, 0), "1001 \"X   \"");
}

namespace {

std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::uint64_t big_endian(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}

// Where the structure of a file ends, as it says itself, and the status a
// copy cut short of it must get: the GDR's eof (CHECKSUM_ERROR for a file
// with an MD5 trailer, which is checked first), or the end of a whole-file-
// compressed file's CCR. 0 when the file says nothing usable (version 2.0).
struct End {
  std::uint64_t at = 0;
  Status status = CDF_TRUNCATED;
};

End structure_end(const std::vector<std::uint8_t>& b) {
  const bool wide = big_endian(b, 0, 4) == 0xCDF30001;
  const std::size_t off = wide ? 8 : 4;
  if (big_endian(b, 4, 4) == 0xCCCC0001) return {8 + big_endian(b, 8, off)};
  const std::uint64_t gdr = big_endian(b, 8 + off + 4, off);
  const std::uint64_t version = big_endian(b, 8 + 2 * off + 4, 4);
  const std::uint64_t release = big_endian(b, 8 + 2 * off + 8, 4);
  const std::uint64_t flags = big_endian(b, 8 + 2 * off + 16, 4);
  if (version == 2 && release == 0) return {};
  const bool md5 = version >= 3 && (flags & 2) != 0 && (flags & 12) == 12;
  return {big_endian(b, gdr + off + 4 + 3 * off, off), md5 ? CHECKSUM_ERROR : CDF_TRUNCATED};
}

// Every file of a folder that opens: whole it opens, and a copy that ends
// a byte short of its structure, or halfway into it, does not. From memory
// and from a file alike.
void check_partial_copies(const fs::path& dir) {
  int checked = 0;
  const fs::path tmp = fs::temp_directory_path() / ("cdf-cut-" + std::to_string(getpid()) + ".cdf");
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().extension() != ".cdf") continue;
    std::unique_ptr<File> f;
    if (File::open(e.path().string(), f) != CDF_OK) continue;  // the damaged fixtures
    SCOPED_TRACE(e.path().filename().string());
    const std::vector<std::uint8_t> whole = file_bytes(e.path());
    const End end = structure_end(whole);
    if (end.at == 0) continue;
    ASSERT_LE(end.at, whole.size()) << "an intact file shorter than its structure";
    EXPECT_EQ(File::open_memory(whole, f), CDF_OK);
    for (std::uint64_t len : {end.at - 1, end.at / 2 + 1}) {
      const std::span<const std::uint8_t> cut(whole.data(), static_cast<std::size_t>(len));
      Status s = File::open_memory(cut, f);
      // Halfway may cut the descriptors the open needs first: a read error.
      if (len == end.at - 1 || s != CDF_READ_ERROR) {
        EXPECT_EQ(s, end.status) << "cut at " << len;
      }
      std::ofstream(tmp, std::ios::binary)
          .write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(len));
      EXPECT_EQ(File::open(tmp.string(), f), s) << "cut at " << len;
    }
    ++checked;
  }
  fs::remove(tmp);
  EXPECT_GT(checked, 0);
}

}  // namespace

// A partial copy (a download that stopped, a full disk) is refused at open,
// even when the records a reader needs lie before the cut; no intact file
// is.
TEST(ReaderOpen, PartialCopiesAreRefused) { check_partial_copies(kData); }

TEST(ReaderOpen, PartialCopiesOfRealFilesAreRefused) {
  if (!fs::exists(fs::path(CDF_REAL_DATA) / "VALUES")) GTEST_SKIP() << "no real-cdf folder";
  check_partial_copies(CDF_REAL_DATA);
}
