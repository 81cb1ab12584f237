// Reading one value of a variable: the walk down its index to the block
// that holds the record, and the value's bytes from that block, plain,
// compressed or in the value file of a multi-file CDF. Every offset and size
// is checked as when the file was opened (open.cpp).
//
// Layout of the records decoded here (as in open.cpp):
//
//   VXR:        size, type 6, VXRnext(off), Nentries, NusedEntries,
//               First[N], Last[N], Offset(off)[N]
//   VVR:        size, type 7, records...
//   CVVR:       size, type 13, rfuA, cSize(off), compressed records...

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "blocks.h"
#include "cdf/reader.h"
#include "cdf/values.h"
#include "decompress.h"
#include "records.h"
#include "source.h"

namespace cdf {

namespace {

// The pad value a variable gets when its descriptor stores none, in host form.
void default_pad(long data_type, bool old_file, std::span<std::uint8_t> pad) {
  std::size_t esize = element_size(data_type);
  if (esize == 0 || pad.empty()) return;
  std::uint8_t one[16] = {};
  auto put = [&](auto v) { std::memcpy(one, &v, sizeof v); };
  switch (data_type) {
    case CDF_INT1:
    case CDF_BYTE:
      put(static_cast<std::int8_t>(old_file ? 0 : -127));
      break;
    case CDF_UINT1:
      put(static_cast<std::uint8_t>(old_file ? 0 : 254));
      break;
    case CDF_INT2:
      put(static_cast<std::int16_t>(old_file ? 0 : -32767));
      break;
    case CDF_UINT2:
      put(static_cast<std::uint16_t>(old_file ? 0 : 65534));
      break;
    case CDF_INT4:
      put(static_cast<std::int32_t>(old_file ? 0 : -2147483647));
      break;
    case CDF_UINT4:
      put(static_cast<std::uint32_t>(old_file ? 0 : 4294967294u));
      break;
    case CDF_INT8:
      put(old_file ? std::numeric_limits<std::int64_t>::min()
                   : std::numeric_limits<std::int64_t>::min() + 1);
      break;
    case CDF_REAL4:
    case CDF_FLOAT:
      put(old_file ? 0.0f : -1.0e30f);
      break;
    case CDF_REAL8:
    case CDF_DOUBLE:
      put(old_file ? 0.0 : -1.0e30);
      break;
    case CDF_EPOCH:
    case CDF_EPOCH16:
      break;  // zeros
    case CDF_TIME_TT2000:
      put(std::numeric_limits<std::int64_t>::min() + 1);
      break;
    case CDF_CHAR:
    case CDF_UCHAR:
      one[0] = ' ';
      break;
    default:
      return;
  }
  for (std::size_t i = 0; i + esize <= pad.size(); i += esize) std::memcpy(&pad[i], one, esize);
}

}  // namespace

// Finds the index entry that holds physical record `rec`. Returns CDF_OK
// with block.offset set when found, CDF_OK with block.offset 0 when the
// record is not stored; `prev` is then the highest stored record below it
// that the walk saw (-1 if none). Entries must ascend along every chain, so
// a link back to a visited index record is caught as corruption.
Status File::locate(const Variable& var, long rec, Block& block, long& prev) {
  block.offset = 0;
  prev = -1;
  std::uint64_t chain = var.vxr_head;
  std::vector<std::uint8_t>& buf = scratch_;
  // The record range of the index entry that led to the current chain: the
  // entries of a lower level must lie inside it.
  long low = 0;
  long high = std::numeric_limits<std::int32_t>::max();
  for (int depth = 0; chain != 0; ++depth) {
    if (depth >= kMaxIndexDepth) return corrupt();
    std::uint64_t vxr = chain;
    chain = 0;
    long last_seen = -1;
    while (vxr != 0 && chain == 0) {
      RecordHeader h;
      const std::uint64_t fixed = wide_ ? 28 : 20;
      const std::uint64_t entry_bytes = wide_ ? 16 : 12;
      // Room for up to ten entries (the library writes three or seven) in
      // the first read; a larger VXR is read again whole.
      if (Status s = read_record(vxr, kVXR, fixed, fixed + 10 * entry_bytes, h); s != CDF_OK)
        return s;
      Cursor c(buf, wide_, wide_ ? 12 : 8);
      std::int64_t next = c.off();
      std::int32_t n = c.i32();
      std::int32_t used = c.i32();
      const std::uint64_t body = fixed + entry_bytes * static_cast<std::uint64_t>(n);
      if (!c.ok() || next < 0 || n < 1 || n > kMaxVxrEntries || used < 1 || used > n ||
          h.size < body)
        return corrupt();
      if (buf.size() < body) {
        if (Status s = read_record(vxr, kVXR, body, body, h); s != CDF_OK) return s;
      }
      const std::size_t first_at = fixed;
      const std::size_t last_at = first_at + 4 * static_cast<std::size_t>(n);
      const std::size_t offset_at = last_at + 4 * static_cast<std::size_t>(n);
      for (std::int32_t i = 0; i < used; ++i) {
        const auto k = static_cast<std::size_t>(i);
        auto first = static_cast<std::int32_t>(load_be32(&buf[first_at + 4 * k]));
        auto last = static_cast<std::int32_t>(load_be32(&buf[last_at + 4 * k]));
        Cursor o(buf, wide_, offset_at + (wide_ ? 8 : 4) * k);
        std::int64_t target = o.off();
        if (!o.ok() || first < low || first > last || last > high || first <= last_seen ||
            target < 8)
          return corrupt();
        last_seen = last;
        if (last < rec) {
          prev = last;
          continue;
        }
        if (first > rec) return CDF_OK;  // a gap: not stored
        RecordHeader th;
        if (Status s =
                read_header(*src_, wide_, static_cast<std::uint64_t>(target), 0, 0, th, corrupt());
            s != CDF_OK)
          return s;
        const std::int32_t type = th.type;
        if (type == kVXR) {
          chain = static_cast<std::uint64_t>(target);
          low = first;
          high = last;
          break;
        }
        if (type != kVVR && type != kCVVR) return corrupt();
        if (type == kCVVR && !var.compressed) return corrupt();
        block.first = first;
        block.last = last;
        block.offset = static_cast<std::uint64_t>(target);
        block.header = th;
        return CDF_OK;
      }
      vxr = static_cast<std::uint64_t>(next);
    }
  }
  return CDF_OK;
}

Status File::read(const Variable& var, long record, std::span<const long> indices,
                  std::span<std::uint8_t> value) {
  if (var.sparse_arrays) return UNKNOWN_SPARSENESS;
  if (record < 0) return BAD_REC_NUM;
  src_->new_operation();
  if (var.value_bytes == 0) return BAD_MALLOC;
  if (value.size() != var.value_bytes) return BUFFER_SIZE_MISMATCH;
  if (indices.size() > static_cast<std::size_t>(var.num_dims)) return BAD_DIM_INDEX;

  // Byte offset of the value inside the physical record: only varying
  // dimensions are stored; the last index varies fastest in row majority,
  // the first in column majority.
  std::uint64_t element = 0;
  std::uint64_t stride = 1;
  for (long k = 0; k < var.num_dims; ++k) {
    long d = info_.row_major ? var.num_dims - 1 - k : k;
    auto du = static_cast<std::size_t>(d);
    long index = du < indices.size() ? indices[du] : 0;
    if (index < 0 || index >= var.dim_sizes[du]) return BAD_DIM_INDEX;
    if (!var.dim_varys[du]) continue;
    element += static_cast<std::uint64_t>(index) * stride;
    stride *= static_cast<std::uint64_t>(var.dim_sizes[du]);
  }
  const std::uint64_t offset = element * var.value_bytes;

  auto pad = [&]() {
    pad_value(var, value);
    return VIRTUAL_RECORD_DATA;
  };

  long rec = var.record_varies ? record : 0;
  Status virtual_status = CDF_OK;
  if (rec > var.max_rec) {
    if (var.sparse_records != 2 || var.max_rec < 0) return pad();
    rec = var.max_rec;
    virtual_status = VIRTUAL_RECORD_DATA;
  }
  if (!info_.single_file) {
    if (Status s = read_multi_file(var, rec, offset, value); s != CDF_OK) return s;
    return virtual_status;
  }
  // A record in the block the variable's last walk ended in is found
  // without walking the index again.
  Block block;
  long prev = -1;
  if (!recall_block(var, rec, rec, block)) {
    if (Status s = locate(var, rec, block, prev); s != CDF_OK) return s;
    if (block.offset != 0) remember_block(var, block);
  }
  if (block.offset != 0) {
    if (Status s = read_block(var, block, rec, offset, value); s != CDF_OK) return s;
    return virtual_status;
  }
  if (var.sparse_records == 2) {
    // The nearest stored record below: the walk saw its block's last record.
    const long below = prev;
    if (below < 0) return pad();
    if (Status s = locate(var, below, block, prev); s != CDF_OK) return s;
    if (block.offset == 0) return pad();
    if (Status s = read_block(var, block, below, offset, value); s != CDF_OK) return s;
    return VIRTUAL_RECORD_DATA;
  }
  if (var.sparse_records == 1 || var.compressed) return pad();
  return NO_SUCH_RECORD;
}

void File::pad_value(const Variable& var, std::span<std::uint8_t> value) const {
  if (!var.pad.empty() && value.size() == var.pad.size()) {
    std::memcpy(value.data(), var.pad.data(), value.size());
    return;
  }
  std::fill(value.begin(), value.end(), 0);
  default_pad(var.data_type, info_.version * 100 + info_.release < 305, value);
}

// Reads the value at byte `offset` of physical record `rec` from `block`.
Status File::read_block(const Variable& var, const Block& block, long rec, std::uint64_t offset,
                        std::span<std::uint8_t> value) {
  std::uint64_t within = 0;
  std::uint64_t block_bytes = 0;
  const auto count =
      static_cast<std::uint64_t>(block.last) - static_cast<std::uint64_t>(block.first) + 1;
  if (multiply_overflows(static_cast<std::uint64_t>(rec - block.first), var.record_bytes, within) ||
      multiply_overflows(count, var.record_bytes, block_bytes))
    return corrupt();
  within += offset;

  const std::uint64_t hn = wide_ ? 12 : 8;
  if (block.header.type == kVVR) {
    // Allocation may run ahead of what was written, but every record the
    // entry claims must lie inside the VVR.
    if (block_bytes > block.header.size - hn) return corrupt();
    Status s = src_->read_at(block.offset + hn + within, value);
    if (s != CDF_OK) return s;
    return decode_value(var.data_type, info_.encoding, value);
  }

  // A compressed block: decompress it whole (once; the last block is kept).
  // Two index entries may name the same CVVR with different record ranges;
  // the kept block serves only an entry of the size it was decoded for, so
  // that an answer never depends on which entry was read first.
  if (cached_var_ != &var || cached_offset_ != block.offset || cached_size_ != block_bytes) {
    if (Status s = check_compression(var.compression, var.compression_parm); s != CDF_OK) return s;
    if (block_bytes > kMaxBlockBytes) return BAD_MALLOC;
    std::vector<std::uint8_t> stream;
    if (Status s = read_cvvr_stream(*src_, wide_, var, block.offset, block.header, block_bytes,
                                    stream, corrupt());
        s != CDF_OK)
      return s;
    cached_var_ = nullptr;
    // Not zeroed first, as for a whole-file image: a decode that succeeds
    // has written every byte, and a failed one leaves nothing cached.
    cached_size_ = 0;
    cached_block_ =
        std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(block_bytes));
    if (Status s =
            decompress(var.compression, stream,
                       std::span(cached_block_.get(), static_cast<std::size_t>(block_bytes)));
        s != CDF_OK)
      return s;
    cached_size_ = block_bytes;
    cached_var_ = &var;
    cached_offset_ = block.offset;
  }
  if (within > cached_size_ || value.size() > cached_size_ - within) return corrupt();
  std::memcpy(value.data(), cached_block_.get() + within, value.size());
  return decode_value(var.data_type, info_.encoding, value);
}

