// Element sizes and conversion of stored values to host format.
#include "cdf/values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace cdf {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records 0-2 of "Epoch" in the enc_*.cdf fixtures (written by the standard
// library): 63113903998123.0, 63113903999123.5, 63113904000124.0.
// clang-format off
const Bytes kEpochIeeeBig = {
    0x42, 0xcc, 0xb3, 0x6c, 0xea, 0x02, 0x55, 0x80, 0x42, 0xcc, 0xb3, 0x6c,
    0xea, 0x04, 0x49, 0xc0, 0x42, 0xcc, 0xb3, 0x6c, 0xea, 0x06, 0x3e, 0x00};
// Each group of eight bytes is the matching group of kEpochIeeeBig reversed.
const Bytes kEpochIeeeLittle = {
    0x80, 0x55, 0x02, 0xea, 0x6c, 0xb3, 0xcc, 0x42, 0xc0, 0x49, 0x04, 0xea,
    0x6c, 0xb3, 0xcc, 0x42, 0x00, 0x3e, 0x06, 0xea, 0x6c, 0xb3, 0xcc, 0x42};
// Each value is four little-endian 16-bit words, most significant word first. The first word, 65
// 57, is 0x5765: sign 0 and exponent 0xae = 174, and 174 - 129 = 45 is the power of two below
// 63113903998123.0. The fraction has 55 bits, three more than an IEEE double's, and those three
// are zero here.
const Bytes kEpochVaxD = {
    0x65, 0x57, 0x67, 0x9b, 0x12, 0x50, 0x00, 0xac, 0x65, 0x57, 0x67, 0x9b,
    0x22, 0x50, 0x00, 0x4e, 0x65, 0x57, 0x67, 0x9b, 0x31, 0x50, 0x00, 0xf0};
// Same word order as D, but with an 11-bit exponent like IEEE's. The first word is 0x42ec where
// the IEEE value has 0x42cc: the difference of 0x20 is 2 in the exponent field, and the other
// words are equal.
const Bytes kEpochVaxG = {
    0xec, 0x42, 0x6c, 0xb3, 0x02, 0xea, 0x80, 0x55, 0xec, 0x42, 0x6c, 0xb3,
    0x04, 0xea, 0xc0, 0x49, 0xec, 0x42, 0x6c, 0xb3, 0x06, 0xea, 0x00, 0x3e};
// clang-format on
constexpr std::array<double, 3> kEpochValues = {63113903998123.0, 63113903999123.5,
                                                63113904000124.0};

// Integer order and floating-point form are separate fields because VAX floats go with
// little-endian integers without being reversed IEEE values. epoch points at one of the four
// arrays above, and FloatsInEveryEncoding uses that address to tell which rows hold VAX floats.
struct EncodingCase {
  long encoding;
  const char* file;
  bool little_endian_integers;
  const Bytes* epoch;
};

// The three ALPHAVMS rows share little-endian integers and differ in floating-point form: D, G and
// IEEE.
const std::array<EncodingCase, 14> kEncodings = {{
    {NETWORK_ENCODING, "enc_network.cdf", false, &kEpochIeeeBig},
    {SUN_ENCODING, "enc_sun.cdf", false, &kEpochIeeeBig},
    {VAX_ENCODING, "enc_vax.cdf", true, &kEpochVaxD},
    {DECSTATION_ENCODING, "enc_decstation.cdf", true, &kEpochIeeeLittle},
    {SGi_ENCODING, "enc_sgi.cdf", false, &kEpochIeeeBig},
    {IBMPC_ENCODING, "enc_ibmpc.cdf", true, &kEpochIeeeLittle},
    {IBMRS_ENCODING, "enc_ibmrs.cdf", false, &kEpochIeeeBig},
    {PPC_ENCODING, "enc_ppc.cdf", false, &kEpochIeeeBig},
    {HP_ENCODING, "enc_hp.cdf", false, &kEpochIeeeBig},
    {NeXT_ENCODING, "enc_next.cdf", false, &kEpochIeeeBig},
    {ALPHAOSF1_ENCODING, "enc_alphaosf1.cdf", true, &kEpochIeeeLittle},
    {ALPHAVMSd_ENCODING, "enc_alphavmsd.cdf", true, &kEpochVaxD},
    {ALPHAVMSg_ENCODING, "enc_alphavmsg.cdf", true, &kEpochVaxG},
    {ALPHAVMSi_ENCODING, "enc_alphavmsi.cdf", true, &kEpochIeeeLittle},
}};

