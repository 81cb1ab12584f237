/* cdftimes: lists the variables of a CDF file with the C interface of
 * cdfread, and for each time variable its first and last time, in UTC.
 *
 *   cc -std=c99 -o cdftimes examples/c/cdftimes.c $(pkg-config --cflags --libs cdfread)
 *   ./cdftimes tests/data/cdf/cvar_gzip6.cdf
 */
#include <cdfread.h>
#include <inttypes.h>
#include <stdio.h>
#include <time.h>

/* Unix nanoseconds as ISO 8601 UTC text, or what a marker stands for. */
static void print_time(int64_t ns) {
  int64_t seconds = ns / 1000000000, nanos = ns % 1000000000;
  time_t t;
  struct tm* tm;
  char text[32];
  if (ns == CDFREAD_UNIX_NS_MISSING) {
    printf("fill");
    return;
  }
  if (ns == CDFREAD_UNIX_NS_BEFORE || ns == CDFREAD_UNIX_NS_AFTER) {
    printf("out of range");
    return;
  }
  if (nanos < 0) { /* before 1970: round the seconds down */
    seconds -= 1;
    nanos += 1000000000;
  }
  t = (time_t)seconds;
  tm = gmtime(&t);
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", tm);
  printf("%s.%09" PRId64 "Z", text, nanos);
}

/* The first and last record of a time variable, read in one hyperslab
 * (records 0 and last, a stride of last apart, the first value of each
 * dimension), as Unix nanoseconds. */
static int print_span(cdfread_file* file, int kind, int64_t num, int64_t type, int64_t last) {
  int64_t start[CDFREAD_MAX_DIMS] = {0}, count[CDFREAD_MAX_DIMS] = {0}, dims = 0, d, n;
  unsigned char stored[2 * 16];
  int64_t ns[2];
  int status;
  cdfread_var_info(file, kind, num, CDFREAD_VAR_NUM_DIMS, &dims);
  for (d = 0; d < dims; ++d) count[d] = 1;
  n = last > 0 ? 2 : 1;
  status = cdfread_var_read(file, kind, num, 0, n, last > 0 ? last : 1, start, count, NULL,
                            CDFREAD_ROW_MAJOR, stored, n * cdfread_type_size(type));
  if (status < CDFREAD_WARN) return status;
  cdfread_to_unix_ns(type, stored, n * cdfread_type_size(type), ns, n);
  printf(", ");
  print_time(ns[0]);
  printf(" to ");
  print_time(ns[n - 1]);
  return CDFREAD_OK;
}

int main(int argc, char** argv) {
  cdfread_file* file = NULL;
  int kind;
  if (argc != 2) {
    fprintf(stderr, "usage: cdftimes FILE\n");
    return 2;
  }
  if (cdfread_open(argv[1], &file) < CDFREAD_WARN) {
    fprintf(stderr, "cdftimes: %s\n", cdfread_open_error());
    return 1;
  }
  for (kind = CDFREAD_RVAR; kind <= CDFREAD_ZVAR; ++kind) {
    int64_t vars = 0, num;
    cdfread_var_count(file, kind, &vars);
    for (num = 0; num < vars; ++num) {
      const char* name;
      int64_t type = 0, records = 0, dims = 0, sizes[CDFREAD_MAX_DIMS], d;
      cdfread_var_name(file, kind, num, &name);
      cdfread_var_info(file, kind, num, CDFREAD_VAR_DATA_TYPE, &type);
      cdfread_var_info(file, kind, num, CDFREAD_VAR_RECORDS, &records);
      cdfread_var_info(file, kind, num, CDFREAD_VAR_NUM_DIMS, &dims);
      cdfread_var_dims(file, kind, num, sizes, NULL, CDFREAD_MAX_DIMS);
      printf("%s %s: %s", kind == CDFREAD_RVAR ? "rVariable" : "zVariable", name,
             cdfread_type_name(type));
      for (d = 0; d < dims; ++d) printf("%s%" PRId64, d == 0 ? " [" : ",", sizes[d]);
      printf("%s, %" PRId64 " records", dims > 0 ? "]" : "", records);
      if ((type == CDFREAD_EPOCH || type == CDFREAD_EPOCH16 || type == CDFREAD_TIME_TT2000) &&
          records > 0 && print_span(file, kind, num, type, records - 1) < CDFREAD_WARN) {
        printf("\n");
        fprintf(stderr, "cdftimes: %s\n", cdfread_last_error(file));
        cdfread_close(file);
        return 1;
      }
      printf("\n");
    }
  }
  cdfread_close(file);
  return 0;
}
