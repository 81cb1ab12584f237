// The JSON value rules and the string escaping of cdfinfo, and the whole
// JSON and text of a file built with attributes of every kind.

#include "info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cdf/time.h"
#include "cdf/values.h"
#include "cdf_builder.h"
#include "time_text.h"

using cdf::AttrEntry;

namespace {

// Packs the values in the host's byte order into the form info::value takes. T has to be the C++
// type of the CDF type's numbers, since nothing here ties the two together: float for CDF_REAL4,
// double for CDF_EPOCH16.
template <typename T>
AttrEntry entry(long data_type, std::vector<T> values) {
  AttrEntry e;
  e.data_type = data_type;
  // Counts elements of the CDF type, not of T. The two differ for CDF_EPOCH16, whose element is a
  // pair of doubles: {1, 2, 3, 4.5} is 32 bytes, and 32 / 16 gives 2 elements.
  e.num_elems = static_cast<long>(values.size() * sizeof(T) / cdf::element_size(data_type));
  // The buffer must have its full size before the memcpy, which writes into it without growing it.
  e.value.resize(values.size() * sizeof(T));
  std::memcpy(e.value.data(), values.data(), e.value.size());
  return e;
}

// The element count of a character entry is its length in bytes. Trailing NULs in `s` are counted
// and stored, and no terminator is added, so cutting at the first NUL is left to the code under
// test.
AttrEntry chars(long data_type, const std::string& s) {
  AttrEntry e;
  e.data_type = data_type;
  e.num_elems = static_cast<long>(s.size());
  e.value.assign(s.begin(), s.end());
  return e;
}

// In the expected strings EF BF BD is U+FFFD in UTF-8. Its count matters as well as its presence:
// E2 82, two bytes of an unfinished three-byte sequence, must give two of them, not one for the
// whole sequence.
TEST(Quote, KeepsUtf8ReplacesOtherBytesAndEscapesControls) {
  struct Case {
    // A std::string rather than a char pointer, so that the last case can hold a NUL: its length
    // of 11 is 5 bytes, the NUL and 5 more.
    std::string in;
    std::string out;
  };
  // clang-format off
  const Case cases[] = {
    {"plain text", "\"plain text\""},
    {"a\"b\\c", "\"a\\\"b\\\\c\""},
    {"tab\there\nnl", "\"tab\\u0009here\\u000anl\""},
    {"\x1b[31mred\x7f", "\"\\u001b[31mred\\u007f\""},
    {"c1 \xC2\x9B end", "\"c1 \\u009b end\""},                    // CSI as a C1 control
    {"\xC2\xA9 \xE7\xA4\xBE \xF0\x9F\x98\x80", "\"\xC2\xA9 \xE7\xA4\xBE \xF0\x9F\x98\x80\""},
    {"\x80", "\"\xEF\xBF\xBD\""},                                  // lone continuation byte
    {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong: each byte replaced
    {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
    {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // above U+10FFFF
    {"ab\xE2\x82", "\"ab\xEF\xBF\xBD\xEF\xBF\xBD\""},              // cut short
    {"\xE9t\xE9", "\"\xEF\xBF\xBDt\xEF\xBF\xBD\""},                // Latin-1
    {std::string("up to\0after", 11), "\"up to\""},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(info::quote(c.in), c.out) << c.in;
}

// Pins the shape as well as the digits: one element stands bare, several form an array, and a lone
// EPOCH16 element is a flat pair while two are nested pairs. NaN and the infinities are strings
// because JSON has no numbers for them.
TEST(Value, NumbersExactAndShortestOfTheirOwnWidth) {
  using L = std::numeric_limits<double>;
  struct Case {
    AttrEntry e;
    std::string json;
  };
  // The integers sit at the ends of their ranges, where a wrong width or sign shows. The TT2000
  // value is above 2^53, so a detour through double would lose its final 1. 16777217 is 2^24 + 1,
  // which a float cannot hold, hence 16777216 in the result; 0.1f must print as 0.1, not with the
  // extra digits it has as a double.
  const Case cases[] = {
      {entry<std::int8_t>(cdf::CDF_INT1, {-128}), "-128"},
      {entry<std::uint8_t>(cdf::CDF_UINT1, {255, 0}), "[255,0]"},
      {entry<std::int8_t>(cdf::CDF_BYTE, {-1}), "-1"},
      {entry<std::int16_t>(cdf::CDF_INT2, {-32768}), "-32768"},
      {entry<std::uint16_t>(cdf::CDF_UINT2, {65535}), "65535"},
      {entry<std::int32_t>(cdf::CDF_INT4, {-2147483647 - 1}), "-2147483648"},
      {entry<std::uint32_t>(cdf::CDF_UINT4, {4294967295u}), "4294967295"},
      {entry<std::int64_t>(cdf::CDF_INT8, {std::numeric_limits<std::int64_t>::min()}),
       "-9223372036854775808"},
      {entry<std::int64_t>(cdf::CDF_TIME_TT2000, {536500868684000001}), "536500868684000001"},
      {entry<float>(cdf::CDF_REAL4, {0.1f, -1e30f}), "[0.1,-1e+30]"},
      {entry<float>(cdf::CDF_FLOAT, {16777217.0f}), "16777216"},
      {entry<double>(cdf::CDF_REAL8, {0.1}), "0.1"},
      {entry<double>(cdf::CDF_DOUBLE, {-0.0, 1e-300}), "[-0,1e-300]"},
      {entry<double>(cdf::CDF_EPOCH, {63113903998123.0}), "63113903998123"},
      {entry<double>(cdf::CDF_REAL8, {L::quiet_NaN(), L::infinity(), -L::infinity()}),
       "[\"NaN\",\"Infinity\",\"-Infinity\"]"},
      {entry<float>(cdf::CDF_REAL4, {std::numeric_limits<float>::infinity()}), "\"Infinity\""},
      {entry<double>(cdf::CDF_EPOCH16, {63113904000.0, 123.0}), "[63113904000,123]"},
      {entry<double>(cdf::CDF_EPOCH16, {1.0, 2.0, 3.0, 4.5}), "[[1,2],[3,4.5]]"},
      {chars(cdf::CDF_CHAR, std::string("km/s\0\0", 6)), "\"km/s\""},
      {chars(cdf::CDF_UCHAR, "x "), "\"x \""},
  };
  for (const Case& c : cases) EXPECT_EQ(info::value(c.e), c.json) << c.json;
}

// A 2.7 file in a little-endian encoding with global attributes (several
// entries, an empty one, a hostile name) and entries of rVariables and
// zVariables.
std::vector<std::uint8_t> sample() {
  // The narrow form and release 7 are what the tests below expect to see as version 2.7.0. The
  // encoding also fixes the byte order of the raw numeric entries written out by hand here.
  cdf::test::AttrFile f;
  f.wide = false;
  f.release = 7;
  f.encoding = cdf::IBMPC_ENCODING;
  // Entries refer to variables by kind and number, and each kind counts from 0: 'r' 0 is Epoch,
  // 'z' 0 is B and 'z' 1 is C. B is given no entries, to cover a variable without attributes.
  f.r_vars = {"Epoch"};
  f.z_vars = {"B", "C"};
  // Read from the last byte to the first this is 0xFF800000: sign bit set, exponent all ones,
  // fraction zero.
  const std::vector<std::uint8_t> fill = {0, 0, 0x80, 0xFF};  // -inf, REAL4 little-endian
  // The number after each name is the scope: 1 and 3 are listed with the global attributes, 2 with
  // the variables. TEXT skips from entry 0 to 3 so that a position in the list cannot pass for an
  // entry number. The bytes 2, 0, 3, 0 are the little-endian 16-bit integers 2 and 3.
  f.attrs = {
      {"TITLE", 1, {{'g', 0, cdf::CDF_CHAR, 0, cdf::test::chars("A \"title\"")}}},
      {"TEXT",
       1,
       {{'g', 0, cdf::CDF_CHAR, 0, cdf::test::chars("one")},
        {'g', 3, cdf::CDF_CHAR, 0, cdf::test::chars("three")}}},
      {"EMPTY", 1, {}},
      {"UNITS",
       2,
       {{'z', 1, cdf::CDF_CHAR, 0, cdf::test::chars("nT")},
        {'r', 0, cdf::CDF_CHAR, 0, cdf::test::chars("ms")}}},
      {"FILLVAL", 2, {{'z', 1, cdf::CDF_REAL4, 0, fill}}},
      {"bad\x1bname", 3, {{'g', 0, cdf::CDF_INT2, 0, {2, 0, 3, 0}}}},
  };
  return cdf::test::build_attributes(f).bytes;
}

// Keeps the open file beside its attributes, because json() and text() need both. The unique_ptr
// makes a Sample movable but not copyable.
struct Sample {
  std::unique_ptr<cdf::File> file;
  info::Attributes attrs;
};

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns one.
Sample open_sample() {
  Sample s;
  EXPECT_EQ(cdf::File::open_memory(sample(), s.file), cdf::CDF_OK);
  EXPECT_EQ(info::read_attributes(*s.file, s.attrs), cdf::CDF_OK);
  return s;
}

TEST(Json, HoldsTheKeysInOrder) {
  Sample s = open_sample();
  EXPECT_EQ(info::json("dir/x.cdf", *s.file, s.attrs),
            R"({"file":"dir/x.cdf","version":"2.7.0","format":"single","majority":"row",)"
            R"("encoding":"IBMPC","compression":"none","checksum":"none",)"
            R"("global_attributes":{"TITLE":[{"entry":0,"type":"CDF_CHAR","value":"A \"title\""}],)"
            R"("TEXT":[{"entry":0,"type":"CDF_CHAR","value":"one"},)"
            R"({"entry":3,"type":"CDF_CHAR","value":"three"}],"EMPTY":[],)"
            R"("bad\u001bname":[{"entry":0,"type":"CDF_INT2","value":[2,3]}]},)"
            R"("variables":[{"name":"Epoch","kind":"r","type":"CDF_REAL8","elements":1,"dims":[],)"
            R"("record_variance":true,"dim_variances":[],"records":0,"compression":"none",)"
            R"("sparse_records":"none","attributes":{"UNITS":{"type":"CDF_CHAR","value":"ms"}}},)"
            R"({"name":"B","kind":"z","type":"CDF_REAL8","elements":1,"dims":[],)"
            R"("record_variance":true,"dim_variances":[],"records":0,"compression":"none",)"
            R"("sparse_records":"none","attributes":{}},)"
            R"({"name":"C","kind":"z","type":"CDF_REAL8","elements":1,"dims":[],)"
            R"("record_variance":true,"dim_variances":[],"records":0,"compression":"none",)"
            R"("sparse_records":"none","attributes":{"UNITS":{"type":"CDF_CHAR","value":"nT"},)"
            R"("FILLVAL":{"type":"CDF_REAL4","value":"-Infinity"}}}]})"
            "\n");
}

// A lone entry 0 is shown without an index, as for TITLE, while TEXT with two entries shows their
// numbers. A name is quoted and escaped when it holds a control character and is otherwise printed
// bare.
TEST(Text, ShowsFactsAttributesAndVariables) {
  Sample s = open_sample();
  EXPECT_EQ(info::text("x.cdf", *s.file, s.attrs),
            "x.cdf\n"
            "  CDF 2.7.0, IBMPC, row major, single-file, uncompressed, no checksum\n"
            "  global attributes:\n"
            "    TITLE: CDF_CHAR \"A \\\"title\\\"\"\n"
            "    TEXT[0]: CDF_CHAR \"one\"\n"
            "    TEXT[3]: CDF_CHAR \"three\"\n"
            "    EMPTY: no entries\n"
            "    \"bad\\u001bname\": CDF_INT2 [2,3]\n"
            "  rVariable Epoch: CDF_REAL8, no records\n"
            "    UNITS: CDF_CHAR \"ms\"\n"
            "  zVariable B: CDF_REAL8, no records\n"
            "  zVariable C: CDF_REAL8, no records\n"
            "    UNITS: CDF_CHAR \"nT\"\n"
            "    FILLVAL: CDF_REAL4 \"-Infinity\"\n");
}

// Tests both sides of the limit: a line that must be cut, and one that fits exactly in columns
// though not in bytes.
TEST(Text, CutsLongLinesToEightyColumns) {
  cdf::test::AttrFile f;
  f.attrs = {{"LONG", 1, {{'g', 0, cdf::CDF_CHAR, 0, cdf::test::chars(std::string(100, 'x'))}}},
             {"WIDE",
              1,
              {{'g', 0, cdf::CDF_CHAR, 0, cdf::test::chars("\xC3\xA9" + std::string(58, 'y'))}}}};
  std::unique_ptr<cdf::File> file;
  // ASSERT ends the test here on failure, since the steps below dereference `file`.
  ASSERT_EQ(cdf::File::open_memory(cdf::test::build_attributes(f).bytes, file), cdf::CDF_OK);
  info::Attributes attrs;
  ASSERT_EQ(info::read_attributes(*file, attrs), cdf::CDF_OK);
  const std::string text = info::text("x.cdf", *file, attrs);
  // The indent, name, type and opening quote take 20 columns, then 57 of the 100 x's and three
  // dots make 80. The WIDE line is 20 + 1 + 58 + 1 = 80 code points but 81 bytes, as its first
  // letter takes two, so counting bytes would cut it.
  EXPECT_NE(text.find("    LONG: CDF_CHAR \"" + std::string(57, 'x') + "...\n"), std::string::npos)
      << text;
  // Exactly 80 code points: not cut.
  EXPECT_NE(text.find("    WIDE: CDF_CHAR \"\xC3\xA9" + std::string(58, 'y') + "\"\n"),
            std::string::npos)
      << text;
}

TEST(TimeText, EachTypeToItsOwnPrecision) {
  // TT2000 of 2017-01-01 00:00:00 UTC, after the leap second 2016-12-31
  // 23:59:60, and of 1970-01-01 00:00:00 UTC, whose day starts 2.592 ms of
  // drift later than the day before ends (the earlier day's last
  // instants run into the next one).
  constexpr std::int64_t k2017 = 536500869184000000;
  // From noon of 2000-01-01 back to this midnight is 10957.5 days, or 946728000 s; the constant
  // lies 40.185378 s later, the lead of TT over UTC that it assumes.
  constexpr std::int64_t k1970 = -946727959814622000;
  constexpr std::int64_t kSec = 1'000'000'000;
  struct Case {
    std::string got;
    std::string want;
  };
  // An empty result means that the value has no calendar text. Half a second before k2017, the
  // library's millisecond is already 00:00:00.500 of the new year, the same as one second later,
  // so tt2000_text takes off 1000 ms and prints second 60. At k2017 + 1500001 the step lies within
  // the second before, so it searches forward: 499998 more ns keep the millisecond, and 999999 -
  // 499998 gives the 500001 below it. The largest int64 checks that no probe overflows.
  const Case cases[] = {
      {info::epoch_text(62987673600000.0), "1996-01-01/00:00:00.000"},
      {info::epoch_text(63745056000000.0), "2020-01-01/00:00:00.000"},
      {info::epoch_text(63113903998123.9), "1999-12-31/23:59:58.123"},  // cut, not rounded
      {info::epoch_text(315569519999999.0), "9999-12-31/23:59:59.999"},
      {info::epoch_text(1000.0), "0000-01-01/00:00:01.000"},
      {info::epoch_text(-1e31), "fill"},
      {info::epoch_text(0.0), "pad"},
      {info::epoch_text(-0.0), "pad"},
      {info::epoch_text(-1.0), ""},
      {info::epoch_text(315569520000000.0), ""},
      {info::epoch_text(std::nan("")), ""},
      {info::epoch16_text(63113904000.0, 123456789012.0), "2000-01-01/00:00:00.123456789012"},
      {info::epoch16_text(63113903999.0, 999999999999.0), "1999-12-31/23:59:59.999999999999"},
      {info::epoch16_text(-1e31, -1e31), "fill"},
      {info::epoch16_text(0.0, 0.0), "pad"},
      {info::epoch16_text(63113904000.0, 1e12), ""},
      {info::epoch16_text(63113904000.5, 0.0), ""},
      {info::epoch16_text(-1.0, 0.0), ""},
      {info::tt2000_text(0), "2000-01-01/11:58:55.816000000"},
      {info::tt2000_text(123456789), "2000-01-01/11:58:55.939456789"},
      {info::tt2000_text(-1), "2000-01-01/11:58:55.815999999"},
      {info::tt2000_text(k2017 - kSec - 1), "2016-12-31/23:59:59.999999999"},
      {info::tt2000_text(k2017 - kSec), "2016-12-31/23:59:60.000000000"},
      {info::tt2000_text(k2017 - kSec / 2 + 7), "2016-12-31/23:59:60.500000007"},
      {info::tt2000_text(k2017 - 1), "2016-12-31/23:59:60.999999999"},
      {info::tt2000_text(k2017), "2017-01-01/00:00:00.000000000"},
      {info::tt2000_text(k2017 + 1500001), "2017-01-01/00:00:00.001500001"},
      {info::tt2000_text(k1970 - 1), "1970-01-01/00:00:00.000000000"},
      {info::tt2000_text(k1970 - 1001), "1970-01-01/00:00:00.002590999"},
      {info::tt2000_text(k1970), "1970-01-01/00:00:00.000000000"},
      {info::tt2000_text(k1970 + 5), "1970-01-01/00:00:00.000000005"},
      {info::tt2000_text(k1970 + 1500001), "1970-01-01/00:00:00.001500001"},
      {info::tt2000_text(k1970 + 3600 * kSec + 123456789), "1970-01-01/01:00:00.123456789"},
      {info::tt2000_text(std::numeric_limits<std::int64_t>::max()),
       "2292-04-11/11:46:07.670775807"},
      {info::tt2000_text(cdf::TT2000_FILL), "fill"},
      {info::tt2000_text(cdf::TT2000_PAD), "pad"},
      {info::tt2000_text(cdf::TT2000_ILLEGAL), ""},
  };
  // Failures are labelled by row number, because several rows share the same expected text.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << i;
}

// Big-endian bytes of doubles and 64-bit integers, for entries of a file in
// the network encoding.
std::vector<std::uint8_t> be_doubles(const std::vector<double>& values) {
  std::vector<std::uint8_t> out;
  for (double v : values) {
    // Copies the bits of the double unchanged; a cast would convert its value to an integer.
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    // Shifting takes the highest byte first whatever the host's byte order: 1.0,
    // 0x3FF0000000000000, comes out as 3F F0 and six zero bytes.
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(u >> s));
  }
  return out;
}

// Carries the 64 bits of each integer inside a double to reuse be_doubles. The doubles are only
// containers: their bits are copied in and out, with no arithmetic on them.
std::vector<std::uint8_t> be_int64s(const std::vector<std::int64_t>& values) {
  std::vector<double> as_doubles;
  for (std::int64_t v : values) {
    double d;
    std::memcpy(&d, &v, sizeof d);
    as_doubles.push_back(d);
  }
  return be_doubles(as_doubles);
}

TEST(Text, ShowsTimesAsCalendarTimesAndTheJsonKeepsTheNumbers) {
  cdf::test::AttrFile f;
  f.z_vars = {"Epoch"};
  // 5e11 picoseconds are half a second. The first value of Leaps is half a second before 2017
  // began, inside the leap second. ODD pairs a time before the calendar's start with a valid one.
  f.attrs = {
      {"Start", 1, {{'g', 0, cdf::CDF_EPOCH16, 0, be_doubles({63113904000.0, 5e11})}}},
      {"Leaps", 1, {{'g', 0, cdf::CDF_TIME_TT2000, 0, be_int64s({536500868684000000, 0})}}},
      {"VALIDMIN", 2, {{'z', 0, cdf::CDF_EPOCH, 0, be_doubles({62987673600000.0})}}},
      {"FILLVAL", 2, {{'z', 0, cdf::CDF_EPOCH, 0, be_doubles({-1e31})}}},
      {"PADVALUE", 2, {{'z', 0, cdf::CDF_EPOCH, 0, be_doubles({0.0})}}},
      {"ODD", 2, {{'z', 0, cdf::CDF_EPOCH, 0, be_doubles({-5.0, 1000.0})}}},
  };
  std::unique_ptr<cdf::File> file;
  ASSERT_EQ(cdf::File::open_memory(cdf::test::build_attributes(f).bytes, file), cdf::CDF_OK);
  info::Attributes attrs;
  ASSERT_EQ(info::read_attributes(*file, attrs), cdf::CDF_OK);
  const std::string text = info::text("t.cdf", *file, attrs);
  // Leaps reaches the column limit inside its second time: 28 columns up to the bracket, 29 for
  // the first time, a comma, 19 of the second time and three dots make 80.
  EXPECT_NE(text.find("  global attributes:\n"
                      "    Start: CDF_EPOCH16 2000-01-01/00:00:00.500000000000\n"
                      "    Leaps: CDF_TIME_TT2000 [2016-12-31/23:59:60.500000000,"
                      "2000-01-01/11:58:55...\n"),
            std::string::npos)
      << text;
  // The entry's own type decides the time format, not that of the variable, which is CDF_REAL8
  // here. In ODD, -5 has no calendar text and so appears as its number beside the formatted
  // element.
  EXPECT_NE(text.find("  zVariable Epoch: CDF_REAL8, no records\n"
                      "    VALIDMIN: CDF_EPOCH 1996-01-01/00:00:00.000\n"
                      "    FILLVAL: CDF_EPOCH fill\n"
                      "    PADVALUE: CDF_EPOCH pad\n"
                      "    ODD: CDF_EPOCH [-5,0000-01-01/00:00:01.000]\n"),
            std::string::npos)
      << text;
  const std::string json = info::json("t.cdf", *file, attrs);
  // The same entries must stay numeric in JSON: no calendar text, and no "fill" for -1e31.
  for (const char* part :
       {R"("Start":[{"entry":0,"type":"CDF_EPOCH16","value":[63113904000,5e+11]}])",
        R"("Leaps":[{"entry":0,"type":"CDF_TIME_TT2000","value":[536500868684000000,0]}])",
        R"("VALIDMIN":{"type":"CDF_EPOCH","value":62987673600000})",
        R"("FILLVAL":{"type":"CDF_EPOCH","value":-1e+31})"}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  }
}

// JSON readers commonly keep just one of two equal keys, so a repeated name gets a suffix.
TEST(Json, KeysAreUniqueAndNothingIsDropped) {
  cdf::test::AttrFile f;
  f.z_vars = {"B"};
  // One character entry of a global attribute; `z` below does the same for zVariable 0, which is
  // B.
  const auto g = [](const std::string& v) {
    return std::vector<cdf::test::BuiltEntry>{{'g', 0, cdf::CDF_CHAR, 0, cdf::test::chars(v)}};
  };
  const auto z = [](const std::string& v) {
    return std::vector<cdf::test::BuiltEntry>{{'z', 0, cdf::CDF_CHAR, 0, cdf::test::chars(v)}};
  };
  // Each attribute holds a different digit, which shows where it ended up. The second A becomes
  // A#2, so the attribute really named A#2 must become A#2#2, and the third A is A#3. The bytes FF
  // and FE both turn into U+FFFD, so those two names clash only once they are escaped.
  f.attrs = {
      {"A", 1, g("1")}, {"A", 1, g("2")},     {"A#2", 1, g("3")},
      {"A", 1, g("4")}, {"U", 1, g("5")},     {"U", 2, z("6")},
      {"U", 2, z("7")}, {"X\xff", 1, g("8")}, {"X\xfe", 1, g("9")},
  };
  std::unique_ptr<cdf::File> file;
  ASSERT_EQ(cdf::File::open_memory(cdf::test::build_attributes(f).bytes, file), cdf::CDF_OK);
  info::Attributes attrs;
  ASSERT_EQ(info::read_attributes(*file, attrs), cdf::CDF_OK);
  const std::string json = info::json("d.cdf", *file, attrs);
  // The expected JSON list of a global attribute with the single entry 0.
  const auto entry = [](const char* v) {
    return std::string(R"([{"entry":0,"type":"CDF_CHAR","value":")") + v + "\"}]";
  };
  // Global keys in attribute order; a variable-scope "U" does not meet the
  // global one, but the second variable-scope "U" meets the first.
  EXPECT_NE(
      json.find(R"("global_attributes":{"A":)" + entry("1") + R"(,"A#2":)" + entry("2") +
                R"(,"A#2#2":)" + entry("3") + R"(,"A#3":)" + entry("4") + R"(,"U":)" + entry("5") +
                ",\"X\xEF\xBF\xBD\":" + entry("8") + ",\"X\xEF\xBF\xBD#2\":" + entry("9") + "},"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("attributes":{"U":{"type":"CDF_CHAR","value":"6"},)"
                      R"("U#2":{"type":"CDF_CHAR","value":"7"}})"),
            std::string::npos)
      << json;
}

}  // namespace
