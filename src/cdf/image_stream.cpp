#include "image_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "records.h"
#include "thread_pool.h"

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

// What one checkpoint is foreseen to take (ISA-L's: 21 KB of tables and a
// window of 32 KiB and a byte, see gzip_stream.cpp), for the interval.
constexpr std::size_t kCheckpointForeseen = std::size_t{54} * 1024;

}  // namespace

// The compressed stream, read from the file in the pieces the decoder asks;
// `shared`: with reads that may run beside the owner's (reading ahead).
class ImageStream::Input final : public StreamInput {
 public:
  Input(Source& file, std::uint64_t at, std::uint64_t len, bool shared = false)
      : file_(file), at_(at), end_(at + len), shared_(shared) {}

  Status read(std::span<std::uint8_t> buf, std::size_t& got) override {
    got = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), end_ - at_));
    if (got == 0) return CDF_OK;
    const Status s =
        shared_ ? file_.read_shared(at_, buf.first(got)) : file_.read_at(at_, buf.first(got));
    if (s != CDF_OK) {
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
  bool shared_;
};

ImageStream::ImageStream(std::unique_ptr<Source> file, std::uint64_t stream_at,
                         std::uint64_t stream_len, long ctype, std::uint64_t image_size,
                         std::span<const std::uint8_t, 8> head, bool wide,
                         std::size_t checkpoint_cap, bool in_memory)
    : file_(std::move(file)),
      stream_at_(stream_at),
      stream_len_(stream_len),
      ctype_(ctype),
      size_(image_size),
      wide_(wide),
      in_memory_(in_memory && image_size > 8),
      checkpoint_cap_(checkpoint_cap) {
  std::memcpy(head_, head.data(), sizeof head_);
}

ImageStream::~ImageStream() {
  end_read_ahead();  // nothing handed out outlives the stream
  decoder_.reset();  // before the input it reads from
}

std::uint64_t ImageStream::piece_start(std::uint64_t piece) const {
  if (piece == 0) return 8;
  if (piece - 1 > size_ / kPieceBytes) return size_;
  return std::min(size_, 8 + kFirstPieceBytes + (piece - 1) * kPieceBytes);
}

std::uint64_t ImageStream::piece_of(std::uint64_t offset) const {
  if (offset < 8 + kFirstPieceBytes) return 0;
  return 1 + (offset - 8 - kFirstPieceBytes) / kPieceBytes;
}

Status ImageStream::read_at(std::uint64_t offset, std::span<std::uint8_t> dst) {
  if (offset > size_ || dst.size() > size_ - offset) return CDF_READ_ERROR;
  while (!dst.empty()) {
    std::size_t n = 0;
    if (offset < 8) {
      n = static_cast<std::size_t>(std::min<std::uint64_t>(8 - offset, dst.size()));
      std::memcpy(dst.data(), head_ + offset, n);
    } else if (image_.data() != nullptr && offset < decoded_to_) {
      // In memory, up to where the stream failed if it did.
      n = static_cast<std::size_t>(std::min<std::uint64_t>(decoded_to_ - offset, dst.size()));
      std::memcpy(dst.data(), image_.data() + (offset - 8), n);
    } else if (const std::uint8_t* p = kept(offset, dst.size())) {
      n = dst.size();
      std::memcpy(dst.data(), p, n);
    } else if (offset >= failed_at_) {
      return failed_;
    } else if (offset >= held_at_ && offset < decoded_to_) {
      const std::uint64_t piece = piece_of(offset);
      const std::uint64_t end = std::min(decoded_to_, piece_start(piece + 1));
      n = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, dst.size()));
      const std::vector<std::uint8_t>& slot = slots_[piece % slots_.size()];
      std::memcpy(dst.data(), slot.data() + (offset - piece_start(piece)), n);
      decoded_in_operation_ = true;
    } else if (const Ahead* a = ahead_at(offset)) {
      n = static_cast<std::size_t>(std::min<std::uint64_t>(a->end - offset, dst.size()));
      std::memcpy(dst.data(), a->bytes.data() + (offset - a->at), n);
      decoded_in_operation_ = true;
    } else {
      // Behind the pieces held: only decoding again reaches it, from the
      // nearest checkpoint or else the start. Ahead: decode on, or go on
      // from a checkpoint past the decoder, which is less work.
      const bool counted = decoded_in_operation_;
      decoded_in_operation_ = true;
      const bool behind = offset < held_at_ || !decoder_;
      const Checkpoint* from = checkpoint_before(piece_of(offset));
      Status s = CDF_OK;
      if (from != nullptr && (behind || from->piece > next_piece_)) {
        s = resume(*from, behind && counted);
      } else {
        s = behind ? restart(counted) : advance();
      }
      if (s != CDF_OK) return s;
      continue;
    }
    offset += n;
    dst = dst.subspan(n);
  }
  return CDF_OK;
}