// Copies the bytes instead of casting the pointer, so any offset works whatever the alignment of
// T. The caller must keep at + sizeof(T) within b.
template <typename T>
T host_value(const Bytes& b, std::size_t at = 0) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// The stored form of u in VAX word order: 16-bit little-endian words, most
// significant first.
Bytes vax_bytes(std::uint64_t u, std::size_t n) {
  Bytes b(n);
  for (std::size_t w = 0; w < n / 2; ++w) {
    // Word 0 is the top one: for n = 4 the shifts are 16 and 0, so 0x40800000 gives the words
    // 0x4080 and 0x0000, stored as 80 40 00 00.
    const auto word = static_cast<std::uint16_t>(u >> (8 * (n - 2 - 2 * w)));
    b[2 * w] = static_cast<std::uint8_t>(word);
    b[2 * w + 1] = static_cast<std::uint8_t>(word >> 8);
  }
  return b;
}

TEST(ElementSize, EveryTypeAndUnknownCodes) {
  // clang-format off
  const std::array<std::pair<long, std::size_t>, 22> cases = {{
      {CDF_INT1, 1},    {CDF_INT2, 2},    {CDF_INT4, 4},         {CDF_INT8, 8},
      {CDF_UINT1, 1},   {CDF_UINT2, 2},   {CDF_UINT4, 4},        {CDF_REAL4, 4},
      {CDF_REAL8, 8},   {CDF_EPOCH, 8},   {CDF_EPOCH16, 16},     {CDF_TIME_TT2000, 8},
      {CDF_BYTE, 1},    {CDF_FLOAT, 4},   {CDF_DOUBLE, 8},       {CDF_CHAR, 1},
      {CDF_UCHAR, 1},   {0, 0},           {3, 0},                {13, 0},
      {53, 0},          {-1, 0},
  }};
  // clang-format on
  for (const auto& [type, size] : cases) EXPECT_EQ(element_size(type), size) << "type " << type;
}

TEST(ValidEncoding, AcceptsOnlyCodesAFileMayName) {
  // The range runs past both ends, so -1, 0, 22 and 23 are tried as well as the gaps at 8 and 10.
  for (long e = -1; e <= 23; ++e) {
    const bool expected = (e >= 1 && e <= 7) || e == 9 || (e >= 11 && e <= 21);
    EXPECT_EQ(valid_encoding(e), expected) << "encoding " << e;
  }
}

// The byte arrays above are copied from the fixtures; keep them honest.
TEST(ToHost, EpochBytesAreThoseInTheFixtures) {
  for (const auto& c : kEncodings) {
    std::ifstream in(std::string(CDF_TEST_DATA) + "/" + c.file, std::ios::binary);
    ASSERT_TRUE(in) << c.file;
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Looks for all 24 bytes as one run, so the three records must lie next to each other in the
    // fixture.
    EXPECT_NE(std::search(file.begin(), file.end(), c.epoch->begin(), c.epoch->end()), file.end())
        << c.file;
  }
}

TEST(ToHost, DoublesInEveryEncoding) {
  for (const long type : {CDF_EPOCH, CDF_REAL8, CDF_DOUBLE}) {
    for (const auto& c : kEncodings) {
      // to_host writes its result over its input, so each case needs a fresh copy.
      Bytes b = *c.epoch;
      ASSERT_EQ(to_host(type, c.encoding, b), CDF_OK) << c.file;
      for (std::size_t i = 0; i < kEpochValues.size(); ++i) {
        // Exact equality is right here: the three values, the half included, fit in a double's 53
        // significant bits, so no form may lose anything.
        EXPECT_EQ(host_value<double>(b, 8 * i), kEpochValues[i])
            << c.file << " type " << type << " record " << i;
      }
    }
  }
}

TEST(ToHost, Epoch16IsTwoDoublesInEveryEncoding) {
  for (const auto& c : kEncodings) {
    // The first two epochs serve as one 16-byte element. Each half must be converted on its own:
    // reversing all 16 bytes together would swap the two doubles.
    Bytes b(c.epoch->begin(), c.epoch->begin() + 16);
    ASSERT_EQ(to_host(CDF_EPOCH16, c.encoding, b), CDF_OK) << c.file;
    EXPECT_EQ(host_value<double>(b, 0), kEpochValues[0]) << c.file;
    EXPECT_EQ(host_value<double>(b, 8), kEpochValues[1]) << c.file;
  }
}

