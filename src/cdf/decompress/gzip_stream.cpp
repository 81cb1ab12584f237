// GZIP, streamed: one gzip member inflated piece by piece by ISA-L's
// inflater, for whole-file images too large to hold.
//
// ISA-L was chosen by measurement: it inflates a 1 GiB image of long zero
// runs in 0.31 s in 1 MiB pieces (its own `igzip -dc` takes 0.32 s), where
// zlib's streaming inflate takes 2.5 s. libdeflate, faster still on whole
// buffers, cannot stream, so it keeps the variable blocks (gzip.cpp).
// ISA-L keeps the 32 KiB of history itself, so each piece may go anywhere.
// It parses the member header (optional fields and header CRC included) and
// checks the trailer's CRC-32 and ISIZE; only the reserved flag bits, which
// it lets pass, are checked here.
#include <isa-l/igzip_lib.h>

#include <array>
#include <memory>

#include "decompress.h"
#include "decompress/methods.h"

namespace cdf::detail {

namespace {

constexpr std::size_t kInputPiece = 256 * 1024;
constexpr std::uint8_t kReservedFlags = 0xE0;
constexpr std::size_t kFlagByte = 3;

class GzipStream final : public StreamDecoder {
 public:
  GzipStream(StreamInput& in, std::uint64_t total) : in_(in), left_(total) {
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_GZIP;
  }

  Status next(std::span<std::uint8_t> out) override {
    if (out.size() > left_) return ZLIB_UNCOMPRESS_ERROR;
    while (!out.empty()) {
      if (Status s = step(out); s != CDF_OK) return s;
    }
    return CDF_OK;
  }

  Status finish() override {
    // The member must end here: any further output is a stream longer than
    // its total, and running out of input first is a cut member.
    std::uint8_t spare[1];
    while (state_.block_state != ISAL_BLOCK_FINISH) {
      std::span<std::uint8_t> out(spare);
      if (Status s = step(out); s != CDF_OK) return s;
      if (out.empty()) return ZLIB_UNCOMPRESS_ERROR;
    }
    return CDF_OK;
  }

 private:
  // One call of the inflater into `out`, refilling the input first if it
  // is used up; `out` is advanced past what was written.
  Status step(std::span<std::uint8_t>& out) {
    if (state_.block_state == ISAL_BLOCK_FINISH) return ZLIB_UNCOMPRESS_ERROR;
    if (state_.avail_in == 0) {
      std::size_t got = 0;
      if (Status s = in_.read(buffer_, got); s != CDF_OK) return s;
      if (got == 0) return ZLIB_UNCOMPRESS_ERROR;  // the member is cut short
      for (std::size_t i = 0; i < got && consumed_ + i <= kFlagByte; ++i) {
        if (consumed_ + i == kFlagByte && (buffer_[i] & kReservedFlags))
          return ZLIB_UNCOMPRESS_ERROR;
      }
      consumed_ += got;
      state_.next_in = buffer_.data();
      state_.avail_in = static_cast<std::uint32_t>(got);
    }
    const auto room = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), 1u << 30));
    state_.next_out = out.data();
    state_.avail_out = room;
    if (isal_inflate(&state_) != ISAL_DECOMP_OK) return ZLIB_UNCOMPRESS_ERROR;
    const std::size_t wrote = room - state_.avail_out;
    left_ -= wrote;
    out = out.subspan(wrote);
    // The member ended before `out` was full: the stream is shorter than
    // its total.
    if (state_.block_state == ISAL_BLOCK_FINISH && !out.empty()) return ZLIB_UNCOMPRESS_ERROR;
    return CDF_OK;
  }

  StreamInput& in_;
  std::uint64_t left_;
  std::uint64_t consumed_ = 0;
  inflate_state state_{};
  std::array<std::uint8_t, kInputPiece> buffer_;
};

}  // namespace

Status gzip_stream_decoder(StreamInput& in, std::uint64_t total,
                           std::unique_ptr<StreamDecoder>& out) {
  out = std::make_unique<GzipStream>(in, total);
  return CDF_OK;
}

}  // namespace cdf::detail
