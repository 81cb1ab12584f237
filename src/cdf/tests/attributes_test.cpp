// Attributes and entries of files built from named fields: every data type
// in both byte orders and the VMS floating-point formats, both layouts,
// several entries, empty attributes, old scopes, entries out of order, and
// one damaged field at a time in the ADR and AEDR chains.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cdf/reader.h"
#include "cdf/values.h"
#include "cdf_builder.h"

using namespace cdf;
using cdf::test::AttrFile;
using cdf::test::AttrImage;
using cdf::test::BuiltAttr;
using cdf::test::BuiltEntry;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A test name from a case's description and its layout.
std::string case_name(const char* what, bool wide) {
  // GoogleTest accepts only letters, digits and underscores in a parameter name and wants names
  // unique within a suite. "REAL4 VAX F" in the wide layout becomes REAL4_VAX_F_v3, so two
  // descriptions must still differ once their punctuation is replaced.
  std::string name = what;
  for (char& c : name) {
    // The cast matters where char is signed: isalnum is undefined for a negative value other than
    // EOF.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name + (wide ? "_v3" : "_v2");
}

// The bytes of v in the byte order of the machine running the test, which is the form entries are
// expected to be returned in. The type sets the width, so callers with integer literals name it:
// host<std::int16_t>(9) gives two bytes, host(9) would give the size of an int.
template <typename T>
Bytes host(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Takes a by value, so the caller's vector stays as it was while the copy grows and is returned.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Keeps the file beside its attributes because the tests go on to call file->entries with them.
// After a failed open, file is expected to be null and attrs is empty.
struct Opened {
  std::unique_ptr<File> file;
  std::vector<Attribute> attrs;
};

// Uses EXPECT because ASSERT needs a function that returns void. After a failed open attrs stays
// empty, so a caller has to assert its size, or the file pointer, before it uses file.
Opened open_attrs(const Bytes& bytes) {
  Opened o;
  EXPECT_EQ(File::open_memory(bytes, o.file), CDF_OK);
  if (o.file) {
    EXPECT_EQ(o.file->attributes(o.attrs), CDF_OK);
  }
  return o;
}

// One value as stored in an encoding, and the same in host form.
struct ValueCase {
  // Names the test through case_name, so it must be unique in the table.
  const char* what;
  long encoding;
  long data_type;
  // In the file's byte order and floating-point format; the length also decides the element count
  // the test expects.
  Bytes stored;
  Bytes expected;
};

// The bool is the layout: true for the wide version 3 records, false for version 2.
class EntryValue : public testing::TestWithParam<std::tuple<ValueCase, bool>> {};

// Builds a file whose one global attribute holds one entry with the stored bytes, then reads it
// back through attributes and entries. Data type, element count and converted value are checked
// separately, so a failure shows which of them went wrong.
TEST_P(EntryValue, ConvertsToHostAsVariableValues) {
  const auto& [c, wide] = GetParam();
  AttrFile f;
  f.wide = wide;
  f.release = wide ? 9 : 7;
  f.encoding = static_cast<std::int32_t>(c.encoding);
  f.attrs = {{"A", 1, {{'g', 0, static_cast<std::int32_t>(c.data_type), 0, c.stored}}}};
  Opened o = open_attrs(cdf::test::build_attributes(f).bytes);
  ASSERT_EQ(o.attrs.size(), 1u);
  std::vector<AttrEntry> entries;
  ASSERT_EQ(o.file->entries(o.attrs[0], entries), CDF_OK);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].data_type, c.data_type);
  // The count follows from the stored length: "INT4 x2" stores 8 bytes of a 4-byte type, so 2
  // elements are expected.
  EXPECT_EQ(entries[0].num_elems, static_cast<long>(c.stored.size() / element_size(c.data_type)));
  // Bytes are compared, not numbers, so a floating-point result must match to the last bit.
  EXPECT_EQ(entries[0].value, c.expected) << c.what;
}