Status ImageStream::verify() {
  if (in_memory_) return verify_in_memory();
  checkpoints_.clear();
  checkpoint_bytes_ = 0;
  trusted_ = false;
  local_.clear();
  local_every_ = 0;
  // At most 1 % of the image, within the cap; none if not even one fits.
  checkpoint_budget_ =
      static_cast<std::size_t>(std::min<std::uint64_t>(size_ / 100, checkpoint_cap_));
  const std::uint64_t fit = checkpoint_budget_ / (kCheckpointForeseen + sizeof(Checkpoint));
  collecting_ = ctype_ == GZIP_COMPRESSION && fit > 0;
  // At every so many pieces up to the last one, as many as fit.
  if (collecting_)
    checkpoint_every_ = std::max<std::uint64_t>(1, (piece_of(size_ - 1) + fit - 1) / fit);
  Status s = restart(false);
  while (s == CDF_OK && decoded_to_ < size_) s = advance();
  collecting_ = false;
  if (s != CDF_OK || checkpoints_.empty()) {
    std::vector<Checkpoint>().swap(checkpoints_);
    checkpoint_bytes_ = 0;
    return s;
  }
  // Checked: the checkpoints serve from now on, with more pieces held. The
  // last piece decoded moves to its slot among them.
  trusted_ = true;
  if (checkpoint_every_ > kHeldPieces) {
    local_every_ = std::max<std::uint64_t>(
        kHeldPieces, (checkpoint_every_ + kLocalCheckpoints - 1) / kLocalCheckpoints);
  }
  slots_.resize(kHeldPieces);
  std::swap(slots_[0], slots_[(next_piece_ - 1) % kHeldPieces]);
  return CDF_OK;
}

// Without room for the image, it is decoded as it is read after all. A
// read buffer's pages (huge where the kernel grants them) fault far faster
// on first write than fresh small pages, which would otherwise cost more
// than the decoding into them.
Status ImageStream::verify_in_memory() {
  if (image_.data() != nullptr && decoded_to_ == size_) return CDF_OK;  // by inflate_first
  ReadBuffer image(static_cast<std::size_t>(size_ - 8));
  if (image.data() == nullptr) {
    in_memory_ = false;
    return verify();
  }
  const Status s = decode_in_memory(std::move(image));
  if (s != CDF_OK) image_ = ReadBuffer();  // a stream that fails keeps nothing
  return s;
}

void ImageStream::keep_in_memory() {
  if (!in_memory_) return;
  ReadBuffer image(static_cast<std::size_t>(size_ - 8));
  if (image.data() == nullptr) {
    in_memory_ = false;
    return;
  }
  (void)decode_in_memory(std::move(image));
}

// A GZIP stream of at most kOneCallStream bytes is read whole and inflated
// in one call (libdeflate, which on whole buffers is faster than inflating
// piece by piece, and checks the CRC-32 and ISIZE as that does). False when
// it is not, or fails: the stream is then decoded in pieces, which finds
// where it fails, and with what status, as when it is decoded as it is read.
bool ImageStream::inflated_in_one_call(const ReadBuffer& image) const {
  if (ctype_ != GZIP_COMPRESSION || stream_len_ > kOneCallStream) return false;
  // A read buffer: fresh small pages would cost more to fault in than the
  // inflating.
  const ReadBuffer stream(static_cast<std::size_t>(stream_len_));
  if (stream.data() == nullptr) return false;
  const std::span<std::uint8_t> in = stream.span();
  return file_->read_at(stream_at_, in) == CDF_OK &&
         decompress(ctype_, in, image.span().first(static_cast<std::size_t>(size_ - 8))) == CDF_OK;
}

