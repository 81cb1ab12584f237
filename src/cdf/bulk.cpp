// Bulk reads: record ranges and hyperslabs into the caller's buffer.
//
// This first form answers every value through File::read, so it is exactly
// as right as the one-value read, and as slow.
#include <cstring>

#include "cdf/reader.h"

namespace cdf {

Hyperslab Hyperslab::whole(const Variable& var, long first, long count) {
  Hyperslab slab;
  slab.rec_start = first;
  slab.rec_count = count;
  for (long d = 0; d < var.num_dims && d < kMaxDims; ++d) {
    const auto du = static_cast<std::size_t>(d);
    slab.count[du] = var.dim_sizes[du];
    slab.stride[du] = 1;
  }
  return slab;
}

std::int64_t hyperslab_values(const Variable& var, const Hyperslab& slab) {
  if (slab.rec_count < 0) return -1;
  auto n = static_cast<std::int64_t>(slab.rec_count);
  for (long d = 0; d < var.num_dims && d < kMaxDims; ++d) {
    const long c = slab.count[static_cast<std::size_t>(d)];
    if (c < 0 || __builtin_mul_overflow(n, static_cast<std::int64_t>(c), &n)) return -1;
  }
  return n;
}

Status File::read_records(const Variable& var, long first, long count,
                          std::span<std::uint8_t> out) {
  return read_hyperslab(var, Hyperslab::whole(var, first, count), Order::row_major, out);
}

Status File::read_hyperslab(const Variable& var, const Hyperslab& slab, Order order,
                            std::span<std::uint8_t> out) {
  const std::int64_t values = hyperslab_values(var, slab);
  if (values < 0) return BAD_REC_NUM;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(values), var.value_bytes, &bytes) ||
      bytes != out.size())
    return CDF_INTERNAL_ERROR;
  if (slab.rec_start < 0 || slab.rec_stride < 1) return BAD_REC_NUM;
  long last_rec = 0;  // the last record read must be a long
  if (slab.rec_count > 0 &&
      (__builtin_mul_overflow(slab.rec_count - 1, slab.rec_stride, &last_rec) ||
       __builtin_add_overflow(last_rec, slab.rec_start, &last_rec)))
    return BAD_REC_NUM;
  const long dims = var.num_dims;
  for (long d = 0; d < dims; ++d) {
    const auto du = static_cast<std::size_t>(d);
    const long start = slab.start[du];
    const long count = slab.count[du];
    const long stride = slab.stride[du];
    if (start < 0 || stride < 1 ||
        (count > 0 &&
         (start >= var.dim_sizes[du] || (var.dim_sizes[du] - 1 - start) / stride < count - 1)))
      return BAD_DIM_INDEX;
  }
  if (values == 0) return CDF_OK;

  Status result = CDF_OK;
  std::array<long, kMaxDims> at{};  // position within the slab, per dimension
  std::array<long, kMaxDims> index{};
  std::uint8_t* dst = out.data();
  for (long r = 0; r < slab.rec_count; ++r) {
    const long rec = slab.rec_start + r * slab.rec_stride;
    at.fill(0);
    const std::int64_t per_record = values / slab.rec_count;
    for (std::int64_t v = 0; v < per_record; ++v) {
      for (long d = 0; d < dims; ++d) {
        const auto du = static_cast<std::size_t>(d);
        index[du] = slab.start[du] + at[du] * slab.stride[du];
      }
      Status s = read(var, rec, std::span(index.data(), static_cast<std::size_t>(dims)),
                      std::span(dst, static_cast<std::size_t>(var.value_bytes)));
      if (is_error(s)) return s;
      if (s == VIRTUAL_RECORD_DATA) result = VIRTUAL_RECORD_DATA;
      dst += var.value_bytes;
      // Next position: the fastest dimension first.
      for (long k = 0; k < dims; ++k) {
        const long d = order == Order::row_major ? dims - 1 - k : k;
        const auto du = static_cast<std::size_t>(d);
        if (++at[du] < slab.count[du]) break;
        at[du] = 0;
      }
    }
  }
  return result;
}

}  // namespace cdf