// clang-format off
const ValueCase kValues[] = {
  {"INT1",  NETWORK_ENCODING, CDF_INT1,  {0xFF, 0x80}, {0xFF, 0x80}},
  {"UINT1", IBMPC_ENCODING,   CDF_UINT1, {0xFE}, {0xFE}},
  {"BYTE",  VAX_ENCODING,     CDF_BYTE,  {0x7F}, {0x7F}},
  {"INT2 big",    NETWORK_ENCODING, CDF_INT2,  {0x80, 0x00}, host<std::int16_t>(-32768)},
  {"INT2 little", IBMPC_ENCODING,   CDF_INT2,  {0x00, 0x80}, host<std::int16_t>(-32768)},
  {"UINT2",       SUN_ENCODING,     CDF_UINT2, {0xFF, 0xFE}, host<std::uint16_t>(65534)},
  {"INT4 x2",     IBMPC_ENCODING,   CDF_INT4,  {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},
   cat(host<std::int32_t>(1), host<std::int32_t>(2147483647))},
  {"UINT4",       VAX_ENCODING,     CDF_UINT4, {0xFF, 0xFF, 0xFF, 0xFF}, host<std::uint32_t>(4294967295u)},
  {"INT8",        NETWORK_ENCODING, CDF_INT8,
   {0x80, 0, 0, 0, 0, 0, 0, 1}, host(std::numeric_limits<std::int64_t>::min() + 1)},
  {"TT2000",      IBMPC_ENCODING,   CDF_TIME_TT2000,
   {0x00, 0x2B, 0x99, 0x93, 0xB2, 0x08, 0x72, 0x07}, host<std::int64_t>(536500868684000000)},
  {"REAL4 big",   NETWORK_ENCODING, CDF_REAL4, {0x3F, 0xC0, 0, 0}, host(1.5f)},
  {"FLOAT little", ARM_LITTLE_ENCODING, CDF_FLOAT, {0, 0, 0xC0, 0x3F}, host(1.5f)},
  // F_FLOAT 1.0: exponent 129, fraction 0, words swapped.
  {"REAL4 VAX F", VAX_ENCODING,     CDF_REAL4, {0x80, 0x40, 0, 0}, host(1.0f)},
  {"REAL4 VMSg F", ALPHAVMSg_ENCODING, CDF_REAL4, {0x80, 0xC0, 0, 0}, host(-1.0f)},
  {"REAL8 big",   NETWORK_ENCODING, CDF_REAL8,
   {0x42, 0xCC, 0xB3, 0x6C, 0xEA, 0x02, 0x55, 0x80}, host(63113903998123.0)},
  // 1999-12-31 23:59:58.123 in the D and G formats, from the format description.
  {"EPOCH VAX D", VAX_ENCODING,     CDF_EPOCH,
   {0x65, 0x57, 0x67, 0x9B, 0x12, 0x50, 0x00, 0xAC}, host(63113903998123.0)},
  {"DOUBLE IA64 D", IA64VMSd_ENCODING, CDF_DOUBLE,
   {0x65, 0x57, 0x67, 0x9B, 0x12, 0x50, 0x00, 0xAC}, host(63113903998123.0)},
  {"REAL8 VMS G", ALPHAVMSg_ENCODING, CDF_REAL8,
   {0xEC, 0x42, 0x6C, 0xB3, 0x02, 0xEA, 0x80, 0x55}, host(63113903998123.0)},
  {"EPOCH16",     IBMPC_ENCODING,   CDF_EPOCH16,
   cat(host(1.0), host(2.0)), cat(host(1.0), host(2.0))},
  {"EPOCH16 big", NETWORK_ENCODING, CDF_EPOCH16,
   {0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0}, cat(host(1.0), host(2.0))},
  // Characters exactly as stored: a NUL and what follows it stay.
  {"CHAR",        VAX_ENCODING,     CDF_CHAR,  {'a', 'b', 0, 'c', ' '}, {'a', 'b', 0, 'c', ' '}},
  {"UCHAR",       IBMPC_ENCODING,   CDF_UCHAR, {0xC3, 0xA9}, {0xC3, 0xA9}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Types, EntryValue,
                         testing::Combine(testing::ValuesIn(kValues), testing::Bool()),
                         [](const auto& info) {
                           // Combine pairs each case with both layouts, so the description alone
                           // would name two tests alike; the _v2 or _v3 suffix keeps them apart.
                           return case_name(std::get<0>(info.param).what, std::get<1>(info.param));
                         });

// Two layouts of one file with a global attribute of several entries (given
// out of order), an empty one, a variable attribute with rEntries and
// zEntries, and old scopes 3 and 4.
AttrFile sample(bool wide) {
  AttrFile f;
  f.wide = wide;
  f.release = wide ? 9 : 6;
  // The entries of a variable attribute are numbered by variable, so UNITS below describes r1, z0
  // and z2 and leaves r0 and z1 without an entry. The Damaged tests also count on three z
  // variables.
  f.r_vars = {"r0", "r1"};
  f.z_vars = {"z0", "z1", "z2"};
  // The tests address attributes by their position here, 0 for TEXT to 4 for OLD_VARIABLE, and the
  // Damaged table depends on the order of the UNITS entries too. A change here has to be carried
  // through to both.
  f.attrs = {
      {"TEXT",
       1,
       {{'g', 2, CDF_CHAR, 0, test::chars("two")}, {'g', 0, CDF_CHAR, 0, test::chars("zero")}}},
      {"EMPTY", 1, {}},
      {"UNITS",
       2,
       {{'z', 2, CDF_CHAR, 0, test::chars("nT")},
        {'r', 1, CDF_CHAR, 0, test::chars("s")},
        {'z', 0, CDF_CHAR, 0, test::chars("km")}}},
      {"OLD_GLOBAL", 3, {{'g', 0, CDF_INT2, 0, {0, 7}}}},
      {"OLD_VARIABLE", 4, {{'r', 0, CDF_INT2, 0, {0, 9}}}},
  };
  return f;
}

// The parameter is `wide`, handed straight to sample.
class Layout : public testing::TestWithParam<bool> {};

// Checks the order attributes and entries come back in, which differs from the order sample gives
// the entries.
TEST_P(Layout, ListsAttributesAndEntriesByNumber) {
  Opened o = open_attrs(cdf::test::build_attributes(sample(GetParam())).bytes);
  ASSERT_EQ(o.attrs.size(), 5u);
  const char* names[] = {"TEXT", "EMPTY", "UNITS", "OLD_GLOBAL", "OLD_VARIABLE"};
  // Scope 3 in the file must read as global and 4 as variable, just like 1 and 2.
  const AttrScope scopes[] = {AttrScope::global, AttrScope::global, AttrScope::variable,
                              AttrScope::global, AttrScope::variable};
  for (std::size_t a = 0; a < 5; ++a) {
    EXPECT_EQ(o.attrs[a].num, static_cast<long>(a));
    EXPECT_EQ(o.attrs[a].name, names[a]);
    EXPECT_EQ(o.attrs[a].scope, scopes[a]) << names[a];
  }
  std::vector<AttrEntry> e;
  ASSERT_EQ(o.file->entries(o.attrs[0], e), CDF_OK);
  ASSERT_EQ(e.size(), 2u);
  // Given as 2 then 0, returned as 0 then 2. Number 1 is simply absent: a gap is neither filled
  // nor an error.
  EXPECT_EQ(e[0].num, 0);
  EXPECT_EQ(std::string(e[0].value.begin(), e[0].value.end()), "zero");
  EXPECT_EQ(e[1].num, 2);
  EXPECT_EQ(e[1].kind, EntryKind::g);

  // e still holds the two entries of TEXT, so this also shows that entries clears its output when
  // an attribute has none.
  ASSERT_EQ(o.file->entries(o.attrs[1], e), CDF_OK);
  EXPECT_TRUE(e.empty());

  ASSERT_EQ(o.file->entries(o.attrs[2], e), CDF_OK);
  ASSERT_EQ(e.size(), 3u);
  // The r entry comes before the z entries although its number, 1, is higher than that of z 0:
  // kind is ordered first, then number within a kind.
  EXPECT_EQ(e[0].kind, EntryKind::r);
  EXPECT_EQ(e[0].num, 1);
  EXPECT_EQ(e[1].kind, EntryKind::z);
  EXPECT_EQ(e[1].num, 0);
  EXPECT_EQ(std::string(e[1].value.begin(), e[1].value.end()), "km");
  EXPECT_EQ(e[2].kind, EntryKind::z);
  EXPECT_EQ(e[2].num, 2);

  ASSERT_EQ(o.file->entries(o.attrs[4], e), CDF_OK);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].kind, EntryKind::r);
  // Stored as the bytes 0, 9, so the value 9 appears only if the big-endian order of the sample is
  // converted.
  EXPECT_EQ(e[0].value, host<std::int16_t>(9));
}

