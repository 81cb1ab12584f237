// CDF files built from named fields, for tests and benchmarks: the 64-bit
// (version 3) layout, big-endian, one zVariable "Epoch" whose index points
// at one block:
//
//   magic  CDR(312)  GDR(84)  zVDR(344 + 8n + pad)  [CPR(28)]  [VXR]  VXR
//   [UIR of `gap` bytes]  VVR|CVVR  [MD5]
//
// and whole-file-compressed files made from such an image. A gap of many
// GiB is never held in memory: it is produced in pieces while compressing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cdf/values.h"

namespace cdf::test {

class Bytes {
 public:
  void i32(std::int64_t v) {
    for (int s = 24; s >= 0; s -= 8) b_.push_back(static_cast<std::uint8_t>(v >> s));
  }
  void off(std::int64_t v) {
    i32(v >> 32);
    i32(v);
  }
  void raw(const std::vector<std::uint8_t>& v) { b_.insert(b_.end(), v.begin(), v.end()); }
  void text(const std::string& s, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) b_.push_back(i < s.size() ? s[i] : 0);
  }
  std::vector<std::uint8_t>& bytes() { return b_; }

 private:
  std::vector<std::uint8_t> b_;
};

// The fields of the file's one zVDR, its index entries and its block.
struct Layout {
  std::int32_t nz_vars = 1;
  std::int32_t data_type = CDF_EPOCH;
  std::int32_t max_rec = 0;
  std::int32_t flags = 1;  // record variance
  std::int32_t num_elems = 1;
  std::vector<std::int32_t> dim_sizes;  // all varying
  std::vector<std::uint8_t> pad;        // stored after DimVarys as is
  std::int32_t c_type = -1;             // -1: no CPR, else a CPR with this method
  std::int32_t c_parm = 0;
  std::int32_t n_entries = 1;  // VXR Nentries; NusedEntries is 1
  std::int32_t first = 0;
  std::int32_t last = 0;
  // top_first >= 0: the zVDR points at an upper VXR whose one entry,
  // top_first..top_last, points at the VXR above.
  std::int32_t top_first = -1;
  std::int32_t top_last = -1;
  bool cvvr = false;
  std::int64_t c_size = -1;  // CVVR cSize; -1: the block's size
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(8);
  std::uint64_t gap = 0;  // > 0: a UIR of this many bytes (at least 28) before the block
  std::size_t tail = 0;   // zero bytes after the block
  bool md5 = false;       // CDR flags name an MD5 checksum, and the file carries it
};

// An image in three parts: bytes, a UIR of `gap` bytes (header, then
// zeros), bytes.
struct Image {
  std::vector<std::uint8_t> before;
  std::uint64_t gap = 0;
  std::vector<std::uint8_t> after;
};

// The file as an image, without an MD5 trailer.
Image build_image(const Layout& s);

// The file whole, with its MD5 trailer if s.md5.
std::vector<std::uint8_t> build(const Layout& s);

// A whole-file-compressed file: magic, CCR (RecordSize, RecordType,
// CPRoffset, uSize, rfuA, stream), CPR; in the 64-bit layout, or with
// `wide` false in the 32-bit one (version 2.6).
std::vector<std::uint8_t> build_ccr(std::int64_t u_size, std::int32_t c_type, std::int32_t parm,
                                    const std::vector<std::uint8_t>& stream,
                                    std::int64_t ccr_size = -1, bool wide = true);

// `image` compressed whole with gzip at `level`, as the CCR and CPR of a
// whole-file-compressed file of the image's layout; with `md5`, the file's
// MD5 trailer follows.
std::vector<std::uint8_t> gzip_whole_file(const Image& image, int level, bool md5);

// Appends the MD5 digest of all of `file`.
void append_md5(std::vector<std::uint8_t>& file);

// The bytes of 63113903998123.0 + 1000 * n (1999-12-31 23:59:58.123 plus n
// seconds), CDF_EPOCH in the network encoding.
std::vector<std::uint8_t> epoch_bytes(std::int64_t n);

// `records` records of 512 CDF_EPOCH values in one block (4 KiB a record),
// that compress as measured data does (some 3 to 1 at level 1, not as
// zeros do). Element 0 of record n is epoch_bytes(n).
Layout mixed_values_layout(std::int32_t records);

// A file with attributes, in the 64-bit (3.x) or the 32-bit (2.x, release 5
// or later) layout and any encoding: rVariables and zVariables of type
// CDF_REAL8 without records, zVariables with values, then each attribute's
// ADR followed by its AEDRs, then the values' VXRs and VVRs:
//
//   magic  CDR  GDR  rVDR...  zVDR...  (ADR  AgrEDR...  AzEDR...)...
//   (VXR VVR)...
struct BuiltEntry {
  char kind = 'g';  // 'g', 'r' or 'z'
  std::int32_t num = 0;
  std::int32_t data_type = CDF_CHAR;
  std::int32_t num_elems = 0;       // 0: value.size() / element size
  std::vector<std::uint8_t> value;  // stored as is
  std::int32_t attr_num = -1;       // AttrNum of its AEDR; -1: its attribute's number
};

struct BuiltAttr {
  std::string name;
  std::int32_t scope = 1;
  std::vector<BuiltEntry> entries;  // in chain order
  std::int32_t num = -1;            // -1: its place in the list
};

// A zVariable with values, numbered after the plain z_vars: its records
// (`values`, in the file's encoding, row major) lie in one VVR after the
// attributes, indexed by one VXR; `values` empty: no records.
struct DataVar {
  std::string name;
  std::int32_t data_type = CDF_REAL8;
  std::int32_t num_elems = 1;
  std::vector<std::int32_t> dim_sizes;  // all varying
  bool record_varies = true;
  std::int32_t records = 0;  // records held in `values`
  std::vector<std::uint8_t> values;
  std::vector<std::uint8_t> pad;  // the pad value as stored; empty: none
};

struct AttrFile {
  bool wide = true;
  std::int32_t release = 9;
  std::int32_t encoding = NETWORK_ENCODING;
  std::vector<std::string> r_vars;
  std::vector<std::string> z_vars;
  std::vector<DataVar> data_vars;  // 64-bit layout only
  std::vector<BuiltAttr> attrs;
};

struct AttrImage {
  std::vector<std::uint8_t> bytes;
  std::size_t gdr = 0;
  std::vector<std::size_t> adr;                // offset of each attribute's ADR
  std::vector<std::vector<std::size_t>> aedr;  // of its AEDRs, g/r chain then z chain
};

AttrImage build_attributes(const AttrFile& f);

// Overwrites the 4-byte (or, with `wide`, 8-byte) big-endian field at `at`.
void put_field(std::vector<std::uint8_t>& bytes, std::size_t at, std::int64_t v, bool wide = false);

// A string's bytes, for an entry value.
std::vector<std::uint8_t> chars(const std::string& s);

}  // namespace cdf::test
