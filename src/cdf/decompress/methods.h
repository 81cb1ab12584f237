// The stream decoders behind cdf::decompress and cdf::make_stream_decoder,
// and the byte and bit inputs that the RLE and Huffman decoders share.
//
// RLE, HUFF and AHUFF each have one decoder, a StreamDecoder: the one-shot
// functions run it over an input in memory with a single output span. Each
// one-shot function has the contract of cdf::decompress: it reads only
// inside `in`, writes only inside `out`, and succeeds only when the stream
// ends exactly when `out` is full.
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

// Streaming decoders of `total` bytes reading from `in`, for
// cdf::make_stream_decoder.
[[nodiscard]] Status rle_stream_decoder(StreamInput& in, std::uint64_t total,
                                        std::unique_ptr<StreamDecoder>& out);
[[nodiscard]] Status huff_stream_decoder(StreamInput& in, std::uint64_t total,
                                         std::unique_ptr<StreamDecoder>& out);
[[nodiscard]] Status ahuff_stream_decoder(StreamInput& in, std::uint64_t total,
                                          std::unique_ptr<StreamDecoder>& out);
// Parses the gzip member header at the start of `in` (optional fields and
// header CRC included) and sets `size` to its length when it is complete.
enum class GzipHeader { complete, incomplete, invalid };
[[nodiscard]] GzipHeader gzip_header(std::span<const std::uint8_t> in, std::size_t& size);

[[nodiscard]] Status gzip_stream_decoder(StreamInput& in, std::uint64_t total,
                                         std::unique_ptr<StreamDecoder>& out);
[[nodiscard]] Status gzip_resume_decoder(StreamInput& in, std::uint64_t total,
                                         const DecoderCheckpoint& from,
                                         std::unique_ptr<StreamDecoder>& out);

// A StreamDecoder of a known total, for the methods written here: it checks
// each piece against what is left of the total, and keeps the first error
// and returns it from then on. The method decodes a piece and checks the
// end of its stream.
class TotalDecoder : public StreamDecoder {
 public:
  explicit TotalDecoder(std::uint64_t total) : left_(total) {}

  Status next(std::span<std::uint8_t> out) final {
    if (error_ != CDF_OK) return error_;
    if (out.size() > left_) return fail(DECOMPRESSION_ERROR);
    Status st = decode(out, left_);
    if (st != CDF_OK) return fail(st);
    left_ -= out.size();
    return CDF_OK;
  }

  Status finish() final {
    if (error_ != CDF_OK) return error_;
    if (left_ != 0) return fail(DECOMPRESSION_ERROR);
    Status st = end();
    return st != CDF_OK ? fail(st) : CDF_OK;
  }

 protected:
  // Decodes exactly out.size() bytes. `left` is the output left of the
  // total, this piece included: nothing decoded may go past it.
  virtual Status decode(std::span<std::uint8_t> out, std::uint64_t left) = 0;
  // Checks that the stream ends where the total does.
  virtual Status end() = 0;

 private:
  Status fail(Status st) {
    error_ = st;
    return st;
  }

  std::uint64_t left_;  // output not yet handed out
  Status error_ = CDF_OK;
};

// Runs a decoder over its whole output in one piece.
[[nodiscard]] inline Status decode_whole(StreamDecoder& decoder, std::span<std::uint8_t> out) {
  Status st = decoder.next(out);
  return st != CDF_OK ? st : decoder.finish();
}

// The compressed bytes of one stream, seen through a window: either the
// whole stream in memory, or the last piece read from a StreamInput into a
// buffer of its own. Decoders take bytes from [pos(), end()) and call
// refill() once the window is used up.
class ByteInput {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

  // The whole stream, in memory the caller keeps.
  explicit ByteInput(std::span<const std::uint8_t> all)
      : pos_(all.data()), end_(all.data() + all.size()) {}
  // A stream read piece by piece from `in`, which must outlive this.
  explicit ByteInput(StreamInput& in)
      : in_(&in), buf_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)) {}

  // The window points into buf_, so a copy would point into the original.
  ByteInput(const ByteInput&) = delete;
  ByteInput& operator=(const ByteInput&) = delete;

  const std::uint8_t* pos() const { return pos_; }
  const std::uint8_t* end() const { return end_; }
  bool empty() const { return pos_ == end_; }
  // Marks the bytes before `p`, a place in the window, as used.
  void advance_to(const std::uint8_t* p) { pos_ = p; }

  // Replaces a used-up window with the next bytes of the stream. At the end
  // of the stream the window stays empty and the status is CDF_OK; a failed
  // read gives the reader's status, and a reader that claims more bytes
  // than it was given room for DECOMPRESSION_ERROR.
  [[nodiscard]] Status refill() {
    if (in_ == nullptr || ended_) return CDF_OK;
    std::size_t got = 0;
    Status st = in_->read({buf_.get(), kBufferSize}, got);
    if (st != CDF_OK) return st;
    if (got > kBufferSize) return DECOMPRESSION_ERROR;
    ended_ = got == 0;
    pos_ = buf_.get();
    end_ = buf_.get() + got;
    return CDF_OK;
  }

  // The next byte, or -1 at the end of the stream.
  [[nodiscard]] Status byte(int& b) {
    if (empty()) {
      Status st = refill();
      if (st != CDF_OK) return st;
      if (empty()) {
        b = -1;
        return CDF_OK;
      }
    }
    b = *pos_++;
    return CDF_OK;
  }

 private:
  const std::uint8_t* pos_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  StreamInput* in_ = nullptr;
  std::unique_ptr<std::uint8_t[]> buf_;  // streaming only
  bool ended_ = false;
};

// Bits most-significant first, taken from a ByteInput into a 64-bit
// accumulator: the next bit is its top bit, `have` bits are valid and the
// bits below them are 0, so a stream that ends reads as zero bits beyond
// have() and the caller compares what it used with have().
class BitInput {
 public:
  explicit BitInput(ByteInput& bytes) : bytes_(&bytes) {}

  std::uint64_t peek() const { return acc_; }
  int have() const { return have_; }
  // Drops the first n bits; n <= have().
  void skip(int n) {
    acc_ <<= n;
    have_ -= n;
  }

  // Makes at least n bits (n <= 56) available: DECOMPRESSION_ERROR if the
  // stream ends first.
  [[nodiscard]] Status need(int n) {
    if (have_ >= n) return CDF_OK;
    Status st = fill();
    if (st != CDF_OK) return st;
    return have_ >= n ? CDF_OK : DECOMPRESSION_ERROR;
  }

  // Tops the accumulator up to at least 56 bits, or as many as the stream
  // has left.
  [[nodiscard]] Status fill() {
    const std::uint8_t* p = bytes_->pos();
    if (bytes_->end() - p >= 8) {
      // Eight bytes at once; only the whole bytes that fit are kept.
      std::uint64_t v = 0;
      for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
      const int take = (63 - have_) >> 3;
      acc_ |= v >> have_;
      have_ += 8 * take;
      acc_ &= ~(~std::uint64_t{0} >> have_);
      bytes_->advance_to(p + take);
      return CDF_OK;
    }
    while (have_ <= 56) {
      int b = 0;
      Status st = bytes_->byte(b);
      if (st != CDF_OK) return st;
      if (b < 0) break;
      acc_ |= std::uint64_t(b) << (56 - have_);
      have_ += 8;
    }
    return CDF_OK;
  }

 private:
  ByteInput* bytes_;
  std::uint64_t acc_ = 0;
  int have_ = 0;
};

}  // namespace cdf::detail