bool ImageStream::inflate_first() {
  if (!in_memory_ || image_.data() != nullptr || decoded_to_ != 8 || decoder_ != nullptr)
    return false;
  ReadBuffer image(static_cast<std::size_t>(size_ - 8));
  if (image.data() == nullptr) return false;
  if (!inflated_in_one_call(image)) {
    one_call_failed_ = true;  // not tried again by verify
    return false;
  }
  return decode_in_memory(std::move(image), true) == CDF_OK;
}

Status ImageStream::decode_in_memory(ReadBuffer image, bool inflated) {
  // What the reads at open kept goes first: the image replaces it.
  decoder_.reset();
  slots_.assign(1, {});
  std::vector<Kept>().swap(kept_);
  std::vector<std::uint8_t>().swap(kept_bytes_);
  std::vector<std::uint8_t>().swap(record_);
  std::vector<std::uint8_t>().swap(tail_);
  tracking_ = false;
  held_from_ = next_piece_ = 0;
  held_at_ = decoded_to_ = 8;
  if (inflated || (!one_call_failed_ && inflated_in_one_call(image))) {
    ++passes_;
    decoded_to_ = size_;
    decoded_bytes_ += size_ - 8;
    image_ = std::move(image);
    return CDF_OK;
  }
  input_ = std::make_unique<Input>(*file_, stream_at_, stream_len_);
  Status s = make_stream_decoder(ctype_, *input_, size_ - 8, decoder_);
  if (s == CDF_OK) ++passes_;
  // In the pieces the stream is otherwise decoded in, so that it fails
  // where, and as, it does otherwise.
  for (std::uint64_t piece = 0; s == CDF_OK && decoded_to_ < size_; ++piece) {
    const auto n = static_cast<std::size_t>(piece_start(piece + 1) - decoded_to_);
    s = decoder_->next(std::span(image.data() + (decoded_to_ - 8), n));
    if (s == CDF_OK && n == size_ - decoded_to_) s = decoder_->finish();
    if (s != CDF_OK) break;
    decoded_to_ += n;
    decoded_bytes_ += n;
  }
  decoder_.reset();
  input_.reset();
  image_ = std::move(image);
  if (s != CDF_OK) {
    failed_at_ = std::min(failed_at_, decoded_to_);
    failed_ = s;
  }
  return s;
}

bool ImageStream::pay(bool counted) {
  if (!counted) return true;
  if (passes_left_ == 0) return false;
  --passes_left_;
  return true;
}

Status ImageStream::restart(bool counted) {
  if (!pay(counted)) return wide_ ? CORRUPTED_V3_CDF : CORRUPTED_V2_CDF;
  decoder_.reset();
  input_ = std::make_unique<Input>(*file_, stream_at_, stream_len_);
  held_from_ = next_piece_ = 0;
  held_at_ = decoded_to_ = 8;
  going_back_to(0);
  if (Status s = make_stream_decoder(ctype_, *input_, size_ - 8, decoder_); s != CDF_OK) {
    decoder_.reset();
    failed_at_ = 8;
    failed_ = s;
    return s;
  }
  ++passes_;
  return advance();
}

Status ImageStream::resume(const Checkpoint& from, bool counted) {
  if (!pay(counted)) return wide_ ? CORRUPTED_V3_CDF : CORRUPTED_V2_CDF;
  decoder_.reset();
  const std::uint64_t used = std::min(from.state.input_used, stream_len_);
  input_ = std::make_unique<Input>(*file_, stream_at_ + used, stream_len_ - used);
  held_from_ = next_piece_ = from.piece;
  held_at_ = decoded_to_ = piece_start(from.piece);
  going_back_to(from.piece);
  if (Status s = resume_stream_decoder(ctype_, *input_, size_ - decoded_to_, from.state, decoder_);
      s != CDF_OK) {
    decoder_.reset();
    failed_at_ = std::min(failed_at_, decoded_to_);
    failed_ = s;
    return s;
  }
  ++resumes_;
  return advance();
}