// A file whose attributes were renumbered: some AEDRs carry an AttrNum other
// than the number of the attribute whose chain holds them (one beyond
// NumAttr, one of another attribute with entries of its own, one of an
// attribute with none). The chain says where an entry belongs, so
// every attribute reads exactly as in the file before renumbering.
TEST_P(Layout, EntriesBelongToTheChainThatHoldsThem) {
  const AttrFile intact = sample(GetParam());
  AttrFile renumbered = intact;
  // Indexes here follow the order in sample: this is g 0 of TEXT, "zero". Numbers run from 0 to 4,
  // so 46 names no attribute, and a reader going by AttrNum would lose the entry.
  renumbered.attrs[0].entries[1].attr_num = 46;
  // UNITS z 2 claims to belong to OLD_VARIABLE, which has an entry of its own.
  renumbered.attrs[2].entries[0].attr_num = 4;
  // UNITS z 0 claims to belong to EMPTY, which must still read as empty.
  renumbered.attrs[2].entries[2].attr_num = 1;
  // The r entry of OLD_VARIABLE claims to belong to TEXT, a global attribute.
  renumbered.attrs[4].entries[0].attr_num = 0;
  Opened want = open_attrs(cdf::test::build_attributes(intact).bytes);
  Opened got = open_attrs(cdf::test::build_attributes(renumbered).bytes);
  ASSERT_TRUE(want.file && got.file);
  // The loop indexes got by the positions of want, so unequal sizes must stop the test here; the
  // entry count below is asserted for the same reason.
  ASSERT_EQ(got.attrs.size(), want.attrs.size());
  for (std::size_t a = 0; a < want.attrs.size(); ++a) {
    SCOPED_TRACE(want.attrs[a].name);
    EXPECT_EQ(got.attrs[a].num, want.attrs[a].num);
    EXPECT_EQ(got.attrs[a].name, want.attrs[a].name);
    std::vector<AttrEntry> we;
    std::vector<AttrEntry> ge;
    ASSERT_EQ(want.file->entries(want.attrs[a], we), CDF_OK);
    ASSERT_EQ(got.file->entries(got.attrs[a], ge), CDF_OK);
    ASSERT_EQ(ge.size(), we.size());
    for (std::size_t i = 0; i < we.size(); ++i) {
      EXPECT_EQ(ge[i].kind, we[i].kind);
      EXPECT_EQ(ge[i].num, we[i].num);
      EXPECT_EQ(ge[i].data_type, we[i].data_type);
      EXPECT_EQ(ge[i].value, we[i].value);
    }
  }
}

