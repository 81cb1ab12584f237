#include "image_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "records.h"

namespace cdf {

namespace {

// What is kept of a record passed on the way: value records (VVR, CVVR)
// and free space (UIR) only their headers, CVVR's cSize included, unless
// they are small and little has been kept yet; any other record whole,
// unless it is huge (attribute entries can be). A VVR not kept whole keeps
// its last 16 bytes too: the standard library fills its blocks, so they
// hold the block's last value of a time variable, which a lister reads.
constexpr std::int32_t kUIR = -1;
constexpr std::uint64_t kValueHead = 24;
constexpr std::uint64_t kValueTail = 16;
constexpr std::uint64_t kSmallValueRecord = std::uint64_t{64} * 1024;
constexpr std::size_t kValueBytesKept = ImageStream::kKeptBytes / 4;
constexpr std::uint64_t kLargestKeptRecord = std::uint64_t{1024} * 1024;

}  // namespace

// The compressed stream, read from the file in the pieces the decoder asks.
class ImageStream::Input final : public StreamInput {
 public:
  Input(Source& file, std::uint64_t at, std::uint64_t len) : file_(file), at_(at), end_(at + len) {}

  Status read(std::span<std::uint8_t> buf, std::size_t& got) override {
    got = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), end_ - at_));
    if (got == 0) return CDF_OK;
    if (Status s = file_.read_at(at_, buf.first(got)); s != CDF_OK) {
      got = 0;
      return s;
    }
    at_ += got;
    return CDF_OK;
  }

 private:
  Source& file_;
  std::uint64_t at_;
  std::uint64_t end_;
};

ImageStream::ImageStream(std::unique_ptr<Source> file, std::uint64_t stream_at,
                         std::uint64_t stream_len, long ctype, std::uint64_t image_size,
                         std::span<const std::uint8_t, 8> head, bool wide)
    : file_(std::move(file)),
      stream_at_(stream_at),
      stream_len_(stream_len),
      ctype_(ctype),
      size_(image_size),
      wide_(wide) {
  std::memcpy(head_, head.data(), sizeof head_);
}

ImageStream::~ImageStream() {
  decoder_.reset();  // before the input it reads from
}

Status ImageStream::read_at(std::uint64_t offset, std::span<std::uint8_t> dst) {
  if (offset > size_ || dst.size() > size_ - offset) return CDF_READ_ERROR;
  while (!dst.empty()) {
    std::size_t n = 0;
    if (offset < 8) {
      n = static_cast<std::size_t>(std::min<std::uint64_t>(8 - offset, dst.size()));
      std::memcpy(dst.data(), head_ + offset, n);
    } else if (const std::uint8_t* p = kept(offset, dst.size())) {
      n = dst.size();
      std::memcpy(dst.data(), p, n);
    } else if (offset >= failed_at_) {
      return failed_;
    } else if (offset >= piece_at_ && offset < decoded_to_) {
      n = static_cast<std::size_t>(std::min<std::uint64_t>(decoded_to_ - offset, dst.size()));
      std::memcpy(dst.data(), piece_.data() + (offset - piece_at_), n);
      decoded_in_operation_ = true;
    } else {
      // Behind the piece: only a new pass reaches it. Ahead: decode on.
      const bool counted = decoded_in_operation_;
      decoded_in_operation_ = true;
      const Status s = offset < piece_at_ || !decoder_ ? restart(counted) : advance();
      if (s != CDF_OK) return s;
      continue;
    }
    offset += n;
    dst = dst.subspan(n);
  }
  return CDF_OK;
}

Status ImageStream::verify() {
  if (Status s = restart(false); s != CDF_OK) return s;
  while (decoded_to_ < size_) {
    if (Status s = advance(); s != CDF_OK) return s;
  }
  return CDF_OK;
}

Status ImageStream::restart(bool counted) {
  if (counted) {
    if (passes_left_ == 0) return wide_ ? CORRUPTED_V3_CDF : CORRUPTED_V2_CDF;
    --passes_left_;
  }
  decoder_.reset();
  input_ = std::make_unique<Input>(*file_, stream_at_, stream_len_);
  piece_at_ = decoded_to_ = 8;
  if (Status s = make_stream_decoder(ctype_, *input_, size_ - 8, decoder_); s != CDF_OK) {
    decoder_.reset();
    failed_at_ = 8;
    failed_ = s;
    return s;
  }
  ++passes_;
  return advance();
}

Status ImageStream::advance() {
  if (decoded_to_ >= size_) return CDF_READ_ERROR;  // reads stay inside the image
  // The first piece of a pass is small: opening needs only the descriptors
  // at the head, and a damaged stream further on is then found by the
  // file's checksum, if it has one, before the decoder meets the damage.
  const std::size_t piece = decoded_to_ == 8 ? kFirstPieceBytes : kPieceBytes;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, size_ - decoded_to_));
  if (piece_.size() < n) piece_.resize(n);
  // The piece is overwritten from here on: it holds nothing until it is
  // whole again.
  piece_at_ = decoded_to_;
  Status s = decoder_->next(std::span(piece_.data(), n));
  if (s == CDF_OK && n == size_ - decoded_to_) s = decoder_->finish();
  if (s != CDF_OK) {
    // Every pass fails here: the pieces are cut at the same offsets on each.
    // The next read before this piece starts a new pass.
    decoder_.reset();
    failed_at_ = std::min(failed_at_, piece_at_);
    failed_ = s;
    return s;
  }
  decoded_to_ += n;
  track(std::span(piece_.data(), n));
  return CDF_OK;
}

