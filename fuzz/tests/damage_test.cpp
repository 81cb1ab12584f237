// Damaged copies of real files: every truncation at a stride of 1/64 of the
// file, and a fixed, seeded set of byte changes in the descriptor and index
// records (CDR, GDR, VDRs, VXRs; anywhere in a whole-file-compressed file,
// its CCR, its stream and its CPR). In-process, the fuzzer's harness must
// find no broken invariant in any copy, and every read must give the same
// status and bytes whatever was read before it; the built cdfspan program,
// given all copies of a file at once, must exit 1 on its own (not by a
// signal, a sanitizer or the watchdog) and say something about every copy:
// exactly one line on standard output or at least one on standard error.
// A whole-file GZIP copy with a changed byte must be refused, or answer
// exactly what the intact file answers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cdf/reader.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

const char* const kFixtures[] = {
    "z_hourly.cdf",       "run1_a.cdf",         "cvar_rle.cdf",    "cvar_huff.cdf",
    "cvar_ahuff.cdf",     "cvar_gzip6.cdf",     "cfile_gzip6.cdf", "cfile_ahuff.cdf",
    "v27_r.cdf",          "fragmented.cdf",     "sparse_far.cdf",  "checksum.cdf",
    "cfile_gzip_md5.cdf", "gzip_flip_base.cdf",
};
constexpr std::size_t kTruncations = 64;
constexpr std::size_t kChanges = 64;

using Image = std::vector<std::uint8_t>;

// A file of the test data, or else of the fuzzer's seeds (which add files
// built for the purpose, such as a checksummed whole-file-compressed one).
fs::path fixture(const char* name) {
  const fs::path data = fs::path(CDF_TEST_DATA) / name;
  return fs::exists(data) ? data : fs::path(FUZZ_DIR) / "corpus" / name;
}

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
  if (be(b, 4, 4) == 0xCCCC0001) return {{8, b.size()}};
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
    out.push_back({"cut at " + std::to_string(len),
                   Image(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(len))});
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

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class DamagedFile : public testing::TestWithParam<const char*> {};

TEST_P(DamagedFile, ReaderFindsNoBrokenInvariant) {
  const Image file = slurp(fixture(GetParam()));
  ASSERT_FALSE(file.empty());
  for (const Damaged& d : damage(file, 2024)) {
    EXPECT_EQ(fuzz::check_image(d.bytes), "") << d.tag;
  }
}

TEST_P(DamagedFile, CdfspanAnswersEveryCopy) {
  const Image file = slurp(fixture(GetParam()));
  ASSERT_FALSE(file.empty());
  const fs::path dir =
      fs::temp_directory_path() / ("cdf-damage-" + std::to_string(getpid()) + "-" + GetParam());
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<Damaged> copies = damage(file, 2024);
  std::string command =
      "ASAN_OPTIONS=exitcode=86 UBSAN_OPTIONS=exitcode=87 timeout 60 '" CDFSPAN "'";
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%03zu.cdf", i);
    paths.push_back((dir / name).string());
    std::ofstream(paths.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(copies[i].bytes.data()),
               static_cast<std::streamsize>(copies[i].bytes.size()));
    command += " '" + paths.back() + "'";
  }
  command += " >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";

  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  // 124: the watchdog fired; 128 + n: a signal; 86/87: a sanitizer report.
  ASSERT_EQ(WEXITSTATUS(status), 1) << (dir / "err").string();

  const std::vector<std::string> out = lines_of(dir / "out");
  const std::vector<std::string> err = lines_of(dir / "err");
  auto naming = [](const std::vector<std::string>& lines, const std::string& path) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(path) != std::string::npos; });
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto on_out = naming(out, paths[i]);
    const auto on_err = naming(err, paths[i]);
    EXPECT_TRUE((on_out == 1 && on_err == 0) || (on_out == 0 && on_err >= 1))
        << copies[i].tag << ": " << on_out << " stdout and " << on_err << " stderr lines";
  }
  if (!HasFailure()) fs::remove_all(dir);
}

// The reads the order test makes: "Epoch" as the lister reads it, then
// element 0 of the first, middle and last record of every variable.
struct Read {
  cdf::VarKind kind;
  std::size_t var;
  long record;
};

