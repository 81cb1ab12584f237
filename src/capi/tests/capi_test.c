/* The C interface tested from C: every function on the test data and on a
 * crafted file with attributes, hyperslabs in both orders against the C++
 * library's one-value reads, times, and every error path.
 *
 * Usage: capi_test FIXTURES SCRATCH. Each failed check prints a line naming
 * itself; the exit status is 1 if any failed. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cdfread.h"
#include "oracle.h"

/* Calls the C interface of the CDF reader as a client would and compares statuses, values and
   messages with known ones. main stores the two directories and then runs the tests; a test opens
   its own handles, on files under `fixtures`, on bytes in memory or on files that the oracle
   functions write under `scratch`. A failed check is printed and added to `failures` but does not
   stop the run, so code after a check must cope with the result it found wrong. Expected values
   stand in tables or come from the oracle functions or from a second read by another route. */
static int failures;
/* These point into argv. main sets them before the first test, and path_of needs them from then
   on. */
static const char* fixtures;
static const char* scratch;

/* The do/while (0) makes the macro one statement, so it can be the whole body of an unbraced if or
   for, as in test_hyperslab and test_null_handle. The condition is evaluated once, but the message
   arguments only on failure, so a call that has to happen belongs in the condition or ahead of the
   macro. */
#define CHECK(cond, ...)                                    \
  do {                                                      \
    if (!(cond)) {                                          \
      fprintf(stderr, "%s:%d: FAIL: ", __FILE__, __LINE__); \
      fprintf(stderr, __VA_ARGS__);                         \
      fputc('\n', stderr);                                  \
      ++failures;                                           \
    }                                                       \
  } while (0)

/* A call's status against the one wanted, showing the handle's message. */
#define CHECK_STATUS(f, call, want)                                               \
  do {                                                                            \
    int got_ = (call);                                                            \
    CHECK(got_ == (want), "%s: status %d, not %d (%s)", #call, got_, (int)(want), \
          (f) != NULL ? cdfread_last_error(f) : cdfread_open_error());            \
  } while (0)

/* Joins the parts in one of four static buffers used in turn: a result outlives the next three
   calls, and the fourth overwrites it. That lets a test keep a path while it opens a fixture or
   two, but not across a loop that calls path_of. The caller frees nothing, and snprintf cuts a
   joined path longer than 1023 characters. */
static char* path_of(const char* dir, const char* name) {
  static char buf[4][1024];
  static int next;
  char* p = buf[next++ % 4];
  snprintf(p, sizeof buf[0], "%s/%s", dir, name);
  return p;
}

/* On failure the check is counted here and NULL comes back, so callers test only for NULL and
   leave or skip the case. A handle that is returned belongs to the caller, who ends it with
   cdfread_close. */
static cdfread_file* open_fixture(const char* name) {
  cdfread_file* f = NULL;
  int s = cdfread_open(path_of(fixtures, name), &f);
  CHECK(s == CDFREAD_OK && f != NULL, "opening %s: %s", name, cdfread_open_error());
  return f;
}

/* Compares no further than the prefix is long, so a check can pin the start of a message and leave
   the wording after it free to change. */
