/*
 * cdfread.h: the C interface of the read-only CDF (Common Data Format)
 * reader cdfread, in C99, for C programs and for other languages' bindings
 * (Julia's ccall, Fortran's ISO_C_BINDING, Rust's extern "C").
 *
 * Link with -lcdfread (pkg-config --cflags --libs cdfread): the shared
 * library libcdfread.so.1, which holds the reader itself.
 *
 * Conventions, the same in every function:
 *
 * - Handles are opaque. A cdfread_file is made by cdfread_open or
 *   cdfread_open_memory and ended by cdfread_close; nothing else frees
 *   anything.
 * - Every size, count, index and number is an int64_t; kinds, orders and
 *   keys are ints with the values #defined below.
 * - Functions return an int status, the reader's status number (the same
 *   numbers the standard CDF library uses, plus the reader's own below
 *   -2900). CDFREAD_OK (0) is success, a positive status is success with
 *   something to tell (CDFREAD_VIRTUAL_RECORD_DATA: some values read were
 *   pad values), a status below CDFREAD_WARN (-2000) is an error.
 *   cdfread_status_text gives its one-line English text.
 * - On an error, output arguments are left as they were, except the
 *   buffer of a read, whose contents are then unspecified. A call that
 *   fails never reports success: a buffer is never called good when only
 *   part of it was filled.
 * - A failing call on a handle keeps a message naming the file and what
 *   failed ("run1.cdf: reading zVariable B: BAD_REC_NUM: ..."), which
 *   cdfread_last_error returns; a failing open keeps one per thread, which
 *   cdfread_open_error returns.
 * - Output pointers must not be NULL unless a function says so; a NULL
 *   where one is needed, a NULL handle, or an unknown kind, order or key
 *   gives CDFREAD_BAD_CALL_ARGUMENT. A buffer of another size than the
 *   values need gives CDFREAD_BUFFER_SIZE_MISMATCH and nothing is read.
 * - No C++ exception leaves the library; running out of memory gives
 *   CDFREAD_BAD_MALLOC.
 * - Values are returned in this host's representation (byte order and IEEE
 *   floating point), whatever the file's encoding: integers as the
 *   intN_t/uintN_t of their size, CDF_REAL4/CDF_FLOAT as float,
 *   CDF_REAL8/CDF_DOUBLE/CDF_EPOCH as double, CDF_EPOCH16 as two doubles
 *   (seconds, picoseconds), CDF_TIME_TT2000 as int64_t, CDF_CHAR and
 *   CDF_UCHAR as bytes, not NUL-terminated.
 * - Threads: one handle must not be used by two threads at once; different
 *   handles are independent. Functions without a handle may be called from
 *   any thread.
 *
 * Variables are named by kind (CDFREAD_RVAR or CDFREAD_ZVAR) and number
 * within that kind, from 0 to cdfread_var_count - 1; attributes by number,
 * from 0 to cdfread_attr_count - 1; an attribute's entries by index, from
 * 0 to cdfread_entry_count - 1.
 */
#ifndef CDFREAD_H
#define CDFREAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An open CDF file. */
typedef struct cdfread_file cdfread_file;

/* Statuses. */
#define CDFREAD_OK 0
#define CDFREAD_WARN (-2000) /* statuses below this are errors */
#define CDFREAD_VIRTUAL_RECORD_DATA 1001
#define CDFREAD_BAD_DATA_TYPE (-2003)
#define CDFREAD_BAD_DIM_INDEX (-2005)
#define CDFREAD_BAD_ENCODING (-2006)
#define CDFREAD_BAD_REC_NUM (-2009)
#define CDFREAD_CDF_OPEN_ERROR (-2012)
#define CDFREAD_BAD_CDF_EXTENSION (-2016)
#define CDFREAD_NO_SUCH_VAR (-2019)
#define CDFREAD_VAR_READ_ERROR (-2020)
#define CDFREAD_BAD_MALLOC (-2026)
#define CDFREAD_NOT_A_CDF (-2027)
#define CDFREAD_CORRUPTED_V2_CDF (-2028)
#define CDFREAD_VAR_OPEN_ERROR (-2029)
#define CDFREAD_CDF_INTERNAL_ERROR (-2035)
#define CDFREAD_NO_SUCH_CDF (-2067)
#define CDFREAD_CDF_READ_ERROR (-2074)
#define CDFREAD_UNKNOWN_COMPRESSION (-2090)
#define CDFREAD_DECOMPRESSION_ERROR (-2092)
#define CDFREAD_EMPTY_COMPRESSED_CDF (-2096)
#define CDFREAD_UNKNOWN_SPARSENESS (-2098)
#define CDFREAD_TOO_MANY_PARMS (-2101)
#define CDFREAD_NO_SUCH_RECORD (-2102)
#define CDFREAD_NOT_A_CDF_OR_NOT_SUPPORTED (-2113)
#define CDFREAD_CORRUPTED_V3_CDF (-2223)
#define CDFREAD_CHECKSUM_ERROR (-2226)
#define CDFREAD_ZLIB_UNCOMPRESS_ERROR (-2232)
#define CDFREAD_CDF_TRUNCATED (-2900) /* a partial copy: shorter than its structure */
#define CDFREAD_BAD_CALL_ARGUMENT (-2901)
#define CDFREAD_BUFFER_SIZE_MISMATCH (-2902)
#define CDFREAD_NO_SUCH_ATTRIBUTE (-2903)
#define CDFREAD_NO_SUCH_ATTR_ENTRY (-2904)