Status ImageStream::advance() {
  if (decoded_to_ >= size_) return CDF_READ_ERROR;  // reads stay inside the image
  // The first piece of a pass is small: opening needs only the descriptors
  // at the head, and a damaged stream further on is then found by the
  // file's checksum, if it has one, before the decoder meets the damage.
  const std::uint64_t piece = next_piece_;
  const auto n = static_cast<std::size_t>(piece_start(piece + 1) - decoded_to_);
  // The slot's piece is overwritten from here on: it is not held.
  if (piece - held_from_ >= slots_.size()) {
    held_from_ = piece + 1 - slots_.size();
    held_at_ = piece_start(held_from_);
  }
  std::vector<std::uint8_t>& slot = slots_[piece % slots_.size()];
  if (slot.size() < n) slot.resize(n);
  Status s = decoder_->next(std::span(slot.data(), n));
  if (s == CDF_OK && n == size_ - decoded_to_) s = decoder_->finish();
  if (s != CDF_OK) {
    // Every pass fails here: the pieces are cut at the same offsets on each.
    // The next read before this piece decodes again.
    decoder_.reset();
    failed_at_ = std::min(failed_at_, decoded_to_);
    failed_ = s;
    return s;
  }
  track(decoded_to_, std::span(slot.data(), n));
  decoded_to_ += n;
  decoded_bytes_ += n;
  next_piece_ = piece + 1;
  if (collecting_) {
    take_checkpoint();
  } else if (local_every_ != 0) {
    take_local_checkpoint();
  }
  return CDF_OK;
}

void ImageStream::take_checkpoint() {
  if (decoded_to_ >= size_ || next_piece_ % checkpoint_every_ != 0) return;
  Checkpoint c{next_piece_, {}};
  if (!decoder_->checkpoint(c.state)) return;
  const std::size_t need = c.state.state.size() + sizeof(Checkpoint);
  while (checkpoint_bytes_ + need > checkpoint_budget_) {
    // Larger than foreseen: every other one goes, and the interval doubles.
    checkpoint_every_ *= 2;
    std::erase_if(checkpoints_, [&](const Checkpoint& k) {
      if (k.piece % checkpoint_every_ == 0) return false;
      checkpoint_bytes_ -= k.state.state.size() + sizeof(Checkpoint);
      return true;
    });
    if (next_piece_ % checkpoint_every_ != 0) return;
  }
  checkpoint_bytes_ += need;
  checkpoints_.push_back(std::move(c));
}

void ImageStream::going_back_to(std::uint64_t piece) {
  if (local_every_ == 0 || piece / checkpoint_every_ == local_interval_) return;
  local_.clear();
  local_interval_ = piece / checkpoint_every_;
}

void ImageStream::take_local_checkpoint() {
  if (decoded_to_ >= size_ || next_piece_ % local_every_ != 0 ||
      next_piece_ % checkpoint_every_ == 0 || next_piece_ / checkpoint_every_ != local_interval_)
    return;
  auto it = std::lower_bound(local_.begin(), local_.end(), next_piece_,
                             [](const Checkpoint& c, std::uint64_t p) { return c.piece < p; });
  if (it != local_.end() && it->piece == next_piece_) return;
  Checkpoint c{next_piece_, {}};
  if (decoder_->checkpoint(c.state)) local_.insert(it, std::move(c));
}

