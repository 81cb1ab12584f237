// Reads of values, by hyperslab or by records, and the data types and
// times of the values read.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "cdf/buffer.h"
#include "cdf/reader.h"
#include "cdf/status.h"
#include "cdf/time.h"
#include "cdf/values.h"
#include "cdfread.h"
#include "handle.h"

using namespace capi;

namespace {

// A long has 32 bits on some platforms, such as 64-bit Windows. There 3000000000 fits an int64_t
// but not a long, and a plain cast would silently change it.
bool fits_long(std::int64_t v) {
  return v >= std::numeric_limits<long>::min() && v <= std::numeric_limits<long>::max();
}

// A hyperslab read of `v` into `out`, after the slab's numbers are known to
// fit the C++ types.
int read_slab(cdfread_file* f, const cdf::Variable& v, const cdf::Hyperslab& slab, int order,
              void* out, std::int64_t out_size) {
  // Other orders are refused here because the call below takes anything that is not row major as
  // column major.
  if (order != CDFREAD_ROW_MAJOR && order != CDFREAD_COLUMN_MAJOR)
    return fail(f, cdf::BAD_CALL_ARGUMENT,
                "reading " + about(v) + ": order " + std::to_string(order));
  // A null buffer of size 0 passes, and is then accepted only if the slab holds no bytes.
  if (out == nullptr && out_size != 0) return null_argument(f, "reading " + about(v));
  // Negative counts get a status of their own, for records or for dimensions, instead of showing
  // up as a wrong buffer size. A count of zero passes.
  if (slab.rec_count < 0)
    return fail(f, cdf::BAD_REC_NUM, "reading " + about(v) + ": negative count");
  for (long d = 0; d < v.num_dims; ++d) {
    if (slab.count[static_cast<std::size_t>(d)] < 0)
      return fail(f, cdf::BAD_DIM_INDEX, "reading " + about(v) + ": negative count");
  }
  // Values beyond 64 bits (-1 here) fit in no buffer.
  const std::int64_t values = cdf::hyperslab_values(v, slab);
  std::uint64_t bytes = 0;
  // The tests run left to right: the product is stored in bytes before it is compared, and
  // out_size is known not to be negative before its cast. The match must be exact: 10 values of 8
  // bytes need 80, and a buffer of 88 is refused like one of 72.
  if (values < 0 ||
      __builtin_mul_overflow(static_cast<std::uint64_t>(values), v.value_bytes, &bytes) ||
      out_size < 0 || bytes != static_cast<std::uint64_t>(out_size))
    return fail(f, cdf::BUFFER_SIZE_MISMATCH,
                "reading " + about(v) + ": a buffer of " + std::to_string(out_size) +
                    " bytes for " + (values < 0 ? "more than 2^63" : std::to_string(values)) +
                    " values of " + std::to_string(v.value_bytes) + " bytes");
  const Status s = f->file->read_hyperslab(
      v, slab, order == CDFREAD_ROW_MAJOR ? cdf::Order::row_major : cdf::Order::column_major,
      std::span(static_cast<std::uint8_t*>(out), static_cast<std::size_t>(bytes)));
  // A status that is not an error is returned as it is, with no message recorded for it.
  if (cdf::is_error(s)) return fail(f, s, "reading " + about(v));
  return static_cast<int>(s);
}

}  // namespace