TEST(ToHost, IntegersInEveryEncoding) {
  struct IntCase {
    long type;
    Bytes big_endian;
    std::int64_t value;
  };
  const std::array<IntCase, 7> cases = {{
      {CDF_INT2, {0xff, 0xfe}, -2},
      {CDF_UINT2, {0xff, 0xfe}, 65534},
      {CDF_INT4, {0x80, 0x00, 0x00, 0x01}, -2147483647},
      {CDF_UINT4, {0xff, 0xff, 0xff, 0xfe}, 4294967294},
      {CDF_INT4, {0x12, 0x34, 0x56, 0x78}, 0x12345678},
      {CDF_INT8, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x0102030405060708},
      {CDF_TIME_TT2000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}, INT64_MIN + 1},
  }};
  for (const auto& c : kEncodings) {
    for (const auto& k : cases) {
      Bytes b = k.big_endian;
      // Each case holds a single element, so reversing the whole buffer gives its little-endian
      // form. The VAX rows take this path too, as word order applies to their floats, not their
      // integers.
      if (c.little_endian_integers) std::reverse(b.begin(), b.end());
      ASSERT_EQ(to_host(k.type, c.encoding, b), CDF_OK);
      std::int64_t got = 0;
      // clang-format off
      switch (k.type) {
        // Each value is read at its own width and signedness before it widens to 64 bits, so the
        // bytes FF FE give -2 here and 65534 as CDF_UINT2. The default takes the 8-byte types.
        case CDF_INT2: got = host_value<std::int16_t>(b); break;
        case CDF_UINT2: got = host_value<std::uint16_t>(b); break;
        case CDF_INT4: got = host_value<std::int32_t>(b); break;
        case CDF_UINT4: got = host_value<std::uint32_t>(b); break;
        default: got = host_value<std::int64_t>(b); break;
      }
      // clang-format on
      EXPECT_EQ(got, k.value) << c.file << " type " << k.type;
    }
  }
}

// Runs of elements are converted whole, in pieces of 32 and 16 bytes where
// the processor can: every element of a run, the last ones past those
// pieces included, equals the element converted alone, and host_form says
// when nothing changes.
TEST(ToHost, RunsEqualElementsConvertedAlone) {
  // The lengths leave remainders: 37 elements of 4 bytes are 148 bytes, or 4 * 32 + 16 + 4, while
  // 3 elements of 2 bytes are 6, less than one piece.
  for (const std::size_t length : {3, 13, 37}) {
    for (const long type : {CDF_INT2, CDF_UINT4, CDF_REAL4, CDF_REAL8, CDF_INT8, CDF_EPOCH16}) {
      for (const long encoding : {NETWORK_ENCODING, IBMPC_ENCODING, VAX_ENCODING}) {
        const std::size_t size = element_size(type);
        Bytes run(length * size);
        // Neighbouring bytes of this pattern differ, so a missing or misplaced swap shows up in
        // the result.
        for (std::size_t i = 0; i < run.size(); ++i)
          run[i] = static_cast<std::uint8_t>(i * 37 + 11 + (i % 3 == 0 ? 0x40 : 0));
        const Bytes stored = run;
        ASSERT_EQ(to_host(type, encoding, run), CDF_OK);
        // Checks both directions: host_form must be true if the bytes stayed the same and false if
        // they changed. This relies on a pattern that a real conversion alters.
        EXPECT_EQ(host_form(type, encoding), run == stored) << type << " " << encoding;
        for (std::size_t at = 0; at < run.size(); at += size) {
          Bytes one(stored.begin() + static_cast<std::ptrdiff_t>(at),
                    stored.begin() + static_cast<std::ptrdiff_t>(at + size));
          ASSERT_EQ(to_host(type, encoding, one), CDF_OK);
          // Compares bytes, not numbers, so a pattern that reads as NaN, which is unequal to
          // itself, cannot upset the check.
          EXPECT_TRUE(
              std::equal(one.begin(), one.end(), run.begin() + static_cast<std::ptrdiff_t>(at)))
              << "type " << type << " encoding " << encoding << " element " << at / size;
        }
      }
    }
  }
}