struct Answer {
  cdf::Status status;
  std::vector<std::uint8_t> bytes;  // empty on an error
  bool operator==(const Answer&) const = default;
};

std::vector<Read> reads_of(const cdf::File& file) {
  std::vector<Read> out;
  for (cdf::VarKind kind : {cdf::VarKind::r, cdf::VarKind::z}) {
    const auto vars = file.variables(kind);
    for (std::size_t i = 0; i < vars.size(); ++i) {
      const long last = kind == cdf::VarKind::r ? file.info().r_max_rec : vars[i].max_rec;
      for (long rec : {0L, last / 2, last}) {
        if (rec >= 0) out.push_back({kind, i, rec});
      }
    }
  }
  return out;
}

Answer answer(cdf::File& file, const Read& r) {
  const cdf::Variable& v = file.variables(r.kind)[r.var];
  std::vector<std::uint8_t> value(static_cast<std::size_t>(v.value_bytes));
  Answer a{file.read(v, r.record, {}, value), {}};
  if (!cdf::is_error(a.status)) a.bytes = std::move(value);
  return a;
}

std::string describe(const Read& r) {
  return std::string(r.kind == cdf::VarKind::r ? "r" : "z") + "Variable " + std::to_string(r.var) +
         " record " + std::to_string(r.record);
}

// Each read alone on a File just opened, then all of them in order on one
// File and in reverse order on another: every answer must be the same. ""
// if it is, else what differed.
std::string order_problem(const Image& bytes) {
  std::unique_ptr<cdf::File> file;
  if (cdf::File::open_memory(bytes, file) != cdf::CDF_OK) return {};
  const std::vector<Read> reads = reads_of(*file);
  std::vector<Answer> alone;
  for (const Read& r : reads) {
    std::unique_ptr<cdf::File> fresh;
    if (cdf::File::open_memory(bytes, fresh) != cdf::CDF_OK) return "a second open failed";
    alone.push_back(answer(*fresh, r));
  }
  std::unique_ptr<cdf::File> backward;
  if (cdf::File::open_memory(bytes, backward) != cdf::CDF_OK) return "a second open failed";
  for (std::size_t k = 0; k < reads.size(); ++k) {
    const std::size_t j = reads.size() - 1 - k;
    if (answer(*file, reads[k]) != alone[k])
      return describe(reads[k]) + ": another answer after the reads before it";
    if (answer(*backward, reads[j]) != alone[j])
      return describe(reads[j]) + ": another answer after the reads after it";
  }
  return {};
}

TEST_P(DamagedFile, AnswersDoNotDependOnOrder) {
  const Image file = slurp(fixture(GetParam()));
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(order_problem(file), "");
  for (const Damaged& d : damage(file, 2024)) {
    EXPECT_EQ(order_problem(d.bytes), "") << d.tag;
  }
}

