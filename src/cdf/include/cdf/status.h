// Status codes of the CDF reader.
//
// A status is a signed long with the same number the standard CDF library
// uses for the same condition, so that scripts and people who know those
// numbers can read ours: 0 is success, values below CDF_WARN (-2000) are
// errors, other negative values are warnings and positive values are
// informational.
#pragma once

namespace cdf {

using Status = long;

inline constexpr Status CDF_OK = 0;
inline constexpr Status CDF_WARN = -2000;

inline constexpr Status VIRTUAL_RECORD_DATA = 1001;
inline constexpr Status TT2000_CDF_MAYNEEDUPDATE = 1010;

inline constexpr Status CDF_NAME_TRUNC = -1002;

inline constexpr Status BAD_DATA_TYPE = -2003;
inline constexpr Status BAD_DIM_INDEX = -2005;
inline constexpr Status BAD_ENCODING = -2006;
inline constexpr Status BAD_REC_NUM = -2009;
inline constexpr Status CDF_OPEN_ERROR = -2012;
inline constexpr Status BAD_CDF_EXTENSION = -2016;
inline constexpr Status NO_SUCH_VAR = -2019;
inline constexpr Status VAR_READ_ERROR = -2020;
inline constexpr Status BAD_MALLOC = -2026;
inline constexpr Status NOT_A_CDF = -2027;
inline constexpr Status CORRUPTED_V2_CDF = -2028;
inline constexpr Status VAR_OPEN_ERROR = -2029;
inline constexpr Status CDF_INTERNAL_ERROR = -2035;
inline constexpr Status NO_SUCH_CDF = -2067;
inline constexpr Status CDF_READ_ERROR = -2074;
inline constexpr Status UNKNOWN_COMPRESSION = -2090;
inline constexpr Status DECOMPRESSION_ERROR = -2092;
inline constexpr Status EMPTY_COMPRESSED_CDF = -2096;
inline constexpr Status UNKNOWN_SPARSENESS = -2098;
inline constexpr Status TOO_MANY_PARMS = -2101;
inline constexpr Status NO_SUCH_RECORD = -2102;
inline constexpr Status NOT_A_CDF_OR_NOT_SUPPORTED = -2113;
inline constexpr Status CORRUPTED_V3_CDF = -2223;
inline constexpr Status CHECKSUM_ERROR = -2226;
inline constexpr Status ZLIB_UNCOMPRESS_ERROR = -2232;

// The reader's own status, with no counterpart in the standard library (which
// answers a partial copy as a read error, or not at all when the records it
// reads lie before the cut): the file is shorter than its own structure says,
// its GDR's end of structure or, in a whole-file-compressed file, the end of
// its compressed stream. Far below the library's numbers, so as never to
// collide with one.
inline constexpr Status CDF_TRUNCATED = -2900;

// The reader's statuses for a call made wrongly: a null pointer or an
// unknown kind, order or key (C interface); a buffer of another size than
// the values need (both interfaces); an attribute or an entry number the
// file does not have (C interface).
inline constexpr Status BAD_CALL_ARGUMENT = -2901;
inline constexpr Status BUFFER_SIZE_MISMATCH = -2902;
inline constexpr Status NO_SUCH_ATTRIBUTE = -2903;
inline constexpr Status NO_SUCH_ATTR_ENTRY = -2904;

// True for error statuses (below CDF_WARN); warnings and informational
// statuses are not errors.
[[nodiscard]] constexpr bool is_error(Status s) { return s < CDF_WARN; }

// A one-line English description of a status, without a trailing newline.
// Unknown numbers get a generic text that still says whether they are an
// error, a warning or informational.
[[nodiscard]] const char* status_text(Status s);

}  // namespace cdf
