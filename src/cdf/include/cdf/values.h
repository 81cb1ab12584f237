// CDF data types and data encodings: element sizes, and the conversion of
// stored values from a file's encoding to this host's representation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "cdf/status.h"

namespace cdf {

// Data type codes.
inline constexpr long CDF_INT1 = 1;
inline constexpr long CDF_INT2 = 2;
inline constexpr long CDF_INT4 = 4;
inline constexpr long CDF_INT8 = 8;
inline constexpr long CDF_UINT1 = 11;
inline constexpr long CDF_UINT2 = 12;
inline constexpr long CDF_UINT4 = 14;
inline constexpr long CDF_REAL4 = 21;
inline constexpr long CDF_REAL8 = 22;
inline constexpr long CDF_EPOCH = 31;
inline constexpr long CDF_EPOCH16 = 32;
inline constexpr long CDF_TIME_TT2000 = 33;
inline constexpr long CDF_BYTE = 41;
inline constexpr long CDF_FLOAT = 44;
inline constexpr long CDF_DOUBLE = 45;
inline constexpr long CDF_CHAR = 51;
inline constexpr long CDF_UCHAR = 52;

// Data encoding codes.
inline constexpr long NETWORK_ENCODING = 1;
inline constexpr long SUN_ENCODING = 2;
inline constexpr long VAX_ENCODING = 3;
inline constexpr long DECSTATION_ENCODING = 4;
inline constexpr long SGi_ENCODING = 5;
inline constexpr long IBMPC_ENCODING = 6;
inline constexpr long IBMRS_ENCODING = 7;
inline constexpr long PPC_ENCODING = 9;
inline constexpr long HP_ENCODING = 11;
inline constexpr long NeXT_ENCODING = 12;
inline constexpr long ALPHAOSF1_ENCODING = 13;
inline constexpr long ALPHAVMSd_ENCODING = 14;
inline constexpr long ALPHAVMSg_ENCODING = 15;
inline constexpr long ALPHAVMSi_ENCODING = 16;
inline constexpr long ARM_LITTLE_ENCODING = 17;
inline constexpr long ARM_BIG_ENCODING = 18;
inline constexpr long IA64VMSi_ENCODING = 19;
inline constexpr long IA64VMSd_ENCODING = 20;
inline constexpr long IA64VMSg_ENCODING = 21;

// Bytes per element of a data type; 0 for a code that is not a data type.
[[nodiscard]] std::size_t element_size(long data_type);

// The name of a data type ("CDF_REAL4"); nullptr for a code that is not one.
[[nodiscard]] const char* data_type_name(long data_type);

// True for the encodings a file may name (1-7, 9, 11-21).
[[nodiscard]] bool valid_encoding(long encoding);

// Converts `value`, a whole number of elements of `data_type` stored in
// `encoding`, in place to this host's byte order and floating-point format.
// Integers change byte order only; IEEE floats change byte order; VAX and
// Alpha-VMS F_FLOAT, D_FLOAT and G_FLOAT become IEEE (a D_FLOAT fraction is
// cut to IEEE's 52 bits, an exponent of 0 is a signed zero). EPOCH and
// EPOCH16 are doubles, TT2000 is an 8-byte integer, characters and 1-byte
// types are left alone. Returns BAD_DATA_TYPE or BAD_ENCODING for unknown
// codes, CDF_INTERNAL_ERROR if `value` is not a whole number of elements.
[[nodiscard]] Status to_host(long data_type, long encoding, std::span<std::uint8_t> value);

// Converts one stored value (of a variable or a pad) as to_host does and,
// for CDF_CHAR and CDF_UCHAR, turns the first NUL byte and every byte after
// it into blanks, as the standard library returns strings: other writers pad
// with NULs where the library pads with blanks.
[[nodiscard]] Status decode_value(long data_type, long encoding, std::span<std::uint8_t> value);

}  // namespace cdf
