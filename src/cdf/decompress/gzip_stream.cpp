// GZIP, streamed: one gzip member inflated piece by piece by ISA-L's
// inflater, for whole-file images too large to hold.
//
// ISA-L was chosen by measurement: it inflates a 1 GiB image of long zero
// runs in 0.31 s in 1 MiB pieces (its own `igzip -dc` takes 0.32 s), where
// zlib's streaming inflate takes 2.5 s. libdeflate, faster still on whole
// buffers, cannot stream, so it keeps the variable blocks (gzip.cpp).
// ISA-L keeps the 32 KiB of history itself, so each piece may go anywhere.
// The member header is parsed here, by the same code as for whole blocks
// (ISA-L's own parser fails a header CRC whose header arrives in several
// pieces); ISA-L inflates the deflate data and checks the trailer's CRC-32
// and ISIZE.
//
// Between two calls the inflater's whole state lies in its inflate_state
// (a plain C struct): the bits it has taken from the input, the Huffman
// tables of the block it is in, the running CRC-32 and length, and the
// window of output it may still refer to, at the start of tmp_out_buffer.
// It holds no pointer into earlier input or output: the caller may hand it
// any buffers on the next call. So a checkpoint is a copy of that struct
// up to the end of the window (some 54 KB: 21 KB of tables, 32 KiB of
// window), with the count of input bytes consumed; a copy of it, given the
// input from there on, goes on exactly as the original would have, to the
// same CRC-32 and ISIZE check at the end.
#include <isa-l/igzip_lib.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>

#include "decompress.h"
#include "decompress/methods.h"

namespace cdf::detail {

namespace {

// The input buffer, which also bounds the member header's length.
constexpr std::size_t kInputPiece = std::size_t{256} * 1024;

// A checkpoint's copy of the inflater's state ends inside tmp_out_buffer,
// after the window.
constexpr std::size_t kStateHead = offsetof(inflate_state, tmp_out_buffer);
constexpr std::size_t kStateMax = sizeof(inflate_state);

class GzipStream final : public StreamDecoder {
 public:
  GzipStream(StreamInput& in, std::uint64_t total) : in_(in), left_(total) {
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_GZIP_NO_HDR_VER;
  }

  // Goes on from `from`, with the input from where it stood.
  Status resume(const DecoderCheckpoint& from) {
    const std::size_t n = from.state.size();
    if (n < kStateHead || n > kStateMax) return fail(ZLIB_UNCOMPRESS_ERROR);
    state_ = inflate_state{};
    std::memcpy(static_cast<void*>(&state_), from.state.data(), n);
    state_.next_in = nullptr;
    state_.avail_in = 0;
    state_.next_out = nullptr;
    state_.avail_out = 0;
    header_done_ = true;
    read_ = from.input_used;
    return CDF_OK;
  }

  bool checkpoint(DecoderCheckpoint& out) const override {
    if (failed_ != CDF_OK || !header_done_ || state_.block_state == ISAL_BLOCK_FINISH ||
        state_.tmp_out_valid < 0 ||
        static_cast<std::size_t>(state_.tmp_out_valid) > kStateMax - kStateHead)
      return false;
    const std::size_t n = kStateHead + static_cast<std::size_t>(state_.tmp_out_valid);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&state_);
    out.state.assign(bytes, bytes + n);
    out.input_used = read_ - state_.avail_in;
    return true;
  }

  Status next(std::span<std::uint8_t> out) override {
    if (failed_ != CDF_OK) return failed_;
    if (out.size() > left_) return fail(ZLIB_UNCOMPRESS_ERROR);
    while (!out.empty()) {
      if (Status s = step(out); s != CDF_OK) return fail(s);
      // The member ended before `out` was full: the stream is shorter
      // than its total.
      if (state_.block_state == ISAL_BLOCK_FINISH && !out.empty())
        return fail(ZLIB_UNCOMPRESS_ERROR);
    }
    return CDF_OK;
  }