/* Kinds of variables, and of attribute entries. */
#define CDFREAD_GLOBAL 0 /* a global attribute's entry */
#define CDFREAD_RVAR 1
#define CDFREAD_ZVAR 2

/* Output orders of a read, and file majorities. In both orders records
 * follow one another (the record is the slowest index). Row major: the last
 * dimension varies fastest, as in C and numpy. Column major: the first
 * dimension varies fastest, as in Fortran, Julia and IDL. */
#define CDFREAD_ROW_MAJOR 0
#define CDFREAD_COLUMN_MAJOR 1

/* Attribute scopes. */
#define CDFREAD_GLOBAL_SCOPE 1
#define CDFREAD_VARIABLE_SCOPE 2

/* Data types. */
#define CDFREAD_INT1 1
#define CDFREAD_INT2 2
#define CDFREAD_INT4 4
#define CDFREAD_INT8 8
#define CDFREAD_UINT1 11
#define CDFREAD_UINT2 12
#define CDFREAD_UINT4 14
#define CDFREAD_REAL4 21
#define CDFREAD_REAL8 22
#define CDFREAD_EPOCH 31
#define CDFREAD_EPOCH16 32
#define CDFREAD_TIME_TT2000 33
#define CDFREAD_BYTE 41
#define CDFREAD_FLOAT 44
#define CDFREAD_DOUBLE 45
#define CDFREAD_CHAR 51
#define CDFREAD_UCHAR 52

/* Compression methods. */
#define CDFREAD_NO_COMPRESSION 0
#define CDFREAD_RLE 1
#define CDFREAD_HUFF 2
#define CDFREAD_AHUFF 3
#define CDFREAD_GZIP 5

/* Most dimensions a variable has. */
#define CDFREAD_MAX_DIMS 10

/* Markers of cdfread_to_unix_ns, chosen so that sorted times stay sorted:
 * MISSING for the fill value and the pad values (numpy's NaT), BEFORE and
 * AFTER for valid times outside the range of int64_t nanoseconds. */
#define CDFREAD_UNIX_NS_MISSING (-INT64_MAX - 1)
#define CDFREAD_UNIX_NS_BEFORE (-INT64_MAX)
#define CDFREAD_UNIX_NS_AFTER INT64_MAX

/* Keys of cdfread_file_info. */
#define CDFREAD_FILE_VERSION 1 /* 2 or 3: version.release.increment */
#define CDFREAD_FILE_RELEASE 2
#define CDFREAD_FILE_INCREMENT 3
#define CDFREAD_FILE_ENCODING 4    /* the encoding number the file names */
#define CDFREAD_FILE_MAJORITY 5    /* CDFREAD_ROW_MAJOR or CDFREAD_COLUMN_MAJOR */
#define CDFREAD_FILE_SINGLE_FILE 6 /* 1 single-file, 0 multi-file */
#define CDFREAD_FILE_COMPRESSION 7 /* whole-file compression method, 0 none */
#define CDFREAD_FILE_CHECKSUM 8    /* 1 an MD5 checksum (verified at open), 0 none */
#define CDFREAD_FILE_R_MAX_REC 9   /* highest record over all rVariables, -1 none */
#define CDFREAD_FILE_Z_MAX_REC 10  /* the same over all zVariables */

