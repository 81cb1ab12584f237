// The image of a whole-file-compressed CDF, decoded from its stream on
// demand and in bounded memory, whatever the image's size.
//
// The stream is decoded in order, one piece at a time, the pieces always
// cut at the same offsets. A read ahead of the decoder decodes up to it; a
// read behind it is served from what was kept on the way, or else decodes
// again: from a checkpoint (below), or from the start (another pass). What
// is kept: the last piece decoded (the last kHeldPieces once there are
// checkpoints), and the records of the image as the decoder passes them
// (records tile the image from offset 8 on): every descriptor and index
// record whole, the headers and last values of value records, and small
// value records whole while room is left.
//
// `verify` decodes the whole stream once, which checks its end (for GZIP
// its CRC-32 and ISIZE) and keeps the records on the way; after it, the
// records are served without decoding.
//
// A GZIP stream's verifying pass also keeps checkpoints: at every so many
// pieces, what the decoder needs to go on from there (for ISA-L's inflater
// some 54 KB: its tables and its 32 KiB window) and where its input then
// stood. They take at most 1 % of the image's size and kCheckpointBytes in
// all, so an image under some 6 MB has none; the interval is the smallest
// that fits (6 MiB from 16 MiB to some 900 MiB of image, wider beyond: 34
// MiB at 5 GiB), and doubles if they turn out larger than foreseen. They
// are trusted only because the whole stream checked out first: its CRC-32
// covers every byte a resumed decoder gives again (the same state reading
// the same bytes of the file, through the same bounded reads), and a stream
// that fails keeps none. Then a read behind the decoder, or beyond the next
// checkpoint ahead of it, resumes from the nearest checkpoint at or before
// it, which decodes one interval at most instead of the image up to it. The
// pieces decoded are held, so reads walking backward through an interval of
// up to kHeldPieces pieces decode it once; a wider interval gets up to
// kLocalCheckpoints checkpoints of its own as decoding goes back into it,
// so that such a walk decodes it about twice. RLE and Huffman streams keep
// no checkpoints.
//
// Reading ahead (read_ahead): an operation that will read ranges spanning
// several intervals between checkpoints of a verified stream has those
// intervals decoded in parallel, on a pool of threads: each from its
// checkpoint (the first from the stream's start), by a decoder of its own
// reading the file through its own reads (Source::read_shared), into a
// buffer of its own, in the order the ranges need them, a window of them
// ahead of the reads. A read is answered from an interval so decoded once
// its decoding is done; one behind the window, or of an interval whose
// decoding failed (the file could not be read), is answered as without
// reading ahead, so the bytes and statuses answered are the same whatever
// the threads. Nothing decoded ahead is kept past the operation.
//
// Memory: in memory, the image, and while `verify` decodes it a GZIP stream
// of up to kOneCallStream held whole. Else a piece (1 MiB; kHeldPieces MiB
// with checkpoints), up to
// kKeptBytes of records, up to kCheckpointBytes of checkpoints and
// kLocalCheckpoints more (1.7 MiB), and the decoder's own state (some 350 KB
// for GZIP). While reading ahead, during one operation: at most 2 intervals
// per thread and kAheadBytes of them (but 2 intervals at least, and no
// interval wider than kAheadBytes is read ahead: so at most 2 x kAheadBytes,
// 128 MiB, and 60 MiB in images up to some 900 MiB, whose intervals are 6
// MiB), plus one decoder's state per thread.
//
// A stream that fails fails at a piece: every read that needs that piece or
// one after it answers the decoder's status, and every read before it the
// image's bytes (from another pass if need be), so no answer depends on
// what was read before.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "cdf/buffer.h"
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
  // Checkpoints: at most 1 % of the image and this much in all; pieces held
  // once there are checkpoints (at least the interval of an image whose
  // checkpoints fit in 1 %).
  static constexpr std::size_t kCheckpointBytes = std::size_t{8} << 20;
  static constexpr std::size_t kHeldPieces = 8;
  // An interval wider than the pieces held (images over some 1.2 GiB) gets
  // checkpoints of its own while decoding goes back into it, at most this
  // many, so that a walk backward through it decodes it about twice.
  static constexpr std::size_t kLocalCheckpoints = 32;
  // An image kept in memory whose GZIP stream is at most this long is
  // inflated in one call, the stream held meanwhile (measured: 4 MiB of
  // image in 0.8 times the time of inflating it in pieces; but 128 MiB in
  // more, the stream's pages to fault in besides the image's).
  static constexpr std::uint64_t kOneCallStream = std::uint64_t{16} << 20;
  // Intervals decoded ahead hold at most this much (see above).
  static constexpr std::uint64_t kAheadBytes = std::uint64_t{64} << 20;

  // `file` holds a stream of method `ctype` at [stream_at, stream_at +
  // stream_len) that decodes to the image without its first 8 bytes, which
  // are `head`; the image is `image_size` bytes. `wide` is the image's
  // layout (64-bit sizes), needed to find its records. `checkpoint_cap`
  // bounds the checkpoints besides 1 % of the image. `in_memory`: `verify`
  // decodes the image into one buffer of its size, which then serves every
  // read (the caller has checked that size against its memory budget).
  ImageStream(std::unique_ptr<Source> file, std::uint64_t stream_at, std::uint64_t stream_len,
              long ctype, std::uint64_t image_size, std::span<const std::uint8_t, 8> head,
              bool wide, std::size_t checkpoint_cap = kCheckpointBytes, bool in_memory = false);
  ~ImageStream();
  ImageStream(const ImageStream&) = delete;
  ImageStream& operator=(const ImageStream&) = delete;

  [[nodiscard]] std::uint64_t size() const { return size_; }
  // The compressed file itself.
  [[nodiscard]] Source& file() { return *file_; }
  // Times the stream was started from its start: 1 after the first decode,
  // +1 per pass that a read behind the decoder caused.
  [[nodiscard]] int passes() const { return passes_; }
  // Times decoding went on from a checkpoint, and image bytes decoded in
  // all (every pass and resumption).
  [[nodiscard]] long resumes() const { return resumes_; }
  [[nodiscard]] std::uint64_t decoded_bytes() const { return decoded_bytes_; }
  // Checkpoints kept by the verifying pass, and the memory they take.
  [[nodiscard]] std::size_t checkpoints() const { return checkpoints_.size(); }
  [[nodiscard]] std::size_t checkpoint_bytes() const { return checkpoint_bytes_; }

  // Times one operation of the reader (opening, or one read) may go back
  // to decode again (a pass, or a resumption from a checkpoint behind the
  // decoder) after its first read that the decoder serves (which may need
  // that whatever the operation does, depending on where earlier ones left
  // the decoder, and so is not counted). A sound file needs none, or a few
  // when little could be kept; only a crafted one, whose links keep
  // pointing back into a huge image, needs more, and the operation then
  // fails as corrupt instead of decoding the image again and again.
  static constexpr int kPassesPerOperation = 16;
  void new_operation() {
    passes_left_ = kPassesPerOperation;
    decoded_in_operation_ = false;
  }

  // Decodes the whole stream and checks that it ends where the image does
  // (GZIP: with its CRC-32 and ISIZE), keeping records and checkpoints on
  // the way, or in memory the whole image, in place: no piece, record or
  // checkpoint is kept then, and the stream is not read again. The
  // decoder's status if the stream is malformed; in memory, nothing is
  // kept then.
  [[nodiscard]] Status verify();

  // In memory, before anything is read: inflates a GZIP stream of at most
  // kOneCallStream bytes whole into memory in one call, CRC-32 and ISIZE
  // checked, so that opening decodes no first piece before it; `verify` is
  // then done. False when it cannot (a stream too long, or one that fails),
  // and nothing has changed: the stream is then read and verified as
  // before, and fails where and as it does then.
  [[nodiscard]] bool inflate_first();

  // For a stream not verified at open (RLE and Huffman ones, which carry no
  // check), when `in_memory`: decodes the image into memory as `verify`
  // does, but a stream that fails keeps the image up to the piece where it
  // fails, and every read from that piece on answers the decoder's status,
  // as when it is decoded as it is read; the stream is not read again.
  void keep_in_memory();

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

  // Reading ahead (above): true when the stream is verified, not in
  // memory, and `ranges` (in increasing order) touch two intervals or more,
  // none wider than kAheadBytes. `read_ahead` then starts decoding them on
  // `pool`, whose tasks run on `threads` threads (its workers and the
  // caller's, which runs queued tasks while it waits); `end_read_ahead`
  // waits for what was handed out, which must not outlive the operation.
  [[nodiscard]] bool can_read_ahead(std::span<const ByteRange> ranges) const;
  void read_ahead(std::span<const ByteRange> ranges, ThreadPool& pool, int threads);
  void end_read_ahead();
  // Intervals decoded ahead in all.
  [[nodiscard]] long decoded_ahead() const { return decoded_ahead_; }

 private:
  class Input;
  struct Kept {
    std::uint64_t offset;  // in the image
    std::size_t at;        // in kept_bytes_
    std::size_t len;
  };
  struct Checkpoint {
    std::uint64_t piece;  // the decoder's state before this piece
    DecoderCheckpoint state;
  };

  // One interval decoded ahead: image bytes [at, end), from checkpoint
  // `from` (null: the stream's start).
  struct Ahead {
    std::uint64_t at = 0;
    std::uint64_t end = 0;
    const Checkpoint* from = nullptr;
    ReadBuffer bytes;
    Status status = CDF_OK;
    bool handed_out = false;
    std::atomic<bool> done{false};
  };
  // The intervals that `ranges` touch, as indices into checkpoints_ + 1
  // (0: the one before the first checkpoint), in increasing order.
  [[nodiscard]] std::vector<std::size_t> intervals_of(std::span<const ByteRange> ranges) const;
  [[nodiscard]] std::uint64_t interval_start(std::size_t i) const;
  // The interval decoded ahead that holds `offset`, done, or null: the read
  // is then answered as without reading ahead.
  [[nodiscard]] const Ahead* ahead_at(std::uint64_t offset);
  void hand_out(std::size_t upto);
  void decode_ahead(Ahead& a) const;
  void release(Ahead& a);

  // Pieces are numbered from 0, the one at offset 8.
  [[nodiscard]] std::uint64_t piece_start(std::uint64_t piece) const;
  [[nodiscard]] std::uint64_t piece_of(std::uint64_t offset) const;
  // Starts decoding again: from the start, or from `from`. `counted`: the
  // operation's allowance pays for it.
  [[nodiscard]] Status restart(bool counted);
  [[nodiscard]] Status resume(const Checkpoint& from, bool counted);
  [[nodiscard]] bool pay(bool counted);
  [[nodiscard]] Status advance();
  [[nodiscard]] Status verify_in_memory();
  // Decodes the image into `image`, of its size, which it then keeps, and
  // marks where the stream failed if it did; `inflated`: it holds the
  // image already, inflated in one call.
  [[nodiscard]] Status decode_in_memory(ReadBuffer image, bool inflated = false);
  [[nodiscard]] bool inflated_in_one_call(const ReadBuffer& image) const;
  // Keeps a checkpoint where the decoder stands, if one is due there: in
  // the verifying pass, or else in the interval decoding went back into.
  void take_checkpoint();
  void take_local_checkpoint();
  // Decoding goes back to `piece`: the local checkpoints are of its interval.
  void going_back_to(std::uint64_t piece);
  // The checkpoint nearest at or before `piece`, or null.
  [[nodiscard]] const Checkpoint* checkpoint_before(std::uint64_t piece) const;
  [[nodiscard]] const std::uint8_t* kept(std::uint64_t offset, std::size_t len) const;
  void track(std::uint64_t at, std::span<const std::uint8_t> bytes);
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
  // The image from offset 8 on, once decoded in memory: checked whole by
  // verify_in_memory, or up to decoded_to_ by keep_in_memory.
  bool in_memory_;
  bool one_call_failed_ = false;  // inflate_first's one call failed
  ReadBuffer image_;

  std::unique_ptr<Input> input_;
  std::unique_ptr<StreamDecoder> decoder_;
  // Where the stream failed: the image offset of the piece it could not
  // give, and the decoder's status.
  std::uint64_t failed_at_ = ~std::uint64_t{0};
  Status failed_ = CDF_OK;
  int passes_ = 0;
  int passes_left_ = kPassesPerOperation;
  bool decoded_in_operation_ = false;

  // Pieces held: [held_from_, next_piece_), piece n in slots_[n % size].
  // Image bytes [held_at_, decoded_to_).
  std::vector<std::vector<std::uint8_t>> slots_ = std::vector<std::vector<std::uint8_t>>(1);
  std::uint64_t held_from_ = 0;
  std::uint64_t next_piece_ = 0;
  std::uint64_t held_at_ = 8;
  std::uint64_t decoded_to_ = 8;  // image offset of the next byte the decoder gives
  long resumes_ = 0;
  std::uint64_t decoded_bytes_ = 0;

  // Checkpoints, in image order, at every checkpoint_every_ pieces: taken
  // while collecting_ (the verifying pass), used once trusted_.
  std::vector<Checkpoint> checkpoints_;
  std::size_t checkpoint_bytes_ = 0;
  std::size_t checkpoint_cap_;
  std::size_t checkpoint_budget_ = 0;
  std::uint64_t checkpoint_every_ = 0;
  bool collecting_ = false;
  bool trusted_ = false;
  // Set when reading ahead ends: what is queued and not begun is not decoded.
  std::atomic<bool> ahead_stop_{false};
  // Checkpoints inside the interval local_interval_ (numbered from 0 at the
  // start), at every local_every_ pieces (0: none are taken).
  std::vector<Checkpoint> local_;
  std::uint64_t local_interval_ = 0;
  std::uint64_t local_every_ = 0;

  // Reading ahead: the intervals of this operation in the order its reads
  // need them; [ahead_front_, ahead_next_) handed out and not yet passed
  // (at most ahead_window_), buffers of passed ones kept for the next.
  std::deque<Ahead> ahead_;
  std::size_t ahead_front_ = 0;
  std::size_t ahead_next_ = 0;
  std::size_t ahead_window_ = 0;
  ThreadPool* pool_ = nullptr;
  std::vector<ReadBuffer> spare_;
  long decoded_ahead_ = 0;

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
