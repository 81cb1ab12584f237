/*
 * Checks the DAC table code from single functions up to the whole program. The fixed-point
 * multiply, the table generator, the built-in sweeps, the polynomial, the calibration setup and
 * the word-to-voltage conversion are each called directly and compared with known numbers. The
 * last test starts the built dactab binary and compares its standard output byte for byte with a
 * golden file. The tests share the global el_sweep, eh_sweep and ph_sweep, so a test that needs
 * another value changes a copy.
 */
#include "dactab.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The product of a 32-bit and a 16-bit factor needs up to 48 bits, but the quotient by 65536 still
// fits in 32. The largest case, 0xFFFFFFFF times 0xFFFF, gives 0xFFFEFFFF.
TEST(LumultLuUi, IsTheExactQuotientWithoutWrapping) {
  const struct {
    uint32_t a;
    uint16_t b;
  } cases[] = {
      {0, 0xFFFF},          {0xFFFFFFFF, 0},      {0xFFFFFFFF, 0xFFFF},
      {0xFFFFFFFF, 1},      {8100u << 16, 63350}, {0x0001FFFF, 0x8000},
      {0x12345678, 0x9ABC}, {0x0000FFFF, 0xFFFF}, {0xFFFF0000, 0xFFFF},
  };
  for (const auto& c : cases) {
    // Widening one factor first makes the product 64 bits wide, so the reference cannot wrap. For
    // 8100 << 16 and 63350 the upper half of the result is 7829, the second level of the driver's
    // sweep.
    const uint64_t exact = (uint64_t{c.a} * c.b) >> 16;
    EXPECT_EQ(lumult_lu_ui(c.a, c.b), exact) << std::hex << "a=" << c.a << " b=" << c.b;
  }
}

TEST(ComputeDacTable, DriverSweepGivesKnownWords) {
  // A copy, because BuiltInSweeps expects el_sweep.k to be still 0xF424 (62500) whatever order the
  // tests run in.
  sweep_param sw = el_sweep;
  sw.k = 63350;
  dac_word t[120];
  compute_dac_table(&sw, t, 120);

  const std::vector<dac_word> head(t, t + 5), tail(t + 113, t + 120);
  EXPECT_EQ(head, (std::vector<dac_word>{0x1FD1, 0x1F4B, 0x1ECA, 0x1E4D, 0x1DD4}));
  EXPECT_EQ(tail, (std::vector<dac_word>{0x107B, 0x1078, 0x1075, 0x1072, 0x1070, 0x106D, 0x106B}));
  // The sweep starts at 8100, below gs2 = 8392, and k / 65536 is less than 1, so the level can
  // only fall and no step reaches high gain.
  for (dac_word w : t) EXPECT_TRUE(w & dac_low_gain) << std::hex << w;
}

// One sweep with the words it must give. On high gain the words fit (level + s1) / 16: 8100 - 1038
// = 7062 gives 441, or 0x1B9. On low gain they fit (level x 16 x m2 / 32768 + s2) / 16 plus bit
// 12: 64206 + 584 = 64790 gives 4049, or 0xFD1, and so 0x1FD1.
struct SweepCase {
  const char* what;
  sweep_param sw;
  std::vector<dac_word> words;  // the table for count = words.size()
};

// Fields in declaration order: E0, k, s1, s2, m2, gs2.
const SweepCase sweep_cases[] = {
    {"gs2 0 puts every step on high gain",
     {8100, 63350, -1038, 584, 16234, 0},
     {0x1B9, 0x1A8, 0x198}},
    {"high-gain sum below 0 wraps at 16 bits, k 0 drops the level to 0",
     {100, 0, -1038, 0, 0, 0},
     {0x0FC5, 0x0FBF, 0x0FBF}},
    {"k 0 keeps E0 for the first step only",
     {8100, 0, -1038, 584, 16234, 8392},
     {0x1FD1, 0x1024, 0x1024}},
    {"level equal to gs2 is high gain", {500, 0, 0, 0, 0, 500}, {0x001F, 0x1000}},
    {"negative low-gain sum fills bits 13-15", {0, 0, 0, -40, 0, 1}, {0xFFFD}},
    {"low-gain result above 4095 spills into bit 13",
     {4095, 65535, 0, 32767, 65535, 65535},
     {0x37FD}},
    {"level16 x m2 keeps only the low 32 bits", {65000, 65535, 0, 0, 65535, 65535}, {0x1BCE}},
    {"count 0 writes nothing", {8100, 63350, -1038, 584, 16234, 8392}, {}},
};