// Bool yields false first, so the test ending in /0 is version 2 and the one ending in /1 is
// version 3, the reverse of the prefix. GoogleTest expands the suite when it starts up, so the
// Layout test further down is covered as well.
INSTANTIATE_TEST_SUITE_P(V3AndV2, Layout, testing::Bool());

// The last field of each attribute is its number: the one given first carries 1, the second
// carries 0, and the list must come back as 0, 1.
TEST(Attributes, ListedInNumberOrderWhateverTheChainOrder) {
  AttrFile f;
  f.attrs = {{"second", 1, {}, 1}, {"first", 1, {}, 0}};
  Opened o = open_attrs(cdf::test::build_attributes(f).bytes);
  ASSERT_EQ(o.attrs.size(), 2u);
  EXPECT_EQ(o.attrs[0].name, "first");
  EXPECT_EQ(o.attrs[1].name, "second");
}

// Reads the same attributes through two other kinds of file: the image compressed whole, and the
// image marked as the .cdf of a multi-file CDF.
TEST(Attributes, ReadInAWholeFileCompressedAndAMultiFileCdf) {
  AttrImage image = cdf::test::build_attributes(sample(true));
  const Bytes gz = cdf::test::gzip_whole_file({image.bytes, 0, {}}, 6, false);
  Bytes multi = image.bytes;
  // The offset holds for the wide layout alone, hence sample(true): 8 bytes of magic numbers, then
  // a record size of 8, a type of 4, a GDR offset of 8 and three 4-byte fields, which makes 8 +
  // 32.
  cdf::test::put_field(multi, 8 + 32, 1);  // CDR Flags: row majority, multi-file
  for (const Bytes& bytes : {gz, multi}) {
    Opened o = open_attrs(bytes);
    ASSERT_EQ(o.attrs.size(), 5u);
    std::vector<AttrEntry> e;
    ASSERT_EQ(o.file->entries(o.attrs[2], e), CDF_OK);
    ASSERT_EQ(e.size(), 3u);
    // The entries are r 1, z 0 and z 2 in that order, so the last is the "nT" of z 2.
    EXPECT_EQ(std::string(e[2].value.begin(), e[2].value.end()), "nT");
  }
}

