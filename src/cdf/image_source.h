// The decoded image of a whole-file-compressed CDF as a Source: its bytes
// come from an ImageStream, and its bytes as stored are the compressed file
// the stream reads.
#pragma once

#include <memory>

#include "image_stream.h"
#include "source.h"

namespace cdf {

[[nodiscard]] std::unique_ptr<Source> image_source(std::unique_ptr<ImageStream> stream);

}  // namespace cdf
