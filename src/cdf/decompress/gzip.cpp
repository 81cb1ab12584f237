// GZIP: one gzip member (RFC 1952), inflated in one call by libdeflate.
//
//   offset  size  field
//   0       2     ID1 ID2 = 1F 8B
//   2       1     CM = 8 (deflate)
//   3       1     FLG: FTEXT 1, FHCRC 2, FEXTRA 4, FNAME 8, FCOMMENT 16;
//                 bits 5-7 reserved, must be 0
//   4       4     MTIME
//   8       1     XFL
//   9       1     OS
//   10            [FEXTRA: XLEN (2, little-endian), XLEN bytes]
//                 [FNAME: bytes up to and including a 00]
//                 [FCOMMENT: bytes up to and including a 00]
//                 [FHCRC: low 16 bits of the CRC-32 of the header so far]
//                 deflate data
//                 CRC-32 (4, little-endian) of the uncompressed data
//                 ISIZE (4, little-endian) = uncompressed size mod 2^32
//
// libdeflate was chosen over zlib by measurement (bench/decompress_bench.cpp):
// it inflates the blocks of real files 1.3 to 2 times faster and whole files
// 2.5 times faster. It only inflates whole buffers, which suits us: the
// caller always knows the exact uncompressed size. The header is parsed here
// so that every optional field, and the header CRC, is checked the same way
// whatever the library version; only the first member is read, and any bytes
// after it are ignored. The CRC-32s are ISA-L's, four times as fast as
// libdeflate's here (which took 7 % of the time of inflating a block).
#include <isa-l/crc.h>
#include <libdeflate.h>

#include <memory>

#include "decompress/methods.h"

namespace cdf::detail {

namespace {

constexpr std::uint8_t kFhcrc = 0x02;
constexpr std::uint8_t kFextra = 0x04;
constexpr std::uint8_t kFname = 0x08;
constexpr std::uint8_t kFcomment = 0x10;
constexpr std::uint8_t kReserved = 0xE0;
constexpr std::size_t kFixedHeader = 10;
constexpr std::size_t kTrailer = 8;

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Skips a zero-terminated field starting at `pos`; false if the input ends
// before its terminator.
bool skip_string(std::span<const std::uint8_t> in, std::size_t& pos) {
  for (; pos < in.size(); ++pos) {
    if (in[pos] == 0) {
      ++pos;
      return true;
    }
  }
  return false;
}

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

GzipHeader gzip_header(std::span<const std::uint8_t> in, std::size_t& size) {
  if (in.size() >= 3 && (in[0] != 0x1F || in[1] != 0x8B || in[2] != 8)) return GzipHeader::invalid;
  if (in.size() >= 4 && (in[3] & kReserved)) return GzipHeader::invalid;
  if (in.size() < kFixedHeader) return GzipHeader::incomplete;
  const std::uint8_t flags = in[3];
  std::size_t pos = kFixedHeader;
  if (flags & kFextra) {
    if (in.size() - pos < 2) return GzipHeader::incomplete;
    std::size_t xlen = in[pos] | in[pos + 1] << 8;
    pos += 2;
    if (in.size() - pos < xlen) return GzipHeader::incomplete;
    pos += xlen;
  }
  if ((flags & kFname) && !skip_string(in, pos)) return GzipHeader::incomplete;
  if ((flags & kFcomment) && !skip_string(in, pos)) return GzipHeader::incomplete;
  if (flags & kFhcrc) {
    if (in.size() - pos < 2) return GzipHeader::incomplete;
    std::uint32_t crc = crc32_gzip_refl(0, in.data(), pos);
    if ((crc & 0xFFFF) != static_cast<std::uint32_t>(in[pos] | in[pos + 1] << 8))
      return GzipHeader::invalid;
    pos += 2;
  }
  size = pos;
  return GzipHeader::complete;
}

Status gzip_decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  std::size_t header = 0;
  if (gzip_header(in, header) != GzipHeader::complete) return ZLIB_UNCOMPRESS_ERROR;
  // One decompressor per thread, kept: setting one up costs a fifth of
  // inflating a typical block.
  static thread_local const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> d(
      libdeflate_alloc_decompressor());
  if (!d) return BAD_MALLOC;

  // With no place for the output count, libdeflate fails unless the data
  // fills `out` exactly.
  std::span<const std::uint8_t> deflated = in.subspan(header);
  std::size_t used = 0;
  if (libdeflate_deflate_decompress_ex(d.get(), deflated.data(), deflated.size(), out.data(),
                                       out.size(), &used, nullptr) != LIBDEFLATE_SUCCESS) {
    return ZLIB_UNCOMPRESS_ERROR;
  }
  if (used > deflated.size() || deflated.size() - used < kTrailer) return ZLIB_UNCOMPRESS_ERROR;
  const std::uint8_t* trailer = deflated.data() + used;
  if (le32(trailer) != crc32_gzip_refl(0, out.data(), out.size()) ||
      le32(trailer + 4) != static_cast<std::uint32_t>(out.size())) {
    return ZLIB_UNCOMPRESS_ERROR;
  }
  return CDF_OK;
}

}  // namespace cdf::detail