TEST(ToHost, FloatsInEveryEncoding) {
  // -2.75 = -1.375 * 2^1: IEEE C0300000; F_FLOAT exponent 1 + 129, so
  // u = C1300000, stored in VAX word order as 30 C1 00 00.
  const Bytes ieee_big = {0xc0, 0x30, 0x00, 0x00};
  const Bytes ieee_little = {0x00, 0x00, 0x30, 0xc0};
  const Bytes vax_f = {0x30, 0xc1, 0x00, 0x00};
  for (const long type : {CDF_REAL4, CDF_FLOAT}) {
    for (const auto& c : kEncodings) {
      // Compares addresses, not contents. The D and G rows share vax_f, since 4-byte floats are
      // F_FLOAT under both.
      const bool vax = c.epoch == &kEpochVaxD || c.epoch == &kEpochVaxG;
      // The VAX test has to come first: those rows also have little_endian_integers set and would
      // otherwise get ieee_little.
      Bytes b = vax ? vax_f : c.little_endian_integers ? ieee_little : ieee_big;
      ASSERT_EQ(to_host(type, c.encoding, b), CDF_OK);
      EXPECT_EQ(host_value<float>(b), -2.75f) << c.file << " type " << type;
    }
  }
}

// F_FLOAT and G_FLOAT have an exponent bias 2 above IEEE's, so their top end
// fits and their smallest values fall below IEEE's normal range.
TEST(ToHost, VaxFloatEdges) {
  struct Case {
    const char* what;
    long type;
    long encoding;
    std::uint64_t vax;   // value in VAX word order
    std::uint64_t ieee;  // expected IEEE bits
  };
  // F 1.0 has exponent 129 where IEEE has 127. At e=1 the significand with its hidden bit,
  // 0x800000, moves right by 2 to 0x200000; at e=2 it moves by 1, so 0xffffff becomes 0x7fffff,
  // cut and not rounded. D 1.0 gets exponent 129 - 129 + 1023 = 0x3ff, and D fractions move right
  // by 3, so 8 becomes 1.
  const std::array<Case, 17> cases = {{
      {"F 1.0", CDF_REAL4, VAX_ENCODING, 0x40800000, 0x3f800000},
      {"F zero, fraction ignored", CDF_REAL4, VAX_ENCODING, 0x00001234, 0x00000000},
      {"F sign with e=0 is -0.0", CDF_REAL4, ALPHAVMSd_ENCODING, 0x80000000, 0x80000000},
      {"F e=1 is 2^-128", CDF_REAL4, ALPHAVMSg_ENCODING, 0x00800000, 0x00200000},
      {"F e=2 cuts its last bit", CDF_REAL4, VAX_ENCODING, 0x017fffff, 0x007fffff},
      {"F e=2 negative", CDF_REAL4, VAX_ENCODING, 0x81000001, 0x80400000},
      {"F e=3 smallest normal", CDF_REAL4, VAX_ENCODING, 0x01800000, 0x00800000},
      {"F largest", CDF_REAL4, VAX_ENCODING, 0x7fffffff, 0x7effffff},
      {"D 1.0 drops low 3 bits", CDF_REAL8, VAX_ENCODING, 0x4080000000000007, 0x3ff0000000000000},
      {"D -0.0", CDF_DOUBLE, ALPHAVMSd_ENCODING, 0x8000000000000000, 0x8000000000000000},
      {"D e=1", CDF_REAL8, VAX_ENCODING, 0x0080000000000008, 0x37f0000000000001},
      {"D largest", CDF_EPOCH, VAX_ENCODING, 0x7fffffffffffffff, 0x47dfffffffffffff},
      {"G 1.0", CDF_REAL8, ALPHAVMSg_ENCODING, 0x4010000000000000, 0x3ff0000000000000},
      {"G -0.0", CDF_EPOCH, ALPHAVMSg_ENCODING, 0x800fffffffffffff, 0x8000000000000000},
      {"G e=1 is 2^-1024", CDF_REAL8, ALPHAVMSg_ENCODING, 0x0010000000000000, 0x0004000000000000},
      {"G e=2 cuts its last bit", CDF_DOUBLE, ALPHAVMSg_ENCODING, 0x0020000000000001,
       0x0008000000000000},
      {"G largest", CDF_REAL8, ALPHAVMSg_ENCODING, 0x7fffffffffffffff, 0x7fdfffffffffffff},
  }};
  for (const auto& c : cases) {
    const std::size_t n = element_size(c.type);
    Bytes b = vax_bytes(c.vax, n);
    ASSERT_EQ(to_host(c.type, c.encoding, b), CDF_OK) << c.what;
    if (n == 4) {
      // Compares bits because 0.0 == -0.0 as numbers, which would hide a lost sign.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(host_value<float>(b)), c.ieee) << c.what;
    } else {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(host_value<double>(b)), c.ieee) << c.what;
    }
  }
  // The named values, as numbers.
  Bytes f = vax_bytes(0x00800000, 4);
  ASSERT_EQ(to_host(CDF_REAL4, VAX_ENCODING, f), CDF_OK);
  // 2^-128 is below the smallest normal float, 2^-126, but is exact as a subnormal, so equality
  // holds without a tolerance.
  EXPECT_EQ(host_value<float>(f), std::ldexp(1.0f, -128));
  Bytes g = vax_bytes(0x0010000000000000, 8);
  ASSERT_EQ(to_host(CDF_REAL8, ALPHAVMSg_ENCODING, g), CDF_OK);
  EXPECT_EQ(host_value<double>(g), std::ldexp(1.0, -1024));
}