static int starts_with(const char* s, const char* prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

/* Every status the header names is the reader's number for that name. */
static void test_status_texts(void) {
  /* The names are spelled out as strings, independent of the constants. A constant with the wrong
     number would fetch the text of another status and so fail the comparison. */
  static const struct {
    int code;
    const char* name;
  } cases[] = {
      {CDFREAD_OK, "CDF_OK"},
      {CDFREAD_VIRTUAL_RECORD_DATA, "VIRTUAL_RECORD_DATA"},
      {CDFREAD_BAD_DATA_TYPE, "BAD_DATA_TYPE"},
      {CDFREAD_BAD_DIM_INDEX, "BAD_DIM_INDEX"},
      {CDFREAD_BAD_ENCODING, "BAD_ENCODING"},
      {CDFREAD_BAD_REC_NUM, "BAD_REC_NUM"},
      {CDFREAD_CDF_OPEN_ERROR, "CDF_OPEN_ERROR"},
      {CDFREAD_BAD_CDF_EXTENSION, "BAD_CDF_EXTENSION"},
      {CDFREAD_NO_SUCH_VAR, "NO_SUCH_VAR"},
      {CDFREAD_VAR_READ_ERROR, "VAR_READ_ERROR"},
      {CDFREAD_BAD_MALLOC, "BAD_MALLOC"},
      {CDFREAD_NOT_A_CDF, "NOT_A_CDF"},
      {CDFREAD_CORRUPTED_V2_CDF, "CORRUPTED_V2_CDF"},
      {CDFREAD_VAR_OPEN_ERROR, "VAR_OPEN_ERROR"},
      {CDFREAD_CDF_INTERNAL_ERROR, "CDF_INTERNAL_ERROR"},
      {CDFREAD_NO_SUCH_CDF, "NO_SUCH_CDF"},
      {CDFREAD_CDF_READ_ERROR, "CDF_READ_ERROR"},
      {CDFREAD_UNKNOWN_COMPRESSION, "UNKNOWN_COMPRESSION"},
      {CDFREAD_DECOMPRESSION_ERROR, "DECOMPRESSION_ERROR"},
      {CDFREAD_EMPTY_COMPRESSED_CDF, "EMPTY_COMPRESSED_CDF"},
      {CDFREAD_UNKNOWN_SPARSENESS, "UNKNOWN_SPARSENESS"},
      {CDFREAD_TOO_MANY_PARMS, "TOO_MANY_PARMS"},
      {CDFREAD_NO_SUCH_RECORD, "NO_SUCH_RECORD"},
      {CDFREAD_NOT_A_CDF_OR_NOT_SUPPORTED, "NOT_A_CDF_OR_NOT_SUPPORTED"},
      {CDFREAD_CORRUPTED_V3_CDF, "CORRUPTED_V3_CDF"},
      {CDFREAD_CHECKSUM_ERROR, "CHECKSUM_ERROR"},
      {CDFREAD_ZLIB_UNCOMPRESS_ERROR, "ZLIB_UNCOMPRESS_ERROR"},
      {CDFREAD_CDF_TRUNCATED, "CDF_TRUNCATED"},
      {CDFREAD_BAD_CALL_ARGUMENT, "BAD_CALL_ARGUMENT"},
      {CDFREAD_BUFFER_SIZE_MISMATCH, "BUFFER_SIZE_MISMATCH"},
      {CDFREAD_NO_SUCH_ATTRIBUTE, "NO_SUCH_ATTRIBUTE"},
      {CDFREAD_NO_SUCH_ATTR_ENTRY, "NO_SUCH_ATTR_ENTRY"},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* The colon and blank belong to the comparison because some names begin others: without them
       NOT_A_CDF would also match the text of NOT_A_CDF_OR_NOT_SUPPORTED. */
    char want[64];
    snprintf(want, sizeof want, "%s: ", cases[i].name);
    CHECK(starts_with(cdfread_status_text(cases[i].code), want), "status %d reads \"%s\", not %s",
          cases[i].code, cdfread_status_text(cases[i].code), cases[i].name);
  }
  /* A negative number without a name of its own still gets a text, which starts with the general
     word instead of a status name. */
  CHECK(starts_with(cdfread_status_text(-2999), "error: "), "an unknown error: %s",
        cdfread_status_text(-2999));
}

/* Pairs each file name with the status its opening gives, and for the failing ones checks the
   handle and the whole message as well. The calls with NULL arguments after the loop need no
   table, since no file is involved in what they test. */
static void test_open(void) {
  static const struct {
    const char* name;
    int status;
  } cases[] = {
      {"missing.cdf", CDFREAD_NO_SUCH_CDF},
      {"not_a_cdf.cdf", CDFREAD_NOT_A_CDF_OR_NOT_SUPPORTED},
      {"truncated.cdf", CDFREAD_CDF_READ_ERROR},
      {"z_hourly", CDFREAD_OK}, /* the extension is tried */
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* With f preset to a non-NULL address, the later check for NULL proves that a failed open
       writes the output, and not merely that it left f as it was. */
    cdfread_file* f = (cdfread_file*)&f; /* anything but NULL */
    /* The path is kept in a variable because the expected message below starts with exactly the
       string that was passed to open. */
    const char* path = path_of(fixtures, cases[i].name);
    char want[1200];
    /* NULL as the macro's first argument makes a mismatch print cdfread_open_error(): after a
       failed open there is no handle to ask for a message. */
    CHECK_STATUS(NULL, cdfread_open(path, &f), cases[i].status);
    if (cases[i].status == CDFREAD_OK) {
      CHECK(f != NULL, "%s: no handle", cases[i].name);
      cdfread_close(f);
      continue;
    }
    CHECK(f == NULL, "%s: a handle after a failed open", cases[i].name);
    /* The full message is the path, a colon and the status text. The buffer has room for the
       longest path that path_of can return, 1023 characters, with the text after it. */
    snprintf(want, sizeof want, "%s: %s", path, cdfread_status_text(cases[i].status));
    CHECK(strcmp(cdfread_open_error(), want) == 0, "open message \"%s\", not \"%s\"",
          cdfread_open_error(), want);
  }
  CHECK_STATUS(NULL, cdfread_open(NULL, NULL), CDFREAD_BAD_CALL_ARGUMENT);
  {
    cdfread_file* f = NULL;
    CHECK_STATUS(NULL, cdfread_open(NULL, &f), CDFREAD_BAD_CALL_ARGUMENT);
    CHECK(f == NULL, "a handle for a NULL path");
  }
  /* The file itself opens, so the status here can come only from the NULL place for the handle. */
  CHECK_STATUS(NULL, cdfread_open(path_of(fixtures, "z_hourly.cdf"), NULL),
               CDFREAD_BAD_CALL_ARGUMENT);
  /* Closing NULL must do nothing. test_times relies on it when its fixture did not open. */
  cdfread_close(NULL);
}

/* Reads a whole file into a malloc buffer that the caller frees. Returns NULL if the file cannot
   be opened, the memory is not to be had or the read comes up short. The size is not set when the
   open fails, so callers start it at 0. */
static unsigned char* slurp(const char* path, int64_t* size) {
  FILE* in = fopen(path, "rb");
  unsigned char* bytes;
  long n;
  if (in == NULL) return NULL;
  fseek(in, 0, SEEK_END);
  n = ftell(in);
  fseek(in, 0, SEEK_SET);
  /* The extra byte keeps the request above zero for an empty file, for which malloc could
     otherwise return NULL and look like a failure. */
  bytes = malloc((size_t)n + 1);
  if (bytes != NULL && fread(bytes, 1, (size_t)n, in) != (size_t)n) {
    free(bytes);
    bytes = NULL;
  }
  fclose(in);
  *size = n;
  return bytes;
}

/* Opens a CDF from a buffer and reads the same last record by two routes, whole records and a
   hyperslab, against one known time. Then it checks how messages name a source that has no path,
   and which buffers are refused. */
static void test_open_memory(void) {
  int64_t size = 0, count = 0;
  unsigned char* bytes = slurp(path_of(fixtures, "cvar_gzip6.cdf"), &size);
  cdfread_file* f = NULL;
  double last = 0;
  CHECK(bytes != NULL, "reading cvar_gzip6.cdf");
  if (bytes == NULL) return;
  CHECK_STATUS(NULL, cdfread_open_memory(bytes, size, "mem.cdf", &f), CDFREAD_OK);
  /* Zeroing before the free matters: a handle that only borrowed the pointer would then read
     zeros, whereas freed memory alone might still hold the right bytes and hide the mistake. */
  memset(bytes, 0, (size_t)size); /* the handle keeps its own copy */
  free(bytes);
  if (f == NULL) return;
  CHECK_STATUS(f, cdfread_var_count(f, CDFREAD_ZVAR, &count), CDFREAD_OK);
  CHECK(count == 2, "%" PRId64 " zVariables from memory", count);
  /* Epoch is zVariable 1 with 5000 records counted from 0, so 4999 is the last one. One 8-byte
     value is the whole record. */
  CHECK_STATUS(f,
               cdfread_var_read_records(f, CDFREAD_ZVAR, 1, 4999, 1, CDFREAD_ROW_MAJOR, &last, 8),
               CDFREAD_OK);
  CHECK(last == 63456135649750.0, "last Epoch from memory: %.17g", last);
  /* A variable without dimensions needs no start, count or stride. */
  last = 0;
  CHECK_STATUS(f,
               cdfread_var_read(f, CDFREAD_ZVAR, 1, 4999, 1, 1, NULL, NULL, NULL,
                                CDFREAD_COLUMN_MAJOR, &last, 8),
               CDFREAD_OK);
  CHECK(last == 63456135649750.0, "last Epoch by a hyperslab: %.17g", last);
  /* A negative record number is an error, not a virtual record. The message it leaves is made of
     the name given at open, the operation, the variable and the status text, in that order. */
  CHECK_STATUS(f, cdfread_var_read_records(f, CDFREAD_ZVAR, 1, -1, 1, CDFREAD_ROW_MAJOR, &last, 8),
               CDFREAD_BAD_REC_NUM);
  CHECK(starts_with(cdfread_last_error(f), "mem.cdf: reading zVariable Epoch: BAD_REC_NUM: "),
        "message: %s", cdfread_last_error(f));
  cdfread_close(f);

  /* The old handle has just been closed, so f gets a fresh non-NULL address to show that the
     failing open clears it. */
  f = (cdfread_file*)&f;
  /* The 16 bytes are the characters without their final NUL. The source name is NULL here, and the
     message check below expects "(memory)" in its place. */
  CHECK_STATUS(NULL, cdfread_open_memory("not a CDF at all", 16, NULL, &f),
               CDFREAD_NOT_A_CDF_OR_NOT_SUPPORTED);
  CHECK(f == NULL, "a handle after a failed open from memory");
  CHECK(starts_with(cdfread_open_error(), "(memory): NOT_A_CDF_OR_NOT_SUPPORTED: "), "message: %s",
        cdfread_open_error());
  CHECK_STATUS(NULL, cdfread_open_memory(NULL, 10, "x", &f), CDFREAD_BAD_CALL_ARGUMENT);
  CHECK_STATUS(NULL, cdfread_open_memory("CDF", -1, "x", &f), CDFREAD_BAD_CALL_ARGUMENT);
}

/* Opens the named file afresh for each row and compares one fact with its known value. Facts come
   back as int64_t whatever their nature, so yes/no answers are 0 and 1 and a majority is one of
   the order constants. */
static void test_file_info(void) {
  static const struct {
    const char* name;
    int key;
    int64_t value;
  } cases[] = {
      {"v27_r.cdf", CDFREAD_FILE_VERSION, 2},
      {"v27_r.cdf", CDFREAD_FILE_RELEASE, 7},
      {"v27_r.cdf", CDFREAD_FILE_INCREMENT, 2},
      {"v27_r.cdf", CDFREAD_FILE_R_MAX_REC, 499},
      {"v27_r.cdf", CDFREAD_FILE_Z_MAX_REC, -1},
      {"z_hourly.cdf", CDFREAD_FILE_VERSION, 3},
      {"z_hourly.cdf", CDFREAD_FILE_ENCODING, 6},
      {"enc_vax.cdf", CDFREAD_FILE_ENCODING, 3},
      {"r_dims_col.cdf", CDFREAD_FILE_MAJORITY, CDFREAD_COLUMN_MAJOR},
      {"v27_r.cdf", CDFREAD_FILE_MAJORITY, CDFREAD_ROW_MAJOR},
      {"multi.cdf", CDFREAD_FILE_SINGLE_FILE, 0},
      {"z_hourly.cdf", CDFREAD_FILE_SINGLE_FILE, 1},
      {"cfile_gzip6.cdf", CDFREAD_FILE_COMPRESSION, CDFREAD_GZIP},
      {"cfile_rle.cdf", CDFREAD_FILE_COMPRESSION, CDFREAD_RLE},
      {"cvar_gzip6.cdf", CDFREAD_FILE_COMPRESSION, CDFREAD_NO_COMPRESSION},
      {"checksum.cdf", CDFREAD_FILE_CHECKSUM, 1},
      {"z_hourly.cdf", CDFREAD_FILE_CHECKSUM, 0},
      {"z_hourly.cdf", CDFREAD_FILE_Z_MAX_REC, 23},
  };
  size_t i;
  cdfread_file* f;
  int64_t v;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    f = open_fixture(cases[i].name);
    if (f == NULL) continue;
    /* No row expects -99, so a call that returned OK without writing v would be caught. */
    v = -99;
    CHECK_STATUS(f, cdfread_file_info(f, cases[i].key, &v), CDFREAD_OK);
    CHECK(v == cases[i].value, "%s: file fact %d is %" PRId64 ", not %" PRId64, cases[i].name,
          cases[i].key, v, cases[i].value);
    cdfread_close(f);
  }
  f = open_fixture("z_hourly.cdf");
  if (f == NULL) return;
  CHECK_STATUS(f, cdfread_file_info(f, 99, &v), CDFREAD_BAD_CALL_ARGUMENT);
  /* The search is for a part of the message because the text starts with the fixtures directory,
     which differs from run to run. The key appears in it as the number that was passed. */
  CHECK(
      strstr(cdfread_last_error(f), "z_hourly.cdf: file fact key 99: BAD_CALL_ARGUMENT: ") != NULL,
      "message: %s", cdfread_last_error(f));
  CHECK_STATUS(f, cdfread_file_info(f, CDFREAD_FILE_VERSION, NULL), CDFREAD_BAD_CALL_ARGUMENT);
  cdfread_close(f);
}

