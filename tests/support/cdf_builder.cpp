/*
 * Writes CDF files field by field into byte vectors, for tests that need exact control of the
 * records. build_image and build_attributes both work out the offset of each record first and then
 * write the records in that same order, so the two steps must change together. build joins the
 * parts of an image in memory, while gzip_whole_file streams them through deflate and has
 * build_ccr wrap the result. Where an MD5 trailer is wanted, append_md5 runs after the bytes it
 * covers are final.
 */
#include "cdf_builder.h"

#include <md5.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace cdf::test {

namespace {

// 8 + 4 + 8 + 8 bytes, as offsets are 8 bytes wide here. What a gap has beyond them is kept as a
// count in Image::gap.
constexpr std::int64_t kUirHead = 28;  // RecordSize, RecordType, NextUIR, PrevUIR

}  // namespace

// Field values from the layout go in mostly unchecked, so a layout can describe a file that
// contradicts itself. The default layout gives GDR at 320, zVDR at 404, VXR at 748, block at 792
// and eof at 812.
Image build_image(const Layout& s) {
  const std::int64_t n = static_cast<std::int64_t>(s.dim_sizes.size());
  const std::int64_t cdr = 8, gdr = cdr + 312, vdr = gdr + 84;
  const std::int64_t vdr_size = 344 + 8 * n + static_cast<std::int64_t>(s.pad.size());
  const std::int64_t cpr = vdr + vdr_size;
  // Without an upper VXR, top equals vxr, so the VXRhead written below leads straight to the lower
  // one.
  const std::int64_t top = cpr + (s.c_type >= 0 ? 28 : 0);
  const std::int64_t vxr = top + (s.top_first >= 0 ? 28 + 16 : 0);
  // The VXR holds the arrays of one entry, and its RecordSize says so,
  // whatever Nentries claims.
  const std::int64_t vxr_size = 28 + 16;
  const std::int64_t uir = vxr + vxr_size;
  const auto gap = static_cast<std::int64_t>(s.gap);
  // 0 means no UIR at all; 1 to 27 could not hold the record's own header.
  if (gap != 0 && gap < kUirHead) throw std::invalid_argument("a UIR takes 28 bytes at least");
  const std::int64_t block = uir + gap;
  const std::int64_t block_head = s.cvvr ? 24 : 12;
  // s.tail is left out, so the GDR's eof stays at the end of the block even when zero bytes follow
  // it.
  const std::int64_t eof = block + block_head + static_cast<std::int64_t>(s.block.size());

  // Bytes::i32 takes a 64-bit value and stores its low four bytes, so the magic number fits and -1
  // comes out as FF FF FF FF.
  Bytes b;
  b.i32(0xCDF30001);
  b.i32(0x0000FFFF);
  // CDR: RecordSize, RecordType, GDRoffset, Version, Release, Encoding,
  // Flags, rfuA, rfuB, Increment, rfuD, rfuE, Copyright
  b.off(312), b.i32(1), b.off(gdr), b.i32(3), b.i32(9), b.i32(NETWORK_ENCODING);
  // 15 is 3 plus the bits 4 and 8 that name an MD5 checksum. Only the flags are set here: build
  // appends the digest, and gzip_whole_file goes by its own md5 argument.
  b.i32(s.md5 ? 15 : 3), b.i32(0), b.i32(0), b.i32(0), b.i32(-1), b.i32(-1), b.text("", 256);
  // GDR: RecordSize, RecordType, rVDRhead, zVDRhead, ADRhead, eof, NrVars,
  // NumAttr, rMaxRec, rNumDims, NzVars, UIRhead, rfuC, LeapSecondLastUpdated,
  // rfuE
  b.off(84), b.i32(2), b.off(0), b.off(vdr), b.off(0), b.off(eof), b.i32(0), b.i32(0);
  b.i32(-1), b.i32(0), b.i32(s.nz_vars), b.off(gap ? uir : 0), b.i32(0), b.i32(20170101);
  b.i32(-1);
  // zVDR: RecordSize, RecordType, VDRnext, DataType, MaxRec, VXRhead,
  // VXRtail, Flags, sRecords, rfuB, rfuC, rfuF, NumElems, Num,
  // CPRorSPRoffset, BlockingFactor, Name, zNumDims, zDimSizes, DimVarys, pad
  b.off(vdr_size), b.i32(8), b.off(0), b.i32(s.data_type), b.i32(s.max_rec), b.off(top);
  // Flag bit 4 and the CPR offset below both hang on c_type >= 0, as does the CPR itself, so the
  // three agree.
  b.off(vxr), b.i32(s.flags | (s.c_type >= 0 ? 4 : 0)), b.i32(0), b.i32(0), b.i32(-1);
  b.i32(-1), b.i32(s.num_elems), b.i32(0), b.off(s.c_type >= 0 ? cpr : -1), b.i32(0);
  b.text("Epoch", 256), b.i32(n);
  for (std::int32_t size : s.dim_sizes) b.i32(size);
  for (std::size_t d = 0; d < s.dim_sizes.size(); ++d) b.i32(-1);
  b.raw(s.pad);
  if (s.c_type >= 0) {
    // CPR: RecordSize, RecordType, cType, rfuA, pCount, Parms[1]
    b.off(28), b.i32(11), b.i32(s.c_type), b.i32(0), b.i32(1), b.i32(s.c_parm);
  }
  // VXR: RecordSize, RecordType, VXRnext, Nentries, NusedEntries, First[],
  // Last[], Offset[]
  if (s.top_first >= 0) {
    // One entry, whose offset is the lower VXR instead of a block of records.
    b.off(28 + 16), b.i32(6), b.off(0), b.i32(1), b.i32(1);
    b.i32(s.top_first), b.i32(s.top_last), b.off(vxr);
  }
  // First and Last are not compared with max_rec or with the size of the block.
  b.off(vxr_size), b.i32(6), b.off(0), b.i32(s.n_entries), b.i32(1);
  b.i32(s.first), b.i32(s.last), b.off(block);
  Image image;
  if (gap != 0) {
    // UIR: RecordSize, RecordType, NextUIR, PrevUIR, unused bytes
    b.off(gap), b.i32(-1), b.off(0), b.off(0);
    // Only the UIR's 28-byte header is stored. A gap of 100 leaves 72 in image.gap, zeros that
    // build or gzip_whole_file supplies later.
    image.before = std::move(b.bytes());
    image.gap = static_cast<std::uint64_t>(gap - kUirHead);
    // The vector was moved from, so its contents are unspecified; a new Bytes makes sure that the
    // second part starts empty.
    b = Bytes();
  }
  if (s.cvvr) {
    // CVVR: RecordSize, RecordType, rfuA, cSize, data
    b.off(24 + static_cast<std::int64_t>(s.block.size())), b.i32(13), b.i32(0);
    // An explicit c_size changes this field alone. The RecordSize above still gives the block's
    // real size.
    b.off(s.c_size >= 0 ? s.c_size : static_cast<std::int64_t>(s.block.size()));
  } else {
    // VVR: RecordSize, RecordType, records
    b.off(12 + static_cast<std::int64_t>(s.block.size())), b.i32(7);
  }
  b.raw(s.block);
  // With a gap these bytes become image.after; without one they end up in image.before with all
  // the rest, and image.after stays empty.
  b.raw(std::vector<std::uint8_t>(s.tail));
  (gap != 0 ? image.after : image.before) = std::move(b.bytes());
  return image;
}

