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

#include "cdf/values.h"
#include "cdf_builder.h"

using cdf::AttrEntry;

namespace {

template <typename T>
AttrEntry entry(long data_type, std::vector<T> values) {
  AttrEntry e;
  e.data_type = data_type;
  e.num_elems = static_cast<long>(values.size() * sizeof(T) / cdf::element_size(data_type));
  e.value.resize(values.size() * sizeof(T));
  std::memcpy(e.value.data(), values.data(), e.value.size());
  return e;
}

AttrEntry chars(long data_type, const std::string& s) {
  AttrEntry e;
  e.data_type = data_type;
  e.num_elems = static_cast<long>(s.size());
  e.value.assign(s.begin(), s.end());
  return e;
}

TEST(Quote, KeepsUtf8ReplacesOtherBytesAndEscapesControls) {
  struct Case {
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

TEST(Value, NumbersExactAndShortestOfTheirOwnWidth) {
  using L = std::numeric_limits<double>;
  struct Case {
    AttrEntry e;
    std::string json;
  };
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
  cdf::test::AttrFile f;
  f.wide = false;
  f.release = 7;
  f.encoding = cdf::IBMPC_ENCODING;
  f.r_vars = {"Epoch"};
  f.z_vars = {"B", "C"};
  const std::vector<std::uint8_t> fill = {0, 0, 0x80, 0xFF};  // -inf, REAL4 little-endian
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

struct Sample {
  std::unique_ptr<cdf::File> file;
  info::Attributes attrs;
};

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

TEST(Text, CutsLongLinesToEightyColumns) {
  cdf::test::AttrFile f;
  f.attrs = {{"LONG", 1, {{'g', 0, cdf::CDF_CHAR, 0, cdf::test::chars(std::string(100, 'x'))}}},
             {"WIDE",
              1,
              {{'g', 0, cdf::CDF_CHAR, 0, cdf::test::chars("\xC3\xA9" + std::string(58, 'y'))}}}};
  std::unique_ptr<cdf::File> file;
  ASSERT_EQ(cdf::File::open_memory(cdf::test::build_attributes(f).bytes, file), cdf::CDF_OK);
  info::Attributes attrs;
  ASSERT_EQ(info::read_attributes(*file, attrs), cdf::CDF_OK);
  const std::string text = info::text("x.cdf", *file, attrs);
  EXPECT_NE(text.find("    LONG: CDF_CHAR \"" + std::string(57, 'x') + "...\n"), std::string::npos)
      << text;
  // Exactly 80 code points: not cut.
  EXPECT_NE(text.find("    WIDE: CDF_CHAR \"\xC3\xA9" + std::string(58, 'y') + "\"\n"),
            std::string::npos)
      << text;
}

}  // namespace
