#include "dactab.h"

sweep_param el_sweep = {.E0 = 8100, .k = 62500, .s1 = -1038, .s2 = 584, .m2 = 16234, .gs2 = 8392};
sweep_param eh_sweep = {.E0 = 65535, .k = 62500, .s1 = -304, .s2 = 725, .m2 = 34269, .gs2 = 1000};
sweep_param ph_sweep = {.E0 = 65007, .k = 62000, .s1 = 528, .s2 = 1503, .m2 = 31456, .gs2 = 80};

uint32_t lumult_lu_ui(uint32_t a, uint16_t b) {
  // Both partial products are below 2^32 and so is their sum, so no 64-bit
  // intermediate is needed.
  return (a >> 16) * b + (((a & 0xFFFFu) * b) >> 16);
}

void compute_dac_table(const sweep_param* sw, dac_word* table, uint16_t count) {
  uint32_t acc = uint32_t{sw->E0} << 16;  // level in 16.16 fixed point
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t level = static_cast<uint16_t>(acc >> 16);
    if (level < sw->gs2) {
      // acc >> 12 is the level in sixteenths, up to 20 bits: it must not be
      // narrowed before the multiply, and the product keeps its low 32 bits.
      const uint32_t p = (acc >> 12) * uint32_t{sw->m2};
      const uint32_t v = (p >> 15) + static_cast<uint32_t>(int32_t{sw->s2});
      // Not masked to 12 bits: an out-of-range result spills into bits 13-15.
      table[i] = static_cast<dac_word>((v >> 4) | dac_low_gain);
    } else {
      const uint16_t sum = static_cast<uint16_t>(level + sw->s1);
      table[i] = static_cast<dac_word>(sum >> 4);
    }
    acc = lumult_lu_ui(acc, sw->k);
  }
}

const char* const cal_type_name[cal_type_count] = {
    "Vorn High", "Vorn Low", "Quil High", "Quil Low", "Deflectors",
};

// Only the low-gain offset of "Vorn Low" depends on temperature; the others
// are constants, stored as quadratics all the same.
// clang-format off
const double offst_coeff[cal_type_count][2][3] = {
    {{-20.737, 0, 0}, {43.743, 0, 0}},
    {{-60.658, 0, 0}, {38.23, -0.5452, 0}},
    {{29.021, 0, 0}, {87.87, 0, 0}},
    {{32.9, 0, 0}, {93.05, 0, 0}},
    {{0, 0, 0}, {0, 0, 0}},
};

const double slope_coeff[cal_type_count][2][3] = {
    {{1.22012, 0, 0}, {0.0729336, 0, 0}},
    {{0.399661, 0, 0}, {0.0516865, 0, 0}},
    {{1.22694, 0, 0}, {0.0799144, 0, 0}},
    {{1.22331, 0, 0}, {0.0793421, 0, 0}},
    {{1.48699, 0, 0}, {1.48699, 0, 0}},
};
// clang-format on

const double k_analyser[cal_type_count] = {6.42, 6.42, 6.42, 6.42, 0};

double polynom3(const double* c, double T) { return (c[2] * T + c[1]) * T + c[0]; }

int initialize_cal_coeff(uint32_t type, double temperature, cal_coeff* rec) {
  if (type >= cal_type_count) return 0;
  rec->name = cal_type_name[type];
  rec->temperature = temperature;
  rec->type = type;
  rec->DH = polynom3(offst_coeff[type][0], temperature);
  rec->DL = polynom3(offst_coeff[type][1], temperature);
  rec->MH = polynom3(slope_coeff[type][0], temperature);
  rec->ML = polynom3(slope_coeff[type][1], temperature);
  rec->k_analyser = k_analyser[type];
  return 1;
}

double dac_to_voltage(dac_word w, const cal_coeff* rec) {
  const double x = w & dac_level_mask;
  if (w & dac_low_gain) return (x - rec->DL) * rec->ML;
  return (x - rec->DH) * rec->MH;
}

double dac_to_energy(dac_word w, const cal_coeff* rec) {
  return rec->k_analyser * dac_to_voltage(w, rec);
}