/* Keys of cdfread_var_info. */
#define CDFREAD_VAR_DATA_TYPE 1
#define CDFREAD_VAR_NUM_ELEMS 2 /* elements per value (characters of a string) */
#define CDFREAD_VAR_NUM_DIMS 3
#define CDFREAD_VAR_MAX_REC 4          /* highest record written, -1 none */
#define CDFREAD_VAR_RECORDS 5          /* MAX_REC + 1 */
#define CDFREAD_VAR_RECORD_VARIES 6    /* 0: record 0 serves every record number */
#define CDFREAD_VAR_SPARSE_RECORDS 7   /* 0 none, 1 pad, 2 previous record */
#define CDFREAD_VAR_COMPRESSION 8      /* method, 0 none */
#define CDFREAD_VAR_COMPRESSION_PARM 9 /* the method's parameter (GZIP: its level) */
#define CDFREAD_VAR_BLOCKING_FACTOR 10
#define CDFREAD_VAR_VALUE_BYTES 11 /* bytes of one value: element size x NUM_ELEMS */

/* ---- Statuses and messages ---- */

/* The one-line English text of a status, starting with its name
 * ("NO_SUCH_CDF: no such CDF file"). A static string, never NULL; unknown
 * numbers get a text saying whether they are an error, a warning or
 * informational. */
const char* cdfread_status_text(int status);

/* The message of the last call on `file` that failed, naming the file, what
 * failed and the status text; "" if none has failed. Calls that succeed
 * leave it as it is. Owned by the handle: valid until the next call on it or
 * cdfread_close. `file` NULL gives "". */
const char* cdfread_last_error(cdfread_file* file);

/* The message of the calling thread's last cdfread_open or
 * cdfread_open_memory that failed ("missing.cdf: NO_SUCH_CDF: no such CDF
 * file"); "" if none has. Valid until that thread's next failing open. */
const char* cdfread_open_error(void);

/* ---- Opening and closing ---- */

/* Opens the CDF file `path` for reading and sets *file to its handle. A
 * path ending in ".cdf", ".CDF" or ".Cdf" is that file; any other path P is
 * tried as P.cdf, P.CDF, P.Cdf and P. A file with an MD5 checksum is
 * verified here (CDFREAD_CHECKSUM_ERROR). Errors: CDFREAD_NO_SUCH_CDF,
 * CDFREAD_NOT_A_CDF_OR_NOT_SUPPORTED, CDFREAD_CDF_TRUNCATED and the other
 * statuses of a damaged file; *file is then NULL and cdfread_open_error
 * says why. */
int cdfread_open(const char* path, cdfread_file** file);

/* The memory cdfread_open lets a whole-file-compressed CDF's decoded image
 * take: 256 MiB. */
#define CDFREAD_IMAGE_MEMORY_DEFAULT ((int64_t)256 << 20)

/* As cdfread_open, with the most memory the decoded image of a
 * whole-file-compressed CDF may take to be kept in memory: an image of at
 * most `image_memory` bytes (its stated size, 8 magic bytes included) that
 * is decoded whole at open (GZIP, or sizes that disagree) is decoded there
 * into memory, and every read is served from it; a larger one is decoded
 * again as it is read, in some 35 MiB at most. 0 keeps none in memory.
 * Errors as cdfread_open; CDFREAD_BAD_CALL_ARGUMENT for a negative
 * `image_memory`. */
int cdfread_open_image_memory(const char* path, int64_t image_memory, cdfread_file** file);

/* Opens the CDF held in `size` bytes at `bytes`, which are copied: the
 * caller may free them when the call returns. `name` (may be NULL) names
 * the file in messages. A multi-file CDF opened this way has no variable
 * files: reading its values gives CDFREAD_VAR_OPEN_ERROR. Errors as
 * cdfread_open. */
int cdfread_open_memory(const void* bytes, int64_t size, const char* name, cdfread_file** file);

/* Closes the file and frees the handle and everything it owns (names,
 * messages). NULL is allowed and does nothing. */
void cdfread_close(cdfread_file* file);

/* ---- The file ---- */

/* One fact of the file, by key (CDFREAD_FILE_*), into *value. */
int cdfread_file_info(cdfread_file* file, int key, int64_t* value);

