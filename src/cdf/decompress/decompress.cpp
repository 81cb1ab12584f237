// Method dispatch, CPR parameter checks and the expansion bounds that let a
// caller refuse a lying size before it allocates.
#include "decompress.h"

#include "decompress/methods.h"

namespace cdf {

namespace {

// True when out <= ratio * units, without overflow.
bool at_most(std::uint64_t out, std::uint64_t ratio, std::uint64_t units) {
  return out / ratio < units || (out / ratio == units && out % ratio == 0);
}

// The smallest HUFF stream: first, last, one count, the terminator 0.
constexpr std::uint64_t kHuffMinTable = 4;
// A gzip member's fixed header (10 bytes) and trailer (CRC-32, ISIZE).
constexpr std::uint64_t kGzipFraming = 18;
// Deflate's best case: a 258-byte match coded in 2 bits (1-bit length code,
// 1-bit distance code), so 1032 bytes out per byte in.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

}  // namespace

Status check_compression(long ctype, long parm) {
  switch (ctype) {
    case RLE_COMPRESSION:
    case HUFF_COMPRESSION:
    case AHUFF_COMPRESSION:
      return parm == 0 ? CDF_OK : UNKNOWN_COMPRESSION;
    case GZIP_COMPRESSION:
      return parm >= 1 && parm <= 9 ? CDF_OK : UNKNOWN_COMPRESSION;
    default:
      // A CPR that names no compression (0), the removed method 4, or
      // anything else is not something the library writes.
      return UNKNOWN_COMPRESSION;
  }
}

bool plausible_expansion(long ctype, std::uint64_t in_size, std::uint64_t out_size) {
  switch (ctype) {
    case RLE_COMPRESSION:
      // A literal gives 1 byte per byte, a 00 c pair at most 256 per 2.
      return at_most(out_size, 128, in_size);
    case HUFF_COMPRESSION:
      // After the count table every symbol, END included, takes at least
      // one bit: out_size + 1 bits must fit in the bytes that follow it.
      return in_size > kHuffMinTable && out_size / 8 < in_size - kHuffMinTable;
    case AHUFF_COMPRESSION:
      // At least one bit per symbol, END included; no table.
      return out_size / 8 < in_size;
    case GZIP_COMPRESSION:
      return in_size >= kGzipFraming && at_most(out_size, kDeflateMaxRatio, in_size - kGzipFraming);
    default:
      // No stream of an unknown method is plausible.
      return false;
  }
}

Status decompress(long ctype, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  switch (ctype) {
    case RLE_COMPRESSION:
      return detail::rle_decode(in, out);
    case HUFF_COMPRESSION:
      return detail::huff_decode(in, out);
    case AHUFF_COMPRESSION:
      return detail::ahuff_decode(in, out);
    case GZIP_COMPRESSION:
      return detail::gzip_decode(in, out);
    default:
      return UNKNOWN_COMPRESSION;
  }
}

Status make_stream_decoder(long ctype, StreamInput& in, std::uint64_t total,
                           std::unique_ptr<StreamDecoder>& out) {
  switch (ctype) {
    case RLE_COMPRESSION:
      return detail::rle_stream_decoder(in, total, out);
    case HUFF_COMPRESSION:
      return detail::huff_stream_decoder(in, total, out);
    case AHUFF_COMPRESSION:
      return detail::ahuff_stream_decoder(in, total, out);
    case GZIP_COMPRESSION:
      return detail::gzip_stream_decoder(in, total, out);
    default:
      return UNKNOWN_COMPRESSION;
  }
}

Status resume_stream_decoder(long ctype, StreamInput& in, std::uint64_t total,
                             const DecoderCheckpoint& from, std::unique_ptr<StreamDecoder>& out) {
  if (ctype != GZIP_COMPRESSION) return UNKNOWN_COMPRESSION;
  return detail::gzip_resume_decoder(in, total, from, out);
}

}  // namespace cdf