Status read_cvvr_stream(Source& src, bool wide, const Variable& var, std::uint64_t offset,
                        const RecordHeader& header, std::uint64_t out_size,
                        std::vector<std::uint8_t>& stream, Status corrupt) {
  if (Status s = check_compression(var.compression, var.compression_parm); s != CDF_OK) return s;
  if (out_size > kMaxBlockBytes) return BAD_MALLOC;
  const std::uint64_t hn = wide ? 12 : 8;
  const std::uint64_t fixed = wide ? 24 : 16;
  if (header.size < fixed) return corrupt;
  std::uint8_t head[24];
  if (Status s = src.read_at(offset, std::span(head, static_cast<std::size_t>(fixed))); s != CDF_OK)
    return s;
  Cursor c(std::span(head, static_cast<std::size_t>(fixed)), wide, hn + 4);
  std::int64_t csize = c.off();
  if (!c.ok() || csize < 0) return corrupt;
  // RLE streams end where cSize says; the other methods end at their own
  // end marker, and the standard library ignores cSize for them, so they
  // get the whole record.
  std::uint64_t in_len = header.size - fixed;
  if (var.compression == RLE_COMPRESSION) {
    in_len = static_cast<std::uint64_t>(csize);
    if (in_len > src.size() - (offset + fixed)) return CDF_READ_ERROR;
  }
  in_len = std::min<std::uint64_t>(in_len, kMaxBlockBytes + 65536);
  if (!plausible_expansion(var.compression, in_len, out_size)) return DECOMPRESSION_ERROR;
  stream.resize(static_cast<std::size_t>(in_len));
  return src.read_at(offset + fixed, stream);
}