/* Checks the lookups and facts of the two zVariables of cvar_gzip6.cdf, B (number 0) and Epoch
   (number 1), then the refused calls. A second file then shows what a variable without records
   gives. */
static void test_variables(void) {
  /* One row holds the same fact for both variables. The two differ in type, dimensions, record
     count and compression, so a call that ignored the variable number would fail on those rows. */
  static const struct {
    int key;
    int64_t b, epoch;
  } facts[] = {
      {CDFREAD_VAR_DATA_TYPE, CDFREAD_REAL4, CDFREAD_EPOCH},
      {CDFREAD_VAR_NUM_ELEMS, 1, 1},
      {CDFREAD_VAR_NUM_DIMS, 1, 0},
      {CDFREAD_VAR_MAX_REC, 999, 4999},
      {CDFREAD_VAR_RECORDS, 1000, 5000},
      {CDFREAD_VAR_RECORD_VARIES, 1, 1},
      {CDFREAD_VAR_SPARSE_RECORDS, 0, 0},
      {CDFREAD_VAR_COMPRESSION, CDFREAD_NO_COMPRESSION, CDFREAD_GZIP},
      {CDFREAD_VAR_COMPRESSION_PARM, 0, 6},
      {CDFREAD_VAR_VALUE_BYTES, 4, 8}, /* a value is one element of B's array */
  };
  cdfread_file* f = open_fixture("cvar_gzip6.cdf");
  int kind = -1;
  int64_t num = -1, v = 0, sizes[CDFREAD_MAX_DIMS], varys[CDFREAD_MAX_DIMS];
  const char* name = NULL;
  size_t i;
  float pad;
  if (f == NULL) return;
  CHECK_STATUS(f, cdfread_var_count(f, CDFREAD_RVAR, &v), CDFREAD_OK);
  CHECK(v == 0, "%" PRId64 " rVariables", v);
  CHECK_STATUS(f, cdfread_var_find(f, "Epoch", &kind, &num), CDFREAD_OK);
  CHECK(kind == CDFREAD_ZVAR && num == 1, "Epoch is %d/%" PRId64, kind, num);
  /* Names match without regard to blanks at the end, but upper and lower case do count: "epoch" is
     not found further down. */
  CHECK_STATUS(f, cdfread_var_find(f, "B  ", &kind, &num), CDFREAD_OK); /* trailing blanks */
  CHECK(kind == CDFREAD_ZVAR && num == 0, "B is %d/%" PRId64, kind, num);
  CHECK_STATUS(f, cdfread_var_name(f, CDFREAD_ZVAR, 1, &name), CDFREAD_OK);
  CHECK(name != NULL && strcmp(name, "Epoch") == 0, "name %s", name ? name : "(null)");
  for (i = 0; i < sizeof facts / sizeof facts[0]; ++i) {
    CHECK_STATUS(f, cdfread_var_info(f, CDFREAD_ZVAR, 0, facts[i].key, &v), CDFREAD_OK);
    CHECK(v == facts[i].b, "B: fact %d is %" PRId64 ", not %" PRId64, facts[i].key, v, facts[i].b);
    CHECK_STATUS(f, cdfread_var_info(f, CDFREAD_ZVAR, 1, facts[i].key, &v), CDFREAD_OK);
    CHECK(v == facts[i].epoch, "Epoch: fact %d is %" PRId64 ", not %" PRId64, facts[i].key, v,
          facts[i].epoch);
  }
  /* The -1 values show up if the call leaves its outputs unwritten. The last argument is the
     number of elements the arrays may receive; B has one dimension, so 1 is just enough and 0,
     tried below, is a size mismatch. */
  sizes[0] = varys[0] = -1;
  CHECK_STATUS(f, cdfread_var_dims(f, CDFREAD_ZVAR, 0, sizes, varys, 1), CDFREAD_OK);
  CHECK(sizes[0] == 3 && varys[0] == 1, "B's dims [%" PRId64 "] varying %" PRId64, sizes[0],
        varys[0]);
  /* Either output may be NULL when it is not wanted. */
  CHECK_STATUS(f, cdfread_var_dims(f, CDFREAD_ZVAR, 0, NULL, NULL, 1), CDFREAD_OK);
  CHECK_STATUS(f, cdfread_var_dims(f, CDFREAD_ZVAR, 0, sizes, varys, 0),
               CDFREAD_BUFFER_SIZE_MISMATCH);
  CHECK_STATUS(f, cdfread_var_dims(f, CDFREAD_ZVAR, 1, NULL, NULL, 0), CDFREAD_OK); /* no dims */
  CHECK_STATUS(f, cdfread_var_pad_value(f, CDFREAD_ZVAR, 0, &pad, sizeof pad), CDFREAD_OK);
  /* A pad value is one value, 4 bytes for B, and not one record, which is 3 values of 4 bytes, or
     12. The size has to match exactly and be tested before anything is copied, because `pad` has
     room for only 4 bytes. */
  CHECK_STATUS(f, cdfread_var_pad_value(f, CDFREAD_ZVAR, 0, &pad, 12),
               CDFREAD_BUFFER_SIZE_MISMATCH);
  CHECK(strstr(cdfread_last_error(f),
               "zVariable B: pad value: a buffer of 12 bytes for 4: BUFFER_SIZE_MISMATCH") != NULL,
        "message: %s", cdfread_last_error(f));
  CHECK_STATUS(f, cdfread_var_pad_value(f, CDFREAD_ZVAR, 0, NULL, 4), CDFREAD_BAD_CALL_ARGUMENT);

  /* Variables the file does not have, and kinds that are none. */
  CHECK_STATUS(f, cdfread_var_find(f, "epoch", &kind, &num), CDFREAD_NO_SUCH_VAR);
  CHECK(strstr(cdfread_last_error(f), "cvar_gzip6.cdf: variable epoch: NO_SUCH_VAR: ") != NULL,
        "message: %s", cdfread_last_error(f));
  /* The file has zVariables 0 and 1, so 2 is the first number past the end. With no rVariables at
     all, number 0 of that kind fails the same way. */
  CHECK_STATUS(f, cdfread_var_name(f, CDFREAD_ZVAR, 2, &name), CDFREAD_NO_SUCH_VAR);
  CHECK(strstr(cdfread_last_error(f), ": zVariable number 2: NO_SUCH_VAR") != NULL, "message: %s",
        cdfread_last_error(f));
  CHECK_STATUS(f, cdfread_var_name(f, CDFREAD_RVAR, 0, &name), CDFREAD_NO_SUCH_VAR);
  CHECK_STATUS(f, cdfread_var_info(f, CDFREAD_ZVAR, -1, CDFREAD_VAR_DATA_TYPE, &v),
               CDFREAD_NO_SUCH_VAR);
  /* CDFREAD_GLOBAL is a kind of attribute entry and not of variable. An unknown kind or key is a
     bad call, whereas a known kind with a number out of range is NO_SUCH_VAR. */
  CHECK_STATUS(f, cdfread_var_info(f, CDFREAD_GLOBAL, 0, CDFREAD_VAR_DATA_TYPE, &v),
               CDFREAD_BAD_CALL_ARGUMENT);
  CHECK_STATUS(f, cdfread_var_info(f, CDFREAD_ZVAR, 0, 0, &v), CDFREAD_BAD_CALL_ARGUMENT);
  CHECK_STATUS(f, cdfread_var_count(f, 7, &v), CDFREAD_BAD_CALL_ARGUMENT);
  CHECK_STATUS(f, cdfread_var_find(f, NULL, &kind, &num), CDFREAD_BAD_CALL_ARGUMENT);
  CHECK_STATUS(f, cdfread_var_name(f, CDFREAD_ZVAR, 0, NULL), CDFREAD_BAD_CALL_ARGUMENT);
  cdfread_close(f);

  /* Pad value and virtual records of a variable without records. */
  f = open_fixture("r_epoch_empty.cdf");
  if (f == NULL) return;
  {
    /* The variables start at 1 so that the zeros expected below can only have been written by the
       calls. */
    double epoch[2] = {1, 1}, padv = 1;
    CHECK_STATUS(f, cdfread_var_find(f, "Epoch", &kind, &num), CDFREAD_OK);
    CHECK(kind == CDFREAD_RVAR, "Epoch's kind %d", kind);
    CHECK_STATUS(f, cdfread_var_pad_value(f, kind, num, &padv, 8), CDFREAD_OK);
    CHECK(padv == 0.0, "pad %g", padv);
    /* VIRTUAL_RECORD_DATA is not an error: the buffer is filled all the same, here with the pad
       value 0 for two records that the file does not hold. Callers must therefore not treat every
       status other than OK as a failed read. */
    CHECK_STATUS(
        f, cdfread_var_read_records(f, kind, num, 0, 2, CDFREAD_ROW_MAJOR, epoch, sizeof epoch),
        CDFREAD_VIRTUAL_RECORD_DATA);
    CHECK(epoch[0] == 0.0 && epoch[1] == 0.0, "virtual records %g %g", epoch[0], epoch[1]);
  }
  cdfread_close(f);
}

