/*
 * Puts an ImageStream behind the Medium interface, so that a Source can serve decoded bytes; each
 * call is forwarded, and the stream holds all the state.
 */
#include "image_source.h"

namespace cdf {

namespace {

class ImageMedium final : public Medium {
 public:
  explicit ImageMedium(std::unique_ptr<ImageStream> stream) : stream_(std::move(stream)) {}

  std::uint64_t size() const override { return stream_->size(); }
  Status copy(std::uint64_t offset, std::span<std::uint8_t> dst) override {
    return stream_->read_at(offset, dst);
  }
  void new_operation() override { stream_->new_operation(); }
  // Points to the file the stream owns, so it must not be used once this medium is gone.
  Source* stored() override { return &stream_->file(); }
  Status verify_image() override { return stream_->verify(); }
  // False until verify_image() has succeeded and left checkpoints, and for ranges that touch fewer
  // than two of the intervals between them.
  bool can_read_ahead(std::span<const ByteRange> ranges) const override {
    return stream_->can_read_ahead(ranges);
  }
  void read_ahead(std::span<const ByteRange> ranges, ThreadPool& pool, int threads) override {
    stream_->read_ahead(ranges, pool, threads);
  }
  void end_read_ahead() override { stream_->end_read_ahead(); }

 private:
  std::unique_ptr<ImageStream> stream_;
};

}  // namespace

std::unique_ptr<Source> image_source(std::unique_ptr<ImageStream> stream) {
  return std::make_unique<Source>(std::make_unique<ImageMedium>(std::move(stream)));
}

}  // namespace cdf
