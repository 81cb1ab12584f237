#include "sweep_prt.h"

#include <iterator>

void print_dac_table(FILE* stream, const cal_coeff* rec, const dac_word* table, int count) {
  if (stream == nullptr) return;

  const sweep_param& sw = rec->sweep;
  // s1 and s2 are sign-extended, so a negative offset shows as eight hex digits.
  const uint32_t s1 = static_cast<uint32_t>(int32_t{sw.s1});
  const uint32_t s2 = static_cast<uint32_t>(int32_t{sw.s2});
  fprintf(stream, "`%8s: \n", rec->name);
  fprintf(stream, " E0= %04X k= %04X  s1=%04X  m2=%04X s2=%04X  gs2=%04X\n", unsigned{sw.E0},
          unsigned{sw.k}, s1, unsigned{sw.m2}, s2, unsigned{sw.gs2});
  fprintf(stream, " E0=%5u k=%5u  s1=%4d  m2=%4u s2=%4d  gs2=%4d\n", unsigned{sw.E0},
          unsigned{sw.k}, int{sw.s1}, unsigned{sw.m2}, int{sw.s2}, int{sw.gs2});
  fprintf(stream, " Temperature: %.1f C\n", rec->temperature);
  fprintf(stream, " high gain: DH=%.2f  MH=%.6f\n", rec->DH, rec->MH);
  fprintf(stream, " low gain:  DL=%.2f  ML=%.6f\n", rec->DL, rec->ML);
  fprintf(stream, " k_analyser = %.3f\n", rec->k_analyser);

  // The level column is recomputed the way compute_dac_table advances its
  // accumulator, not read from the table. It multiplies by k on every step,
  // k = 0 included, so that column and DAC word always describe the same level.
  uint32_t acc = uint32_t{sw.E0} << 16;
  for (int i = 0; i < count; ++i) {
    const dac_word w = table[i];
    fprintf(stream, "%3d  %04x  %4d  %1d  %5u  %6f  %6f", i, unsigned{w}, w & dac_level_mask,
            (w & dac_low_gain) ? 1 : 0, acc >> 16, dac_to_voltage(w, rec), dac_to_energy(w, rec));
    fprintf(stream, "\n");
    acc = lumult_lu_ui(acc, sw.k);
  }
  fprintf(stream, "\n");
}

void print_sweep_el(FILE* stream, const sweep_rec_el* cfg) {
  print_dac_table(stream, &cfg->cal, cfg->table, static_cast<int>(std::size(cfg->table)));
}

void print_sweep_eh(FILE* stream, const sweep_rec_eh* cfg) {
  print_dac_table(stream, &cfg->cal, cfg->table, static_cast<int>(std::size(cfg->table)));
}

void print_sweep_pl(FILE* stream, const sweep_rec_pl* cfg) {
  print_dac_table(stream, &cfg->cal, cfg->table, static_cast<int>(std::size(cfg->table)));
}

void print_sweep_ph(FILE* stream, const sweep_rec_ph* cfg) {
  print_dac_table(stream, &cfg->cal, cfg->table, static_cast<int>(std::size(cfg->table)));
}
