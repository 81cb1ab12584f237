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
  Source* stored() override { return &stream_->file(); }
  Status verify_image() override { return stream_->verify(); }

 private:
  std::unique_ptr<ImageStream> stream_;
};

}  // namespace

std::unique_ptr<Source> image_source(std::unique_ptr<ImageStream> stream) {
  return std::make_unique<Source>(std::make_unique<ImageMedium>(std::move(stream)));
}

}  // namespace cdf
