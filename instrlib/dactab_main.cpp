// dactab: builds the energy-sweep DAC table of the el analyser, calibrates it
// for "Vorn Low" at 9.3 C and prints the report. Arguments are ignored.
#include <cstdio>

#include "dactab.h"
#include "sweep_prt.h"

static sweep_param swp;
static cal_coeff swpcal;

int main() {
  dac_word table[120];

  el_sweep.k = 63350;
  swp = el_sweep;
  compute_dac_table(&swp, table, 120);
  (void)initialize_cal_coeff(1, 9.3, &swpcal);  // type 1 always exists
  swpcal.sweep = swp;
  print_dac_table(stdout, &swpcal, table, 120);
  return 0;
}
