#include "source.h"

#include <fcntl.h>
#include <md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace cdf {

namespace {

class MemoryMedium final : public Medium {
 public:
  MemoryMedium(std::unique_ptr<std::uint8_t[]> image, std::uint64_t size)
      : image_(std::move(image)), size_(size) {}

  std::uint64_t size() const override { return size_; }
  Status copy(std::uint64_t offset, std::span<std::uint8_t> dst) override {
    std::memcpy(dst.data(), image_.get() + offset, dst.size());
    return CDF_OK;
  }
  Status copy_shared(std::uint64_t offset, std::span<std::uint8_t> dst) override {
    return copy(offset, dst);
  }
  Status whole(std::size_t, const std::uint8_t*& out) override {
    out = image_.get();
    return CDF_OK;
  }

 private:
  std::unique_ptr<std::uint8_t[]> image_;
  std::uint64_t size_;
};

// An open regular file, read with pread.
class FileMedium final : public Medium {
 public:
  FileMedium(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileMedium() override { close(fd_); }
  FileMedium(const FileMedium&) = delete;
  FileMedium& operator=(const FileMedium&) = delete;

  std::uint64_t size() const override { return size_; }
  Status copy(std::uint64_t offset, std::span<std::uint8_t> dst) override {
    if (image_) {
      std::memcpy(dst.data(), image_.get() + offset, dst.size());
      return CDF_OK;
    }
    return fill(offset, dst);
  }
  // The whole file, once read, does not change; pread keeps no position.
  Status copy_shared(std::uint64_t offset, std::span<std::uint8_t> dst) override {
    if (image_) {
      std::memcpy(dst.data(), image_.get() + offset, dst.size());
      return CDF_OK;
    }
    return pread_all(offset, dst);
  }
  Status whole(std::size_t keep, const std::uint8_t*& out) override;
  bool reads_file() const override { return !image_; }

 private:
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

  int fd_;
  std::uint64_t size_;
  // The whole file, once `whole` has read it.
  std::unique_ptr<std::uint8_t[]> image_;
  std::array<Window, kWindows> windows_{};
  std::size_t next_window_ = 1;
  // Left uninitialised (the constructor does not value-initialise it): only
  // bytes a window has read are ever copied out.
  std::array<std::uint8_t, kHeadWindow + (kWindows - 1) * kLaterWindow> window_bytes_;
};

Status FileMedium::whole(std::size_t keep, const std::uint8_t*& out) {
  if (!image_ && size_ <= keep) {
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
  out = image_.get();
  return CDF_OK;
}

Status FileMedium::fill(std::uint64_t offset, std::span<std::uint8_t> dst) {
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

Status FileMedium::pread_all(std::uint64_t offset, std::span<std::uint8_t> dst) {
  std::size_t done = 0;
  while (done < dst.size()) {
    ssize_t n = pread(fd_, dst.data() + done, dst.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return CDF_READ_ERROR;
    done += static_cast<std::size_t>(n);
  }
  return CDF_OK;
}

}  // namespace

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
  out = std::make_unique<Source>(
      std::make_unique<FileMedium>(fd, static_cast<std::uint64_t>(st.st_size)));
  return CDF_OK;
}

Source::Source(std::unique_ptr<std::uint8_t[]> image, std::uint64_t size)
    : Source(std::make_unique<MemoryMedium>(std::move(image), size)) {}

Source::Source(std::unique_ptr<Medium> medium)
    : medium_(std::move(medium)), size_(medium_->size()) {}

Status Source::verify_md5(std::uint64_t end) {
  constexpr std::size_t kDigest = MD5_DIGEST_LENGTH;
  if (end > size_ || size_ - end < kDigest) return CHECKSUM_ERROR;
  std::uint8_t stored[kDigest];
  MD5_CTX md5;
  MD5Init(&md5);
  const std::uint8_t* image = nullptr;
  if (Status s = medium_->whole(kWholeFileBytes, image); s != CDF_OK) return s;
  if (image != nullptr) {
    MD5Update(&md5, image, static_cast<std::size_t>(end));
    std::memcpy(stored, image + end, kDigest);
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

}  // namespace cdf
