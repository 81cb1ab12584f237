// RLE: runs of zero bytes. A 00 byte is a marker followed by a count c and
// stands for c + 1 zeros; every other byte is itself. The stream has no end
// marker: it is exactly the bytes given.
//
// The decoder hands out its output in pieces, so a run can be cut by the
// end of a piece (the zeros left over wait for the next one) and a marker
// by the end of an input window (its count comes with the next window).
#include <algorithm>
#include <cstring>

#include "decompress/methods.h"

namespace cdf::detail {

namespace {

class RleDecoder final : public TotalDecoder {
 public:
  RleDecoder(std::span<const std::uint8_t> in, std::uint64_t total)
      : TotalDecoder(total), in_(in) {}
  RleDecoder(StreamInput& in, std::uint64_t total) : TotalDecoder(total), in_(in) {}

 private:
  // Every run must fit in what is left of the total after the bytes of
  // this piece before it: `room` - o.
  Status decode(std::span<std::uint8_t> out, std::uint64_t room) override {
    const std::size_t n = out.size();
    std::size_t o = 0;
    while (o < n) {
      if (run_ > 0) {
        const std::size_t take = std::min<std::size_t>(run_, n - o);
        std::memset(out.data() + o, 0, take);
        o += take;
        run_ -= static_cast<std::uint32_t>(take);
        continue;
      }
      if (in_.empty()) {
        Status st = in_.refill();
        if (st != CDF_OK) return st;
        // The stream ends short, or a marker has lost its count.
        if (in_.empty()) return DECOMPRESSION_ERROR;
      }
      const std::uint8_t* p = in_.pos();
      const std::uint8_t* const e = in_.end();
      if (marker_) {
        marker_ = false;
        run_ = *p++ + 1u;
        in_.advance_to(p);
        if (run_ > room - o) return DECOMPRESSION_ERROR;
        continue;
      }
      while (o < n && p != e) {
        const std::uint8_t b = *p++;
        if (b != 0) {
          out[o++] = b;
          continue;
        }
        if (p == e) {
          marker_ = true;
          break;
        }
        const std::size_t run = *p++ + 1u;
        if (run > room - o) return DECOMPRESSION_ERROR;
        if (run > n - o) {
          std::memset(out.data() + o, 0, n - o);
          run_ = static_cast<std::uint32_t>(run - (n - o));
          o = n;
          break;
        }
        std::memset(out.data() + o, 0, run);
        o += run;
      }
      in_.advance_to(p);
    }
    return CDF_OK;
  }

  Status end() override {
    if (marker_) return DECOMPRESSION_ERROR;
    if (in_.empty()) {
      Status st = in_.refill();
      if (st != CDF_OK) return st;
    }
    return in_.empty() ? CDF_OK : DECOMPRESSION_ERROR;
  }

  ByteInput in_;
  std::uint32_t run_ = 0;  // zeros decoded but not yet handed out
  bool marker_ = false;    // a marker ended the last window
};

}  // namespace

Status rle_decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  RleDecoder decoder(in, out.size());
  return decode_whole(decoder, out);
}

Status rle_stream_decoder(StreamInput& in, std::uint64_t total,
                          std::unique_ptr<StreamDecoder>& out) {
  out = std::make_unique<RleDecoder>(in, total);
  return CDF_OK;
}

}  // namespace cdf::detail
