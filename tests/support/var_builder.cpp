/*
 * Builds small CDF files in memory for tests, and gzip streams to put in their compressed blocks.
 * The file builder works in two passes: it first assigns an offset to each record, then writes the
 * records in that same order, so that headers can point forward to records not yet written. A
 * record's size therefore appears in both passes and must be changed in both. In multi-file mode
 * the index and block records are left out and the block bytes go to a separate buffer.
 */
#include "var_builder.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "cdf_builder.h"

namespace cdf::test {

BuiltVar build_var_file(const VarFile& f) {
  const auto n = static_cast<std::int64_t>(f.dim_sizes.size());
  const std::int64_t gdr = 8 + 312;
  const std::int64_t vdr = gdr + 84;
  const std::int64_t vdr_size = 344 + 8 * n + static_cast<std::int64_t>(f.pad.size());
  const std::int64_t cpr = vdr + vdr_size;
  std::int64_t at = cpr + (f.c_type >= 0 ? 28 : 0);
  // At least 1, so that a `per_vxr` of 0 cannot divide by zero below. The leaf count rounds up: 7
  // blocks at 3 per VXR give 3 leaves, holding 3, 3 and 1 entries.
  const std::size_t per = std::max<std::size_t>(1, f.per_vxr);
  const std::size_t leaves = f.single_file ? (f.blocks.size() + per - 1) / per : 0;
  const std::int64_t top = at;
  // A VXR takes 28 fixed bytes plus 16 per entry (4 for First, 4 for Last, 8 for Offset), so a
  // leaf of 3 entries is 76 bytes.
  if (f.two_levels && leaves > 0) at += 28 + 16 * static_cast<std::int64_t>(leaves);
  std::vector<std::int64_t> leaf_at;
  for (std::size_t l = 0; l < leaves; ++l) {
    leaf_at.push_back(at);
    const std::size_t k = std::min(per, f.blocks.size() - l * per);
    at += 28 + 16 * static_cast<std::int64_t>(k);
  }
  BuiltVar out;
  // Multi-file output leaves `block_at` empty, and `eof` then falls right after the zVDR or CPR.
  for (const VarBlock& b : f.blocks) {
    if (!f.single_file) break;
    out.block_at.push_back(static_cast<std::size_t>(at));
    at += (b.cvvr ? 24 : 12) + static_cast<std::int64_t>(b.bytes.size());
  }
  const std::int64_t eof = at;
  // The default trusts the order of `blocks`: it takes the last element's `last`, not the largest
  // one, and -1 when there are no blocks.
  const std::int32_t max_rec =
      f.max_rec != -2 ? f.max_rec : (f.blocks.empty() ? -1 : f.blocks.back().last);
  const std::int64_t head = leaves == 0 ? 0 : (f.two_levels ? top : leaf_at[0]);

  Bytes b;
  b.i32(0xCDF30001);
  b.i32(0x0000FFFF);
  // CDR: RecordSize, RecordType, GDRoffset, Version, Release, Encoding,
  // Flags, rfuA, rfuB, Increment, rfuD, rfuE, Copyright
  b.off(312), b.i32(1), b.off(gdr), b.i32(3), b.i32(9), b.i32(f.encoding);
  b.i32((f.row_major ? 1 : 0) | (f.single_file ? 2 : 0)), b.i32(0), b.i32(0), b.i32(0);
  b.i32(-1), b.i32(-1), b.text("", 256);
  // GDR: RecordSize, RecordType, rVDRhead, zVDRhead, ADRhead, eof, NrVars,
  // NumAttr, rMaxRec, rNumDims, NzVars, UIRhead, rfuC, LeapSecondLastUpdated,
  // rfuE
  b.off(84), b.i32(2), b.off(0), b.off(vdr), b.off(0), b.off(eof), b.i32(0), b.i32(0);
  b.i32(-1), b.i32(0), b.i32(1), b.off(0), b.i32(0), b.i32(20170101), b.i32(-1);
  // zVDR: RecordSize, RecordType, VDRnext, DataType, MaxRec, VXRhead,
  // VXRtail, Flags, sRecords, rfuB, rfuC, rfuF, NumElems, Num,
  // CPRorSPRoffset, BlockingFactor, Name, zNumDims, zDimSizes, DimVarys, pad
  const std::int32_t flags =
      (f.record_varies ? 1 : 0) | (f.pad.empty() ? 0 : 2) | (f.c_type >= 0 ? 4 : 0);
  b.off(vdr_size), b.i32(8), b.off(0), b.i32(f.data_type), b.i32(max_rec), b.off(head);
  b.off(leaves == 0 ? 0 : leaf_at.back()), b.i32(flags), b.i32(f.sparse), b.i32(0), b.i32(-1);
  b.i32(-1), b.i32(f.num_elems), b.i32(0), b.off(f.c_type >= 0 ? cpr : -1), b.i32(0);
  b.text("V", 256), b.i32(n);
  for (std::int32_t size : f.dim_sizes) b.i32(size);
  for (std::size_t d = 0; d < f.dim_sizes.size(); ++d)
    b.i32(f.dim_varys.empty() || f.dim_varys[d] ? -1 : 0);
  b.raw(f.pad);
  if (f.c_type >= 0) {
    // CPR: RecordSize, RecordType, cType, rfuA, pCount, Parms[1]
    b.off(28), b.i32(11), b.i32(f.c_type), b.i32(0), b.i32(1), b.i32(f.c_parm);
  }
  // VXR: RecordSize, RecordType, VXRnext, Nentries, NusedEntries, First[],
  // Last[], Offset[]
  if (f.two_levels && leaves > 0) {
    b.off(28 + 16 * static_cast<std::int64_t>(leaves)), b.i32(6), b.off(0);
    b.i32(static_cast<std::int64_t>(leaves)), b.i32(static_cast<std::int64_t>(leaves));
    for (std::size_t l = 0; l < leaves; ++l) b.i32(f.blocks[l * per].first);
    // The last leaf may be partly filled, so its end is clamped: with 7 blocks at 3 per VXR, leaf
    // 2 ends at block min(7, 9) - 1 = 6.
    for (std::size_t l = 0; l < leaves; ++l)
      b.i32(f.blocks[std::min(f.blocks.size(), (l + 1) * per) - 1].last);
    for (std::size_t l = 0; l < leaves; ++l) b.off(leaf_at[l]);
  }
  for (std::size_t l = 0; l < leaves; ++l) {
    const std::size_t k = std::min(per, f.blocks.size() - l * per);
    // Only a single-level index chains its leaves; under a top VXR each leaf is reached by its
    // entry there, so the link stays 0.
    const std::int64_t next = !f.two_levels && l + 1 < leaves ? leaf_at[l + 1] : 0;
    b.off(28 + 16 * static_cast<std::int64_t>(k)), b.i32(6), b.off(next);
    b.i32(static_cast<std::int64_t>(k)), b.i32(static_cast<std::int64_t>(k));
    for (std::size_t i = 0; i < k; ++i) b.i32(f.blocks[l * per + i].first);
    for (std::size_t i = 0; i < k; ++i) b.i32(f.blocks[l * per + i].last);
    for (std::size_t i = 0; i < k; ++i) b.off(static_cast<std::int64_t>(out.block_at[l * per + i]));
  }
  for (const VarBlock& blk : f.blocks) {
    const auto size = static_cast<std::int64_t>(blk.bytes.size());
    if (!f.single_file) {
      out.values.insert(out.values.end(), blk.bytes.begin(), blk.bytes.end());
      continue;
    }
    if (blk.cvvr) {
      // CVVR: RecordSize, RecordType, rfuA, cSize, data
      b.off(24 + size), b.i32(13), b.i32(0), b.off(size);
    } else {
      // VVR: RecordSize, RecordType, records
      b.off(12 + size), b.i32(7);
    }
    b.raw(blk.bytes);
  }
  // Catches any disagreement between the offsets computed up front and the bytes written, such as
  // a field added in one pass only.
  if (static_cast<std::int64_t>(b.bytes().size()) != eof) throw std::logic_error("var file layout");
  out.cdf = std::move(b.bytes());
  return out;
}

std::vector<std::uint8_t> gzip_bytes(const std::vector<std::uint8_t>& bytes, int level) {
  z_stream z{};
  // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound needs the initialised stream. A buffer of that size lets the single Z_FINISH call
  // below complete; the unused tail is trimmed afterwards.
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64);
  z.next_in = const_cast<std::uint8_t*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

}  // namespace cdf::test
