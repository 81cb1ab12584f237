// GZIP streaming decoder for whole-file streams too large to inflate in one
// piece.
#include "decompress/methods.h"

namespace cdf::detail {

// The streaming inflater goes here; until then no gzip stream can be read
// piece by piece.
Status gzip_stream_decoder(StreamInput&, std::uint64_t, std::unique_ptr<StreamDecoder>& out) {
  out.reset();
  return UNKNOWN_COMPRESSION;
}

}  // namespace cdf::detail
