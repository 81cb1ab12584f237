/*
 * Turns a status code into a fixed English text for messages. A known code is matched in one
 * switch, and its text opens with the constant's own name and a colon, so a message can be traced
 * back to the code. A code the switch does not know is sorted by is_error, then by sign, into a
 * general error, warning or informational text.
 */
#include "cdf/status.h"

namespace cdf {

// Each path returns a string literal, so the result is never null, stays valid for the life of the
// program and must not be freed or changed.
const char* status_text(Status s) {
  switch (s) {
    case CDF_OK:
      return "CDF_OK: function completed successfully";
    case VIRTUAL_RECORD_DATA:
      return "VIRTUAL_RECORD_DATA: record not stored; the pad value was returned";
    case TT2000_CDF_MAYNEEDUPDATE:
      return "TT2000_CDF_MAYNEEDUPDATE: the file's leap-second table may be out of date";
    case CDF_NAME_TRUNC:
      return "CDF_NAME_TRUNC: file name truncated";
    case BAD_DIM_INDEX:
      return "BAD_DIM_INDEX: dimension index out of range";
    case BAD_REC_NUM:
      return "BAD_REC_NUM: record number out of range";
    // Source::from_fd gives this when fstat fails on the descriptor.
    case CDF_OPEN_ERROR:
      return "CDF_OPEN_ERROR: the file exists but cannot be opened for reading";
    case BAD_CDF_EXTENSION:
      return "BAD_CDF_EXTENSION: a multi-file CDF must be opened by a name ending in .cdf";
    case NO_SUCH_VAR:
      return "NO_SUCH_VAR: no variable of that name or number";
    case VAR_READ_ERROR:
      return "VAR_READ_ERROR: reading a variable's values failed";
    case BAD_MALLOC:
      return "BAD_MALLOC: the file asks for more memory than the reader allows";
    case NOT_A_CDF:
      return "NOT_A_CDF: CDF magic number followed by an unknown second magic number";
    case CORRUPTED_V2_CDF:
      return "CORRUPTED_V2_CDF: inconsistent internal records in a version 2 file";
    case VAR_OPEN_ERROR:
      return "VAR_OPEN_ERROR: a variable file of a multi-file CDF cannot be opened";
    case CDF_INTERNAL_ERROR:
      return "CDF_INTERNAL_ERROR: internal inconsistency in the reader";
    case BAD_DATA_TYPE:
      return "BAD_DATA_TYPE: unknown data type";
    case BAD_ENCODING:
      return "BAD_ENCODING: unknown data encoding";
    // Source::from_fd also answers this for something that exists but is not a regular file, such
    // as a directory.
    case NO_SUCH_CDF:
      return "NO_SUCH_CDF: no such CDF file";
    // Source::read_at gives this for a range past the end of the source, FileMedium when pread
    // fails or meets the end of the file early.
    case CDF_READ_ERROR:
      return "CDF_READ_ERROR: read failed: the file is shorter than its records say";
    case UNKNOWN_COMPRESSION:
      return "UNKNOWN_COMPRESSION: unknown compression method or parameter";
    case DECOMPRESSION_ERROR:
      return "DECOMPRESSION_ERROR: malformed compressed data";
    case EMPTY_COMPRESSED_CDF:
      return "EMPTY_COMPRESSED_CDF: compressed CDF with no contents";
    case UNKNOWN_SPARSENESS:
      return "UNKNOWN_SPARSENESS: sparse arrays are not supported";
    case TOO_MANY_PARMS:
      return "TOO_MANY_PARMS: too many compression parameters";
    case NO_SUCH_RECORD:
      return "NO_SUCH_RECORD: record is not in the variable's index";
    case NOT_A_CDF_OR_NOT_SUPPORTED:
      return "NOT_A_CDF_OR_NOT_SUPPORTED: not a CDF file, or a version not supported";
    case CORRUPTED_V3_CDF:
      return "CORRUPTED_V3_CDF: inconsistent internal records in a version 3 file";
    // Source::verify_md5 also gives this when fewer than 16 bytes follow the checked range, so
    // that there is no digest to compare.
    case CHECKSUM_ERROR:
      return "CHECKSUM_ERROR: the file's MD5 checksum does not match its contents";
    case ZLIB_UNCOMPRESS_ERROR:
      return "ZLIB_UNCOMPRESS_ERROR: malformed gzip data";
    case CDF_TRUNCATED:
      return "CDF_TRUNCATED: the file is shorter than its own structure says: a partial copy "
             "(a download that stopped, a full disk)";
    case BAD_CALL_ARGUMENT:
      return "BAD_CALL_ARGUMENT: an argument of the call is not valid (a null pointer, an unknown "
             "kind, order or key, a negative count)";
    case BUFFER_SIZE_MISMATCH:
      return "BUFFER_SIZE_MISMATCH: the buffer is not the size the values need";
    case NO_SUCH_ATTRIBUTE:
      return "NO_SUCH_ATTRIBUTE: no attribute of that name or number";
    case NO_SUCH_ATTR_ENTRY:
      return "NO_SUCH_ATTR_ENTRY: the attribute has no such entry";
    // A status added without a case here still compiles and gets one of the general texts below.
    default:
      break;
  }
  // The error test has to come before the sign test, or a negative code that is_error accepts
  // would be called a warning.
  if (is_error(s)) return "error: unknown error status";
  if (s < 0) return "warning: unknown warning status";
  return "informational: unknown informational status";
}

}  // namespace cdf