// A whole-file-compressed file of either layout reads the same whatever its
// CCR and CPR say about their own sizes and types or the image's length,
// and a copy cut inside its stream is a partial copy.
TEST_P(Layout, WholeFileHeaderFieldsTheReaderDoesNotNeed) {
  const bool w = GetParam();
  const Bytes gz =
      cdf::test::gzip_whole_file({cdf::test::build_attributes(sample(w)).bytes, 0, {}}, 6, false);
  // Sizes and offsets have this width, while record types take 4 bytes in both layouts; the
  // offsets below are built from the two.
  const std::size_t n = w ? 8 : 4;  // bytes of a size or offset
  // Reads an n-byte big-endian number: each step shifts what is there up by 8 bits and adds the
  // next byte, so 0, 0, 1, 2 gives 258.
  const auto field = [&](std::size_t at) {
    std::int64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | gz[at + i];
    return v;
  };
  // CPRoffset follows the magic numbers, the record size and the type: byte 20 in version 3, byte
  // 16 in version 2. Its value is the position of the CPR in the file.
  const auto cpr = static_cast<std::size_t>(field(8 + n + 4));  // CPRoffset
  // uSize comes right after CPRoffset, at byte 28 or 20.
  const std::size_t usize = 8 + n + 4 + n;
  // One field to overwrite: its position, its width in bytes and the wrong value to put there.
  struct Edit {
    const char* what;
    std::size_t at;
    std::size_t len;
    std::int64_t value;
  } edits[] = {
      {"CCR RecordSize past the end", 8, n, 1 << 30},
      {"CCR RecordType", 8 + n, 4, 0x40A},
      {"uSize far too large", usize, n, 0x7FFFFFFF},
      {"uSize one short", usize, n, field(usize) - 1},
      {"CPR RecordSize past the end", cpr, n, 1 << 30},
      {"CPR RecordType", cpr + n, 4, 0x20B},
  };
  // The untouched file sets the standard that the edited copies are compared with.
  Opened want = open_attrs(gz);
  ASSERT_EQ(want.attrs.size(), 5u);
  std::vector<AttrEntry> units;
  ASSERT_EQ(want.file->entries(want.attrs[2], units), CDF_OK);
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    // A fresh copy for each edit, so that one wrong field is tested at a time.
    Bytes copy = gz;
    cdf::test::put_field(copy, e.at, e.value, e.len == 8);
    Opened got = open_attrs(copy);
    ASSERT_EQ(got.attrs.size(), 5u);
    std::vector<AttrEntry> entries;
    ASSERT_EQ(got.file->entries(got.attrs[2], entries), CDF_OK);
    ASSERT_EQ(entries.size(), units.size());
    for (std::size_t i = 0; i < units.size(); ++i) EXPECT_EQ(entries[i].value, units[i].value);
  }
  // Half the file keeps the headers but not the end of the stream. Opening must already report the
  // partial copy, rather than leave it to a later read.
  std::unique_ptr<File> cut;
  EXPECT_EQ(File::open_memory(std::span(gz).first(gz.size() / 2), cut), CDF_TRUNCATED);
}