// Two extra words of 0xAAAA follow the expected range and must survive, which catches a write past
// count. With count 0 they are the whole buffer, so nothing at all may change.
TEST(ComputeDacTable, WritesExactlyCountWords) {
  for (const SweepCase& c : sweep_cases) {
    SCOPED_TRACE(c.what);
    const size_t n = c.words.size();
    std::vector<dac_word> t(n + 2, 0xAAAA);
    compute_dac_table(&c.sw, t.data(), static_cast<uint16_t>(n));
    // Wrapped results are pinned exactly. A sum of 100 - 1038 = -938 is 0xFC56 in 16 bits and
    // gives 0x0FC5. The product 65000 x 16 x 65535 keeps 3731890560 in its low 32 bits, which
    // leads to 113888 and then 7118, or 0x1BCE.
    EXPECT_EQ(std::vector<dac_word>(t.begin(), t.begin() + n), c.words);
    EXPECT_EQ(t[n], 0xAAAA);
    EXPECT_EQ(t[n + 1], 0xAAAA);
  }
}

TEST(BuiltInSweeps, HoldTheFlightValues) {
  // The signed offsets are turned into their 16-bit patterns so that they compare as hex: -1038
  // becomes 0xFBF2.
  const auto raw = [](const sweep_param& s) {
    return std::vector<unsigned>{s.E0, s.k, uint16_t(s.s1), uint16_t(s.s2), s.m2, s.gs2};
  };
  EXPECT_EQ(raw(el_sweep), (std::vector<unsigned>{0x1FA4, 0xF424, 0xFBF2, 0x0248, 0x3F6A, 0x20C8}));
  EXPECT_EQ(raw(eh_sweep), (std::vector<unsigned>{0xFFFF, 0xF424, 0xFED0, 0x02D5, 0x85DD, 0x03E8}));
  EXPECT_EQ(raw(ph_sweep), (std::vector<unsigned>{0xFDEF, 0xF230, 0x0210, 0x05DF, 0x7AE0, 0x0050}));
}

TEST(Polynom3, EvaluatesC0PlusC1TPlusC2TSquared) {
  // Three different coefficients expose a swapped order: at 2 the sum is 1 + 4 + 12 = 17, at -0.5
  // it is 1 - 1 + 0.75.
  const double c[3] = {1, 2, 3};
  EXPECT_DOUBLE_EQ(polynom3(c, 2), 17);
  EXPECT_DOUBLE_EQ(polynom3(c, -0.5), 0.75);
  EXPECT_DOUBLE_EQ(polynom3(c, 0), 1);
}

// The two rows for type 1 differ only in temperature, and of the coefficients only DL moves with
// it, from 43.682 at -10 to 33.15964 at 9.3.
TEST(InitializeCalCoeff, FillsRecordForType) {
  const struct {
    uint32_t type;
    double T;
    const char* name;
    double DH, DL, MH, ML, k;
  } cases[] = {
      {1, 9.3, "Vorn Low", -60.658, 33.15964, 0.399661, 0.0516865, 6.42},
      {1, -10, "Vorn Low", -60.658, 43.682, 0.399661, 0.0516865, 6.42},
      {0, 9.3, "Vorn High", -20.737, 43.743, 1.22012, 0.0729336, 6.42},
      {4, 25, "Deflectors", 0, 0, 1.48699, 1.48699, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << c.T);
    cal_coeff rec{};
    // Filled before the call so that the memcmp below can tell whether the setup touched the
    // sweep, which belongs to the caller.
    rec.sweep = eh_sweep;
    ASSERT_EQ(initialize_cal_coeff(c.type, c.T, &rec), 1);
    EXPECT_EQ(rec.type, c.type);
    EXPECT_STREQ(rec.name, c.name);
    EXPECT_EQ(rec.temperature, c.T);
    EXPECT_NEAR(rec.DH, c.DH, 1e-12);
    EXPECT_NEAR(rec.DL, c.DL, 1e-12);
    EXPECT_NEAR(rec.MH, c.MH, 1e-12);
    EXPECT_NEAR(rec.ML, c.ML, 1e-12);
    EXPECT_EQ(rec.k_analyser, c.k);
    EXPECT_EQ(std::memcmp(&rec.sweep, &eh_sweep, sizeof rec.sweep), 0) << "sweep was written";
  }
}