TEST(ToHost, SingleBytesAndCharactersAreLeftAlone) {
  for (const long type : {CDF_INT1, CDF_UINT1, CDF_BYTE, CDF_CHAR, CDF_UCHAR}) {
    for (const auto& c : kEncodings) {
      // The zero byte must survive here: turning NULs into blanks is left to decode_value, tested
      // below.
      Bytes b = {0x80, 0x41, 0x00};
      ASSERT_EQ(to_host(type, c.encoding, b), CDF_OK);
      EXPECT_EQ(b, (Bytes{0x80, 0x41, 0x00})) << c.file << " type " << type;
    }
  }
}

TEST(ToHost, RejectsUnknownCodesAndPartialElements) {
  struct Case {
    long type;
    long encoding;
    std::size_t size;
    Status status;
  };
  // CDF_CHAR with encoding 22 shows that the encoding is checked even for a type whose bytes would
  // not change. Twelve bytes are one and a half doubles and fail, while an empty buffer is zero
  // whole elements and passes.
  const std::array<Case, 10> cases = {{
      {0, NETWORK_ENCODING, 8, BAD_DATA_TYPE},
      {53, NETWORK_ENCODING, 8, BAD_DATA_TYPE},
      {CDF_REAL8, 0, 8, BAD_ENCODING},
      {CDF_REAL8, 8, 8, BAD_ENCODING},
      {CDF_REAL8, 10, 8, BAD_ENCODING},
      {CDF_CHAR, 22, 1, BAD_ENCODING},
      {CDF_REAL8, VAX_ENCODING, 12, CDF_INTERNAL_ERROR},
      {CDF_EPOCH16, NETWORK_ENCODING, 8, CDF_INTERNAL_ERROR},
      {CDF_INT2, IBMPC_ENCODING, 3, CDF_INTERNAL_ERROR},
      {CDF_REAL8, NETWORK_ENCODING, 0, CDF_OK},
  }};
  for (const auto& c : cases) {
    Bytes b(c.size, 0x42);
    EXPECT_EQ(to_host(c.type, c.encoding, b), c.status)
        << "type " << c.type << " encoding " << c.encoding << " size " << c.size;
    // Holds only if the size is checked before the first write: converting the first double of the
    // 12-byte case before noticing the tail would fail here.
    EXPECT_EQ(b, Bytes(c.size, 0x42)) << "a rejected value must be left as it was";
  }
}

// The strings with embedded NULs are built with explicit lengths, as a bare literal would end at
// its first NUL. Decoding keeps the length and blanks what follows the first NUL even when it is
// not zero: the five bytes of ab, NUL, cd become ab and three blanks.
TEST(DecodeValue, CharactersFromTheFirstNulOnAreBlanks) {
  struct Case {
    long type;
    std::string stored;
    std::string returned;
  } cases[] = {
      {CDF_CHAR, std::string("E MGSEx\0\0\0\0", 11), "E MGSEx    "},
      {CDF_UCHAR, std::string("ab\0cd", 5), "ab   "},
      {CDF_CHAR, std::string("\0xyz", 4), "    "},
      {CDF_CHAR, "full", "full"},
      // Only strings: a zero byte of another type is a value.
      {CDF_INT1, std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    Bytes b(c.stored.begin(), c.stored.end());
    ASSERT_EQ(decode_value(c.type, NETWORK_ENCODING, b), CDF_OK);
    EXPECT_EQ(std::string(b.begin(), b.end()), c.returned) << "type " << c.type;
  }
}

}  // namespace
}  // namespace cdf
