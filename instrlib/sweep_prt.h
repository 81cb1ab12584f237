// Text report of a sweep table: the calibration record, then one row per
// DAC word with its level, gain, voltage and energy.
#pragma once

#include <cstdio>

#include "dactab.h"

// The instrument library's per-analyser sweep records are defined outside
// this kit; the report reads only the calibration record and the DAC table
// stored right after it, which is all these stand-ins hold.
struct sweep_rec_el {
  cal_coeff cal;
  dac_word table[120];
};
struct sweep_rec_eh {
  cal_coeff cal;
  dac_word table[120];
};
struct sweep_rec_pl {
  cal_coeff cal;
  dac_word table[232];
};
struct sweep_rec_ph {
  cal_coeff cal;
  dac_word table[120];
};

// Prints nothing when stream is null, and no rows when count is 0 or less.
void print_dac_table(FILE* stream, const cal_coeff* rec, const dac_word* table, int count);

void print_sweep_el(FILE* stream, const sweep_rec_el* cfg);
void print_sweep_eh(FILE* stream, const sweep_rec_eh* cfg);
void print_sweep_pl(FILE* stream, const sweep_rec_pl* cfg);
void print_sweep_ph(FILE* stream, const sweep_rec_ph* cfg);
