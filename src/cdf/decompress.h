// Decompression of CDF compressed streams (variable blocks and whole
// files): run-length of zeros, static Huffman, adaptive Huffman and gzip.
//
// Every decoder treats its input as hostile: it reads only inside `in`,
// writes only inside `out`, and succeeds only when the stream ends exactly
// when `out` is full. Output is never sized from the stream.
#pragma once

#include <cstdint>
#include <span>

#include "cdf/status.h"

namespace cdf {

inline constexpr long NO_COMPRESSION = 0;
inline constexpr long RLE_COMPRESSION = 1;
inline constexpr long HUFF_COMPRESSION = 2;
inline constexpr long AHUFF_COMPRESSION = 3;
inline constexpr long GZIP_COMPRESSION = 5;

// Checks a compression type and its first parameter as stored in a CPR:
// RLE, HUFF and AHUFF take parameter 0, GZIP a level 1-9. Anything else is
// UNKNOWN_COMPRESSION. So is type 0 (none): a CPR never names it, and
// decompress() does not accept it either.
[[nodiscard]] Status check_compression(long ctype, long parm);

// False when no stream of `in_size` bytes of method `ctype` can expand to
// `out_size` bytes (beyond the method's maximum expansion ratio). Callers
// check this before they allocate `out_size` bytes.
[[nodiscard]] bool plausible_expansion(long ctype, std::uint64_t in_size, std::uint64_t out_size);

// Decodes the stream `in` of method `ctype` into exactly out.size() bytes.
// A stream that is malformed, ends early, or would produce more or fewer
// bytes than out.size() gives DECOMPRESSION_ERROR (ZLIB_UNCOMPRESS_ERROR for
// gzip); an unknown method gives UNKNOWN_COMPRESSION. RLE uses all of `in`;
// HUFF, AHUFF and GZIP stop at their own end marker and ignore what follows.
[[nodiscard]] Status decompress(long ctype, std::span<const std::uint8_t> in,
                                std::span<std::uint8_t> out);

}  // namespace cdf