const std::uint8_t* ImageStream::kept(std::uint64_t offset, std::size_t len) const {
  auto it = std::upper_bound(kept_.begin(), kept_.end(), offset,
                             [](std::uint64_t o, const Kept& k) { return o < k.offset; });
  if (it == kept_.begin()) return nullptr;
  const Kept& k = *std::prev(it);
  const std::uint64_t into = offset - k.offset;
  if (into >= k.len || len > k.len - into) return nullptr;
  return kept_bytes_.data() + k.at + into;
}

// Walks the records in `bytes`, the piece just decoded, keeping what is
// worth keeping. Bytes seen on an earlier pass are passed over.
void ImageStream::track(std::span<const std::uint8_t> bytes) {
  const std::uint64_t end = piece_at_ + bytes.size();
  if (!tracking_ || end <= tracked_to_) return;
  const std::size_t header = wide_ ? 12 : 8;
  std::size_t i = static_cast<std::size_t>(tracked_to_ - piece_at_);
  while (tracking_ && i < bytes.size()) {
    const std::uint64_t into = tracked_to_ - record_at_;
    std::uint64_t take = 0;
    if (record_size_ == 0) {
      take = std::min<std::uint64_t>(header - record_.size(), bytes.size() - i);
      record_.insert(record_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                     bytes.begin() + static_cast<std::ptrdiff_t>(i + take));
      if (record_.size() == header) {
        const std::int64_t size = wide_ ? static_cast<std::int64_t>(load_be64(record_.data()))
                                        : static_cast<std::int32_t>(load_be32(record_.data()));
        const auto type = static_cast<std::int32_t>(load_be32(record_.data() + header - 4));
        if (size < static_cast<std::int64_t>(header) ||
            static_cast<std::uint64_t>(size) > size_ - record_at_) {
          tracking_ = false;  // not a record: the walk ends here
          break;
        }
        record_size_ = static_cast<std::uint64_t>(size);
        const bool value = type == kVVR || type == kCVVR || type == kUIR;
        const bool whole =
            value ? record_size_ <= kSmallValueRecord && kept_bytes_.size() < kValueBytesKept
                  : record_size_ <= kLargestKeptRecord;
        record_keep_ = whole ? record_size_ : std::min(record_size_, kValueHead);
        record_tail_ =
            type == kVVR && !whole ? std::min(kValueTail, record_size_ - record_keep_) : 0;
        if (record_.size() == record_keep_) keep(record_at_, record_);
      }
    } else if (into < record_keep_) {
      take = std::min<std::uint64_t>(record_keep_ - into, bytes.size() - i);
      record_.insert(record_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                     bytes.begin() + static_cast<std::ptrdiff_t>(i + take));
      if (record_.size() == record_keep_) keep(record_at_, record_);
    } else if (into < record_size_ - record_tail_) {
      take = std::min<std::uint64_t>(record_size_ - record_tail_ - into, bytes.size() - i);
    } else {
      take = std::min<std::uint64_t>(record_size_ - into, bytes.size() - i);
      tail_.insert(tail_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                   bytes.begin() + static_cast<std::ptrdiff_t>(i + take));
      if (tail_.size() == record_tail_) keep(record_at_ + record_size_ - record_tail_, tail_);
    }
    i += static_cast<std::size_t>(take);
    tracked_to_ += take;
    if (record_size_ != 0 && tracked_to_ == record_at_ + record_size_) {
      record_at_ = tracked_to_;
      record_size_ = 0;
      record_.clear();
      record_tail_ = 0;
      tail_.clear();
    }
  }
}

void ImageStream::keep(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
  const std::size_t need = bytes.size() + sizeof(Kept);
  if (kept_bytes_.size() + kept_.size() * sizeof(Kept) + need > kKeptBytes) {
    tracking_ = false;  // full: later reads behind the decoder take a new pass
    return;
  }
  kept_.push_back({offset, kept_bytes_.size(), bytes.size()});
  kept_bytes_.insert(kept_bytes_.end(), bytes.begin(), bytes.end());
}

Status ImageStream::head(Source& file, std::uint64_t stream_at, std::uint64_t stream_len,
                         long ctype, std::span<std::uint8_t> out) {
  Input in(file, stream_at, stream_len);
  std::unique_ptr<StreamDecoder> decoder;
  // The total is unknown here; only the first bytes are asked for.
  if (Status s = make_stream_decoder(ctype, in, std::numeric_limits<std::uint64_t>::max(), decoder);
      s != CDF_OK)
    return s;
  return decoder->next(out);
}

Status ImageStream::ends_at(Source& file, std::uint64_t stream_at, std::uint64_t stream_len,
                            long ctype, std::uint64_t image_size) {
  if (image_size < 8) return CDF_READ_ERROR;
  Input in(file, stream_at, stream_len);
  std::unique_ptr<StreamDecoder> decoder;
  if (Status s = make_stream_decoder(ctype, in, image_size - 8, decoder); s != CDF_OK) return s;
  std::vector<std::uint8_t> piece(
      static_cast<std::size_t>(std::min<std::uint64_t>(image_size - 8, kPieceBytes)));
  for (std::uint64_t left = image_size - 8; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    if (Status s = decoder->next(std::span(piece.data(), n)); s != CDF_OK) return s;
    left -= n;
  }
  return decoder->finish();
}

}  // namespace cdf