/* Hyperslabs of r_dims_col.cdf (rVariables of dimensions [3,2], column
 * majority), in both orders, against one-value reads of the C++ library. */
static void test_hyperslab(void) {
  /* Record and dimension numbers count from 0, and a stride is the step between the numbers taken.
     The second row reads records 5, 12 and 19, with indices 1 and 2 of the first dimension and 0
     and 1 of the second: 3 * 2 * 2 = 12 values. */
  static const struct {
    const char* var;
    int64_t rec_start, rec_count, rec_stride;
    int64_t start[2], count[2], stride[2];
  } cases[] = {
      {"Flux", 0, 40, 1, {0, 0}, {3, 2}, {1, 1}}, /* everything */
      {"Flux", 5, 3, 7, {1, 0}, {2, 2}, {1, 1}},  /* records by a stride */
      {"Flux", 39, 1, 1, {0, 1}, {2, 1}, {2, 1}}, /* the last record, a dimension by 2 */
      {"Flux", 38, 3, 1, {2, 0}, {1, 2}, {1, 1}}, /* past the last record: virtual */
      {"Epoch", 1, 2, 3, {0, 0}, {3, 2}, {1, 1}}, /* dimensions that do not vary */
      {"Flux", 0, 0, 1, {0, 0}, {3, 2}, {1, 1}},  /* nothing */
  };
  /* This path stays valid through the open on the next line and the comparison loop, which makes
     no call to path_of. The error section below makes many, so it asks for the path anew. */
  const char* path = path_of(fixtures, "r_dims_col.cdf");
  cdfread_file* f = open_fixture("r_dims_col.cdf");
  size_t i;
  if (f == NULL) return;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* The last record number asked for decides whether virtual records take part; the file's last
       is 39. The fourth row gives 38 + 2 * 1 = 40, so it does, while the third stops at 39. A
       count of 0 gives a number before the start, and the test of n below covers that too. */
    int kind = 0, order,
        virtual_rec = cases[i].rec_start + (cases[i].rec_count - 1) * cases[i].rec_stride > 39;
    int64_t num = 0, n = cases[i].rec_count * cases[i].count[0] * cases[i].count[1];
    /* One value more than needed keeps the requests above zero for the row that reads nothing. */
    double* got = malloc((size_t)(n + 1) * 8);
    double* want = malloc((size_t)(n + 1) * 8);
    CHECK_STATUS(f, cdfread_var_find(f, cases[i].var, &kind, &num), CDFREAD_OK);
    for (order = CDFREAD_ROW_MAJOR; order <= CDFREAD_COLUMN_MAJOR; ++order) {
      int64_t r, a, b, at = 0;
      /* The expected layout: records slowest; then, row major, the first
       * dimension before the second, column major the second before the
       * first. */
      for (r = 0; r < cases[i].rec_count; ++r) {
        /* The outer loop runs over the dimension that changes slowest. For counts {3, 2}, row
           major visits (0,0), (0,1), (1,0), (1,1), (2,0), (2,1), and column major visits (0,0),
           (1,0), (2,0), (0,1), (1,1), (2,1). */
        int64_t outer = order == CDFREAD_ROW_MAJOR ? cases[i].count[0] : cases[i].count[1];
        int64_t inner = order == CDFREAD_ROW_MAJOR ? cases[i].count[1] : cases[i].count[0];
        for (a = 0; a < outer; ++a) {
          for (b = 0; b < inner; ++b) {
            /* Turns the loop counters back into positions along the first and second dimension,
               whichever of them is the outer one. */
            int64_t i0 = order == CDFREAD_ROW_MAJOR ? a : b,
                    i1 = order == CDFREAD_ROW_MAJOR ? b : a;
            int64_t idx[2];
            idx[0] = cases[i].start[0] + i0 * cases[i].stride[0];
            idx[1] = cases[i].start[1] + i1 * cases[i].stride[1];
            /* `at` only ever moves on by one, so the order of the visits is itself the expected
               layout. For Epoch, whose dimensions do not vary, the repeated values still take
               their places in the buffer: 2 records of 3 * 2 make 12 values. */
            oracle_value(path, 1, cases[i].var, cases[i].rec_start + r * cases[i].rec_stride, idx,
                         &want[at++], 8);
          }
        }
      }
      /* Bytes the read fails to fill stay 0xff, so a gap shows up in the comparison instead of
         passing on leftovers from the order read before. */
      memset(got, 0xff, (size_t)n * 8);
      /* With no values to read, a NULL buffer of 0 bytes must be accepted. */
      CHECK_STATUS(f,
                   cdfread_var_read(f, kind, num, cases[i].rec_start, cases[i].rec_count,
                                    cases[i].rec_stride, cases[i].start, cases[i].count,
                                    cases[i].stride, order, n ? got : NULL, n * 8),
                   virtual_rec && n ? CDFREAD_VIRTUAL_RECORD_DATA : CDFREAD_OK);
      CHECK(n == 0 || memcmp(got, want, (size_t)n * 8) == 0, "case %u, order %d: values differ",
            (unsigned)i, order);
    }
    free(got);
    free(want);
  }

  /* Whole records, in both orders, are the hyperslab of whole records; a
   * NULL stride is strides of 1. */
  {
    static const int64_t start[2] = {0, 0}, count[2] = {3, 2};
    /* Four records of 3 * 2 values make 24 doubles for each order. The order constants serve as
       the first index, so they have to be 0 and 1. */
    double whole[2][4 * 6], slab[2][4 * 6];
    int order;
    for (order = CDFREAD_ROW_MAJOR; order <= CDFREAD_COLUMN_MAJOR; ++order) {
      CHECK_STATUS(
          f,
          cdfread_var_read_records(f, CDFREAD_RVAR, 0, 10, 4, order, whole[order], sizeof whole[0]),
          CDFREAD_OK);
      CHECK_STATUS(f,
                   cdfread_var_read(f, CDFREAD_RVAR, 0, 10, 4, 1, start, count, NULL, order,
                                    slab[order], sizeof slab[0]),
                   CDFREAD_OK);
      CHECK(memcmp(whole[order], slab[order], sizeof whole[0]) == 0,
            "order %d: records differ from the slab", order);
    }
    /* The comparisons in the loop would also pass if both functions ignored the order, and this
       check rules that out. Element (0,1) is the second value in row major, and in column major it
       comes after the three values of column 0, at index 3. */
    CHECK(memcmp(whole[0], whole[1], sizeof whole[0]) != 0 && whole[0][1] == whole[1][3],
          "the orders do not differ as they should");
  }

  /* Errors: each call of the table reads variable `num` of r_dims_col.cdf
   * into a buffer of `size` bytes (none if `size` is -1). Where the C++
   * interface can make the same call (pointers given, a known order and
   * variable), it gives the same status. */
  {
    /* Pieces for the table below, against dimensions [3,2]. `whole` is a full record; `third`
       starts at index 3 where 2 is the last; `none` takes nothing along the first dimension;
       `huge` makes the number of values overflow an int64_t. */
    static const int64_t all[2] = {0, 0}, whole[2] = {3, 2}, third[2] = {3, 0}, one[2] = {1, 1},
                         minus[2] = {1, -1}, huge[2] = {INT64_MAX, INT64_MAX}, stride0[2] = {0, 1},
                         none[2] = {0, 2};
    /* Positions are judged even if nothing would be read: the row with `third` and `none` asks for
       no values and still fails on its start. A record start past the end with a count of 0 is
       accepted, however. The row with `huge` must end as a size mismatch, and not wrap round to a
       product that happens to fit. */
    static const struct {
      int64_t num, rec_start, rec_count, rec_stride;
      const int64_t *start, *count, *stride;
      int order;
      int64_t size;
      int status;
    } bad[] = {
        {0, -1, 1, 1, all, whole, NULL, 0, 48, CDFREAD_BAD_REC_NUM},
        {0, 0, 1, 0, all, whole, NULL, 0, 48, CDFREAD_BAD_REC_NUM},
        {0, 0, -1, 1, all, whole, NULL, 0, 0, CDFREAD_BAD_REC_NUM},
        {0, 0, 1, 1, third, one, NULL, 0, 8, CDFREAD_BAD_DIM_INDEX},
        {0, 0, 1, 1, all, minus, NULL, 0, 0, CDFREAD_BAD_DIM_INDEX},
        {0, 0, 1, 1, third, none, NULL, 0, 0, CDFREAD_BAD_DIM_INDEX},
        {0, 0, 1, 1, all, whole, minus, 1, 48, CDFREAD_BAD_DIM_INDEX},
        {0, 1000, 0, 1, all, whole, NULL, 0, 0, CDFREAD_OK},
        {0, 0, INT64_MAX, 1, all, huge, NULL, 0, 48, CDFREAD_BUFFER_SIZE_MISMATCH},
        {0, 0, 1, 1, all, whole, stride0, 0, 48, CDFREAD_BAD_DIM_INDEX},
        {0, 0, 1, 1, all, whole, NULL, 0, 40, CDFREAD_BUFFER_SIZE_MISMATCH},
        {0, 0, 1, 1, NULL, whole, NULL, 0, 48, CDFREAD_BAD_CALL_ARGUMENT},
        {0, 0, 1, 1, all, NULL, NULL, 0, 48, CDFREAD_BAD_CALL_ARGUMENT},
        {0, 0, 1, 1, all, whole, NULL, 2, 48, CDFREAD_BAD_CALL_ARGUMENT},
        {0, 0, 1, 1, all, whole, NULL, 0, -1, CDFREAD_BAD_CALL_ARGUMENT},
        {2, 0, 1, 1, all, whole, NULL, 0, 48, CDFREAD_NO_SUCH_VAR},
    };
    /* Room for one full record, 3 * 2 values of 8 bytes, or 48 bytes. That is the largest size the
       table passes. */
    double out[6];
    size_t i;
    for (i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
      /* For size -1 the call gets a NULL buffer but a correct size of 48, so the pointer alone is
         at fault. */
      CHECK_STATUS(f,
                   cdfread_var_read(f, CDFREAD_RVAR, bad[i].num, bad[i].rec_start, bad[i].rec_count,
                                    bad[i].rec_stride, bad[i].start, bad[i].count, bad[i].stride,
                                    bad[i].order, bad[i].size < 0 ? NULL : out,
                                    bad[i].size < 0 ? 48 : bad[i].size),
                   bad[i].status);
      /* Leaves out the five rows that the C++ interface is not asked to repeat: two with a NULL
         start or count, one with order 2, one without a buffer and one for variable 2. For the
         others both interfaces must agree on the status. */
      if (bad[i].start != NULL && bad[i].count != NULL && bad[i].order <= 1 && bad[i].size >= 0 &&
          bad[i].num < 2)
        CHECK(oracle_read(path_of(fixtures, "r_dims_col.cdf"), 1, bad[i].num, bad[i].rec_start,
                          bad[i].rec_count, bad[i].rec_stride, bad[i].start, bad[i].count,
                          bad[i].stride, bad[i].order, out, bad[i].size) == bad[i].status,
              "call %u: the C++ interface gives another status", (unsigned)i);
      /* The size of 40 picks out one of the two mismatch rows. Its message states both sides of
         the sum: 40 bytes given, 6 values of 8 bytes wanted. */
      if (bad[i].status == CDFREAD_BUFFER_SIZE_MISMATCH && bad[i].size == 40)
        CHECK(strstr(cdfread_last_error(f),
                     "r_dims_col.cdf: reading rVariable Flux: a buffer of 40 bytes for 6 values "
                     "of 8 bytes: BUFFER_SIZE_MISMATCH: ") != NULL,
              "message: %s", cdfread_last_error(f));
    }
    /* Whole-record reads check the size too: one record needs 48 bytes, not the 8 of a single
       value. */
    CHECK_STATUS(f, cdfread_var_read_records(f, CDFREAD_RVAR, 0, 0, 1, 0, out, 8),
                 CDFREAD_BUFFER_SIZE_MISMATCH);
  }
  cdfread_close(f);

  /* A multi-file CDF opened from memory has no variable files. */
  {
    int64_t size = 0;
    unsigned char* bytes = slurp(path_of(fixtures, "multi.cdf"), &size);
    double epoch;
    f = NULL;
    /* The open itself succeeds, because the variables' data is looked for only on a read. The
       bytes can be freed straight away, as test_open_memory has shown. */
    CHECK_STATUS(NULL, cdfread_open_memory(bytes, size, "multi.cdf", &f), CDFREAD_OK);
    free(bytes);
    if (f != NULL) {
      /* The data lies in separate files that a buffer in memory does not lead to, so the read
         reports that the variable could not be opened. */
      CHECK_STATUS(f, cdfread_var_read_records(f, CDFREAD_ZVAR, 1, 0, 1, 0, &epoch, 8),
                   CDFREAD_VAR_OPEN_ERROR);
      cdfread_close(f);
    }
  }
}

