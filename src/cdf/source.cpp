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
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    close(fd);
    return CDF_OPEN_ERROR;
  }
  std::unique_ptr<Source> s(new Source());
  s->fd_ = fd;
  s->size_ = static_cast<std::uint64_t>(st.st_size);
  out = std::move(s);
  return CDF_OK;
}

Source::Source(std::vector<std::uint8_t> image) : size_(image.size()), image_(std::move(image)) {}

Source::~Source() {
  if (fd_ >= 0) close(fd_);
}

Status Source::read_at(std::uint64_t offset, std::span<std::uint8_t> dst) {
  if (offset > size_ || dst.size() > size_ - offset) return CDF_READ_ERROR;
  if (dst.empty()) return CDF_OK;
  if (fd_ < 0) {
    std::memcpy(dst.data(), image_.data() + offset, dst.size());
    return CDF_OK;
  }
  return fill(offset, dst);
}

Status Source::fill(std::uint64_t offset, std::span<std::uint8_t> dst) {
  for (const Window& w : windows_) {
    if (offset >= w.start && dst.size() <= w.len && offset - w.start <= w.len - dst.size()) {
      std::memcpy(dst.data(), w.bytes.data() + (offset - w.start), dst.size());
      return CDF_OK;
    }
  }
  if (dst.size() > kWindow / 2) {
    // Large reads (compressed blocks) go straight to the caller's buffer.
    std::size_t done = 0;
    while (done < dst.size()) {
      ssize_t n = pread(fd_, dst.data() + done, dst.size() - done,
                        static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return CDF_READ_ERROR;
      done += static_cast<std::size_t>(n);
    }
    return CDF_OK;
  }
  if (windows_.size() < kWindows) {
    windows_.emplace_back();
    next_window_ = static_cast<int>(windows_.size()) - 1;
  }
  Window& w = windows_[static_cast<std::size_t>(next_window_)];
  next_window_ = (next_window_ + 1) % kWindows;
  // Windows start on a 512-byte boundary at or below the request; a request
  // of at most half a window therefore always fits in the new window.
  w.start = offset & ~std::uint64_t{511};
  w.len = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - w.start));
  std::size_t done = 0;
  while (done < w.len) {
    ssize_t n = pread(fd_, w.bytes.data() + done, w.len - done,
                      static_cast<off_t>(w.start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  w.len = done;
  if (offset - w.start > w.len || dst.size() > w.len - (offset - w.start)) {
    w.len = 0;
    return CDF_READ_ERROR;  // the file shrank under us
  }
  std::memcpy(dst.data(), w.bytes.data() + (offset - w.start), dst.size());
  return CDF_OK;
}

}  // namespace cdf