const ImageStream::Checkpoint* ImageStream::checkpoint_before(std::uint64_t piece) const {
  if (!trusted_) return nullptr;
  auto before = [piece](const std::vector<Checkpoint>& in) -> const Checkpoint* {
    auto it = std::upper_bound(in.begin(), in.end(), piece,
                               [](std::uint64_t p, const Checkpoint& c) { return p < c.piece; });
    return it == in.begin() ? nullptr : &*std::prev(it);
  };
  const Checkpoint* kept = before(checkpoints_);
  const Checkpoint* local = before(local_);
  if (local == nullptr) return kept;
  return kept == nullptr || local->piece > kept->piece ? local : kept;
}

std::uint64_t ImageStream::interval_start(std::size_t i) const {
  if (i == 0) return 8;
  if (i > checkpoints_.size()) return size_;
  return piece_start(checkpoints_[i - 1].piece);
}

std::vector<std::size_t> ImageStream::intervals_of(std::span<const ByteRange> ranges) const {
  std::vector<std::size_t> out;
  auto interval_of = [&](std::uint64_t offset) {
    const std::uint64_t piece = piece_of(offset);
    return static_cast<std::size_t>(
        std::upper_bound(checkpoints_.begin(), checkpoints_.end(), piece,
                         [](std::uint64_t p, const Checkpoint& c) { return p < c.piece; }) -
        checkpoints_.begin());
  };
  for (const ByteRange& r : ranges) {
    const std::uint64_t at = std::max<std::uint64_t>(r.at, 8);
    const std::uint64_t end = std::min(r.end, size_);
    if (at >= end) continue;
    for (std::size_t i = interval_of(at), last = interval_of(end - 1); i <= last; ++i) {
      if (out.empty() || out.back() < i) out.push_back(i);
    }
  }
  return out;
}

bool ImageStream::can_read_ahead(std::span<const ByteRange> ranges) const {
  if (!trusted_ || image_.data() != nullptr || checkpoints_.empty()) return false;
  const std::vector<std::size_t> intervals = intervals_of(ranges);
  if (intervals.size() < 2) return false;
  return std::all_of(intervals.begin(), intervals.end(), [&](std::size_t i) {
    return interval_start(i + 1) - interval_start(i) <= kAheadBytes;
  });
}

void ImageStream::read_ahead(std::span<const ByteRange> ranges, ThreadPool& pool, int threads) {
  end_read_ahead();
  if (!can_read_ahead(ranges)) return;
  std::uint64_t widest = 0;
  for (std::size_t i : intervals_of(ranges)) {
    Ahead& a = ahead_.emplace_back();
    a.at = interval_start(i);
    a.end = interval_start(i + 1);
    a.from = i == 0 ? nullptr : &checkpoints_[i - 1];
    widest = std::max(widest, a.end - a.at);
  }
  // Each interval is decoded up to the last byte a range needs of it.
  std::vector<std::uint64_t> need(ahead_.size(), 0);
  for (const ByteRange& r : ranges) {
    const std::uint64_t at = std::max<std::uint64_t>(r.at, 8);
    const std::uint64_t end = std::min(r.end, size_);
    if (at >= end) continue;
    auto j = static_cast<std::size_t>(
        std::upper_bound(ahead_.begin(), ahead_.end(), at,
                         [](std::uint64_t o, const Ahead& a) { return o < a.at; }) -
        ahead_.begin());
    for (j = j == 0 ? 0 : j - 1; j < ahead_.size() && ahead_[j].at < end; ++j)
      need[j] = std::max(need[j], std::min(end, ahead_[j].end));
  }
  for (std::size_t j = 0; j < ahead_.size(); ++j) ahead_[j].end = need[j];
  pool_ = &pool;
  ahead_stop_.store(false, std::memory_order_relaxed);
  ahead_front_ = ahead_next_ = 0;
  ahead_window_ = std::min<std::size_t>(2 * static_cast<std::size_t>(std::max(threads, 1)),
                                        std::max<std::uint64_t>(2, kAheadBytes / widest));
  hand_out(ahead_window_);
}
const ImageStream::Ahead* ImageStream::ahead_at(std::uint64_t offset) {
  if (ahead_front_ >= ahead_.size()) return nullptr;
  auto it =
      std::upper_bound(ahead_.begin() + static_cast<std::ptrdiff_t>(ahead_front_), ahead_.end(),
                       offset, [](std::uint64_t o, const Ahead& a) { return o < a.at; });
  if (it == ahead_.begin() + static_cast<std::ptrdiff_t>(ahead_front_)) return nullptr;
  const auto j = static_cast<std::size_t>(std::prev(it) - ahead_.begin());
  Ahead& a = ahead_[j];
  if (offset >= a.end) return nullptr;
  // Reads go forward: the intervals before this one are passed.
  while (ahead_front_ < j) release(ahead_[ahead_front_++]);
  hand_out(ahead_front_ + ahead_window_);
  if (!a.handed_out) return nullptr;
  pool_->help_until([&a] { return a.done.load(std::memory_order_acquire); });
  return a.status == CDF_OK ? &a : nullptr;
}

