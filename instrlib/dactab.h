// Energy-sweep DAC tables and analyser calibration.
//
// A sweep is six 16-bit parameters. compute_dac_table turns them into one
// DAC word per sweep step with integer fixed-point arithmetic only, so the
// table matches, bit for bit, the one the instrument builds on board.
//
// DAC word (16 bits):
//
//   bits  0-11  DAC level, 0..4095
//   bit     12  gain select: 1 = low gain (level below gs2), 0 = high gain
//   bits 13-15  zero for in-range values; the low-gain branch does not mask
//               them, they hold whatever the arithmetic leaves there
//
// The calibration part turns a DAC word into a voltage and an energy with
// temperature polynomials of one of five calibration types.
#pragma once

#include <cstdint>

using dac_word = uint16_t;

inline constexpr dac_word dac_level_mask = 0x0FFF;
inline constexpr dac_word dac_low_gain = 0x1000;

// Field order matters: s2 comes before m2 (the report prints m2 first).
struct sweep_param {
  uint16_t E0;   // starting level: integer part of the 16.16 level accumulator at step 0
  uint16_t k;    // per-step decay factor in units of 1/65536
  int16_t s1;    // offset added to the level on the high-gain branch
  int16_t s2;    // offset added on the low-gain branch
  uint16_t m2;   // multiplier of the low-gain branch
  uint16_t gs2;  // gain-switch threshold: levels below it take the low-gain branch
};

// Built-in sweeps. The driver sets el_sweep.k before using it; eh_sweep and
// ph_sweep belong to the other analysers and are kept for them.
extern sweep_param el_sweep;
extern sweep_param eh_sweep;
extern sweep_param ph_sweep;

// floor(a * b / 65536) in 32 bits, from two partial products that cannot wrap.
[[nodiscard]] uint32_t lumult_lu_ui(uint32_t a, uint16_t b);

// Writes table[0] .. table[count - 1] and nothing else.
void compute_dac_table(const sweep_param* sw, dac_word* table, uint16_t count);

// Calibration types 0..4, an index into every calibration table.
inline constexpr uint32_t cal_type_count = 5;

extern const char* const cal_type_name[cal_type_count];

// Per type two quadratics in temperature (c0, c1, c2): offst_coeff holds DH
// then DL, slope_coeff holds MH then ML. k_analyser is energy per volt.
extern const double offst_coeff[cal_type_count][2][3];
extern const double slope_coeff[cal_type_count][2][3];
extern const double k_analyser[cal_type_count];

struct cal_coeff {
  uint32_t type;
  const char* name;  // one of cal_type_name, not owned
  double temperature;
  double MH;  // high-gain slope, volts per DAC level
  double DH;  // high-gain offset, in DAC levels
  double ML;  // low-gain slope
  double DL;  // low-gain offset
  double k_analyser;
  sweep_param sweep;  // set by the caller; calibration never touches it
};

// (c[2] * T + c[1]) * T + c[0]
[[nodiscard]] double polynom3(const double* c, double T);

// Fills every field of rec except sweep for the given type and temperature
// and returns 1; returns 0 and leaves rec untouched if type is above 4.
[[nodiscard]] int initialize_cal_coeff(uint32_t type, double temperature, cal_coeff* rec);

// Bits 13-15 of w are ignored.
[[nodiscard]] double dac_to_voltage(dac_word w, const cal_coeff* rec);
[[nodiscard]] double dac_to_energy(dac_word w, const cal_coeff* rec);