/* The threads the reads of `file` decode compressed blocks on (GZIP, RLE,
 * HUFF and AHUFF variables): from 1 (the calling thread alone; no thread
 * is started) to 1024, or 0 for the default, the processors the process
 * may run on. With more than 1, a read that needs several compressed
 * blocks decodes them on threads the handle starts at its first such read
 * and keeps until cdfread_close. Values and statuses are the same whatever
 * the number. Errors: CDFREAD_BAD_CALL_ARGUMENT for any other number. */
int cdfread_set_threads(cdfread_file* file, int threads);

/* ---- Variables ---- */

/* The number of variables of a kind (CDFREAD_RVAR or CDFREAD_ZVAR). */
int cdfread_var_count(cdfread_file* file, int kind, int64_t* count);

/* The variable named `name` (case-sensitive, trailing blanks ignored): its
 * kind and number. zVariables are looked at first, then rVariables.
 * CDFREAD_NO_SUCH_VAR if there is none. */
int cdfread_var_find(cdfread_file* file, const char* name, int* kind, int64_t* num);

/* The variable's name, NUL-terminated, into *name. Owned by the handle:
 * valid until cdfread_close. A kind or number the file does not have gives
 * CDFREAD_NO_SUCH_VAR, here and in every cdfread_var_ function. */
int cdfread_var_name(cdfread_file* file, int kind, int64_t num, const char** name);

/* One fact of the variable, by key (CDFREAD_VAR_*), into *value. */
int cdfread_var_info(cdfread_file* file, int kind, int64_t num, int key, int64_t* value);

/* The variable's dimension sizes and, per dimension, 1 if values vary along
 * it, 0 if not, into the first NUM_DIMS elements of `sizes` and `varys`;
 * either may be NULL. `capacity` is the length of each array given and must
 * be at least NUM_DIMS (CDFREAD_MAX_DIMS is always enough), else
 * CDFREAD_BUFFER_SIZE_MISMATCH. */
int cdfread_var_dims(cdfread_file* file, int kind, int64_t num, int64_t* sizes, int64_t* varys,
                     int64_t capacity);

/* The variable's pad value (the one it stores, else its data type's
 * default) into `value`, which must be exactly VALUE_BYTES long (`size`). */
int cdfread_var_pad_value(cdfread_file* file, int kind, int64_t num, void* value, int64_t size);

/* Reads a hyperslab of the variable into `out`, `out_size` bytes, which
 * must be exactly the values' size: rec_count x count[0] x ... x
 * count[NUM_DIMS - 1] values of VALUE_BYTES each. Records rec_start,
 * rec_start + rec_stride, ... (rec_count of them); along dimension d,
 * indices start[d], start[d] + stride[d], ... (count[d] of them). `start`,
 * `count` and `stride` hold NUM_DIMS elements each; they may be NULL for a
 * variable without dimensions, and `stride` may be NULL for strides of 1.
 * Values are laid out in `order` (CDFREAD_ROW_MAJOR or
 * CDFREAD_COLUMN_MAJOR), whatever the file's majority. Records not stored
 * read as the standard library reads them (the pad value or the previous
 * record) and the status is then CDFREAD_VIRTUAL_RECORD_DATA; records past
 * the last written one are such records, not an error. Errors:
 * CDFREAD_BAD_REC_NUM, CDFREAD_BAD_DIM_INDEX for starts, counts or strides
 * outside the variable (strides must be at least 1; a dimension's start
 * must be one of its indices even for a count of 0),
 * CDFREAD_BUFFER_SIZE_MISMATCH, and those of a damaged file. */
int cdfread_var_read(cdfread_file* file, int kind, int64_t num, int64_t rec_start,
                     int64_t rec_count, int64_t rec_stride, const int64_t* start,
                     const int64_t* count, const int64_t* stride, int order, void* out,
                     int64_t out_size);

/* Reads every value of records first .. first + count - 1 into `out`, laid
 * out in `order`: cdfread_var_read over whole records. */
int cdfread_var_read_records(cdfread_file* file, int kind, int64_t num, int64_t first,
                             int64_t count, int order, void* out, int64_t out_size);

/* A buffer of `size` bytes (at least 1) for reads, uninitialised, or NULL
 * when memory is refused; freed by cdfread_buffer_free only. Why the
 * buffer matters: the first write to each fresh page of memory costs a page
 * fault, with 4 KiB pages some 14-55 us each on a virtual machine, so that
 * a buffer zeroed before a large read (calloc) can cost more than the read
 * into it. From 2 MiB on this buffer lies in huge pages where the kernel
 * grants them (madvise MADV_HUGEPAGE), which fault some 30 times faster per
 * byte, and is left for the read to write first. */