TEST(Attributes, NoneInAFileWithoutAttributes) {
  std::unique_ptr<File> file;
  ASSERT_EQ(File::open_memory(cdf::test::build({}), file), CDF_OK);
  // Starts with one element, so that the empty result proves attributes clears the vector.
  std::vector<Attribute> attrs = {Attribute{}};
  EXPECT_EQ(file->attributes(attrs), CDF_OK);
  EXPECT_TRUE(attrs.empty());
}

// One field of the sample changed: the open still succeeds (it reads no
// attribute), and the call that meets the damage fails with its status.
struct Damage {
  const char* what;
  bool in_entries;  // the damage shows in `entries` of UNITS, else in `attributes`
  // Edits the built image in place, using the record positions that AttrImage keeps.
  std::function<void(AttrImage&, bool wide)> apply;
  // The expected status for each layout: structural damage has one code per file version, while a
  // failed read or an unknown data type has the same code in both.
  Status v3;
  Status v2;
};

class Damaged : public testing::TestWithParam<std::tuple<Damage, bool>> {};

// Applies one damage, then checks three things: the open and the variables are unaffected, the
// call that meets the damage returns the expected status with an empty result, and other calls
// still work.
TEST_P(Damaged, FailsThatCallOnly) {
  const auto& [d, wide] = GetParam();
  AttrImage image = cdf::test::build_attributes(sample(wide));
  d.apply(image, wide);
  std::unique_ptr<File> file;
  ASSERT_EQ(File::open_memory(image.bytes, file), CDF_OK) << d.what;
  EXPECT_EQ(file->variables(VarKind::z).size(), 3u);
  std::vector<Attribute> attrs;
  const Status listed = file->attributes(attrs);
  Status got = listed;
  if (d.in_entries) {
    // Damage inside an entry chain must not show while attributes are listed, and attrs[2] is
    // needed for the next call.
    ASSERT_EQ(listed, CDF_OK) << d.what;
    std::vector<AttrEntry> e;
    got = file->entries(attrs[2], e);
    // Some damage lies behind a good entry, so an empty vector shows that no partial result is
    // handed out.
    EXPECT_TRUE(e.empty());
    std::vector<AttrEntry> other;
    // TEXT has its own chain and must stay readable when that of UNITS is broken.
    EXPECT_EQ(file->entries(attrs[0], other), CDF_OK) << d.what;
  } else {
    EXPECT_TRUE(attrs.empty());
  }
  EXPECT_EQ(got, wide ? d.v3 : d.v2) << d.what;
}

