// Output buffers for bulk reads that the kernel fills fast.
//
// Why a caller's buffer matters: the first write to each fresh page of
// memory costs a page fault. With 4 KiB pages that is some 14-55 us a page
// on a virtual machine, so a zeroed std::vector of 128 MiB (zeroed: every
// page written once before the read, and again by it) can cost more than
// the read into it; with 2 MiB pages the same fault costs 0.4-1.4 us per
// 4 KiB. A ReadBuffer is uninitialised (its pages are first written by the
// read itself), and from 2 MiB on it lies in whole 2 MiB pages of a mapping
// of its own and asks the kernel for huge pages (madvise MADV_HUGEPAGE), which a kernel whose
// transparent huge pages are "madvise" or "always" grants when it has them.
// The last such mapping freed, if at most 64 MiB, is kept for the next
// buffer that fits it and needs at least half of it, so that opening many
// compressed files in turn does not map and zero fresh memory for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace cdf {

// Allocates `bytes` (at least 1) of uninitialised memory as above, or
// returns nullptr when the system refuses it. Freed by free_read_buffer
// only.
[[nodiscard]] std::uint8_t* allocate_read_buffer(std::size_t bytes);
// Frees what allocate_read_buffer gave (nullptr: nothing).
void free_read_buffer(std::uint8_t* p);

// Owns one such buffer.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  // Empty (data() == nullptr) when the memory is refused.
  explicit ReadBuffer(std::size_t bytes)
      : p_(bytes == 0 ? nullptr : allocate_read_buffer(bytes)), size_(p_ == nullptr ? 0 : bytes) {}
  ~ReadBuffer() { free_read_buffer(p_); }
  ReadBuffer(ReadBuffer&& o) noexcept : p_(o.p_), size_(o.size_) { o.p_ = nullptr, o.size_ = 0; }
  ReadBuffer& operator=(ReadBuffer&& o) noexcept {
    if (this != &o) {
      free_read_buffer(p_);
      p_ = o.p_, size_ = o.size_;
      o.p_ = nullptr, o.size_ = 0;
    }
    return *this;
  }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  [[nodiscard]] std::uint8_t* data() const { return p_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::span<std::uint8_t> span() const { return {p_, size_}; }

 private:
  std::uint8_t* p_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace cdf