/* Times of each type to Unix nanoseconds. */
static void test_times(void) {
  /* The two EPOCH rows of run1_a.cdf are 86399.5 s apart, so fractions of a second must survive.
     The first EPOCH16 row ends in 999999999 ns, finer than a double of milliseconds can hold at
     that date. The fill row converts with status OK and gives the marker for no time, so callers
     must look for that marker among the results. */
  static const struct {
    const char* name;
    int64_t type, record, unix_ns;
  } cases[] = {
      {"run1_a.cdf", CDFREAD_EPOCH, 0, INT64_C(788918400000000000)},
      {"run1_a.cdf", CDFREAD_EPOCH, 86399, INT64_C(789004799500000000)},
      {"fill_first.cdf", CDFREAD_EPOCH, 0, CDFREAD_UNIX_NS_MISSING},
      {"epoch16.cdf", CDFREAD_EPOCH16, 0, INT64_C(1435708798999999999)},
      {"epoch16.cdf", CDFREAD_EPOCH16, 1, INT64_C(1435708801000000000)},
      {"tt2000.cdf", CDFREAD_TIME_TT2000, 0, INT64_C(1483228799000000000)},
      {"tt2000.cdf", CDFREAD_TIME_TT2000, 2, INT64_C(1483228800250000000)},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    cdfread_file* f = open_fixture(cases[i].name);
    int kind = 0;
    int64_t num = 0, type = 0, ns = 0;
    /* 16 bytes hold one value of the widest type here, EPOCH16. cdfread_type_size gives the exact
       size below, since both the read and the conversion refuse a size that is merely large
       enough. */
    unsigned char value[16];
    if (f == NULL) continue;
    CHECK_STATUS(f, cdfread_var_find(f, "Epoch", &kind, &num), CDFREAD_OK);
    CHECK_STATUS(f, cdfread_var_info(f, kind, num, CDFREAD_VAR_DATA_TYPE, &type), CDFREAD_OK);
    CHECK(type == cases[i].type, "%s: type %" PRId64, cases[i].name, type);
    CHECK_STATUS(f,
                 cdfread_var_read_records(f, kind, num, cases[i].record, 1, 0, value,
                                          cdfread_type_size(type)),
                 CDFREAD_OK);
    CHECK_STATUS(NULL, cdfread_to_unix_ns(type, value, cdfread_type_size(type), &ns, 1),
                 CDFREAD_OK);
    CHECK(ns == cases[i].unix_ns, "%s record %" PRId64 ": %" PRId64 " ns, not %" PRId64,
          cases[i].name, cases[i].record, ns, cases[i].unix_ns);
    cdfread_close(f);
  }

  /* A whole day of records, from an aligned buffer and from one at an odd
   * address, in more than one piece: the same times, 0.5 s apart at the
   * end. */
  {
    cdfread_file* f = open_fixture("run1_a.cdf");
    const int64_t n = 86400;
    /* The spare byte lets the same 691200 bytes be moved up by one further down. If an allocation
       or the open fails, the block is skipped, and the calls after it accept NULL. */
    unsigned char* raw = malloc((size_t)n * 8 + 1);
    int64_t* a = malloc((size_t)n * 8);
    int64_t* b = malloc((size_t)n * 8);
    if (f != NULL && raw != NULL && a != NULL && b != NULL) {
      CHECK_STATUS(f, cdfread_var_read_records(f, CDFREAD_RVAR, 0, 0, n, 0, raw, n * 8),
                   CDFREAD_OK);
      CHECK_STATUS(NULL, cdfread_to_unix_ns(CDFREAD_EPOCH, raw, n * 8, a, n), CDFREAD_OK);
      /* Source and target overlap, so this has to be memmove; memcpy is undefined there. The move
         destroys the aligned copy, which is why `a` is filled first. */
      memmove(raw + 1, raw, (size_t)n * 8);
      CHECK_STATUS(NULL, cdfread_to_unix_ns(CDFREAD_EPOCH, raw + 1, n * 8, b, n), CDFREAD_OK);
      CHECK(memcmp(a, b, (size_t)n * 8) == 0, "times from an odd address differ");
      CHECK(a[n - 1] == INT64_C(789004799500000000) && a[0] == INT64_C(788918400000000000),
            "times %" PRId64 " .. %" PRId64, a[0], a[n - 1]);
    }
    free(raw);
    free(a);
    free(b);
    cdfread_close(f);
  }

  /* Errors. */
  {
    double epochs[2] = {0, 0};
    int64_t ns[2];
    CHECK_STATUS(NULL, cdfread_to_unix_ns(CDFREAD_REAL8, epochs, 16, ns, 2), CDFREAD_BAD_DATA_TYPE);
    /* Bytes, type and count must agree exactly. 16 bytes are two EPOCH values but only one
       EPOCH16, so neither 1 of the first nor 2 of the second fits, and 12 bytes are not a whole
       number of EPOCH values. */
    CHECK_STATUS(NULL, cdfread_to_unix_ns(CDFREAD_EPOCH, epochs, 16, ns, 1),
                 CDFREAD_BUFFER_SIZE_MISMATCH);
    CHECK_STATUS(NULL, cdfread_to_unix_ns(CDFREAD_EPOCH16, epochs, 16, ns, 2),
                 CDFREAD_BUFFER_SIZE_MISMATCH);
    CHECK_STATUS(NULL, cdfread_to_unix_ns(CDFREAD_EPOCH, epochs, 12, ns, 1),
                 CDFREAD_BUFFER_SIZE_MISMATCH);
    CHECK_STATUS(NULL, cdfread_to_unix_ns(CDFREAD_EPOCH, NULL, 16, ns, 2),
                 CDFREAD_BAD_CALL_ARGUMENT);
    CHECK_STATUS(NULL, cdfread_to_unix_ns(CDFREAD_EPOCH, epochs, 16, NULL, 2),
                 CDFREAD_BAD_CALL_ARGUMENT);
    /* With a count of 0 there is nothing to read or write, so both pointers may be NULL. */
    CHECK_STATUS(NULL, cdfread_to_unix_ns(CDFREAD_EPOCH, NULL, 0, NULL, 0), CDFREAD_OK);
  }
}