Status open_variable_file(const std::string& cdf_path, const Variable& var,
                          std::unique_ptr<Source>& out) {
  if (cdf_path.empty()) return VAR_OPEN_ERROR;
  std::string base = cdf_path;
  bool upper = false;
  if (base.size() >= 4) {
    std::string ext = base.substr(base.size() - 4);
    std::string lower = ext;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == ".cdf") {
      upper = ext == ".CDF";
      base.resize(base.size() - 4);
    }
  }
  std::string var_path = base + "." +
                         (var.kind == VarKind::r ? (upper ? "V" : "v") : (upper ? "Z" : "z")) +
                         std::to_string(var.num);
  int fd = ::open(var_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return VAR_OPEN_ERROR;
  if (Source::from_fd(fd, out) != CDF_OK) return VAR_OPEN_ERROR;
  return CDF_OK;
}

// A multi-file CDF keeps each variable's records, headerless, in a file of
// its own (open_variable_file).
Status File::read_multi_file(const Variable& var, long rec, std::uint64_t offset,
                             std::span<std::uint8_t> value) {
  std::unique_ptr<Source> src;
  if (Status s = open_variable_file(path_, var, src); s != CDF_OK) return s;
  std::uint64_t at = 0;
  if (multiply_overflows(static_cast<std::uint64_t>(rec), var.record_bytes, at) ||
      __builtin_add_overflow(at, offset, &at))
    return CDF_READ_ERROR;
  if (Status s = src->read_at(at, value); s != CDF_OK) return s;
  return decode_value(var.data_type, info_.encoding, value);
}

}  // namespace cdf
