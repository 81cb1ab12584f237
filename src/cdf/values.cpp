// Element sizes and the conversion of stored values to this host's format.
//
// Every value is decoded from its bytes with an explicit byte order into an
// integer (for floats: the IEEE bit pattern) and written back in host order
// with memcpy, so the code does not depend on the host's byte order and never
// lays a typed object over the buffer.
//
// VAX and Alpha-VMS floating point, for a value of bytes b0, b1, ...: the
// bytes form 16-bit little-endian words stored most significant word first,
// so u = (b1 b0)(b3 b2)(b5 b4)(b7 b6) read as one big-endian integer. Then
//
//   format   bytes  sign  exponent e     fraction f  value (e != 0)
//   F_FLOAT  4      31    30-23 (8 b)    22-0        (1 + f/2^23) * 2^(e-129)
//   D_FLOAT  8      63    62-55 (8 b)    54-0        (1 + f/2^55) * 2^(e-129)
//   G_FLOAT  8      63    62-52 (11 b)   51-0        (1 + f/2^52) * 2^(e-1025)
//
// e = 0 is zero whatever the fraction; the sign is kept (-0.0 for s = 1, a
// reserved operand on a VAX), as the standard library does. None of the
// three formats can overflow its IEEE counterpart: the VAX biases exceed the
// IEEE ones by 2 (F, G) or the exponent is only 8 bits (D). At the bottom,
// F and G values with e = 1 or 2 lie below the smallest IEEE normal and
// become subnormals. Bits that IEEE cannot hold are cut, never rounded: the
// low 3 fraction bits of a D_FLOAT (as the standard library does) and the 1
// or 2 bits a subnormal shift drops, so every conversion is a plain
// truncation toward zero.
#include "cdf/values.h"

#include <algorithm>
#include <cstring>

namespace cdf {
namespace {

enum class Order { big, little };
enum class Float { ieee_big, ieee_little, vax_d, vax_g };

std::uint64_t load(const std::uint8_t* p, std::size_t n, Order order) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = order == Order::big ? i : n - 1 - i;
    v = (v << 8) | p[k];
  }
  return v;
}

// Stores the low n bytes of v at p in host order.
void store_host(std::uint8_t* p, std::size_t n, std::uint64_t v) {
  if (n == 2) {
    const auto x = static_cast<std::uint16_t>(v);
    std::memcpy(p, &x, 2);
  } else if (n == 4) {
    const auto x = static_cast<std::uint32_t>(v);
    std::memcpy(p, &x, 4);
  } else {
    std::memcpy(p, &v, 8);
  }
}

// The VAX word-swapped reading: 16-bit little-endian words, most
// significant word first.
std::uint64_t load_vax(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; i += 2) {
    v = (v << 16) | (std::uint64_t{p[i + 1]} << 8) | p[i];
  }
  return v;
}

// F_FLOAT bits to IEEE single bits.
std::uint32_t f_to_ieee(std::uint32_t u) {
  const std::uint32_t sign = u & 0x80000000u;
  const std::uint32_t e = (u >> 23) & 0xFFu;
  const std::uint32_t f = u & 0x7FFFFFu;
  if (e == 0) return sign;
  if (e >= 3) return sign | ((e - 2) << 23) | f;
  // 2^(e-129) * (2^23 + f) / 2^23 = ((2^23 + f) >> (3 - e)) * 2^-149.
  return sign | ((0x800000u | f) >> (3 - e));
}

// D_FLOAT bits to IEEE double bits.
std::uint64_t d_to_ieee(std::uint64_t u) {
  const std::uint64_t sign = u & 0x8000000000000000u;
  const std::uint64_t e = (u >> 55) & 0xFFu;
  const std::uint64_t f = u & 0x7FFFFFFFFFFFFFu;
  if (e == 0) return sign;
  return sign | ((e + 894) << 52) | (f >> 3);
}

// G_FLOAT bits to IEEE double bits.
std::uint64_t g_to_ieee(std::uint64_t u) {
  const std::uint64_t sign = u & 0x8000000000000000u;
  const std::uint64_t e = (u >> 52) & 0x7FFu;
  const std::uint64_t f = u & 0xFFFFFFFFFFFFFu;
  if (e == 0) return sign;
  if (e >= 3) return sign | ((e - 2) << 52) | f;
  // 2^(e-1025) * (2^52 + f) / 2^52 = ((2^52 + f) >> (3 - e)) * 2^-1074.
  return sign | ((0x10000000000000u | f) >> (3 - e));
}

bool big_endian_encoding(long encoding) {
  switch (encoding) {
    case NETWORK_ENCODING:
    case SUN_ENCODING:
    case SGi_ENCODING:
    case IBMRS_ENCODING:
    case PPC_ENCODING:
    case HP_ENCODING:
    case NeXT_ENCODING:
    case ARM_BIG_ENCODING:
      return true;
    default:
      return false;
  }
}

