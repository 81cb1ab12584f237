// RLE: runs of zero bytes. A 00 byte is a marker followed by a count c and
// stands for c + 1 zeros; every other byte is itself. The stream has no end
// marker: it is exactly the bytes given.
#include <algorithm>

#include "decompress/methods.h"

namespace cdf::detail {

Status rle_decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  std::size_t o = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != 0) {
      if (o == out.size()) return DECOMPRESSION_ERROR;
      out[o++] = in[i];
      continue;
    }
    // A marker as the last byte has lost its count.
    if (++i == in.size()) return DECOMPRESSION_ERROR;
    std::size_t run = std::size_t{in[i]} + 1;
    if (run > out.size() - o) return DECOMPRESSION_ERROR;
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(o), run, std::uint8_t{0});
    o += run;
  }
  return o == out.size() ? CDF_OK : DECOMPRESSION_ERROR;
}

}  // namespace cdf::detail
