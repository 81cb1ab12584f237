// The layout of one record's values in a bulk read's output, and the
// copies that place them there: pure functions of the bytes they are given,
// safe to run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "cdf/reader.h"

namespace cdf {

// Where the values of one record come from and go to: `levels` nested loops
// (slowest first) over runs of `run` bytes that lie together in the stored
// record. Offsets are relative to `base`, the record byte of the first value.
struct Layout {
  std::uint64_t base = 0;
  std::uint64_t run = 0;
  int levels = 0;
  std::array<std::uint64_t, kMaxDims> count{};
  std::array<std::uint64_t, kMaxDims> step{};
  std::uint64_t span = 0;       // bytes from base past the last value read
  std::uint64_t out_bytes = 0;  // output bytes per record
  bool identity = false;        // the output record is the stored record
};

[[nodiscard]] Layout make_layout(const Variable& var, const Hyperslab& slab, Order order,
                                 bool row_major_file);

inline void copy_run(std::uint8_t* dst, const std::uint8_t* src, std::uint64_t n) {
  switch (n) {  // the usual value sizes as fixed-size copies
    case 1:
      *dst = *src;
      break;
    case 2:
      std::memcpy(dst, src, 2);
      break;
    case 4:
      std::memcpy(dst, src, 4);
      break;
    case 8:
      std::memcpy(dst, src, 8);
      break;
    case 16:
      std::memcpy(dst, src, 16);
      break;
    default:
      std::memcpy(dst, src, static_cast<std::size_t>(n));
  }
}

// Calls `each(offset)` for every run of one record in output order, with
// the run's offset from the record's byte `base`; stops at the first status
// that is not CDF_OK and returns it.
template <typename Each>
Status for_each_run(const Layout& g, Each&& each) {
  if (g.levels == 0) return each(std::uint64_t{0});
  const auto inner = static_cast<std::size_t>(g.levels - 1);
  std::array<std::uint64_t, kMaxDims> at{};
  std::uint64_t off = 0;
  for (;;) {
    for (std::uint64_t j = 0; j < g.count[inner]; ++j) {
      if (Status s = each(off + j * g.step[inner]); s != CDF_OK) return s;
    }
    std::size_t k = inner;
    for (; k-- > 0;) {
      off += g.step[k];
      if (++at[k] < g.count[k]) break;
      off -= g.step[k] * g.count[k];
      at[k] = 0;
    }
    if (k == static_cast<std::size_t>(-1)) return CDF_OK;
  }
}

// Copies one record's values from `src` (the stored record's byte `base`)
// to `dst` in output order.
void gather(const Layout& g, const std::uint8_t* src, std::uint8_t* dst);

// Copies the first `one` bytes of `dst` over the next n - 1 times that size.
void replicate(std::uint8_t* dst, std::uint64_t one, std::uint64_t n);

}  // namespace cdf
