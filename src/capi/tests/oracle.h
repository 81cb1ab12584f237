/* What the C test compares the C interface with, from the C++ library
 * directly, and the crafted files it reads. */
#ifndef CAPI_TEST_ORACLE_H
#define CAPI_TEST_ORACLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One value of variable `name` (kind 1 r, 2 z) of the file at `path`, read
 * with cdf::File::read at `record` and `indices`, into `out` of `size`
 * bytes. Returns the reader's status. */
int oracle_value(const char* path, int kind, const char* name, int64_t record,
                 const int64_t* indices, void* out, int64_t size);

/* The same hyperslab read with cdf::File::read_hyperslab (order 0 row
 * major, else column major; a NULL stride is strides of 1), into `out` of
 * `size` bytes. Returns the reader's status. */
int oracle_read(const char* path, int kind, int64_t num, int64_t rec_start, int64_t rec_count,
                int64_t rec_stride, const int64_t* start, const int64_t* count,
                const int64_t* stride, int order, void* out, int64_t size);

/* Writes a file with attributes to `path`: rVariable "R0", zVariables "Z0"
 * and "Z1" (no records), the global attribute "TITLE" with entries 0 and 2
 * (CDF_CHAR "Title", "Part\0 two"), and the variable attribute "FILLVAL"
 * with an entry for rVariable 0 (CDF_REAL8 -1e31) and one for zVariable 1
 * (CDF_INT4 -7, 2). With `damage` 1 the ADR of TITLE names scope 5; with 2
 * FILLVAL's zEntry names data type 3. Returns 0, or -1 if it could not
 * write. */
int oracle_write_attributes(const char* path, int damage);

/* Writes to `path` a GZIP whole-file-compressed CDF whose zVariable
 * "Epoch" holds 64 records of 512 values in one block, and returns the
 * size of its decoded image, or -1 if it could not write. */
int64_t oracle_write_image(const char* path);

/* Cuts the file at `path` to half its size. Returns 0, or -1. */
int oracle_cut_in_half(const char* path);

#ifdef __cplusplus
}
#endif

#endif
