// The image of a whole-file-compressed CDF, decoded from its stream on
// demand and in bounded memory, whatever the image's size.
//
// The stream can only be decoded from its start, so the image is produced
// in order, one piece at a time, the pieces always cut at the same offsets.
// A read ahead of the decoder decodes up to it; a read behind it is served
// from what was kept on the way, or else decodes the stream again from the
// start (another pass). What is kept: the last piece decoded, and the
// records of the image as the decoder passes them (records tile the image
// from offset 8 on): every descriptor and index record whole, the headers
// and last values of value records, and small value records whole while
// room is left.
//
// `verify` decodes the whole stream once, which checks its end (for GZIP
// its CRC-32 and ISIZE) and keeps the records on the way; after it, the
// records are served without decoding, and the value records read in image
// order cost one more pass at most.
//
// A stream that fails fails at a piece: every read that needs that piece or
// one after it answers the decoder's status, and every read before it the
// image's bytes (from another pass if need be), so no answer depends on
// what was read before.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "cdf/status.h"
#include "decompress.h"
#include "source.h"

namespace cdf {

class ImageStream {
 public:
  // Bytes of decoded image held at once, and of records kept.
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
  static constexpr std::size_t kFirstPieceBytes = std::size_t{64} << 10;
  static constexpr std::size_t kKeptBytes = std::size_t{16} << 20;

  // `file` holds a stream of method `ctype` at [stream_at, stream_at +
  // stream_len) that decodes to the image without its first 8 bytes, which
  // are `head`; the image is `image_size` bytes. `wide` is the image's
  // layout (64-bit sizes), needed to find its records.
  ImageStream(std::unique_ptr<Source> file, std::uint64_t stream_at, std::uint64_t stream_len,
              long ctype, std::uint64_t image_size, std::span<const std::uint8_t, 8> head,
              bool wide);
  ~ImageStream();
  ImageStream(const ImageStream&) = delete;
  ImageStream& operator=(const ImageStream&) = delete;

  [[nodiscard]] std::uint64_t size() const { return size_; }
  // The compressed file itself.
  [[nodiscard]] Source& file() { return *file_; }
  // Times the stream was started: 1 after the first decode, +1 per pass
  // that a read behind the decoder caused.
  [[nodiscard]] int passes() const { return passes_; }

  // Passes one operation of the reader (opening, or one read) may start
  // after its first read that the decoder serves (which may need a pass
  // whatever the operation does, depending on where earlier ones left the
  // decoder, and so is not counted). A sound file needs none, or a few when
  // little could be kept; only a crafted one, whose links keep pointing back
  // into a huge image, needs more, and the operation then fails as corrupt
  // instead of decoding the image again and again.
  static constexpr int kPassesPerOperation = 16;
  void new_operation() {
    passes_left_ = kPassesPerOperation;
    decoded_in_operation_ = false;
  }

  // Decodes the whole stream and checks that it ends where the image does
  // (GZIP: with its CRC-32 and ISIZE), keeping records on the way. The
  // decoder's status if the stream is malformed.
  [[nodiscard]] Status verify();

  // Checks made on the stream alone before an image is built from it, each
  // in a pass of its own that keeps nothing; the stream is given as to the
  // constructor. `head` decodes the image's first out.size() bytes after
  // its 8 magic bytes into `out`. `ends_at` decodes the whole stream and
  // checks, as `verify` does, that it ends exactly at `image_size`.
  [[nodiscard]] static Status head(Source& file, std::uint64_t stream_at, std::uint64_t stream_len,
                                   long ctype, std::span<std::uint8_t> out);
  [[nodiscard]] static Status ends_at(Source& file, std::uint64_t stream_at,
                                      std::uint64_t stream_len, long ctype,
                                      std::uint64_t image_size);

  // Copies dst.size() image bytes at `offset` into dst. CDF_READ_ERROR
  // outside the image; the decoder's status if a byte of it lies in or after
  // the piece where the stream failed.
  [[nodiscard]] Status read_at(std::uint64_t offset, std::span<std::uint8_t> dst);

 private:
  class Input;
  struct Kept {
    std::uint64_t offset;  // in the image
    std::size_t at;        // in kept_bytes_
    std::size_t len;
  };

  [[nodiscard]] Status restart(bool counted);
  [[nodiscard]] Status advance();
  [[nodiscard]] const std::uint8_t* kept(std::uint64_t offset, std::size_t len) const;
  void track(std::span<const std::uint8_t> bytes);
  // Keeps `bytes`, the image's at `offset`, unless that would pass
  // kKeptBytes; then the walk along the records ends.
  void keep(std::uint64_t offset, const std::vector<std::uint8_t>& bytes);

  std::unique_ptr<Source> file_;
  std::uint64_t stream_at_;
  std::uint64_t stream_len_;
  long ctype_;
  std::uint64_t size_;
  std::uint8_t head_[8];
  bool wide_;

  std::unique_ptr<Input> input_;
  std::unique_ptr<StreamDecoder> decoder_;
  // Where the stream failed: the image offset of the piece it could not
  // give, and the decoder's status.
  std::uint64_t failed_at_ = ~std::uint64_t{0};
  Status failed_ = CDF_OK;
  int passes_ = 0;
  int passes_left_ = kPassesPerOperation;
  bool decoded_in_operation_ = false;

  std::vector<std::uint8_t> piece_;
  std::uint64_t piece_at_ = 8;    // image offset of piece_[0]
  std::uint64_t decoded_to_ = 8;  // image offset of the next byte the decoder gives

  // Records kept, in image order, and the walk along the records: it has
  // seen every image byte below tracked_to_ and stops for good at the first
  // record that does not fit.
  std::vector<Kept> kept_;
  std::vector<std::uint8_t> kept_bytes_;
  bool tracking_ = true;
  std::uint64_t tracked_to_ = 8;
  std::uint64_t record_at_ = 8;       // start of the record being walked
  std::uint64_t record_size_ = 0;     // 0 while its header is incomplete
  std::uint64_t record_keep_ = 0;     // bytes of its head to keep
  std::vector<std::uint8_t> record_;  // its bytes seen so far, up to record_keep_ (or the header)
  std::uint64_t record_tail_ = 0;     // bytes of its end to keep
  std::vector<std::uint8_t> tail_;    // those seen so far
};

}  // namespace cdf
