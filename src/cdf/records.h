// Field-by-field decoding of CDF internal records.
//
// Every size, offset, count and code in an internal record is a big-endian
// two's-complement integer, whatever the file's data encoding. Files of
// version 3 (the 64-bit layout) store record sizes and file offsets in 8
// bytes; version 2 files store everything in 4 bytes. A record starts with
//
//   RecordSize  8 (v3) / 4 (v2)   bytes of the whole record, header included
//   RecordType  4                 record type code (below)
//
// and links to other records by absolute offset, 0 meaning "none".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace cdf {

enum RecordType : std::int32_t {
  kCDR = 1,
  kGDR = 2,
  kRVDR = 3,
  kADR = 4,
  kAgrEDR = 5,
  kVXR = 6,
  kVVR = 7,
  kZVDR = 8,
  kAzEDR = 9,
  kCCR = 10,
  kCPR = 11,
  kSPR = 12,
  kCVVR = 13,
};

struct RecordHeader {
  std::uint64_t size = 0;  // RecordSize, header included
  std::int32_t type = 0;
};

inline std::uint32_t load_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

inline std::uint64_t load_be64(const std::uint8_t* p) {
  return std::uint64_t{load_be32(p)} << 32 | load_be32(p + 4);
}

// out = a * b; true when the product does not fit, as a size computed from
// a record's fields may not.
inline bool multiply_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return __builtin_mul_overflow(a, b, &out);
}

// Reads the fields of one record in order. A read past the end of the
// buffer sets the cursor's error flag and yields 0; callers check `ok()`
// once after the last field.
class Cursor {
 public:
  Cursor(std::span<const std::uint8_t> buf, bool wide, std::size_t pos)
      : buf_(buf), wide_(wide), pos_(pos), ok_(pos <= buf.size()) {}

  std::int32_t i32() {
    if (!take(4)) return 0;
    return static_cast<std::int32_t>(load_be32(buf_.data() + pos_ - 4));
  }
  // A file offset or record size: 8 bytes in the 64-bit layout, 4 in the
  // 32-bit one. Both are signed on disk (-1 means "none" in some fields).
  std::int64_t off() {
    if (wide_) {
      if (!take(8)) return 0;
      return static_cast<std::int64_t>(load_be64(buf_.data() + pos_ - 8));
    }
    return i32();
  }
  std::span<const std::uint8_t> bytes(std::size_t n) {
    if (!take(n)) return {};
    return buf_.subspan(pos_ - n, n);
  }
  void skip(std::size_t n) { take(n); }

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::size_t pos() const { return pos_; }

 private:
  bool take(std::size_t n) {
    if (!ok_ || n > buf_.size() - pos_) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }

  std::span<const std::uint8_t> buf_;
  bool wide_;
  std::size_t pos_;
  bool ok_;
};

}  // namespace cdf