extern "C" {

int cdfread_var_read(cdfread_file* file, int kind, int64_t num, int64_t rec_start,
                     int64_t rec_count, int64_t rec_stride, const int64_t* start,
                     const int64_t* count, const int64_t* stride, int order, void* out,
                     int64_t out_size) {
  return guard(file, [&]() -> int {
    const cdf::Variable* v = nullptr;
    // The lookup leaves v alone when it fails, so a v that is still null marks the failure, and
    // the status is already recorded on the handle.
    if (const int s = variable(file, kind, num, v); v == nullptr) return s;
    // A variable without dimensions never enters the loop below, so its start and count may be
    // null.
    if (v->num_dims > 0 && (start == nullptr || count == nullptr))
      return null_argument(file, "reading " + about(*v) + ": start or count");
    if (!fits_long(rec_start) || !fits_long(rec_count) || !fits_long(rec_stride))
      return fail(file, cdf::BAD_REC_NUM, "reading " + about(*v));
    cdf::Hyperslab slab;
    slab.rec_start = static_cast<long>(rec_start);
    slab.rec_count = static_cast<long>(rec_count);
    slab.rec_stride = static_cast<long>(rec_stride);
    for (long d = 0; d < v->num_dims; ++d) {
      const auto du = static_cast<std::size_t>(d);
      // A null stride means a step of 1 in every dimension.
      const int64_t step = stride != nullptr ? stride[d] : 1;
      if (!fits_long(start[d]) || !fits_long(count[d]) || !fits_long(step))
        return fail(file, cdf::BAD_DIM_INDEX, "reading " + about(*v));
      slab.start[du] = static_cast<long>(start[d]);
      slab.count[du] = static_cast<long>(count[d]);
      slab.stride[du] = static_cast<long>(step);
    }
    return read_slab(file, *v, slab, order, out, out_size);
  });
}

int cdfread_var_read_records(cdfread_file* file, int kind, int64_t num, int64_t first,
                             int64_t count, int order, void* out, int64_t out_size) {
  return guard(file, [&]() -> int {
    const cdf::Variable* v = nullptr;
    if (const int s = variable(file, kind, num, v); v == nullptr) return s;
    // The range is checked before the casts to long, so a large record number is refused instead
    // of wrapping to a different record.
    if (!fits_long(first) || !fits_long(count))
      return fail(file, cdf::BAD_REC_NUM, "reading " + about(*v));
    return read_slab(file, *v,
                     cdf::Hyperslab::whole(*v, static_cast<long>(first), static_cast<long>(count)),
                     order, out, out_size);
  });
}

const char* cdfread_type_name(int64_t data_type) {
  // A type out of range yields null. Cut to a 32-bit long, 2^32 + 1 would pass for type 1.
  return fits_long(data_type) ? cdf::data_type_name(static_cast<long>(data_type)) : nullptr;
}

int64_t cdfread_type_size(int64_t data_type) {
  // Zero stands for a type number that does not fit.
  return fits_long(data_type)
             ? static_cast<int64_t>(cdf::element_size(static_cast<long>(data_type)))
             : 0;
}

int cdfread_to_unix_ns(int64_t data_type, const void* values, int64_t size, int64_t* out,
                       int64_t count) {
  // No handle is involved here, so failures come back as a bare status with no message to fetch.
  std::size_t value_bytes = 0;
  if (data_type == CDFREAD_EPOCH || data_type == CDFREAD_TIME_TT2000)
    value_bytes = 8;
  else if (data_type == CDFREAD_EPOCH16)
    value_bytes = 16;
  else
    return cdf::BAD_DATA_TYPE;
  if (count < 0 || size < 0) return cdf::BAD_CALL_ARGUMENT;
  // Null pointers are fine when there is nothing to convert, though the data type has been checked
  // by then.
  if (count == 0 && size == 0) return CDFREAD_OK;
  if (values == nullptr || out == nullptr) return cdf::BAD_CALL_ARGUMENT;
  // Dividing the size avoids the overflow that multiplying the count could cause. For
  // CDFREAD_EPOCH16, 48 bytes match a count of 3, while 50 leave a remainder of 2 and are refused.
  if (static_cast<std::uint64_t>(size) % value_bytes != 0 ||
      static_cast<std::uint64_t>(size) / value_bytes != static_cast<std::uint64_t>(count))
    return cdf::BUFFER_SIZE_MISMATCH;
  const auto n = static_cast<std::size_t>(count);
  const auto convert = [&](const void* from, std::size_t m, std::int64_t* to) {
    const std::span<std::int64_t> dst(to, m);
    if (data_type == CDFREAD_TIME_TT2000)
      return cdf::tt2000_to_unix_ns(std::span(static_cast<const std::int64_t*>(from), m), dst);
    const auto* d = static_cast<const double*>(from);
    // An EPOCH16 value is a pair of doubles, so m values span 2 * m of them.
    return data_type == CDFREAD_EPOCH ? cdf::epoch_to_unix_ns(std::span(d, m), dst)
                                      : cdf::epoch16_to_unix_ns(std::span(d, 2 * m), dst);
  };
  // Aligned input is converted in place, without a copy.
  if (reinterpret_cast<std::uintptr_t>(values) % alignof(std::int64_t) == 0)
    return convert(values, n, out) ? CDFREAD_OK : cdf::CDF_INTERNAL_ERROR;
  // Values at an odd address (a record's bytes within a larger buffer) are
  // copied in pieces into aligned storage first; each value converts on its
  // own, so pieces give what the whole would.
  constexpr std::size_t kPiece = 512;  // values per piece
  // Both arrays sit on the stack, 4096 and 8192 bytes, so this path allocates nothing. The doubles
  // have twice the room for the 16-byte type.
  std::int64_t ticks[kPiece];
  double doubles[2 * kPiece];
  // The array is chosen to match the type that convert casts the pointer back to.
  void* piece = data_type == CDFREAD_TIME_TT2000 ? static_cast<void*>(ticks) : doubles;
  const auto* in = static_cast<const unsigned char*>(values);
  for (std::size_t at = 0; at < n; at += kPiece) {
    // The last piece may be short: 1200 values go as 512, 512 and 176.
    const std::size_t m = std::min(kPiece, n - at);
    std::memcpy(piece, in + at * value_bytes, m * value_bytes);
    // A failure here leaves the results of earlier pieces already written to out.
    if (!convert(piece, m, out + at)) return cdf::CDF_INTERNAL_ERROR;
  }
  return CDFREAD_OK;
}

void* cdfread_buffer_alloc(int64_t size) {
  // A size of zero gives null just as a negative one does, so null does not always mean that
  // memory ran out.
  if (size < 1 || static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max())
    return nullptr;
  return cdf::allocate_read_buffer(static_cast<std::size_t>(size));
}

// Takes only buffers from cdfread_buffer_alloc, since they must go back to the allocator they came
// from.
void cdfread_buffer_free(void* buffer) {
  cdf::free_read_buffer(static_cast<std::uint8_t*>(buffer));
}

}  // extern "C"