static void test_types(void) {
  CHECK(strcmp(cdfread_type_name(CDFREAD_TIME_TT2000), "CDF_TIME_TT2000") == 0, "TT2000's name");
  CHECK(strcmp(cdfread_type_name(CDFREAD_UCHAR), "CDF_UCHAR") == 0, "UCHAR's name");
  /* A number that is no data type has no name and, below, a size of 0. Callers have to test for
     both. The 64-bit extremes are tried because types travel through this interface as int64_t. */
  CHECK(cdfread_type_name(3) == NULL && cdfread_type_name(INT64_MAX) == NULL, "a name for no type");
  CHECK(cdfread_type_size(CDFREAD_EPOCH16) == 16 && cdfread_type_size(CDFREAD_INT2) == 2 &&
            cdfread_type_size(3) == 0 && cdfread_type_size(INT64_MIN) == 0,
        "type sizes");
}

/* Reads back a file written by oracle_write_attributes: first intact (0), then with its attribute
   list damaged (1), then with an entry of FILLVAL damaged (2). The same path is written again each
   time, so the handle on the earlier file is closed first. */
static void test_attributes(void) {
  const char* path = path_of(scratch, "attrs.cdf");
  cdfread_file* f = NULL;
  int64_t count = -1, attr = -1, scope = 0, index = -1, num = -1, type = 0, elems = 0, bytes = 0;
  int kind = -1;
  const char* name = NULL;
  char text[16];
  int32_t ints[2];
  double fill = 0;
  CHECK(oracle_write_attributes(path, 0) == 0, "writing %s", path);
  CHECK_STATUS(NULL, cdfread_open(path, &f), CDFREAD_OK);
  if (f == NULL) return;
  CHECK_STATUS(f, cdfread_attr_count(f, &count), CDFREAD_OK);
  CHECK(count == 2, "%" PRId64 " attributes", count);
  CHECK_STATUS(f, cdfread_attr_find(f, "FILLVAL", &attr), CDFREAD_OK);
  CHECK(attr == 1, "FILLVAL is attribute %" PRId64, attr);
  CHECK_STATUS(f, cdfread_attr_name(f, 0, &name), CDFREAD_OK);
  CHECK(name != NULL && strcmp(name, "TITLE") == 0, "attribute 0 is %s", name ? name : "(null)");
  CHECK_STATUS(f, cdfread_attr_scope(f, 0, &scope), CDFREAD_OK);
  CHECK(scope == CDFREAD_GLOBAL_SCOPE, "TITLE's scope %" PRId64, scope);
  CHECK_STATUS(f, cdfread_attr_scope(f, 1, &scope), CDFREAD_OK);
  CHECK(scope == CDFREAD_VARIABLE_SCOPE, "FILLVAL's scope %" PRId64, scope);

  /* Global entries 0 and 2; the second's characters as stored, NUL too. */
  CHECK_STATUS(f, cdfread_entry_count(f, 0, &count), CDFREAD_OK);
  CHECK(count == 2, "TITLE has %" PRId64 " entries", count);
  CHECK_STATUS(f, cdfread_entry_find(f, 0, CDFREAD_GLOBAL, 2, &index), CDFREAD_OK);
  CHECK(index == 1, "TITLE's entry 2 at index %" PRId64, index);
  CHECK_STATUS(f, cdfread_entry_info(f, 0, 1, &kind, &num, &type, &elems, &bytes), CDFREAD_OK);
  /* An entry has a number in the file and an index in the list, and the two differ: TITLE has
     entries 0 and 2, so number 2 sits at index 1. cdfread_entry_find turns the first into the
     second, which the info and value calls take. */
  CHECK(kind == CDFREAD_GLOBAL && num == 2 && type == CDFREAD_CHAR && elems == 8 && bytes == 8,
        "TITLE[2]: kind %d num %" PRId64 " type %" PRId64 " elems %" PRId64 " bytes %" PRId64, kind,
        num, type, elems, bytes);
  /* Text comes back without a NUL added at the end, and its length is the element count. Hence the
     exact sizes 8 and 5, and memcmp instead of strcmp, which would stop at the NUL inside
     "Part\0two". */
  CHECK_STATUS(f, cdfread_entry_value(f, 0, 1, text, 8), CDFREAD_OK);
  CHECK(memcmp(text, "Part\0two", 8) == 0, "TITLE[2]'s characters");
  CHECK_STATUS(f, cdfread_entry_value(f, 0, 0, text, 5), CDFREAD_OK);
  CHECK(memcmp(text, "Title", 5) == 0, "TITLE[0]'s characters");

  /* A variable attribute: entries for rVariable 0 and zVariable 1, found by
   * variable, values in host form; then back to the global one. */
  CHECK_STATUS(f, cdfread_entry_find(f, 1, CDFREAD_ZVAR, 1, &index), CDFREAD_OK);
  CHECK(index == 1, "FILLVAL's zVariable 1 entry at index %" PRId64, index);
  CHECK_STATUS(f, cdfread_entry_info(f, 1, index, &kind, &num, &type, &elems, NULL), CDFREAD_OK);
  CHECK(kind == CDFREAD_ZVAR && num == 1 && type == CDFREAD_INT4 && elems == 2,
        "FILLVAL z1's facts");
  /* Two INT4 elements take 8 bytes. An entry's buffer must hold all of its elements at once, in
     contrast to a variable's pad value. */
  CHECK_STATUS(f, cdfread_entry_value(f, 1, index, ints, sizeof ints), CDFREAD_OK);
  CHECK(ints[0] == -7 && ints[1] == 2, "FILLVAL z1 = %d, %d", ints[0], ints[1]);
  CHECK_STATUS(f, cdfread_entry_find(f, 1, CDFREAD_RVAR, 0, &index), CDFREAD_OK);
  CHECK_STATUS(f, cdfread_entry_value(f, 1, index, &fill, 8), CDFREAD_OK);
  CHECK(fill == -1e31, "FILLVAL r0 = %g", fill);
  /* Outputs that are not wanted may be NULL. Going back to attribute 0 after reading attribute 1
     shows that facts are not mixed up between attributes. */
  CHECK_STATUS(f, cdfread_entry_info(f, 0, 0, &kind, &num, NULL, NULL, &bytes), CDFREAD_OK);
  CHECK(kind == CDFREAD_GLOBAL && num == 0 && bytes == 5, "TITLE[0] after FILLVAL");

  /* Errors. */
  CHECK_STATUS(f, cdfread_attr_find(f, "UNITS", &attr), CDFREAD_NO_SUCH_ATTRIBUTE);
  CHECK(strstr(cdfread_last_error(f), "attrs.cdf: attribute UNITS: NO_SUCH_ATTRIBUTE: ") != NULL,
        "message: %s", cdfread_last_error(f));
  CHECK_STATUS(f, cdfread_attr_name(f, 2, &name), CDFREAD_NO_SUCH_ATTRIBUTE);
  CHECK_STATUS(f, cdfread_attr_scope(f, -1, &scope), CDFREAD_NO_SUCH_ATTRIBUTE);
  CHECK_STATUS(f, cdfread_entry_count(f, 2, &count), CDFREAD_NO_SUCH_ATTRIBUTE);
  /* The lookup goes by kind and number together. FILLVAL has entries for rVariable 0 and zVariable
     1, so zVariable 0 finds none, although the number 0 occurs. */
  CHECK_STATUS(f, cdfread_entry_find(f, 1, CDFREAD_ZVAR, 0, &index), CDFREAD_NO_SUCH_ATTR_ENTRY);
  CHECK(
      strstr(cdfread_last_error(f), "attribute FILLVAL, zVariable 0: NO_SUCH_ATTR_ENTRY: ") != NULL,
      "message: %s", cdfread_last_error(f));
  CHECK_STATUS(f, cdfread_entry_find(f, 1, 3, 0, &index), CDFREAD_BAD_CALL_ARGUMENT);
  CHECK_STATUS(f, cdfread_entry_info(f, 1, 2, &kind, NULL, NULL, NULL, NULL),
               CDFREAD_NO_SUCH_ATTR_ENTRY);
  /* Entry 0 of FILLVAL is one 8-byte double. Four bytes are refused instead of being filled with
     half a value. */
  CHECK_STATUS(f, cdfread_entry_value(f, 1, 0, &fill, 4), CDFREAD_BUFFER_SIZE_MISMATCH);
  CHECK_STATUS(f, cdfread_entry_value(f, 1, 0, NULL, 8), CDFREAD_BAD_CALL_ARGUMENT);
  CHECK_STATUS(f, cdfread_attr_find(f, NULL, &attr), CDFREAD_BAD_CALL_ARGUMENT);
  CHECK_STATUS(f, cdfread_attr_count(f, NULL), CDFREAD_BAD_CALL_ARGUMENT);
  cdfread_close(f);

  /* A damaged attribute list fails the attribute calls, a damaged entry the
   * entry calls of its attribute only; the variables still read. */
  CHECK(oracle_write_attributes(path, 1) == 0, "writing %s", path);
  f = NULL;
  CHECK_STATUS(NULL, cdfread_open(path, &f), CDFREAD_OK);
  if (f != NULL) {
    /* The open has succeeded on the damaged file, so the fault comes to light only in the
       attribute calls, and each of them reports it. */
    CHECK_STATUS(f, cdfread_attr_count(f, &count), CDFREAD_CORRUPTED_V3_CDF);
    CHECK(strstr(cdfread_last_error(f), "attrs.cdf: reading the attributes: CORRUPTED_V3_CDF: ") !=
              NULL,
          "message: %s", cdfread_last_error(f));
    CHECK_STATUS(f, cdfread_entry_count(f, 0, &count), CDFREAD_CORRUPTED_V3_CDF);
    CHECK_STATUS(f, cdfread_var_count(f, CDFREAD_ZVAR, &count), CDFREAD_OK);
    cdfread_close(f);
  }
  CHECK(oracle_write_attributes(path, 2) == 0, "writing %s", path);
  f = NULL;
  CHECK_STATUS(NULL, cdfread_open(path, &f), CDFREAD_OK);
  if (f != NULL) {
    /* The attribute list is intact this time, and the damage surfaces when the entries of FILLVAL
       are read. The info call below repeats the status, and TITLE's entries still count as 2. */
    CHECK_STATUS(f, cdfread_entry_count(f, 1, &count), CDFREAD_BAD_DATA_TYPE);
    CHECK(strstr(cdfread_last_error(f), "attrs.cdf: reading the entries of attribute FILLVAL: ") !=
              NULL,
          "message: %s", cdfread_last_error(f));
    CHECK_STATUS(f, cdfread_entry_info(f, 1, 0, &kind, NULL, NULL, NULL, NULL),
                 CDFREAD_BAD_DATA_TYPE);
    CHECK_STATUS(f, cdfread_entry_count(f, 0, &count), CDFREAD_OK);
    CHECK(count == 2, "TITLE beside a damaged FILLVAL: %" PRId64 " entries", count);
    cdfread_close(f);
  }
}

