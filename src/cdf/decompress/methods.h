// The four stream decoders behind cdf::decompress, and the bit reader that
// the two Huffman decoders share. Each decoder has the contract of
// cdf::decompress: it reads only inside `in`, writes only inside `out`, and
// succeeds only when the stream ends exactly when `out` is full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "cdf/status.h"
#include "decompress.h"

namespace cdf::detail {

// `in` is exactly the stream.
[[nodiscard]] Status rle_decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// `in` may run past the stream's end marker; what follows it is ignored.
[[nodiscard]] Status huff_decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
[[nodiscard]] Status ahuff_decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
[[nodiscard]] Status gzip_decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// A streaming inflater of one gzip member, with the contract of
// cdf::make_stream_decoder.
[[nodiscard]] Status gzip_stream_decoder(StreamInput& in, std::uint64_t total,
                                         std::unique_ptr<StreamDecoder>& out);

// Reads bits most-significant first, from byte `start` of `in` on. Past the
// last byte it reports the end instead of a bit, so a stream that stops
// before its end marker is seen as such.
class BitReader {
 public:
  BitReader(std::span<const std::uint8_t> in, std::size_t start) : in_(in), byte_(start) {}

  // 0 or 1, or -1 once the input is used up.
  int bit() {
    if (byte_ >= in_.size()) return -1;
    int b = (in_[byte_] >> (7 - shift_)) & 1;
    if (++shift_ == 8) {
      shift_ = 0;
      ++byte_;
    }
    return b;
  }

  // The next 8 bits as a byte value, or -1 if fewer than 8 are left.
  int byte() {
    if (byte_ >= in_.size() || (shift_ != 0 && byte_ + 1 >= in_.size())) return -1;
    int v = in_[byte_] << shift_;
    ++byte_;
    if (shift_ != 0) v |= in_[byte_] >> (8 - shift_);
    return v & 0xFF;
  }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t byte_;
  int shift_ = 0;
};

}  // namespace cdf::detail
