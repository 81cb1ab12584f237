// The bytes of one CDF: an open file read with pread, or an image in memory.
// Every read of the structure goes through `read_at`, the one place that
// checks (offset, length) against the bytes that exist.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cdf/status.h"

namespace cdf {

class Source {
 public:
  // Takes ownership of an open file descriptor of a regular file.
  [[nodiscard]] static Status from_fd(int fd, std::unique_ptr<Source>& out);
  explicit Source(std::vector<std::uint8_t> image);
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  [[nodiscard]] std::uint64_t size() const { return size_; }

  // Copies dst.size() bytes at `offset` into dst; CDF_READ_ERROR if any of
  // them lies outside the file.
  [[nodiscard]] Status read_at(std::uint64_t offset, std::span<std::uint8_t> dst);

 private:
  Source() = default;
  [[nodiscard]] Status fill(std::uint64_t offset, std::span<std::uint8_t> dst);

  // Small reads are served from a few windows of the file, so decoding a
  // record field group by field group costs one pread per window, not one
  // per field.
  static constexpr std::size_t kWindow = 8192;
  static constexpr int kWindows = 4;
  struct Window {
    std::uint64_t start = 0;
    std::size_t len = 0;
    std::array<std::uint8_t, kWindow> bytes;
  };

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> image_;
  std::vector<Window> windows_;
  int next_window_ = 0;
};

}  // namespace cdf