/* The decoded image of a whole-file-compressed CDF is kept in memory when
 * it is within the budget given at open: reads of one just within it need
 * the file no more, and answer after the file is cut; one a byte over it is
 * decoded again as it is read, and then fails. A negative budget is
 * refused. */
static void test_image_memory(void) {
  char path[4096];
  int over;
  cdfread_file* f = NULL;
  snprintf(path, sizeof path, "%s/image.cdf", scratch);
  for (over = 0; over < 2; ++over) {
    /* The file is written again on each pass because the pass before cut it in half. The size
       returned is what the budget is measured against. */
    const int64_t size = oracle_write_image(path);
    int kind = 0;
    int64_t num = 0;
    double* values = malloc((size_t)64 * 512 * sizeof *values);
    CHECK(size > 0 && values != NULL, "writing %s", path);
    if (size <= 0 || values == NULL) return;
    /* On the first pass the budget equals the size, on the second it is one byte less, which tests
       the limit on both sides. */
    CHECK_STATUS(f, cdfread_open_image_memory(path, size - over, &f), CDFREAD_OK);
    /* The cut has to come after the open and before the first read. Only then does success prove
       that the values come from memory, and failure that they come from the file. */
    CHECK(oracle_cut_in_half(path) == 0, "cutting %s", path);
    if (f == NULL) return;
    CHECK_STATUS(f, cdfread_var_find(f, "Epoch", &kind, &num), CDFREAD_OK);
    if (over == 0) {
      CHECK_STATUS(f,
                   cdfread_var_read_records(f, kind, num, 0, 64, CDFREAD_ROW_MAJOR, values,
                                            (int64_t)64 * 512 * 8),
                   CDFREAD_OK);
      /* A record holds 512 values, so 512 * 63 is the first value of the last of the 64 records.
         Its time is the start plus 63 steps of 1000 ms. */
      CHECK(values[512 * 63] == 63113903998123.0 + 63000.0, "last record's time: %.17g",
            values[512 * 63]);
    } else {
      /* Any negative status will do, as the point is only that the read fails and not with which
         error. */
      CHECK(cdfread_var_read_records(f, kind, num, 0, 64, CDFREAD_ROW_MAJOR, values,
                                     (int64_t)64 * 512 * 8) < 0,
            "a read of an image over the budget after its file was cut");
    }
    free(values);
    cdfread_close(f);
  }
  f = NULL;
  /* The file is still the halved one from the second pass, yet the status must be that of a bad
     call: the budget is judged before the contents. */
  CHECK_STATUS(f, cdfread_open_image_memory(path, -1, &f), CDFREAD_BAD_CALL_ARGUMENT);
  CHECK(f == NULL, "a handle for a negative budget");
}