// Hands out the intervals up to `upto` (exclusive) to be decoded.
void ImageStream::hand_out(std::size_t upto) {
  upto = std::min(upto, ahead_.size());
  for (; ahead_next_ < upto; ++ahead_next_) {
    Ahead& a = ahead_[ahead_next_];
    const auto len = static_cast<std::size_t>(a.end - a.at);
    if (!spare_.empty()) {
      a.bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    if (a.bytes.size() < len) a.bytes = ReadBuffer(len);
    if (a.bytes.data() == nullptr) continue;  // no room: read as without reading ahead
    a.handed_out = true;
    ++decoded_ahead_;
    decoded_bytes_ += len;
    pool_->submit([this, &a] { decode_ahead(a); });
  }
}

// Decodes one interval into its buffer: on any thread, touching only the
// interval and what does not change while reading ahead.
void ImageStream::decode_ahead(Ahead& a) const {
  Status s = CDF_READ_ERROR;  // not decoded: the reading ahead has ended
  if (!ahead_stop_.load(std::memory_order_acquire)) {
    const std::uint64_t used =
        a.from == nullptr ? 0 : std::min(a.from->state.input_used, stream_len_);
    Input in(*file_, stream_at_ + used, stream_len_ - used, true);
    std::unique_ptr<StreamDecoder> decoder;
    s = a.from == nullptr ? make_stream_decoder(ctype_, in, size_ - 8, decoder)
                          : resume_stream_decoder(ctype_, in, size_ - a.at, a.from->state, decoder);
    if (s == CDF_OK)
      s = decoder->next(std::span(a.bytes.data(), static_cast<std::size_t>(a.end - a.at)));
    if (s == CDF_OK && a.end == size_) s = decoder->finish();
  }
  a.status = s;
  a.done.store(true, std::memory_order_release);
}

// Done with an interval: waits for it if handed out, and keeps its buffer
// for the next.
void ImageStream::release(Ahead& a) {
  if (a.handed_out) {
    pool_->help_until([&a] { return a.done.load(std::memory_order_acquire); });
    a.handed_out = false;
  }
  if (a.bytes.data() != nullptr && spare_.size() < ahead_window_)
    spare_.push_back(std::move(a.bytes));
  a.bytes = ReadBuffer();
}

void ImageStream::end_read_ahead() {
  if (ahead_.empty()) return;
  ahead_stop_.store(true, std::memory_order_release);
  for (std::size_t j = ahead_front_; j < ahead_next_; ++j) release(ahead_[j]);
  ahead_.clear();
  spare_.clear();
  ahead_front_ = ahead_next_ = 0;
  pool_ = nullptr;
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

// Walks the records in `bytes`, the piece just decoded at image offset
// `at`, keeping what is worth keeping. Bytes seen on an earlier pass are
// passed over.
void ImageStream::track(std::uint64_t at, std::span<const std::uint8_t> bytes) {
  const std::uint64_t end = at + bytes.size();
  if (!tracking_ || end <= tracked_to_) return;
  if (at > tracked_to_) {
    tracking_ = false;  // a resumption skipped bytes the walk has not seen
    return;
  }
  const std::size_t header = wide_ ? 12 : 8;
  std::size_t i = static_cast<std::size_t>(tracked_to_ - at);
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
