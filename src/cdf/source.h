// The bytes of one CDF: an open file read with pread, an image in memory, or
// the image of a whole-file-compressed CDF decoded on demand
// (image_source.h). Each kind is a Medium; a Source holds one. Every read of
// the structure goes through `Source::read_at`, the one place that checks
// (offset, length) against the bytes that exist.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "cdf/status.h"

namespace cdf {

class Source;
class ThreadPool;

// Bytes [at, end) of a source.
struct ByteRange {
  std::uint64_t at = 0;
  std::uint64_t end = 0;
};

// Where the bytes of a Source are: the interface each kind implements.
class Medium {
 public:
  virtual ~Medium() = default;

  [[nodiscard]] virtual std::uint64_t size() const = 0;
  // Copies dst.size() bytes at `offset` into dst: a range the Source has
  // checked lies inside, and not empty.
  [[nodiscard]] virtual Status copy(std::uint64_t offset, std::span<std::uint8_t> dst) = 0;
  // As copy, but safe to call from several threads at once, while the one
  // thread that owns the medium calls anything else: it touches nothing
  // that changes. CDF_READ_ERROR where the medium has no such read.
  [[nodiscard]] virtual Status copy_shared(std::uint64_t /*offset*/,
                                           std::span<std::uint8_t> /*dst*/) {
    return CDF_READ_ERROR;
  }
  // The bytes in memory, or null. A medium that keeps a file of at most
  // `keep` bytes in memory reads it whole for this, and serves every later
  // copy from memory.
  [[nodiscard]] virtual Status whole(std::size_t /*keep*/, const std::uint8_t*& out) {
    out = nullptr;
    return CDF_OK;
  }
  // As Source's below.
  [[nodiscard]] virtual bool reads_file() const { return false; }
  virtual void new_operation() {}
  [[nodiscard]] virtual Source* stored() { return nullptr; }
  [[nodiscard]] virtual Status verify_image() { return CDF_OK; }
  [[nodiscard]] virtual bool can_read_ahead(std::span<const ByteRange> /*ranges*/) const {
    return false;
  }
  virtual void read_ahead(std::span<const ByteRange> /*ranges*/, ThreadPool& /*pool*/,
                          int /*threads*/) {}
  virtual void end_read_ahead() {}
};

class Source {
 public:
  // Takes ownership of an open file descriptor of a regular file.
  [[nodiscard]] static Status from_fd(int fd, std::unique_ptr<Source>& out);
  // Takes `size` bytes of an image in memory.
  Source(std::unique_ptr<std::uint8_t[]> image, std::uint64_t size);
  explicit Source(std::unique_ptr<Medium> medium);
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  [[nodiscard]] std::uint64_t size() const { return size_; }

  // Copies dst.size() bytes at `offset` into dst; CDF_READ_ERROR if any of
  // them lies outside the file.
  [[nodiscard]] Status read_at(std::uint64_t offset, std::span<std::uint8_t> dst) {
    if (offset > size_ || dst.size() > size_ - offset) return CDF_READ_ERROR;
    if (dst.empty()) return CDF_OK;
    return medium_->copy(offset, dst);
  }

  // As read_at, from any thread (Medium::copy_shared).
  [[nodiscard]] Status read_shared(std::uint64_t offset, std::span<std::uint8_t> dst) {
    if (offset > size_ || dst.size() > size_ - offset) return CDF_READ_ERROR;
    if (dst.empty()) return CDF_OK;
    return medium_->copy_shared(offset, dst);
  }

  // Whether each read is a read of the file (a system call), rather than a
  // copy from memory or from a decoded image.
  [[nodiscard]] bool reads_file() const { return medium_->reads_file(); }

  // Marks the start of one operation of the reader, which bounds the passes
  // over a decoded image it may cost.
  void new_operation() { medium_->new_operation(); }

  // The bytes as stored: for a decoded image the compressed file it comes
  // from, else this source itself.
  [[nodiscard]] Source& stored() {
    Source* s = medium_->stored();
    return s != nullptr ? *s : *this;
  }

  // For a decoded image, decodes it whole once and checks the stream's end
  // (ImageStream::verify); CDF_OK for any other source.
  [[nodiscard]] Status verify_image() { return medium_->verify_image(); }

  // Reading ahead, for one operation that reads `ranges` next, in
  // increasing order: `can_read_ahead` is true where the medium would
  // decode them on several threads (a decoded image whose reads span
  // several intervals between its checkpoints, see image_stream.h);
  // `read_ahead` starts that on `pool`, whose tasks run on `threads`
  // threads in all; `end_read_ahead` (due before the operation returns,
  // and before anything else is read) waits for what is in flight and
  // frees it. Reads answer the same bytes and statuses either way.
  [[nodiscard]] bool can_read_ahead(std::span<const ByteRange> ranges) const {
    return medium_->can_read_ahead(ranges);
  }
  void read_ahead(std::span<const ByteRange> ranges, ThreadPool& pool, int threads) {
    medium_->read_ahead(ranges, pool, threads);
  }
  void end_read_ahead() { medium_->end_read_ahead(); }

  // Checks the MD5 digest of bytes [0, end) against the 16 bytes stored at
  // `end`: CHECKSUM_ERROR when they differ or the file is too short to hold
  // them. The bytes are read once, in order, in large pieces; a file of at
  // most kWholeFileBytes is kept in memory afterwards, so that reading its
  // structure costs no further reads.
  [[nodiscard]] Status verify_md5(std::uint64_t end);
  static constexpr std::size_t kWholeFileBytes = std::size_t{8} << 20;

 private:
  std::unique_ptr<Medium> medium_;
  std::uint64_t size_;
};

}  // namespace cdf
