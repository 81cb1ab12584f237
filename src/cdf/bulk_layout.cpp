#include "bulk_layout.h"

#include <algorithm>

namespace cdf {

Layout make_layout(const Variable& var, const Hyperslab& slab, Order order, bool row_major_file) {
  const long n = var.num_dims;
  const std::uint64_t vb = var.value_bytes;
  // Elements from one index to the next of each dimension in the stored
  // record; 0 for a dimension that does not vary (not stored).
  std::array<std::uint64_t, kMaxDims> elems{};
  std::uint64_t stride = 1;
  for (long k = 0; k < n; ++k) {
    const auto d = static_cast<std::size_t>(row_major_file ? n - 1 - k : k);
    if (!var.dim_varys[d]) continue;
    elems[d] = stride;
    stride *= static_cast<std::uint64_t>(var.dim_sizes[d]);
  }
  Layout g;
  for (long k = 0; k < n; ++k) {
    const auto d = static_cast<std::size_t>(order == Order::row_major ? k : n - 1 - k);
    g.base += static_cast<std::uint64_t>(slab.start[d]) * elems[d] * vb;
    if (slab.count[d] == 1) continue;  // its stride plays no part
    const auto li = static_cast<std::size_t>(g.levels++);
    g.count[li] = static_cast<std::uint64_t>(slab.count[d]);
    g.step[li] = static_cast<std::uint64_t>(slab.stride[d]) * elems[d] * vb;
  }
  // The fastest loops whose values lie one after the other become one run.
  g.run = vb;
  while (g.levels > 0) {
    const auto li = static_cast<std::size_t>(g.levels - 1);
    if (g.step[li] != g.run) break;
    g.run *= g.count[li];
    --g.levels;
  }
  g.span = g.run;
  g.out_bytes = g.run;
  for (std::size_t li = 0; li < static_cast<std::size_t>(g.levels); ++li) {
    g.span += (g.count[li] - 1) * g.step[li];
    g.out_bytes *= g.count[li];
  }
  g.identity = g.levels == 0 && g.base == 0 && g.run == var.record_bytes;
  return g;
}

void gather(const Layout& g, const std::uint8_t* src, std::uint8_t* dst) {
  (void)for_each_run(g, [&](std::uint64_t off) {
    copy_run(dst, src + off, g.run);
    dst += g.run;
    return CDF_OK;
  });
}

void replicate(std::uint8_t* dst, std::uint64_t one, std::uint64_t n) {
  const std::uint64_t total = one * n;
  for (std::uint64_t done = one; done < total;) {
    const std::uint64_t c = std::min(done, total - done);
    std::memcpy(dst + done, dst, static_cast<std::size_t>(c));
    done += c;
  }
}

}  // namespace cdf