// The two largest values would be negative as signed numbers, so they catch an upper-limit check
// made after a signed conversion.
TEST(InitializeCalCoeff, RejectsTypeAbove4AndLeavesRecordAlone) {
  for (uint32_t type : {5u, 6u, 0x80000000u, 0xFFFFFFFFu}) {
    cal_coeff rec;
    std::memset(&rec, 0x5A, sizeof rec);
    unsigned char before[sizeof rec];
    std::memcpy(before, &rec, sizeof rec);
    EXPECT_EQ(initialize_cal_coeff(type, 9.3, &rec), 0) << type;
    // Byte for byte, padding included: the record must not be written at all.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    EXPECT_EQ(std::memcmp(before, &rec, sizeof rec), 0) << type;
  }
}

// Voltage is (low 12 bits - D) x M with the gain pair chosen by bit 12, and energy is k_analyser
// times that. For 0x1FD1 this is (4049 - 33.15964) x 0.0516865 = 207.564733. Deflectors have equal
// pairs and a zero k_analyser, so bit 12 changes nothing and the energy is 0.
TEST(DacConversion, PicksGainPairByBit12AndIgnoresBits13To15) {
  cal_coeff vorn_low{}, deflectors{};
  ASSERT_EQ(initialize_cal_coeff(1, 9.3, &vorn_low), 1);
  ASSERT_EQ(initialize_cal_coeff(4, 9.3, &deflectors), 1);
  const double vl_high = (4049 + 60.658) * 0.399661;
  const struct {
    dac_word w;
    const cal_coeff* rec;
    double volts, energy;
  } cases[] = {
      {0x1FD1, &vorn_low, 207.564733, 1332.565584},
      {0xFFD1, &vorn_low, 207.564733, 1332.565584},
      {0x0FD1, &vorn_low, vl_high, 6.42 * vl_high},
      {0xEFD1, &vorn_low, vl_high, 6.42 * vl_high},
      {0x1FD1, &deflectors, 1.48699 * 4049, 0},
      {0x0FD1, &deflectors, 1.48699 * 4049, 0},
      {0x0000, &vorn_low, 60.658 * 0.399661, 6.42 * 60.658 * 0.399661},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "w=" << c.w << " " << c.rec->name);
    EXPECT_NEAR(dac_to_voltage(c.w, c.rec), c.volts, 5e-7);
    EXPECT_NEAR(dac_to_energy(c.w, c.rec), c.energy, 5e-7);
  }
}

// Runs cmd through the shell and collects its standard output up to end of file before pclose
// waits for it. If popen fails, status keeps the caller's value, which is why the caller starts it
// at -1.
std::string run(const std::string& cmd, int* status) {
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

TEST(DactabProgram, PrintsGoldenReportAndExitsZero) {
  std::ifstream f(DACTAB_GOLDEN, std::ios::binary);
  ASSERT_TRUE(f) << DACTAB_GOLDEN;
  std::stringstream golden;
  golden << f.rdbuf();

  // The golden file must itself begin and end with the known report lines.
  const std::string head =
      "`Vorn Low: \n"
      " E0= 1FA4 k= F776  s1=FFFFFBF2  m2=3F6A s2=0248  gs2=20C8\n"
      " E0= 8100 k=63350  s1=-1038  m2=16234 s2= 584  gs2=8392\n"
      " Temperature: 9.3 C\n"
      " high gain: DH=-60.66  MH=0.399661\n"
      " low gain:  DL=33.16  ML=0.051687\n"
      " k_analyser = 6.420\n"
      "  0  1fd1  4049  1   8100  207.564733  1332.565584\n"
      "  1  1f4b  3915  1   7829  200.638742  1288.100722\n";
  const std::string tail = "119  106b   107  1    142  3.816550  24.502250\n\n";
  const std::string& g = golden.str();
  ASSERT_EQ(g.substr(0, head.size()), head);
  // Must come before the substr below, whose unsigned start position would wrap if the file were
  // shorter than the tail.
  ASSERT_GE(g.size(), tail.size());
  ASSERT_EQ(g.substr(g.size() - tail.size()), tail);

  for (const char* args : {"", " ignored --args 1"}) {
    SCOPED_TRACE(args);
    int status = -1;
    EXPECT_EQ(run(std::string(DACTAB_BIN) + args, &status), g);
    // This is the raw wait status from pclose; 0 means a normal exit with code 0.
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
