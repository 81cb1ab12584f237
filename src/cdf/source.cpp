#include "source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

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

Source::Source(std::unique_ptr<std::uint8_t[]> image, std::uint64_t size)
    : size_(size), image_(std::move(image)) {}

Source::~Source() {
  if (fd_ >= 0) close(fd_);
}

Status Source::read_at(std::uint64_t offset, std::span<std::uint8_t> dst) {
  if (offset > size_ || dst.size() > size_ - offset) return CDF_READ_ERROR;
  if (dst.empty()) return CDF_OK;
  if (fd_ < 0) {
    std::memcpy(dst.data(), image_.get() + offset, dst.size());
    return CDF_OK;
  }
  return fill(offset, dst);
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