// Field offsets in the ADR and AEDR of each layout.
std::size_t adr_field(bool wide, const char* field) {
  // Copied into a string because == on two char pointers would compare addresses, not text.
  const std::string f = field;
  // Offsets count from the start of the record. The size and the type come before the next
  // pointer: 8 + 4 bytes when wide, 4 + 4 when not. Each offset field widens from 4 to 8 bytes, so
  // the gap between the layouts grows along the record.
  if (f == "next") return wide ? 12 : 8;
  if (f == "scope") return wide ? 28 : 16;
  if (f == "num") return wide ? 32 : 20;
  if (f == "ngr") return wide ? 36 : 24;
  if (f == "nz") return wide ? 56 : 40;
  return wide ? 48 : 36;  // AzEDRhead
}

std::size_t aedr_field(bool wide, const char* field) {
  const std::string f = field;
  if (f == "size") return 0;
  if (f == "type") return wide ? 8 : 4;
  if (f == "next") return wide ? 12 : 8;
  if (f == "data_type") return wide ? 24 : 16;
  if (f == "num") return wide ? 28 : 20;
  // Reached by "elems", and by any other name not matched above.
  return wide ? 32 : 24;  // NumElems
}

// In im.aedr[2] the r entry of UNITS comes first and the z entries follow as given: [0] is r 1,
// [1] is z 2 and [2] is z 0. put_field gets `w` as its last argument where the field is a size or
// an offset, which is 8 bytes in the wide layout; counts, numbers and types are 4 bytes in both
// and go without it.
const Damage kDamages[] = {
    {"ADRhead beyond the file", false,
     [](AttrImage& im, bool w) {
       // 1 << 30 is far past the end of this small image, so the read itself fails and the status
       // is CDF_READ_ERROR, not corruption.
       cdf::test::put_field(im.bytes, im.gdr + (w ? 28 : 16), 1 << 30, w);
     },
     CDF_READ_ERROR, CDF_READ_ERROR},
    {"ADRhead at a VDR", false,
     [](AttrImage& im, bool w) {
       // The GDR takes 84 or 60 bytes here, so this points at the record right behind it. That
       // record can be read, and it is its type that gives the damage away.
       cdf::test::put_field(im.bytes, im.gdr + (w ? 28 : 16),
                            static_cast<std::int64_t>(im.gdr + (w ? 84 : 60)), w);
     },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
    {"NumAttr beyond what the file holds", false,
     [](AttrImage& im, bool w) { cdf::test::put_field(im.bytes, im.gdr + (w ? 48 : 28), 1 << 30); },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
    {"NumAttr negative", false,
     [](AttrImage& im, bool w) { cdf::test::put_field(im.bytes, im.gdr + (w ? 48 : 28), -1); },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
    {"an ADR chain back to itself", false,
     [](AttrImage& im, bool w) {
       // Following the pointer until it is 0 would never end; the reader has to notice that the
       // chain does not fit NumAttr.
       cdf::test::put_field(im.bytes, im.adr[1] + adr_field(w, "next"),
                            static_cast<std::int64_t>(im.adr[1]), w);
     },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
    {"scope 5", false,
     [](AttrImage& im, bool w) {
       cdf::test::put_field(im.bytes, im.adr[0] + adr_field(w, "scope"), 5);
     },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
    {"attribute number beyond NumAttr", false,
     [](AttrImage& im, bool w) {
       // Five attributes are numbered 0 to 4, so 5 is the smallest number out of range.
       cdf::test::put_field(im.bytes, im.adr[0] + adr_field(w, "num"), 5);
     },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
    {"entries with no chain", false,
     [](AttrImage& im, bool w) {
       // EMPTY now claims one entry while its chain head is still 0, a contradiction within the
       // ADR that listing the attributes must find.
       cdf::test::put_field(im.bytes, im.adr[1] + adr_field(w, "ngr"), 1);
     },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
    {"NzEntries negative", false,
     [](AttrImage& im, bool w) {
       cdf::test::put_field(im.bytes, im.adr[2] + adr_field(w, "nz"), -1);
     },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
    {"NzEntries beyond what the file holds", true,
     [](AttrImage& im, bool w) {
       // Unlike the negative count above, this one is expected to pass the listing and fail once
       // the entries are read.
       cdf::test::put_field(im.bytes, im.adr[2] + adr_field(w, "nz"), 1 << 30);
     },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
    {"a zEntry chain one longer than its records", true,
     [](AttrImage& im, bool w) {
       // UNITS has two z entries, so the chain ends one short of the count.
       cdf::test::put_field(im.bytes, im.adr[2] + adr_field(w, "nz"), 3);
     },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
    {"an AEDR chain back to itself", true,
     [](AttrImage& im, bool w) {
       cdf::test::put_field(im.bytes, im.aedr[2][1] + aedr_field(w, "next"),
                            static_cast<std::int64_t>(im.aedr[2][1]), w);
     },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
    {"a zEntry chain into the gr chain", true,
     [](AttrImage& im, bool w) {
       // The z chain runs from z 2 to the r record, which is intact but of the wrong type for this
       // chain.
       cdf::test::put_field(im.bytes, im.aedr[2][1] + aedr_field(w, "next"),
                            static_cast<std::int64_t>(im.aedr[2][0]), w);
     },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
    {"an unknown data type", true,
     [](AttrImage& im, bool w) {
       cdf::test::put_field(im.bytes, im.aedr[2][0] + aedr_field(w, "data_type"), 3);
     },
     BAD_DATA_TYPE, BAD_DATA_TYPE},
    {"an entry number below 0", true,
     [](AttrImage& im, bool w) {
       cdf::test::put_field(im.bytes, im.aedr[2][0] + aedr_field(w, "num"), -1);
     },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
    {"two entries of one number", true,
     [](AttrImage& im, bool w) {
       // Renumbers z 2 to 0, which z 0 already uses. The same number in the r chain would not
       // clash, as r and z entries are numbered separately.
       cdf::test::put_field(im.bytes, im.aedr[2][1] + aedr_field(w, "num"), 0);
     },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
    {"no elements", true,
     [](AttrImage& im, bool w) {
       cdf::test::put_field(im.bytes, im.aedr[2][0] + aedr_field(w, "elems"), 0);
     },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
    {"more elements than the record holds", true,
     [](AttrImage& im, bool w) {
       // The largest positive 32-bit count, so a test for negative numbers does not catch it; it
       // has to be compared with the size of the record.
       cdf::test::put_field(im.bytes, im.aedr[2][0] + aedr_field(w, "elems"), 0x7FFFFFFF);
     },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
    {"an AEDR running past the end of the file", true,
     [](AttrImage& im, bool w) {
       // The size reaches past the end of the file, so this counts as a failed read and not as an
       // inconsistent record.
       cdf::test::put_field(im.bytes, im.aedr[2][2] + aedr_field(w, "size"), 1 << 30, w);
     },
     CDF_READ_ERROR, CDF_READ_ERROR},
    {"an AEDR too small for its fields", true,
     [](AttrImage& im, bool w) {
       // NumElems starts at byte 32 or 24 of the record, beyond the 20 bytes claimed, in both
       // layouts.
       cdf::test::put_field(im.bytes, im.aedr[2][0] + aedr_field(w, "size"), 20, w);
     },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
    {"an AgrEDR where an AzEDR belongs", true,
     [](AttrImage& im, bool w) {
       // Here the chain is right and the record z 2 itself carries the type of a g or r entry.
       cdf::test::put_field(im.bytes, im.aedr[2][1] + aedr_field(w, "type"), 5);
     },
     CORRUPTED_V3_CDF, CORRUPTED_V2_CDF},
};

INSTANTIATE_TEST_SUITE_P(AdrAndAedr, Damaged,
                         testing::Combine(testing::ValuesIn(kDamages), testing::Bool()),
                         [](const auto& info) {
                           return case_name(std::get<0>(info.param).what, std::get<1>(info.param));
                         });

}  // namespace
