#include "source.h"

#include <fcntl.h>
#include <md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "image_stream.h"

namespace cdf {

Status Source::from_fd(int fd, std::unique_ptr<Source>& out) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return CDF_OPEN_ERROR;
  }
  if (!S_ISREG(st.st_mode) || st.st_size < 0) {
    close(fd);
    return NO_SUCH_CDF;  // only regular files are CDFs
  }
  std::unique_ptr<Source> s(new Source());
  s->fd_ = fd;
  s->size_ = static_cast<std::uint64_t>(st.st_size);
  out = std::move(s);
  return CDF_OK;
}

Source::Source() {}

Source::Source(std::unique_ptr<std::uint8_t[]> image, std::uint64_t size)
    : size_(size), image_(std::move(image)) {}

Source::Source(std::unique_ptr<ImageStream> stream)
    : size_(stream->size()), stream_(std::move(stream)) {}

Source::~Source() {
  if (fd_ >= 0) close(fd_);
}

Status Source::read_at(std::uint64_t offset, std::span<std::uint8_t> dst) {
  if (offset > size_ || dst.size() > size_ - offset) return CDF_READ_ERROR;
  if (dst.empty()) return CDF_OK;
  if (image_) {
    std::memcpy(dst.data(), image_.get() + offset, dst.size());
    return CDF_OK;
  }
  if (stream_) return stream_->read_at(offset, dst);
  return fill(offset, dst);
}

void Source::new_operation() {
  if (stream_) stream_->new_operation();
}

Source& Source::stored() { return stream_ ? stream_->file() : *this; }

Status Source::verify_image() { return stream_ ? stream_->verify() : CDF_OK; }

Status Source::verify_md5(std::uint64_t end) {
  constexpr std::size_t kDigest = MD5_DIGEST_LENGTH;
  if (end > size_ || size_ - end < kDigest) return CHECKSUM_ERROR;
  std::uint8_t stored[kDigest];
  MD5_CTX md5;
  MD5Init(&md5);
  if (!image_ && !stream_ && size_ <= kWholeFileBytes) {
    // Small enough to keep: one read (none if the head window holds it
    // all), and every later read is a copy.
    const auto size = static_cast<std::size_t>(size_);
    auto whole = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    const Window& head = windows_[0];
    if (head.len != 0 && head.start == 0 && head.len == size) {
      std::memcpy(whole.get(), head.bytes, size);
    } else if (Status s = pread_all(0, std::span(whole.get(), size)); s != CDF_OK) {
      return s;
    }
    image_ = std::move(whole);
  }
  if (image_) {
    MD5Update(&md5, image_.get(), static_cast<std::size_t>(end));
    std::memcpy(stored, image_.get() + end, kDigest);
  } else {
    // Read in order in large pieces, so the file streams from the disk.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
    for (std::uint64_t at = 0; at < end;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end - at));
      if (Status s = read_at(at, std::span(piece.get(), n)); s != CDF_OK) return s;
      MD5Update(&md5, piece.get(), n);
      at += n;
    }
    if (Status s = read_at(end, std::span(stored, kDigest)); s != CDF_OK) return s;
  }
  std::uint8_t digest[kDigest];
  MD5Final(digest, &md5);
  return std::memcmp(digest, stored, kDigest) == 0 ? CDF_OK : CHECKSUM_ERROR;
}

Status Source::fill(std::uint64_t offset, std::span<std::uint8_t> dst) {
  for (const Window& w : windows_) {
    if (w.len != 0 && offset >= w.start && dst.size() <= w.len &&
        offset - w.start <= w.len - dst.size()) {
      std::memcpy(dst.data(), w.bytes + (offset - w.start), dst.size());
      return CDF_OK;
    }
  }
  const bool head = windows_[0].len == 0;
  const std::size_t window = head ? kHeadWindow : kLaterWindow;
  if (dst.size() > window / 2) return pread_all(offset, dst);  // large reads bypass the windows

  std::size_t slot = 0;
  if (!head) {
    slot = next_window_;
    next_window_ = next_window_ + 1 < kWindows ? next_window_ + 1 : 1;
  }
  Window& w = windows_[slot];
  w.bytes = window_bytes_.data() + (slot == 0 ? 0 : kHeadWindow + (slot - 1) * kLaterWindow);
  // A window starts on a boundary of half its length at or below the
  // request, so a request of at most half a window always fits in it. One
  // that would run past the end of the file ends there instead and reaches
  // back a whole window: the last records and the index blocks that lead to
  // them are written last, so they lie together at the end. A file no
  // larger than the head window is read whole at once.
  w.start = offset & ~std::uint64_t{window / 2 - 1};
  if (size_ - w.start < window) w.start = size_ > window ? size_ - window : 0;
  w.len = static_cast<std::size_t>(std::min<std::uint64_t>(window, size_ - w.start));
  if (pread_all(w.start, std::span(w.bytes, w.len)) != CDF_OK) {
    w.len = 0;
    return CDF_READ_ERROR;  // the file shrank since it was opened
  }
  std::memcpy(dst.data(), w.bytes + (offset - w.start), dst.size());
  return CDF_OK;
}

Status Source::pread_all(std::uint64_t offset, std::span<std::uint8_t> dst) {
  std::size_t done = 0;
  while (done < dst.size()) {
    ssize_t n = pread(fd_, dst.data() + done, dst.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return CDF_READ_ERROR;
    done += static_cast<std::size_t>(n);
  }
  return CDF_OK;
}

}  // namespace cdf
