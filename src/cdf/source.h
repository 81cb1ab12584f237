// The bytes of one CDF: an open file read with pread, an image in memory, or
// the image of a whole-file-compressed CDF decoded on demand. Every read of
// the structure goes through `read_at`, the one place that checks (offset,
// length) against the bytes that exist.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cdf/status.h"

namespace cdf {

class ImageStream;

class Source {
 public:
  // Takes ownership of an open file descriptor of a regular file.
  [[nodiscard]] static Status from_fd(int fd, std::unique_ptr<Source>& out);
  // Takes `size` bytes of an image in memory.
  Source(std::unique_ptr<std::uint8_t[]> image, std::uint64_t size);
  // Takes an image decoded on demand.
  explicit Source(std::unique_ptr<ImageStream> stream);
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  [[nodiscard]] std::uint64_t size() const { return size_; }

  // Copies dst.size() bytes at `offset` into dst; CDF_READ_ERROR if any of
  // them lies outside the file.
  [[nodiscard]] Status read_at(std::uint64_t offset, std::span<std::uint8_t> dst);

  // Marks the start of one operation of the reader, which bounds the passes
  // over a decoded image it may cost.
  void new_operation();

  // The bytes as stored: for a decoded image the compressed file it comes
  // from, else this source itself.
  [[nodiscard]] Source& stored();

  // For a decoded image, decodes it whole once and checks the stream's end
  // (ImageStream::verify); CDF_OK for any other source.
  [[nodiscard]] Status verify_image();

  // Checks the MD5 digest of bytes [0, end) against the 16 bytes stored at
  // `end`: CHECKSUM_ERROR when they differ or the file is too short to hold
  // them. The bytes are read once, in order, in large pieces; a file of at
  // most kWholeFileBytes is kept in memory afterwards, so that reading its
  // structure costs no further reads.
  [[nodiscard]] Status verify_md5(std::uint64_t end);
  static constexpr std::size_t kWholeFileBytes = std::size_t{8} << 20;

 private:
  Source();  // user-provided, so that `new Source()` does not zero the windows
  [[nodiscard]] Status fill(std::uint64_t offset, std::span<std::uint8_t> dst);
  [[nodiscard]] Status pread_all(std::uint64_t offset, std::span<std::uint8_t> dst);

  // Small reads are served from a few windows of the file, so decoding a
  // record field group by field group costs one pread per window, not one
  // per field. Window 0 holds the head of the file, where the descriptors
  // are, and stays.
  // The others take turns for index and value reads, which are local.
  // From the page cache a read of a few pages costs little more than one
  // of a few hundred bytes, so the windows are wide: the head window holds
  // the descriptors, usually the first records and their index, and a small
  // file whole; a later window holds an index record with its neighbours,
  // which in a deep index are often the next levels down.
  static constexpr std::size_t kHeadWindow = 32768;
  static constexpr std::size_t kLaterWindow = 8192;
  static constexpr std::size_t kWindows = 4;
  struct Window {
    std::uint64_t start = 0;
    std::size_t len = 0;  // 0: unused
    std::uint8_t* bytes = nullptr;
  };

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::unique_ptr<std::uint8_t[]> image_;
  std::unique_ptr<ImageStream> stream_;
  std::array<Window, kWindows> windows_{};
  std::size_t next_window_ = 1;
  // Left uninitialised (the constructors do not value-initialise it): only
  // bytes a window has read are ever copied out.
  std::array<std::uint8_t, kHeadWindow + (kWindows - 1) * kLaterWindow> window_bytes_;
};

}  // namespace cdf