void* cdfread_buffer_alloc(int64_t size);

/* Frees a buffer of cdfread_buffer_alloc. NULL is allowed. */
void cdfread_buffer_free(void* buffer);

/* ---- Attributes ---- */

/* The number of attributes. Attributes are read from the file on the first
 * call of any cdfread_attr_ or cdfread_entry_ function, so a damaged
 * attribute record gives its error there, not at open. */
int cdfread_attr_count(cdfread_file* file, int64_t* count);

/* The number of the attribute named `name` (exactly, case-sensitive).
 * CDFREAD_NO_SUCH_ATTRIBUTE if there is none. */
int cdfread_attr_find(cdfread_file* file, const char* name, int64_t* attr);

/* The attribute's name, NUL-terminated, owned by the handle: valid until
 * cdfread_close. A number the file does not have gives
 * CDFREAD_NO_SUCH_ATTRIBUTE, here and in every function below. */
int cdfread_attr_name(cdfread_file* file, int64_t attr, const char** name);

/* The attribute's scope: CDFREAD_GLOBAL_SCOPE or CDFREAD_VARIABLE_SCOPE. */
int cdfread_attr_scope(cdfread_file* file, int64_t attr, int64_t* scope);

/* The number of entries the attribute has: of a global attribute its global
 * entries in entry-number order, of a variable attribute its entries for
 * rVariables and then those for zVariables, each in variable-number order.
 * The entries of the attribute last asked for are kept in the handle, so
 * going through one attribute's entries reads them once. */
int cdfread_entry_count(cdfread_file* file, int64_t attr, int64_t* count);

/* The index of the attribute's entry of `kind` and number `num`: a global
 * attribute's entry number (kind CDFREAD_GLOBAL), or the number of the
 * variable of kind CDFREAD_RVAR or CDFREAD_ZVAR the entry is for.
 * CDFREAD_NO_SUCH_ATTR_ENTRY if the attribute has none. */
int cdfread_entry_find(cdfread_file* file, int64_t attr, int kind, int64_t num, int64_t* index);

/* What the entry at `index` is: its kind and number (as cdfread_entry_find
 * takes them), data type, number of elements and the bytes of its value.
 * Any output pointer may be NULL. An index outside the entries gives
 * CDFREAD_NO_SUCH_ATTR_ENTRY. */
int cdfread_entry_info(cdfread_file* file, int64_t attr, int64_t index, int* kind, int64_t* num,
                       int64_t* data_type, int64_t* num_elems, int64_t* value_bytes);

/* The entry's value into `value`, which must be exactly its value bytes
 * long (`size`). Characters come exactly as stored, NULs included. */
int cdfread_entry_value(cdfread_file* file, int64_t attr, int64_t index, void* value, int64_t size);

/* ---- Data types and times ---- */

/* The name of a data type ("CDF_REAL4"), a static string; NULL for a
 * number that is not a data type. */
const char* cdfread_type_name(int64_t data_type);

/* Bytes of one element of a data type; 0 for a number that is not one. */
int64_t cdfread_type_size(int64_t data_type);

/* Converts `count` stored times of `data_type` (CDFREAD_EPOCH, 8 bytes each;
 * CDFREAD_EPOCH16, 16; CDFREAD_TIME_TT2000, 8), held in the `size` bytes at
 * `values` as the reads return them (any alignment), to nanoseconds since
 * 1970-01-01 00:00:00 UTC (Unix time, without leap seconds) in `out`, which
 * holds `count` elements. TT2000 goes through the leap-second table; an
 * instant inside a leap second gives the last nanosecond of its day. The
 * fill and pad values give CDFREAD_UNIX_NS_MISSING; valid times outside
 * the range, CDFREAD_UNIX_NS_BEFORE or CDFREAD_UNIX_NS_AFTER. Errors:
 * CDFREAD_BAD_DATA_TYPE for another type, CDFREAD_BUFFER_SIZE_MISMATCH if
 * `size` is not `count` values. */
int cdfread_to_unix_ns(int64_t data_type, const void* values, int64_t size, int64_t* out,
                       int64_t count);

#ifdef __cplusplus
}
#endif

#endif /* CDFREAD_H */
