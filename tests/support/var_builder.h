// CDF files of one zVariable "V" whose records lie in several blocks, for
// the bulk read tests and benchmarks. The 64-bit (version 3) layout:
//
//   magic  CDR(312)  GDR(84)  zVDR(344 + 8n + pad)  [CPR(28)]  [top VXR]
//   VXR...  VVR|CVVR...
//
// The blocks are indexed by VXRs of `per_vxr` entries each, chained one to
// the next, or with `two_levels` each named by an entry of one top VXR.
#pragma once

#include <cstdint>
#include <vector>

#include "cdf/values.h"

namespace cdf::test {

struct VarBlock {
  std::int32_t first = 0;
  std::int32_t last = 0;
  std::vector<std::uint8_t> bytes;  // the records as stored, or a CVVR's stream
  bool cvvr = false;
};

struct VarFile {
  std::int32_t encoding = NETWORK_ENCODING;
  bool row_major = true;
  bool single_file = true;
  std::int32_t data_type = CDF_REAL8;
  std::int32_t num_elems = 1;
  std::vector<std::int32_t> dim_sizes;
  std::vector<bool> dim_varys;  // empty: every dimension varies
  bool record_varies = true;
  std::int32_t sparse = 0;        // sRecords: 0 none, 1 pad, 2 previous record
  std::int32_t max_rec = -2;      // -2: the last block's last record
  std::vector<std::uint8_t> pad;  // stored pad value as stored; empty: none
  std::int32_t c_type = -1;       // -1: not compressed, else the CPR's method
  std::int32_t c_parm = 0;
  std::vector<VarBlock> blocks;
  std::size_t per_vxr = 3;
  bool two_levels = false;
};

struct BuiltVar {
  std::vector<std::uint8_t> cdf;
  std::vector<std::uint8_t> values;   // multi-file: the .z0 file
  std::vector<std::size_t> block_at;  // offset of each block's record
};

// Single-file: the blocks as given. Multi-file: no index; the blocks' bytes
// one after the other make the value file.
BuiltVar build_var_file(const VarFile& f);

// `bytes` as one gzip member (a CVVR's stream of method 5).
std::vector<std::uint8_t> gzip_bytes(const std::vector<std::uint8_t>& bytes, int level);

}  // namespace cdf::test