// The gap is written out in full here, so memory use grows with it; gzip_whole_file is the way for
// huge gaps.
std::vector<std::uint8_t> build(const Layout& s) {
  Image image = build_image(s);
  std::vector<std::uint8_t> file = std::move(image.before);
  // resize fills the new bytes with zeros, which is what the rest of a UIR holds.
  file.resize(file.size() + image.gap);
  file.insert(file.end(), image.after.begin(), image.after.end());
  if (s.md5) {
    // The trailer sits at eof, which is before any tail.
    file.resize(file.size() - s.tail);
    // A default layout with a tail of 100 has 912 bytes: cut to 812, hashed and extended to 828,
    // then grown to 928. The tail can be dropped and regrown because it holds nothing but zeros.
    append_md5(file);
    file.resize(file.size() + s.tail);
  }
  return file;
}

std::vector<std::uint8_t> build_ccr(std::int64_t u_size, std::int32_t c_type, std::int32_t parm,
                                    const std::vector<std::uint8_t>& stream, std::int64_t ccr_size,
                                    bool wide) {
  const std::int64_t stream_size = static_cast<std::int64_t>(stream.size());
  // RecordSize, CPRoffset and uSize are offset-sized, RecordType and rfuA are 4 bytes: 3 * 8 + 2 *
  // 4 = 32, or 5 * 4 = 20.
  const std::int64_t ccr_fixed = wide ? 32 : 20;
  // ccr_size replaces the RecordSize field only. CPRoffset is still worked out from the real
  // stream, so it leads to the CPR even when RecordSize does not fit.
  const std::int64_t size = ccr_size >= 0 ? ccr_size : ccr_fixed + stream_size;
  Bytes b;
  const auto off = [&](std::int64_t v) { wide ? b.off(v) : b.i32(v); };
  b.i32(wide ? 0xCDF30001 : 0xCDF26002);
  // An uncompressed file has 0000FFFF as its second word, as in build_image.
  b.i32(0xCCCC0001);
  // The CPR follows the stream directly: with 100 bytes in the 64-bit layout it is at 8 + 32 + 100
  // = 140.
  off(size), b.i32(10), off(8 + ccr_fixed + stream_size), off(u_size);
  b.i32(0), b.raw(stream);
  off(wide ? 28 : 24), b.i32(11), b.i32(c_type), b.i32(0), b.i32(1), b.i32(parm);
  return std::move(b.bytes());
}