Float float_format(long encoding) {
  switch (encoding) {
    case VAX_ENCODING:
    case ALPHAVMSd_ENCODING:
    case IA64VMSd_ENCODING:
      return Float::vax_d;
    case ALPHAVMSg_ENCODING:
    case IA64VMSg_ENCODING:
      return Float::vax_g;
    default:
      return big_endian_encoding(encoding) ? Float::ieee_big : Float::ieee_little;
  }
}

enum class Kind { untouched, integer, real4, real8 };

Kind kind_of(long data_type) {
  switch (data_type) {
    case CDF_INT2:
    case CDF_INT4:
    case CDF_INT8:
    case CDF_UINT2:
    case CDF_UINT4:
    case CDF_TIME_TT2000:
      return Kind::integer;
    case CDF_REAL4:
    case CDF_FLOAT:
      return Kind::real4;
    case CDF_REAL8:
    case CDF_DOUBLE:
    case CDF_EPOCH:
    case CDF_EPOCH16:
      return Kind::real8;
    default:
      return Kind::untouched;
  }
}

}  // namespace

const char* data_type_name(long data_type) {
  switch (data_type) {
    case CDF_INT1:
      return "CDF_INT1";
    case CDF_INT2:
      return "CDF_INT2";
    case CDF_INT4:
      return "CDF_INT4";
    case CDF_INT8:
      return "CDF_INT8";
    case CDF_UINT1:
      return "CDF_UINT1";
    case CDF_UINT2:
      return "CDF_UINT2";
    case CDF_UINT4:
      return "CDF_UINT4";
    case CDF_REAL4:
      return "CDF_REAL4";
    case CDF_REAL8:
      return "CDF_REAL8";
    case CDF_EPOCH:
      return "CDF_EPOCH";
    case CDF_EPOCH16:
      return "CDF_EPOCH16";
    case CDF_TIME_TT2000:
      return "CDF_TIME_TT2000";
    case CDF_BYTE:
      return "CDF_BYTE";
    case CDF_FLOAT:
      return "CDF_FLOAT";
    case CDF_DOUBLE:
      return "CDF_DOUBLE";
    case CDF_CHAR:
      return "CDF_CHAR";
    case CDF_UCHAR:
      return "CDF_UCHAR";
    default:
      return nullptr;
  }
}

std::size_t element_size(long data_type) {
  switch (data_type) {
    case CDF_INT1:
    case CDF_UINT1:
    case CDF_BYTE:
    case CDF_CHAR:
    case CDF_UCHAR:
      return 1;
    case CDF_INT2:
    case CDF_UINT2:
      return 2;
    case CDF_INT4:
    case CDF_UINT4:
    case CDF_REAL4:
    case CDF_FLOAT:
      return 4;
    case CDF_INT8:
    case CDF_REAL8:
    case CDF_DOUBLE:
    case CDF_EPOCH:
    case CDF_TIME_TT2000:
      return 8;
    case CDF_EPOCH16:
      return 16;
    default:
      return 0;
  }
}

bool valid_encoding(long encoding) {
  // 8 is the API's "this host" and never names a stored file's encoding.
  return encoding >= 1 && encoding <= 21 && encoding != 8 && encoding != 10;
}

Status to_host(long data_type, long encoding, std::span<std::uint8_t> value) {
  const std::size_t size = element_size(data_type);
  if (size == 0) return BAD_DATA_TYPE;
  if (!valid_encoding(encoding)) return BAD_ENCODING;
  if (value.size() % size != 0) return CDF_INTERNAL_ERROR;

  const Kind kind = kind_of(data_type);
  if (kind == Kind::untouched) return CDF_OK;

  const Order order = big_endian_encoding(encoding) ? Order::big : Order::little;
  const Float format = float_format(encoding);
  // EPOCH16 is converted as two independent doubles.
  const std::size_t unit = data_type == CDF_EPOCH16 ? 8 : size;
  for (std::size_t at = 0; at < value.size(); at += unit) {
    std::uint8_t* p = value.data() + at;
    std::uint64_t bits = 0;
    if (kind == Kind::integer || format == Float::ieee_big || format == Float::ieee_little) {
      bits = load(p, unit, order);
    } else if (kind == Kind::real4) {
      bits = f_to_ieee(static_cast<std::uint32_t>(load_vax(p, 4)));
    } else if (format == Float::vax_d) {
      bits = d_to_ieee(load_vax(p, 8));
    } else {
      bits = g_to_ieee(load_vax(p, 8));
    }
    store_host(p, unit, bits);
  }
  return CDF_OK;
}

Status decode_value(long data_type, long encoding, std::span<std::uint8_t> value) {
  if (Status s = to_host(data_type, encoding, value); s != CDF_OK) return s;
  if (data_type == CDF_CHAR || data_type == CDF_UCHAR) {
    auto nul = std::find(value.begin(), value.end(), std::uint8_t{0});
    std::fill(nul, value.end(), std::uint8_t{' '});
  }
  return CDF_OK;
}

}  // namespace cdf