// The same over the inputs kept from the fuzzer and from damage sweeps.
TEST(KeptDamagedFiles, AnswersDoNotDependOnOrder) {
  int checked = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(FUZZ_DIR) / "regressions")) {
    EXPECT_EQ(order_problem(slurp(e.path())), "") << e.path();
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// Bulk reads and the same values read one by one give one status for one
// fault, over every input kept for the fuzzer and its damaged copies.
TEST(FuzzInputs, BulkAndOneValueReadsGiveOneStatus) {
  int checked = 0;
  for (const char* dir : {"corpus", "regressions"}) {
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(FUZZ_DIR) / dir)) {
      const Image file = slurp(e.path());
      EXPECT_EQ(fuzz::check_bulk_image(file), "") << e.path();
      for (const Damaged& d : damage(file, 2024)) {
        EXPECT_EQ(fuzz::check_bulk_image(d.bytes), "") << e.path() << ": " << d.tag;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

// Damaged files on which the bulk read once answered another status than
// the one-value read of the first record that fails: an index entry whose
// First was raised by one, so that one record is missing from the index
// (NO_SUCH_RECORD, as the standard library answers) and the next fails
// the entry's checks; and a resumed download that overlapped the tail,
// whose first block no longer decompresses while later blocks' headers are
// garbage.
TEST(KeptDamagedFiles, BulkReadAnswersTheFirstFailingRecordsStatus) {
  const struct {
    const char* file;
    const char* var;
    long first_failing;
    cdf::Status status;
  } cases[] = {
      {"status_bulk_vs_one_fragmented.cdf", "V", 2996, cdf::NO_SUCH_RECORD},
      {"status_bulk_vs_one_cvar_ahuff.cdf", "Epoch", 0, cdf::DECOMPRESSION_ERROR},
  };
  for (const auto& c : cases) {
    std::unique_ptr<cdf::File> f;
    ASSERT_EQ(cdf::File::open_memory(slurp(fs::path(FUZZ_DIR) / "regressions" / c.file), f),
              cdf::CDF_OK);
    const cdf::Variable* v = f->find(c.var, cdf::VarKind::z);
    if (v == nullptr) v = f->find(c.var, cdf::VarKind::r);
    ASSERT_NE(v, nullptr) << c.file;
    std::vector<std::uint8_t> one(static_cast<std::size_t>(v->value_bytes));
    EXPECT_EQ(f->read(*v, c.first_failing, {}, one), c.status) << c.file;
    const long records = v->max_rec + 1;
    std::vector<std::uint8_t> all(
        static_cast<std::size_t>(cdf::hyperslab_values(*v, cdf::Hyperslab::whole(*v, 0, records))) *
        v->value_bytes);
    for (int threads : {1, 3}) {
      ASSERT_EQ(f->set_threads(threads), cdf::CDF_OK);
      EXPECT_EQ(f->read_records(*v, 0, records, all), c.status) << c.file << ", " << threads;
    }
  }
}

// Damaged whole-file GZIP images found by sweeps and by the fuzzer: one bit
// of the stream changed, so that the times at the image's head decode wrong
// or the decoder fails further on. The CRC-32 refuses them at open.
TEST(KeptDamagedFiles, GzipImagesAreRefusedAtOpen) {
  for (const char* name : {"gzip_flip_wrong_last_time.cdf", "gzip_flip_fill_last_time.cdf",
                           "order_dependent_status.cdf", "order_dependent_status_2.cdf",
                           "order_dependent_status_3.cdf"}) {
    std::unique_ptr<cdf::File> f;
    EXPECT_EQ(cdf::File::open_memory(slurp(fs::path(FUZZ_DIR) / "regressions" / name), f),
              cdf::ZLIB_UNCOMPRESS_ERROR)
        << name;
  }
}

// Bytes of a whole-file GZIP file changed one at a time, at a stride over
// the CCR, the stream and the CPR: a copy that opens must answer every read
// exactly as
// the intact file does. Only the bytes the stream's checks cannot see (the
// gzip header's time and flags, padding bits after the last block) may be
// changed and still open. "Epoch" lies at the head of the image, so the
// records read come before most of the changed bytes.
TEST(DamagedGzipImage, IsRefusedOrAnswersAsTheIntactFile) {
  const Image file = slurp(fixture("gzip_flip_base.cdf"));
  ASSERT_FALSE(file.empty());
  std::unique_ptr<cdf::File> intact;
  ASSERT_EQ(cdf::File::open_memory(file, intact), cdf::CDF_OK);
  const std::vector<Read> reads = reads_of(*intact);
  ASSERT_FALSE(reads.empty());
  std::vector<Answer> right;
  right.reserve(reads.size());
  for (const Read& r : reads) right.push_back(answer(*intact, r));
  int refused = 0;
  int copies = 0;
  for (std::size_t at = 8; at < file.size(); at += 37) {
    for (std::uint8_t bit : {0x01, 0x80}) {
      Image copy = file;
      copy[at] ^= bit;
      ++copies;
      std::unique_ptr<cdf::File> f;
      if (cdf::File::open_memory(copy, f) != cdf::CDF_OK) {
        ++refused;
        continue;
      }
      for (std::size_t k = 0; k < reads.size(); ++k) {
        EXPECT_EQ(answer(*f, reads[k]), right[k])
            << "bit " << int{bit} << " of byte " << at << ": " << describe(reads[k]);
      }
    }
  }
  EXPECT_GT(refused, copies * 9 / 10);
}

// Everything a reader can ask of a file, as one string: its facts, each
// variable's descriptor and every value of every record, and every
// attribute with its entries; "" when it does not open.
std::string contents(const Image& bytes) {
  std::unique_ptr<cdf::File> file;
  if (cdf::File::open_memory(bytes, file) != cdf::CDF_OK) return {};
  const cdf::FileInfo& info = file->info();
  std::string out;
  auto put = [&out](auto v) { out.append(std::to_string(v)).push_back(' '); };
  for (long v : {info.version, info.release, info.encoding, info.compression, info.r_max_rec,
                 info.z_max_rec})
    put(v);
  for (cdf::VarKind kind : {cdf::VarKind::r, cdf::VarKind::z}) {
    for (const cdf::Variable& v : file->variables(kind)) {
      out += v.name + ' ';
      for (long f : {v.data_type, v.num_elems, v.num_dims, v.max_rec, v.compression}) put(f);
      long values = 1;
      for (long d = 0; d < v.num_dims; ++d) values *= v.dim_sizes[static_cast<std::size_t>(d)];
      const long records = (kind == cdf::VarKind::r ? info.r_max_rec : v.max_rec) + 1;
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(records * values) * v.value_bytes);
      put(file->read_records(v, 0, records, bytes));
      out.append(bytes.begin(), bytes.end());
    }
  }
  std::vector<cdf::Attribute> attrs;
  put(file->attributes(attrs));
  for (const cdf::Attribute& a : attrs) {
    out += a.name + ' ';
    put(a.num);
    put(static_cast<int>(a.scope));
    std::vector<cdf::AttrEntry> entries;
    put(file->entries(a, entries));
    for (const cdf::AttrEntry& e : entries) {
      for (long f : {static_cast<long>(e.kind), e.num, e.data_type, e.num_elems}) put(f);
      out.append(e.value.begin(), e.value.end());
    }
  }
  return out;
}

// Files of which one field was damaged that no reader needs: the standard
// library reads each exactly as the intact file it was made from, and so
// must this reader.
TEST(KeptDamagedFiles, ReadAsTheIntactFile) {
  const fs::path data = CDF_TEST_DATA;
  const fs::path real = CDF_REAL_DATA;
  const std::pair<const char*, fs::path> cases[] = {
      {"overstrict_ccr_recordsize_cfile_gzip1.cdf", data / "cfile_gzip1.cdf"},
      {"overstrict_ccr_recordtype_cfile_gzip1.cdf", data / "cfile_gzip1.cdf"},
      {"overstrict_ccr_usize_cfile_gzip1.cdf", data / "cfile_gzip1.cdf"},
      {"overstrict_cpr_recordsize_cfile_gzip1.cdf", data / "cfile_gzip1.cdf"},
      {"overstrict_cpr_recordtype_cfile_gzip1.cdf", data / "cfile_gzip1.cdf"},
      {"overstrict_rle_ccr_usize_cfile_rle.cdf", data / "cfile_rle.cdf"},
      {"overstrict_cdfinfo_aedr_attrnum_de2_ion2s.cdf", real / "de2_ion2s_rpa_19830213_v01.cdf"},
  };
  for (const auto& [damaged, intact] : cases) {
    if (!fs::exists(intact)) continue;  // the shared real files are not always there
    const std::string want = contents(slurp(intact));
    ASSERT_FALSE(want.empty()) << intact;
    EXPECT_TRUE(contents(slurp(fs::path(FUZZ_DIR) / "regressions" / damaged)) == want) << damaged;
  }
}

// One field of a whole-file-compressed file's CCR or CPR (64-bit layout)
// set to another value.
struct HeaderEdit {
  const char* what;
  std::size_t at;  // field offset in the file; the CPR's fields from its start
  bool in_cpr;
  bool wide;  // an 8-byte field
  std::int64_t (*value)(std::int64_t stored);
};

void put(Image& b, std::size_t at, std::int64_t v, bool wide) {
  const std::size_t n = wide ? 8 : 4;
  for (std::size_t i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
}

Image edited(const Image& file, const HeaderEdit& e) {
  Image copy = file;
  const std::size_t at = e.at + (e.in_cpr ? static_cast<std::size_t>(be(file, 20, 8)) : 0);
  const auto stored = static_cast<std::int64_t>(be(file, at, e.wide ? 8 : 4));
  put(copy, at, e.value(stored), e.wide);
  return copy;
}

// Fields a reader does not need, damaged one at a time: the file reads
// exactly as the intact one, whatever the method. The record types repeat
// what the magic number and CPRoffset say; the CCR's RecordSize what
// CPRoffset says; uSize the image's own end (checked by decoding the
// stream to it when they disagree); the CPR's RecordSize its pCount.
const HeaderEdit kRedundantFields[] = {
    {"CCR RecordSize past the end", 8, false, true,
     [](std::int64_t) { return std::int64_t{1} << 40; }},
    {"CCR RecordSize one short", 8, false, true, [](std::int64_t v) { return v - 1; }},
    {"CCR RecordSize negative", 8, false, true, [](std::int64_t v) { return v | INT64_MIN; }},
    {"CCR RecordType", 16, false, false, [](std::int64_t v) { return v ^ 0x400; }},
    {"uSize beyond any expansion", 28, false, true,
     [](std::int64_t v) { return v | std::int64_t{1} << 46; }},
    {"uSize one short", 28, false, true, [](std::int64_t v) { return v - 1; }},
    {"uSize one long", 28, false, true, [](std::int64_t v) { return v + 1; }},
    {"uSize negative", 28, false, true, [](std::int64_t v) { return v | INT64_MIN; }},
    {"CPR RecordSize past the end", 0, true, true, [](std::int64_t v) { return v | 1 << 26; }},
    {"CPR RecordSize 0", 0, true, true, [](std::int64_t) { return std::int64_t{0}; }},
    {"CPR RecordType", 8, true, false, [](std::int64_t v) { return v ^ 0x200; }},
};

TEST(DamagedWholeFileHeader, RedundantFieldsDoNotRefuseTheFile) {
  for (const char* name : {"cfile_gzip1.cdf", "cfile_gzip9.cdf", "cfile_rle.cdf", "cfile_huff.cdf",
                           "cfile_ahuff.cdf"}) {
    const Image file = slurp(fixture(name));
    const std::string want = contents(file);
    ASSERT_FALSE(want.empty()) << name;
    for (const HeaderEdit& e : kRedundantFields) {
      EXPECT_TRUE(contents(edited(file, e)) == want) << name << ": " << e.what;
    }
  }
}

// What is still refused: a CPRoffset that finds no CPR (the method and so
// the image are unknown) is damage, not a cut; a file cut inside its
// stream, where CPRoffset and the CCR's RecordSize agree, is a partial
// copy; and a file with an MD5 checksum fails it whatever field was
// damaged, since the checksum covers the CCR and the CPR.
TEST(DamagedWholeFileHeader, RefusedWhereTheFileCannotBeRead) {
  const Image rle = slurp(fixture("cfile_rle.cdf"));
  const auto open = [](const Image& bytes) {
    std::unique_ptr<cdf::File> f;
    return cdf::File::open_memory(bytes, f);
  };
  const HeaderEdit cpr_past_end = {"CPRoffset past the end", 20, false, true,
                                   [](std::int64_t v) { return v | std::int64_t{1} << 40; }};
  const HeaderEdit cpr_in_stream = {"CPRoffset inside the stream", 20, false, true,
                                    [](std::int64_t v) { return v / 2; }};
  for (const HeaderEdit& e : {cpr_past_end, cpr_in_stream}) {
    const cdf::Status s = open(edited(rle, e));
    EXPECT_TRUE(cdf::is_error(s)) << e.what;
    EXPECT_NE(s, cdf::CDF_TRUNCATED) << e.what;
  }
  EXPECT_EQ(open(Image(rle.begin(), rle.end() - 20)), cdf::CDF_TRUNCATED);
  const Image md5 = slurp(fixture("cfile_gzip_md5.cdf"));
  ASSERT_EQ(open(md5), cdf::CDF_OK);
  for (const HeaderEdit& e : kRedundantFields) {
    EXPECT_EQ(open(edited(md5, e)), cdf::CHECKSUM_ERROR) << e.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedFile, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

}  // namespace