  Status finish() override {
    if (failed_ != CDF_OK) return failed_;
    // The member must end here: any further output is a stream longer than
    // its total, and running out of input first is a cut member.
    std::uint8_t spare[1];
    while (state_.block_state != ISAL_BLOCK_FINISH) {
      std::span<std::uint8_t> out(spare);
      if (Status s = step(out); s != CDF_OK) return fail(s);
      if (out.empty()) return fail(ZLIB_UNCOMPRESS_ERROR);
    }
    return CDF_OK;
  }

 private:
  Status fail(Status s) {
    failed_ = s;
    return s;
  }

  // Reads input after the `kept` bytes at the start of the buffer.
  Status refill(std::size_t kept) {
    std::size_t got = 0;
    if (Status s = in_.read(std::span(buffer_).subspan(kept), got); s != CDF_OK) return s;
    if (got > buffer_.size() - kept) return ZLIB_UNCOMPRESS_ERROR;
    read_ += got;
    input_done_ = got == 0;
    state_.next_in = buffer_.data();
    state_.avail_in = static_cast<std::uint32_t>(kept + got);
    return CDF_OK;
  }

  // Gathers the member header at the start of the buffer and steps over it.
  Status read_header() {
    while (true) {
      std::size_t size = 0;
      const std::span<const std::uint8_t> have(state_.next_in, state_.avail_in);
      switch (gzip_header(have, size)) {
        case GzipHeader::complete:
          state_.next_in += size;
          state_.avail_in -= static_cast<std::uint32_t>(size);
          header_done_ = true;
          return CDF_OK;
        case GzipHeader::invalid:
          return ZLIB_UNCOMPRESS_ERROR;
        case GzipHeader::incomplete:
          break;
      }
      if (input_done_ || have.size() == buffer_.size()) return ZLIB_UNCOMPRESS_ERROR;
      if (Status s = refill(have.size()); s != CDF_OK) return s;
    }
  }

  // One call of the inflater into `out`, refilling the input first if it
  // is used up; `out` is advanced past what was written.
  Status step(std::span<std::uint8_t>& out) {
    if (state_.block_state == ISAL_BLOCK_FINISH) return ZLIB_UNCOMPRESS_ERROR;
    if (!header_done_) {
      if (Status s = read_header(); s != CDF_OK) return s;
    }
    if (state_.avail_in == 0 && !input_done_) {
      if (Status s = refill(0); s != CDF_OK) return s;
    }
    // With the input used up the inflater may still go on from what it
    // holds; a call that then changes nothing means the member is cut short.
    const auto state_before = state_.block_state;
    const auto bits_before = state_.read_in_length;
    const auto held_before = state_.tmp_in_size;
    const auto room = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), 1u << 30));
    state_.next_out = out.data();
    state_.avail_out = room;
    // Negative results are malformed data; ISAL_END_INPUT only asks for
    // more input.
    const int result = isal_inflate(&state_);
    if (result != ISAL_DECOMP_OK && result != ISAL_END_INPUT) return ZLIB_UNCOMPRESS_ERROR;
    const std::size_t wrote = room - state_.avail_out;
    if (input_done_ && wrote == 0 && state_.block_state == state_before &&
        state_.read_in_length == bits_before && state_.tmp_in_size == held_before)
      return ZLIB_UNCOMPRESS_ERROR;
    left_ -= wrote;
    out = out.subspan(wrote);
    return CDF_OK;
  }

  StreamInput& in_;
  std::uint64_t left_;
  std::uint64_t read_ = 0;  // input bytes taken, counted from the stream's start
  bool header_done_ = false;
  bool input_done_ = false;
  Status failed_ = CDF_OK;
  inflate_state state_{};
  std::array<std::uint8_t, kInputPiece> buffer_;
};

}  // namespace

Status gzip_stream_decoder(StreamInput& in, std::uint64_t total,
                           std::unique_ptr<StreamDecoder>& out) {
  out = std::make_unique<GzipStream>(in, total);
  return CDF_OK;
}

Status gzip_resume_decoder(StreamInput& in, std::uint64_t total, const DecoderCheckpoint& from,
                           std::unique_ptr<StreamDecoder>& out) {
  auto decoder = std::make_unique<GzipStream>(in, total);
  if (Status s = decoder->resume(from); s != CDF_OK) return s;
  out = std::move(decoder);
  return CDF_OK;
}

}  // namespace cdf::detail