std::vector<std::uint8_t> gzip_whole_file(const Image& image, int level, bool md5) {
  z_stream z{};
  // For zlib, 15 is the largest window and the added 16 asks for a gzip header and trailer instead
  // of zlib's own.
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> out(std::size_t{1} << 20);
  // Compresses one piece and appends whatever deflate gives out. The stream state lives on in z
  // between calls, so the pieces form a single gzip stream.
  auto feed = [&](const std::uint8_t* data, std::size_t len, int flush) {
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(len);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      if (deflate(&z, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate");
      // Only the filled part of the buffer is taken. If deflate filled it completely, more output
      // may be waiting, so the loop goes round again even when the input is used up.
      stream.insert(stream.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0 || z.avail_in != 0);
  };
  // The image without its 8 magic bytes.
  feed(image.before.data() + 8, image.before.size() - 8, Z_NO_FLUSH);
  const std::vector<std::uint8_t> zeros(std::size_t{1} << 20);
  for (std::uint64_t left = image.gap; left != 0;) {
    // A gap of 2.5 MiB goes in as 1, 1 and 0.5 MiB, all from the same buffer of zeros.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    feed(zeros.data(), n, Z_NO_FLUSH);
    left -= n;
  }
  // This call is needed even when image.after is empty, because Z_FINISH makes deflate write out
  // what it still holds and the gzip trailer.
  feed(image.after.data(), image.after.size(), Z_FINISH);
  deflateEnd(&z);
  // uSize leaves out the 8 magic bytes, just as the first feed did.
  const std::uint64_t image_size = image.before.size() + image.gap + image.after.size();
  std::vector<std::uint8_t> file =
      build_ccr(static_cast<std::int64_t>(image_size - 8), 5, level, stream, -1,
                image.before.at(3) == 0x01);  // magic CDF30001: the 64-bit layout
  // The digest covers the compressed file, CCR and CPR included, not the image inside it.
  if (md5) append_md5(file);
  return file;
}

// The digest is complete before the insert, so it covers the bytes present on entry. The file
// grows by 16 bytes.
void append_md5(std::vector<std::uint8_t>& file) {
  std::uint8_t digest[MD5_DIGEST_LENGTH];
  MD5_CTX md5;
  MD5Init(&md5);
  MD5Update(&md5, file.data(), file.size());
  MD5Final(digest, &md5);
  file.insert(file.end(), digest, digest + sizeof digest);
}

std::vector<std::uint8_t> epoch_bytes(std::int64_t n) {
  // Whole milliseconds of this size lie far below 2^53, so a double holds them exactly.
  const double value = 63113903998123.0 + 1000.0 * static_cast<double>(n);
  auto bits = std::bit_cast<std::uint64_t>(value);
  std::vector<std::uint8_t> b(8);
  // Byte 0 takes the top eight bits (shift 56) and byte 7 the lowest (shift 0), whatever the byte
  // order of the host.
  for (int i = 0; i < 8; ++i)
    b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  return b;
}

// Elements 1 to 511 of each record are picked from a table of 4096 ready-made values by a fixed
// generator, so the same number of records gives the same bytes on each run.
Layout mixed_values_layout(std::int32_t records) {
  constexpr int kValues = 512;
  Layout s;
  s.dim_sizes = {kValues};
  s.max_rec = s.last = records - 1;
  std::vector<std::vector<std::uint8_t>> values(4096);
  for (std::size_t v = 0; v < values.size(); ++v)
    values[v] = epoch_bytes(static_cast<std::int64_t>(v) * 7919);
  // A new Layout already has an 8-byte block, which would shift every record by one value.
  s.block.clear();
  s.block.reserve(static_cast<std::size_t>(records) * kValues * 8);
  std::uint32_t mixed = 1;
  for (std::int32_t n = 0; n <= s.last; ++n) {
    const std::vector<std::uint8_t> t = epoch_bytes(n);
    s.block.insert(s.block.end(), t.begin(), t.end());
    for (int k = 1; k < kValues; ++k) {
      mixed = mixed * 1664525u + 1013904223u;
      // The top 12 bits of the 32-bit state give 0 to 4095, exactly the range of the table. The
      // multiplication above wraps modulo 2^32, which is well defined for unsigned values.
      const std::vector<std::uint8_t>& v = values[mixed >> 20];
      s.block.insert(s.block.end(), v.begin(), v.end());
    }
  }
  return s;
}

namespace {

// Fields of a layout: offsets and sizes are 8 bytes wide in 3.x, 4 in 2.x.
class Fields {
 public:
  explicit Fields(bool wide) : wide_(wide) {}
  // The 32-bit layout keeps the low four bytes, so an offset of -1 is still -1.
  void off(std::int64_t v) { wide_ ? b_.off(v) : b_.i32(v); }
  void i32(std::int64_t v) { b_.i32(v); }
  void text(const std::string& s, std::size_t width) { b_.text(s, width); }
  void raw(const std::vector<std::uint8_t>& v) { b_.raw(v); }
  std::size_t size() { return b_.bytes().size(); }
  std::vector<std::uint8_t>& bytes() { return b_.bytes(); }

 private:
  bool wide_;
  Bytes b_;
};

}  // namespace

// The offset pass and the writing pass must visit the same records in the same order and under the
// same conditions. The offsets kept in the result are what put_field needs to change a single
// field afterwards.
AttrImage build_attributes(const AttrFile& f) {
  const bool w = f.wide;
  const std::int64_t name_len = w ? 256 : 64;
  // Each offset-sized field is 4 bytes shorter in the 32-bit layout: the CDR has two of them (312
  // - 8 = 304), the GDR six (84 - 24 = 60).
  const std::int64_t cdr_size = w ? 312 : 304;
  const std::int64_t gdr_size = w ? 84 : 60;
  const std::int64_t rvdr_size = w ? 340 : 128;
  const std::int64_t zvdr_size = w ? 344 : 132;
  const std::int64_t adr_size = (w ? 68 : 52) + name_len;
  const std::int64_t aedr_fixed = w ? 56 : 48;
  const auto value_size = [](const BuiltEntry& e) {
    return static_cast<std::int64_t>(e.value.size());
  };

  // Offsets first, so that every link can be written in one pass.
  const std::int64_t gdr = 8 + cdr_size;
  std::int64_t at = gdr + gdr_size;
  const std::int64_t rvdr = at;
  at += rvdr_size * static_cast<std::int64_t>(f.r_vars.size());
  const std::int64_t zvdr = at;
  at += zvdr_size * static_cast<std::int64_t>(f.z_vars.size());
  if (!f.data_vars.empty() && !w) throw std::logic_error("data variables need the 64-bit layout");
  std::vector<std::int64_t> data_vdr;
  for (const DataVar& v : f.data_vars) {
    data_vdr.push_back(at);
    at += zvdr_size + 8 * static_cast<std::int64_t>(v.dim_sizes.size()) +
          static_cast<std::int64_t>(v.pad.size());
  }
  AttrImage image;
  for (const BuiltAttr& a : f.attrs) {
    image.adr.push_back(static_cast<std::size_t>(at));
    at += adr_size;
    std::vector<std::size_t> offsets;
    for (char chain : {'g', 'z'}) {
      for (const BuiltEntry& e : a.entries) {
        // The first round takes 'g' and 'r' entries, the second 'z'. Entries listed as g, z, r
        // therefore lie in the file as g, r, z, and the writing loop repeats this test to match.
        if ((e.kind == 'z') != (chain == 'z')) continue;
        offsets.push_back(static_cast<std::size_t>(at));
        at += aedr_fixed + value_size(e);
      }
    }
    image.aedr.push_back(std::move(offsets));
  }
  // Each data variable with records: a VXR of one entry (44 bytes), a VVR.
  std::vector<std::int64_t> data_vxr;
  for (const DataVar& v : f.data_vars) {
    // 0 is written as VXRhead and VXRtail of a variable without records.
    data_vxr.push_back(v.records > 0 ? at : 0);
    if (v.records > 0) at += 44 + 12 + static_cast<std::int64_t>(v.values.size());
  }
  const std::int64_t eof = at;
  image.gdr = static_cast<std::size_t>(gdr);

  Fields b(w);
  b.i32(w ? 0xCDF30001 : 0xCDF26002);
  b.i32(0x0000FFFF);
  // CDR: RecordSize, RecordType, GDRoffset, Version, Release, Encoding,
  // Flags, rfuA, rfuB, Increment, rfuD, rfuE, Copyright
  b.off(cdr_size), b.i32(1), b.off(gdr), b.i32(w ? 3 : 2), b.i32(f.release), b.i32(f.encoding);
  b.i32(3), b.i32(0), b.i32(0), b.i32(0), b.i32(-1), b.i32(-1), b.text("", 256);
  // GDR: RecordSize, RecordType, rVDRhead, zVDRhead, ADRhead, eof, NrVars,
  // NumAttr, rMaxRec, rNumDims, NzVars, UIRhead, rfuC, rfuD, rfuE
  b.off(gdr_size), b.i32(2), b.off(f.r_vars.empty() ? 0 : rvdr);
  // All zVariables share one chain, plain ones first, so its head is the first data variable only
  // if there are no plain ones.
  b.off(!f.z_vars.empty() ? zvdr : (data_vdr.empty() ? 0 : data_vdr[0]));
  b.off(f.attrs.empty() ? 0 : static_cast<std::int64_t>(image.adr[0])), b.off(eof);
  b.i32(static_cast<std::int64_t>(f.r_vars.size())),
      b.i32(static_cast<std::int64_t>(f.attrs.size()));
  b.i32(-1), b.i32(0), b.i32(static_cast<std::int64_t>(f.z_vars.size() + f.data_vars.size()));
  b.off(0), b.i32(0);
  b.i32(-1), b.i32(-1);
  // r/zVDR: RecordSize, RecordType, VDRnext, DataType, MaxRec, VXRhead,
  // VXRtail, Flags, sRecords, rfuB, rfuC, rfuF, NumElems, Num,
  // CPRorSPRoffset, BlockingFactor, Name, [zNumDims]
  for (bool z : {false, true}) {
    const std::vector<std::string>& names = z ? f.z_vars : f.r_vars;
    const std::int64_t first = z ? zvdr : rvdr;
    const std::int64_t size = z ? zvdr_size : rvdr_size;
    // The last plain zVariable links on to the first data variable. With two plain and one data
    // variable the chain is z0, z1, data0, 0; the rVariables' chain ends in 0.
    const std::int64_t after = z && !data_vdr.empty() ? data_vdr[0] : 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto n = static_cast<std::int64_t>(i);
      b.off(size), b.i32(z ? 8 : 3), b.off(i + 1 < names.size() ? first + (n + 1) * size : after);
      b.i32(CDF_REAL8), b.i32(-1), b.off(0), b.off(0), b.i32(1), b.i32(0), b.i32(0), b.i32(-1);
      b.i32(-1), b.i32(1), b.i32(n), b.off(-1), b.i32(0),
          b.text(names[i], static_cast<std::size_t>(name_len));
      if (z) b.i32(0);
    }
  }
  for (std::size_t i = 0; i < f.data_vars.size(); ++i) {
    const DataVar& v = f.data_vars[i];
    const auto dims = static_cast<std::int64_t>(v.dim_sizes.size());
    // Numbering carries on from the plain zVariables: after three of them, the first data variable
    // is number 3.
    const std::int64_t num = static_cast<std::int64_t>(f.z_vars.size() + i);
    b.off(zvdr_size + 8 * dims + static_cast<std::int64_t>(v.pad.size())), b.i32(8);
    b.off(i + 1 < f.data_vars.size() ? data_vdr[i + 1] : 0);
    b.i32(v.data_type), b.i32(v.records - 1), b.off(data_vxr[i]), b.off(data_vxr[i]);
    // Bit 2 says that a pad value is stored, so it is set exactly when v.pad has bytes to write
    // after DimVarys.
    b.i32((v.record_varies ? 1 : 0) | (v.pad.empty() ? 0 : 2)), b.i32(0), b.i32(0), b.i32(-1);
    b.i32(-1), b.i32(v.num_elems), b.i32(num), b.off(-1), b.i32(0);
    b.text(v.name, static_cast<std::size_t>(name_len)), b.i32(dims);
    for (const std::int32_t d : v.dim_sizes) b.i32(d);
    for (std::int64_t d = 0; d < dims; ++d) b.i32(-1);
    b.raw(v.pad);
  }
  for (std::size_t a = 0; a < f.attrs.size(); ++a) {
    const BuiltAttr& attr = f.attrs[a];
    const std::int64_t attr_num = attr.num >= 0 ? attr.num : static_cast<std::int64_t>(a);
    const std::vector<std::size_t>& aedr = image.aedr[a];
    std::size_t n_gr = 0;
    for (const BuiltEntry& e : attr.entries) n_gr += e.kind != 'z';
    // aedr[0] to aedr[n_gr - 1] are the g/r chain, and the rest the z chain.
    const std::size_t n_z = aedr.size() - n_gr;
    // The maximum is the highest entry number, not a count: entries 0 and 3 give 2 entries and a
    // maximum of 3. An empty chain keeps -1.
    std::int32_t max_gr = -1;
    std::int32_t max_z = -1;
    for (const BuiltEntry& e : attr.entries)
      (e.kind == 'z' ? max_z : max_gr) = std::max(e.kind == 'z' ? max_z : max_gr, e.num);
    // ADR: RecordSize, RecordType, ADRnext, AgrEDRhead, Scope, Num,
    // NgrEntries, MAXgrEntry, rfuA, AzEDRhead, NzEntries, MAXzEntry, rfuE,
    // Name
    b.off(adr_size), b.i32(4),
        b.off(a + 1 < f.attrs.size() ? static_cast<std::int64_t>(image.adr[a + 1]) : 0);
    b.off(n_gr ? static_cast<std::int64_t>(aedr[0]) : 0), b.i32(attr.scope);
    b.i32(attr_num), b.i32(static_cast<std::int64_t>(n_gr));
    b.i32(max_gr), b.i32(0), b.off(n_z ? static_cast<std::int64_t>(aedr[n_gr]) : 0);
    b.i32(static_cast<std::int64_t>(n_z)), b.i32(max_z), b.i32(-1),
        b.text(attr.name, static_cast<std::size_t>(name_len));
    // Counts through both chains without a reset, in step with the offsets in aedr.
    std::size_t k = 0;
    for (char chain : {'g', 'z'}) {
      for (const BuiltEntry& e : attr.entries) {
        if ((e.kind == 'z') != (chain == 'z')) continue;
        // The last g/r entry must end in 0, although aedr[k + 1] may exist: it belongs to the z
        // chain. With two g/r entries and one z entry, k = 1 and k = 2 both end a chain.
        const bool last_of_chain = chain == 'z' ? k + 1 == aedr.size() : k + 1 == n_gr;
        const std::size_t esize = element_size(e.data_type);
        // 16 bytes of an 8-byte type count as 2 elements. An element size of 0 gives 0 and avoids
        // the division.
        const std::int64_t elems =
            e.num_elems != 0 ? e.num_elems
                             : static_cast<std::int64_t>(esize ? e.value.size() / esize : 0);
        // AEDR: RecordSize, RecordType, AEDRnext, AttrNum, DataType, Num,
        // NumElems, rfuA, rfuB, rfuC, rfuD, rfuE, Value
        b.off(aedr_fixed + value_size(e)), b.i32(e.kind == 'z' ? 9 : 5);
        b.off(last_of_chain ? 0 : static_cast<std::int64_t>(aedr[k + 1]));
        b.i32(e.attr_num >= 0 ? e.attr_num : attr_num), b.i32(e.data_type), b.i32(e.num);
        b.i32(elems), b.i32(0), b.i32(0), b.i32(0), b.i32(-1), b.i32(-1), b.raw(e.value);
        ++k;
      }
    }
  }
  for (std::size_t i = 0; i < f.data_vars.size(); ++i) {
    const DataVar& v = f.data_vars[i];
    if (v.records == 0) continue;
    // VXR: RecordSize, RecordType, VXRnext, Nentries, NusedEntries, First,
    // Last, Offset; then the VVR: RecordSize, RecordType, records.
    b.off(44), b.i32(6), b.off(0), b.i32(1), b.i32(1), b.i32(0), b.i32(v.records - 1);
    // The VVR comes right after its 44-byte VXR.
    b.off(data_vxr[i] + 44);
    b.off(12 + static_cast<std::int64_t>(v.values.size())), b.i32(7), b.raw(v.values);
  }
  // Catches a record whose written size differs from the size counted for it above, which would
  // put the links after it in the wrong place.
  if (static_cast<std::int64_t>(b.size()) != eof) throw std::logic_error("attribute file layout");
  image.bytes = std::move(b.bytes());
  return image;
}

// The highest byte goes first: 0x0102 in a 4-byte field becomes 00 00 01 02. at() throws
// std::out_of_range when the field runs past the end.
void put_field(std::vector<std::uint8_t>& bytes, std::size_t at, std::int64_t v, bool wide) {
  const int n = wide ? 8 : 4;
  for (int i = 0; i < n; ++i)
    bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
}

// No terminating zero is added.
std::vector<std::uint8_t> chars(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace cdf::test
