// Decompression of CDF compressed streams (variable blocks and whole
// files): run-length of zeros, static Huffman, adaptive Huffman and gzip.
//
// Every decoder treats its input as hostile: it reads only inside `in`,
// writes only inside `out`, and succeeds only when the stream ends exactly
// when `out` is full. Output is never sized from the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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

// Streaming decoding, for a stream too large to hold (a whole-file image can
// be many GiB). The decoder pulls compressed bytes from a StreamInput as it
// needs them and hands out the output in pieces of the caller's choosing,
// holding only a bounded state of its own.

// Where a streaming decoder takes its compressed bytes from.
class StreamInput {
 public:
  virtual ~StreamInput() = default;
  // Copies up to buf.size() of the next bytes of the stream into `buf` and
  // sets `got`. got == 0 with CDF_OK means the stream has no more bytes; a
  // failed read is an error status.
  [[nodiscard]] virtual Status read(std::span<std::uint8_t> buf, std::size_t& got) = 0;
};

// What a decoder needs to go on from where it stood when it made this: the
// bytes of the stream it had consumed, and its own state (only the decoder
// that made it can read that; it is never taken from a file).
struct DecoderCheckpoint {
  std::uint64_t input_used = 0;
  std::vector<std::uint8_t> state;
};

// Produces the output of one compressed stream of a known total size.
class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  // Decodes the next out.size() bytes of output into `out`, all of them or
  // an error: DECOMPRESSION_ERROR (ZLIB_UNCOMPRESS_ERROR for gzip) for a
  // malformed stream, one that ends before `out` is full, or one that would
  // run past the total; a read error of the input as it came.
  [[nodiscard]] virtual Status next(std::span<std::uint8_t> out) = 0;
  // Called once all of the total has been produced: checks that the stream
  // ends exactly there (its end marker follows; RLE: the input is used up;
  // gzip: the member ends and its CRC-32 and ISIZE match).
  [[nodiscard]] virtual Status finish() = 0;
  // Saves into `out` what resuming from here needs (see
  // resume_stream_decoder). False where this decoder cannot: only GZIP
  // can, and only between calls of a stream that has not failed or ended.
  [[nodiscard]] virtual bool checkpoint(DecoderCheckpoint& out) const {
    (void)out;
    return false;
  }
};

// A decoder of method `ctype` for a stream that must produce exactly `total`
// bytes, reading from `in` (which must outlive it). UNKNOWN_COMPRESSION for
// an unknown method.
[[nodiscard]] Status make_stream_decoder(long ctype, StreamInput& in, std::uint64_t total,
                                         std::unique_ptr<StreamDecoder>& out);

// A decoder of method `ctype` that goes on from `from`, made by another
// decoder of the same stream with `total` bytes of its output still to
// give; `in` gives the stream from byte from.input_used on. It gives what
// that decoder would have given from there, and checks the end as that
// one would. UNKNOWN_COMPRESSION for a method that cannot be resumed.
[[nodiscard]] Status resume_stream_decoder(long ctype, StreamInput& in, std::uint64_t total,
                                           const DecoderCheckpoint& from,
                                           std::unique_ptr<StreamDecoder>& out);

}  // namespace cdf