/* Every function given a NULL handle fails as a bad call and leaves its
 * outputs alone. */
/* Reads on 1, 2 and 8 threads give the same values, into a malloc buffer
 * and into the library's read buffers; thread counts outside 0 .. 1024 are
 * refused. */
static void test_threads(void) {
  /* The last count, 0, is within the accepted range and must give the same values as the explicit
     counts. */
  static const int counts[] = {1, 2, 8, 0};
  cdfread_file* f = open_fixture("cvar_gzip6.cdf");
  int kind = 0;
  int64_t num = 0, records = 0, bytes;
  unsigned char* want;
  size_t i;
  if (f == NULL) return;
  CHECK_STATUS(f, cdfread_var_find(f, "Epoch", &kind, &num), CDFREAD_OK);
  CHECK_STATUS(f, cdfread_var_info(f, kind, num, CDFREAD_VAR_RECORDS, &records), CDFREAD_OK);
  bytes = records * 8;
  /* The reference is read on one thread into plain malloc memory. The loop repeats that count with
     the library's buffer, so a difference caused by the buffer alone would show in the first pass. */
  want = malloc((size_t)bytes);
  CHECK_STATUS(f, cdfread_set_threads(f, 1), CDFREAD_OK);
  CHECK_STATUS(f,
               cdfread_var_read_records(f, kind, num, 0, records, CDFREAD_ROW_MAJOR, want, bytes),
               CDFREAD_OK);
  for (i = 0; i < sizeof counts / sizeof counts[0]; ++i) {
    /* Memory from cdfread_buffer_alloc goes back through cdfread_buffer_free and not through free.
       A new buffer in each pass keeps the values of one pass from standing in for those of the
       next. */
    unsigned char* got = cdfread_buffer_alloc(bytes);
    CHECK(got != NULL, "a read buffer of %lld bytes", (long long)bytes);
    if (got == NULL) continue;
    CHECK_STATUS(f, cdfread_set_threads(f, counts[i]), CDFREAD_OK);
    CHECK_STATUS(f,
                 cdfread_var_read_records(f, kind, num, 0, records, CDFREAD_ROW_MAJOR, got, bytes),
                 CDFREAD_OK);
    CHECK(memcmp(got, want, (size_t)bytes) == 0, "values read on %d threads", counts[i]);
    cdfread_buffer_free(got);
  }
  /* -1 and 1025 lie just outside the two ends of the range. */
  CHECK_STATUS(f, cdfread_set_threads(f, -1), CDFREAD_BAD_CALL_ARGUMENT);
  CHECK(strstr(cdfread_last_error(f), "threads -1") != NULL, "message: %s", cdfread_last_error(f));
  CHECK_STATUS(f, cdfread_set_threads(f, 1025), CDFREAD_BAD_CALL_ARGUMENT);
  CHECK(cdfread_buffer_alloc(0) == NULL && cdfread_buffer_alloc(-1) == NULL, "empty buffers");
  cdfread_buffer_free(NULL);
  free(want);
  cdfread_close(f);
}

/* The other arguments are valid, so the NULL handle is the only reason for a refusal. Calls share
   the outputs v, kind, name and d, so one comparison at the end covers them all, though it cannot
   tell which call wrote. */
static void test_null_handle(void) {
  int64_t v = 42, one = 1;
  int kind = 42;
  const char* name = "untouched";
  double d = 0;
  static const int64_t zero[1] = {0};
  /* `s` has 20 places for the 18 calls below. A function added to the interface gets its line
     here, and the array must grow once the places run out. */
  int s[20], i, n = 0;
  s[n++] = cdfread_file_info(NULL, CDFREAD_FILE_VERSION, &v);
  s[n++] = cdfread_var_count(NULL, CDFREAD_ZVAR, &v);
  s[n++] = cdfread_var_find(NULL, "Epoch", &kind, &v);
  s[n++] = cdfread_var_name(NULL, CDFREAD_ZVAR, 0, &name);
  s[n++] = cdfread_var_info(NULL, CDFREAD_ZVAR, 0, CDFREAD_VAR_DATA_TYPE, &v);
  s[n++] = cdfread_var_dims(NULL, CDFREAD_ZVAR, 0, &v, &v, 1);
  s[n++] = cdfread_var_pad_value(NULL, CDFREAD_ZVAR, 0, &d, 8);
  s[n++] = cdfread_var_read(NULL, CDFREAD_ZVAR, 0, 0, 1, 1, zero, &one, NULL, 0, &d, 8);
  s[n++] = cdfread_var_read_records(NULL, CDFREAD_ZVAR, 0, 0, 1, 0, &d, 8);
  s[n++] = cdfread_attr_count(NULL, &v);
  s[n++] = cdfread_attr_find(NULL, "TITLE", &v);
  s[n++] = cdfread_attr_name(NULL, 0, &name);
  s[n++] = cdfread_attr_scope(NULL, 0, &v);
  s[n++] = cdfread_entry_count(NULL, 0, &v);
  s[n++] = cdfread_entry_find(NULL, 0, CDFREAD_GLOBAL, 0, &v);
  s[n++] = cdfread_entry_info(NULL, 0, 0, &kind, &v, &v, &v, &v);
  s[n++] = cdfread_entry_value(NULL, 0, 0, &d, 8);
  s[n++] = cdfread_set_threads(NULL, 1);
  /* The number printed is the position of the call in the list above, counted from 0. */
  for (i = 0; i < n; ++i)
    CHECK(s[i] == CDFREAD_BAD_CALL_ARGUMENT, "call %d with a NULL handle: %d", i, s[i]);
  CHECK(v == 42 && kind == 42 && strcmp(name, "untouched") == 0 && d == 0, "outputs written");
  /* Without a handle the last error is an empty string and not NULL, so it can be passed to strcmp
     or printed directly. */
  CHECK(strcmp(cdfread_last_error(NULL), "") == 0, "a message without a handle");
}

/* A wrong argument count returns 2, which a caller can tell from the 1 for failed checks. The
   tests share no handles, so their order is free, but both directories must be stored before the
   first of them. */
int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: capi_test FIXTURES SCRATCH\n");
    return 2;
  }
  fixtures = argv[1];
  scratch = argv[2];
  test_status_texts();
  test_open();
  test_open_memory();
  test_file_info();
  test_variables();
  test_hyperslab();
  test_times();
  test_types();
  test_attributes();
  test_threads();
  test_image_memory();
  test_null_handle();
  if (failures > 0) fprintf(stderr, "%d checks failed\n", failures);
  return failures > 0 ? 1 : 0;
}
