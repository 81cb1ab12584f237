// Opening a CDF file: its magic number, the stream of a whole-file-compressed
// file, its descriptors and the chain of its variables. Reading values is
// read.cpp; attributes are attributes.cpp.
//
// Layout of the records decoded here (offsets within the record; v3 = 64-bit
// layout, v2 = 32-bit layout; "off" fields are 8 bytes in v3, 4 in v2):
//
//   CDR  at 8:  size, type 1, GDRoffset(off), Version, Release, Encoding,
//               Flags, rfuA, rfuB, Increment, rfuD, rfuE, Copyright
//   GDR:        size, type 2, rVDRhead(off), zVDRhead(off), ADRhead(off),
//               eof(off), NrVars, NumAttr, rMaxRec, rNumDims, NzVars,
//               UIRhead(off), rfuC, LeapSecondLastUpdated, rfuE, rDimSizes[]
//   r/zVDR:     size, type 3/8, VDRnext(off), DataType, MaxRec, VXRhead(off),
//               VXRtail(off), Flags, sRecords, rfuB, rfuC, rfuF,
//               [128 unused bytes before version 2.5], NumElems, Num,
//               CPRorSPRoffset(off), BlockingFactor, Name[256 v3 / 64 v2],
//               [zNumDims, zDimSizes[] in a zVDR], DimVarys[], PadValue
//   CPR:        size, type 11, cType, rfuA, pCount, Parms[pCount]
//   CCR  at 8:  size, type 10, CPRoffset(off), uSize(off), rfuA, stream...
//
// Everything taken from the file is a claim: offsets are checked against the
// file size by Source::read_at, record types are checked at every target,
// counts bound every loop, and index walks must move forward in record
// numbers, so no crafted link can make a walk endless.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "blocks.h"
#include "cdf/reader.h"
#include "cdf/values.h"
#include "decompress.h"
#include "image_source.h"
#include "image_stream.h"
#include "records.h"
#include "source.h"

namespace cdf {

namespace {

constexpr std::uint8_t kMagicV3[4] = {0xCD, 0xF3, 0x00, 0x01};
constexpr std::uint8_t kMagicV26[4] = {0xCD, 0xF2, 0x60, 0x02};
constexpr std::uint8_t kMagicOld[4] = {0x00, 0x00, 0xFF, 0xFF};
constexpr std::uint8_t kMagicCompressed[4] = {0xCC, 0xCC, 0x00, 0x01};

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string_view trim_trailing_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

File::File() = default;
File::~File() = default;

Status File::corrupt() const { return wide_ ? CORRUPTED_V3_CDF : CORRUPTED_V2_CDF; }

namespace {

// Checks a record header at the start of `bytes`: the record must be of
// type `type` (any type when it is 0), at least `min_size` bytes long and no
// longer than `room`, the bytes from its offset to the end of the file.
Status parse_header(std::span<const std::uint8_t> bytes, bool wide, std::int32_t type,
                    std::uint64_t min_size, std::uint64_t room, RecordHeader& h, Status corrupt) {
  Cursor c(bytes, wide, 0);
  std::int64_t size = c.off();
  h.type = c.i32();
  if (!c.ok()) return CDF_READ_ERROR;
  if (type != 0 && h.type != type) return corrupt;
  if (size < 0 || static_cast<std::uint64_t>(size) < std::max<std::uint64_t>(min_size, c.pos()))
    return corrupt;
  h.size = static_cast<std::uint64_t>(size);
  if (h.size > room) return CDF_READ_ERROR;
  return CDF_OK;
}

}  // namespace

Status read_header(Source& src, bool wide, std::uint64_t offset, std::int32_t type,
                   std::uint64_t min_size, RecordHeader& h, Status corrupt) {
  if (offset < 8) return corrupt;
  std::uint8_t buf[12];
  const std::size_t n = wide ? 12 : 8;
  if (Status s = src.read_at(offset, std::span(buf, n)); s != CDF_OK) return s;
  return parse_header(std::span(buf, n), wide, type, min_size, src.size() - offset, h, corrupt);
}

namespace {

// What the CCR and the CPR of a whole-file-compressed CDF give: the stream
// [stream_at, stream_at + stream_len) of method `ctype` decodes to the
// image without its 8 magic bytes, image_len bytes. With check_end the
// stream must be decoded to its end at open, which proves where it ends.
// An MD5 trailer would lie at checksum_at.
struct WholeFile {
  std::uint64_t stream_at = 0;
  std::uint64_t stream_len = 0;
  long ctype = 0;
  std::uint64_t image_len = 0;
  bool check_end = false;
  std::uint64_t checksum_at = 0;
};

// What the head of the image says: where its structure ends (its GDR's
// eof), 0 when the head gives no sound CDR and GDR, and whether its CDR
// names an MD5 checksum.
struct ImageHead {
  std::uint64_t eof = 0;
  bool md5 = false;
};

// Decodes the head of the image: the CDR at 8 names the GDR, which must lie
// in the first 64 KiB of the image. The standard library puts it right
// after the CDR, so one decoding of a few hundred bytes gives both; a GDR
// further on takes a second.
ImageHead image_head(Source& file, const WholeFile& w, bool wide) {
  constexpr std::uint64_t kHead = std::uint64_t{64} * 1024;
  const std::size_t cdr_fixed = wide ? 56 : 48;
  const std::size_t cdr_library = wide ? 312 : 304;          // with the copyright notice
  const std::size_t gdr_to_eof = wide ? 44 : 24;             // the GDR's fields up to and with eof
  std::vector<std::uint8_t> head(cdr_library + gdr_to_eof);  // the image from offset 8 on
  if (ImageStream::head(file, w.stream_at, w.stream_len, w.ctype, head) != CDF_OK) return {};
  Cursor c(head, wide, 0);
  c.off();  // RecordSize
  const std::int32_t cdr_type = c.i32();
  const std::int64_t gdr = c.off();
  const std::int32_t version = c.i32();
  c.skip(8);  // Release, Encoding
  const std::int32_t flags = c.i32();
  if (!c.ok() || cdr_type != kCDR || gdr < static_cast<std::int64_t>(8 + cdr_fixed) ||
      static_cast<std::uint64_t>(gdr) > kHead)
    return {};
  ImageHead out;
  out.md5 = version >= 3 && (flags & 2) != 0 && (flags & 12) == 12;
  const std::size_t need = static_cast<std::size_t>(gdr) - 8 + gdr_to_eof;
  if (need > head.size()) {
    head.resize(need);
    if (ImageStream::head(file, w.stream_at, w.stream_len, w.ctype, head) != CDF_OK) return out;
  }
  Cursor g(head, wide, static_cast<std::size_t>(gdr) - 8);
  g.off();  // RecordSize
  const std::int32_t gdr_type = g.i32();
  g.off();  // rVDRhead
  g.off();  // zVDRhead
  g.off();  // ADRhead
  const std::int64_t eof = g.off();
  if (g.ok() && gdr_type == kGDR && eof > 8) out.eof = static_cast<std::uint64_t>(eof);
  return out;
}

// Reads the CCR at 8 and the CPR it points to:
//
//   CCR:  RecordSize, RecordType 10, CPRoffset, uSize, rfuA, stream
//   CPR:  RecordSize, RecordType 11, cType, rfuA, pCount, Parms[pCount]
//
// The reader needs only CPRoffset, which finds the CPR and so the end of
// the stream (the CPR follows it), and the CPR's method and parameter. The
// other fields repeat what the file shows otherwise: the record types what
// the magic number and CPRoffset say, the CCR's RecordSize where the CPR
// lies, the CPR's RecordSize its pCount, and uSize where the image's own
// structure ends (its GDR's eof). Damage to one of them does not refuse
// the file: where it disagrees, the stream itself settles the question, by
// decoding whole at open and ending exactly where the image does (GZIP also
// checks its CRC-32 and ISIZE; RLE must use up the stream exactly, HUFF
// and AHUFF must meet their end marker there). The record types are not
// checked: the method and parameter must be sound, and the stream must
// decode to a sound image, whatever they say.
//
// A file that ends before its CPR, where CPRoffset and the CCR's RecordSize
// agree to put it, is a partial copy: the stream is cut. A size that points
// past the end of a file that holds all of its CPR is damage, not a cut.
Status read_whole_file(Source& file, bool wide, WholeFile& w) {
  const Status corrupt = wide ? CORRUPTED_V3_CDF : CORRUPTED_V2_CDF;
  const std::uint64_t hn = wide ? 12 : 8;
  const std::uint64_t ccr_fixed = wide ? 32 : 20;
  const std::uint64_t cpr_fixed = wide ? 28 : 24;
  const std::uint64_t size = file.size();
  if (size < 8 + hn) return CDF_READ_ERROR;
  if (size < 8 + ccr_fixed) return CDF_TRUNCATED;
  std::uint8_t ccr[32];
  if (Status s = file.read_at(8, std::span(ccr, ccr_fixed)); s != CDF_OK) return s;
  Cursor c(std::span(ccr, ccr_fixed), wide, 0);
  const std::int64_t ccr_size = c.off();
  c.i32();  // RecordType
  const std::int64_t cpr_offset = c.off();
  const std::int64_t usize = c.off();
  if (usize == 0) return EMPTY_COMPRESSED_CDF;
  w.stream_at = 8 + ccr_fixed;
  if (cpr_offset <= static_cast<std::int64_t>(w.stream_at)) return corrupt;
  const auto cpr_at = static_cast<std::uint64_t>(cpr_offset);
  const bool sizes_agree = ccr_size >= 0 && cpr_at - 8 == static_cast<std::uint64_t>(ccr_size);
  if (cpr_at > size || size - cpr_at < cpr_fixed) return sizes_agree ? CDF_TRUNCATED : corrupt;
  std::uint8_t cpr[28];
  if (Status s = file.read_at(cpr_at, std::span(cpr, cpr_fixed)); s != CDF_OK) return s;
  Cursor p(std::span(cpr, cpr_fixed), wide, 0);
  const std::int64_t cpr_size = p.off();
  p.i32();  // RecordType
  w.ctype = p.i32();
  p.skip(4);
  const long pcount = p.i32();
  const long parm = p.i32();
  if (pcount > 5) return TOO_MANY_PARMS;
  if (pcount < 1) return corrupt;
  if (Status s = check_compression(w.ctype, parm); s != CDF_OK) return s;
  w.stream_len = cpr_at - w.stream_at;
  w.check_end = !sizes_agree;

  // An MD5 trailer follows the CPR, as the two records' sizes say; the
  // checksum covers those sizes, so where one was damaged the check fails
  // anyway (past the end of the file: too short to hold the trailer).
  w.checksum_at = std::numeric_limits<std::uint64_t>::max();
  if (sizes_agree && cpr_size >= static_cast<std::int64_t>(cpr_fixed) &&
      static_cast<std::uint64_t>(cpr_size) <= size - cpr_at)
    w.checksum_at = cpr_at + static_cast<std::uint64_t>(cpr_size);

  // The image's length: uSize, unless the image's own eof says otherwise;
  // then whichever the stream ends at, uSize first. A file with an MD5
  // checksum is checked first, so that a damaged one gives the checksum's
  // status, as it does where they agree. A GZIP member ends with the length
  // of its output (ISIZE, modulo 2^32), which the standard library's sits
  // right before the CPR: where it equals a uSize below 4 GiB the head need
  // not be decoded, since the stream is checked against uSize in any case.
  const auto fits = [&](std::uint64_t len) {
    return plausible_expansion(w.ctype, w.stream_len, len);
  };
  const bool usize_fits = usize > 0 && fits(static_cast<std::uint64_t>(usize));
  ImageHead head;
  std::uint8_t isize[4] = {};
  const bool isize_agrees =
      w.ctype == GZIP_COMPRESSION && usize_fits && usize <= 0xFFFFFFFF && w.stream_len >= 4 &&
      file.read_at(cpr_at - 4, isize) == CDF_OK &&
      (std::uint32_t{isize[0]} | std::uint32_t{isize[1]} << 8 | std::uint32_t{isize[2]} << 16 |
       std::uint32_t{isize[3]} << 24) == usize;
  if (!isize_agrees) head = image_head(file, w, wide);
  const std::uint64_t eof = head.eof;
  if (eof == 0 || eof - 8 == static_cast<std::uint64_t>(usize) || !fits(eof - 8)) {
    if (usize < 0) return corrupt;
    if (!usize_fits) return DECOMPRESSION_ERROR;
    w.image_len = static_cast<std::uint64_t>(usize);
    return CDF_OK;
  }
  if (head.md5) {
    if (Status s = file.verify_md5(w.checksum_at); s != CDF_OK) return s;
  }
  const auto ends_at = [&](std::uint64_t len) {
    return ImageStream::ends_at(file, w.stream_at, w.stream_len, w.ctype, 8 + len);
  };
  if (usize_fits && ends_at(static_cast<std::uint64_t>(usize)) == CDF_OK) {
    w.image_len = static_cast<std::uint64_t>(usize);
    return CDF_OK;
  }
  if (Status s = ends_at(eof - 8); s != CDF_OK) return s;
  w.image_len = eof - 8;
  return CDF_OK;
}

}  // namespace

// Checks the header of the record at `offset` (its type, a size of at least
// `min_size` inside the file) and reads its first `want` bytes, at most its
// size, into scratch_. The header is read first, so that no read runs past
// the record: in a decoded image the records kept on the way then serve it.
Status File::read_record(std::uint64_t offset, std::int32_t type, std::uint64_t min_size,
                         std::uint64_t want, RecordHeader& h) {
  const std::size_t hn = wide_ ? 12 : 8;
  if (offset < 8) return corrupt();
  if (offset >= src_->size() || src_->size() - offset < hn) return CDF_READ_ERROR;
  scratch_.resize(hn);
  if (Status s = src_->read_at(offset, scratch_); s != CDF_OK) return s;
  if (Status s = parse_header(scratch_, wide_, type, min_size, src_->size() - offset, h, corrupt());
      s != CDF_OK)
    return s;
  scratch_.resize(static_cast<std::size_t>(std::max<std::uint64_t>(hn, std::min(want, h.size))));
  return src_->read_at(offset + hn, std::span(scratch_).subspan(hn));
}

std::string_view cdf_base_name(std::string_view name) {
  if (name.size() < 4) return name;
  const std::string_view ext = name.substr(name.size() - 4);
  if (ext == ".cdf" || ext == ".CDF" || ext == ".Cdf") name.remove_suffix(4);
  return name;
}

Status File::open(std::string_view name, std::unique_ptr<File>& out, const OpenOptions& options) {
  static constexpr const char* kSuffixes[] = {".cdf", ".CDF", ".Cdf", ""};
  const bool exact = cdf_base_name(name).size() != name.size();
  std::string path;
  for (const char* suffix : kSuffixes) {
    if (exact && *suffix != '\0') continue;
    path.assign(name).append(suffix);
    // Non-blocking, so that a FIFO or device under a candidate name cannot
    // stall the open; anything but a regular file is then passed over.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return is_regular_file(path) ? CDF_OPEN_ERROR : NO_SUCH_CDF;
    }
    std::unique_ptr<File> f(new File());
    if (Status s = Source::from_fd(fd, f->src_); s != CDF_OK) {
      if (s == NO_SUCH_CDF) continue;
      return s;
    }
    f->path_ = std::move(path);
    f->options_ = options;
    if (Status s = f->load(); is_error(s)) return s;
    out = std::move(f);
    return CDF_OK;
  }
  return NO_SUCH_CDF;
}

Status File::open_memory(std::span<const std::uint8_t> bytes, std::unique_ptr<File>& out,
                         const OpenOptions& options) {
  std::unique_ptr<File> f(new File());
  f->options_ = options;
  auto image = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), image.get());
  f->src_ = std::make_unique<Source>(std::move(image), bytes.size());
  if (Status s = f->load(); is_error(s)) return s;
  out = std::move(f);
  return CDF_OK;
}

Status File::load() {
  scratch_.reserve(512);  // holds any descriptor record without regrowing
  std::uint8_t magic[8];
  if (Status s = src_->read_at(0, magic); s != CDF_OK) return CDF_READ_ERROR;
  bool compressed = false;
  if (std::memcmp(magic, kMagicV3, 4) == 0 || std::memcmp(magic, kMagicV26, 4) == 0) {
    wide_ = std::memcmp(magic, kMagicV3, 4) == 0;
    if (std::memcmp(magic + 4, kMagicCompressed, 4) == 0) {
      compressed = true;
    } else if (std::memcmp(magic + 4, kMagicOld, 4) != 0) {
      return NOT_A_CDF;
    }
  } else if (std::memcmp(magic, kMagicOld, 4) == 0) {
    wide_ = false;  // before 2.6: never compressed, second magic not examined
  } else {
    return NOT_A_CDF_OR_NOT_SUPPORTED;
  }

  std::uint64_t checksum_at = 0;  // of a whole-file-compressed file
  // A GZIP stream carries a CRC-32 and the length of its output (ISIZE),
  // checked only at its end; nothing is answered from the image before they
  // are. The other methods carry no check, and are decoded as they are read,
  // unless the CCR's sizes disagree, and the stream must show where it ends.
  bool verify_stream = false;
  auto verified = [&](Status s) -> Status {
    if (!verify_stream) return s;
    verify_stream = false;
    const Status v = src_->verify_image();
    return v != CDF_OK ? v : s;
  };
  if (compressed) {
    WholeFile w;
    if (Status s = read_whole_file(*src_, wide_, w); s != CDF_OK) return s;
    std::uint8_t image_head[8];
    std::memcpy(image_head, magic, 4);
    std::memcpy(image_head + 4, kMagicOld, 4);
    // The image is decoded from the stream as it is read, in bounded
    // memory, so it may be of any size the format allows; one within the
    // budget that is decoded whole at open is decoded there into memory.
    // Its size was checked against the stream's length. The rebuilt image
    // is checked like any file: its offsets are claims too.
    verify_stream = w.ctype == GZIP_COMPRESSION || w.check_end;
    // Within the budget, a stream that is not verified at open (RLE and
    // Huffman ones whose sizes agree) is decoded into memory here all the
    // same, keeping what comes before any failure; reads answer as if it
    // were decoded as they come.
    const bool in_memory =
        w.image_len <= options_.image_memory && 8 <= options_.image_memory - w.image_len;
    auto stream =
        std::make_unique<ImageStream>(std::move(src_), w.stream_at, w.stream_len, w.ctype,
                                      8 + w.image_len, std::span<const std::uint8_t, 8>(image_head),
                                      wide_, ImageStream::kCheckpointBytes, in_memory);
    if (in_memory && !verify_stream) stream->keep_in_memory();
    if (in_memory && verify_stream) (void)stream->inflate_first();
    src_ = image_source(std::move(stream));
    checksum_at = w.checksum_at;
    info_.whole_file_compressed = true;
    info_.compression = w.ctype;
  }

  // CDR
  RecordHeader cdr;
  std::uint64_t cdr_fixed = wide_ ? 56 : 48;
  // A damaged GZIP stream may decode to a CDR that makes no sense: the
  // stream's own status then says what is wrong.
  if (Status s = read_record(8, kCDR, cdr_fixed, cdr_fixed, cdr); s != CDF_OK) return verified(s);
  std::vector<std::uint8_t>& buf = scratch_;
  Cursor c(buf, wide_, wide_ ? 12 : 8);
  std::int64_t gdr_offset = c.off();
  info_.version = c.i32();
  info_.release = c.i32();
  info_.encoding = c.i32();
  std::int32_t flags = c.i32();
  c.skip(8);
  info_.increment = c.i32();
  if (!c.ok() || info_.version != (wide_ ? 3 : 2) || gdr_offset < 8) return verified(corrupt());
  if (!valid_encoding(info_.encoding)) return verified(BAD_ENCODING);
  info_.row_major = (flags & 1) != 0;
  info_.single_file = (flags & 2) != 0;

  // An MD5 checksum is verified as the standard library verifies it: in
  // single-file CDFs of version 3 whose flags name MD5. A compressed file's
  // follows its CPR and is checked at once, over the file as stored, before
  // more of the stream is decoded (a damaged stream then gives the
  // checksum's status, as it does with the standard library).
  constexpr std::int32_t kChecksumMd5 = 4 | 8;
  const bool md5 =
      info_.version >= 3 && info_.single_file && (flags & kChecksumMd5) == kChecksumMd5;
  info_.checksum_md5 = (flags & kChecksumMd5) == kChecksumMd5;
  if (md5 && compressed) {
    if (Status s = src_->stored().verify_md5(checksum_at); s != CDF_OK) return s;
    info_.checksum_verified = true;
  }
  if (Status s = verified(CDF_OK); s != CDF_OK) return s;

  // GDR
  RecordHeader gdr;
  std::uint64_t gdr_fixed = wide_ ? 84 : 60;
  auto gdr_at = static_cast<std::uint64_t>(gdr_offset);
  if (Status s = read_record(gdr_at, kGDR, gdr_fixed, gdr_fixed + 4 * std::uint64_t{kMaxDims}, gdr);
      s != CDF_OK)
    return s;
  Cursor g(buf, wide_, wide_ ? 12 : 8);
  std::int64_t rvdr_head = g.off();
  std::int64_t zvdr_head = g.off();
  adr_head_ = g.off();  // checked when attributes are read
  std::int64_t eof = g.off();
  std::int32_t nr_vars = g.i32();
  num_attr_ = g.i32();
  info_.r_max_rec = g.i32();
  info_.r_num_dims = g.i32();
  std::int32_t nz_vars = g.i32();
  g.off();  // UIRhead
  g.skip(12);
  if (info_.version == 2 && info_.release == 0) {
    // Version 2.0 had no zVariables and leaves zVDRhead undefined.
    zvdr_head = 0;
    nz_vars = 0;
  }
  if (!g.ok() || nr_vars < 0 || nz_vars < 0 || info_.r_max_rec < -1 || info_.r_num_dims < 0 ||
      info_.r_num_dims > kMaxDims || rvdr_head < 0 || zvdr_head < 0)
    return corrupt();
  for (long d = 0; d < info_.r_num_dims; ++d) {
    info_.r_dim_sizes[static_cast<std::size_t>(d)] = g.i32();
    if (!g.ok() || info_.r_dim_sizes[static_cast<std::size_t>(d)] < 1) return corrupt();
  }

  if (md5 && !compressed) {
    // After the structure, which ends at the GDR's eof.
    if (eof < 8) return CHECKSUM_ERROR;
    if (Status s = src_->verify_md5(static_cast<std::uint64_t>(eof)); s != CDF_OK) return s;
    info_.checksum_verified = true;
  }
  // The structure ends at eof (defined from version 2.1 on), so a file that
  // ends before it is a partial copy, even when the records read below lie
  // before the cut. A checksummed one has been refused above, as the
  // standard library refuses it. The size is the one known since the file
  // was opened. An image shorter than its own eof is not cut but corrupt:
  // its length came whole out of a stream that decoded sound.
  const bool eof_defined = info_.version > 2 || info_.release >= 1;
  if (eof_defined && eof > 0 && static_cast<std::uint64_t>(eof) > src_->size())
    return compressed ? corrupt() : CDF_TRUNCATED;

  if (Status s = load_variables(VarKind::r, static_cast<std::uint64_t>(rvdr_head), nr_vars);
      s != CDF_OK)
    return s;
  if (Status s = load_variables(VarKind::z, static_cast<std::uint64_t>(zvdr_head), nz_vars);
      s != CDF_OK)
    return s;
  for (const Variable& v : z_vars_) info_.z_max_rec = std::max(info_.z_max_rec, v.max_rec);
  return CDF_OK;
}

Status File::load_variables(VarKind kind, std::uint64_t head, long count) {
  if (count == 0) return CDF_OK;
  // Every VDR takes well over 64 bytes, so a count the file cannot hold is
  // refused at once. Only a little is reserved for the count: a Variable is
  // four times the 64 bytes, so a count that passes could still claim
  // several times the image; the list grows with the VDRs actually read.
  if (static_cast<std::uint64_t>(count) > src_->size() / 64) return corrupt();
  // Far beyond any real file, and it keeps the descriptors of a crafted
  // image full of VDRs to a stated size.
  if (count > kMaxVariables) return BAD_MALLOC;
  std::vector<Variable>& vars = kind == VarKind::r ? r_vars_ : z_vars_;
  std::vector<std::uint64_t> seen;  // offsets visited, checked for repeats at the end
  constexpr long kReserve = 32;     // spares regrowing for the usual few variables
  if (count > 1) seen.reserve(static_cast<std::size_t>(std::min(count, kReserve)));
  vars.reserve(static_cast<std::size_t>(std::min(count, kReserve)));
  const bool old_layout = !wide_ && info_.release < 5;  // 128 unused bytes before 2.5
  const std::int32_t type = kind == VarKind::r ? kRVDR : kZVDR;
  const std::uint64_t name_len = wide_ ? 256 : 64;
  const std::uint64_t fixed =
      (wide_ ? 84 : 64) + (old_layout ? 128 : 0) + name_len + (kind == VarKind::z ? 4 : 0);

  std::uint64_t offset = head;
  std::uint64_t vdr_bytes = 0;
  std::vector<std::uint8_t>& buf = scratch_;
  for (long i = 0; i < count; ++i) {
    if (count > 1) seen.push_back(offset);
    RecordHeader h;
    if (Status s = read_record(offset, type, fixed, fixed + 8 * std::uint64_t{kMaxDims}, h);
        s != CDF_OK)
      return s;
    Cursor c(buf, wide_, wide_ ? 12 : 8);
    Variable v;
    v.kind = kind;
    std::int64_t next = c.off();
    v.data_type = c.i32();
    v.max_rec = c.i32();
    std::int64_t vxr_head = c.off();
    c.off();  // VXRtail
    std::int32_t flags = c.i32();
    v.sparse_records = c.i32();
    c.skip(12);
    if (old_layout) c.skip(128);
    v.num_elems = c.i32();
    v.num = c.i32();
    std::int64_t cpr_offset = c.off();
    v.blocking_factor = c.i32();
    std::span<const std::uint8_t> name = c.bytes(name_len);
    if (kind == VarKind::z) {
      v.num_dims = c.i32();
      if (v.num_dims < 0 || v.num_dims > kMaxDims) return corrupt();
      for (long d = 0; d < v.num_dims; ++d) v.dim_sizes[static_cast<std::size_t>(d)] = c.i32();
    } else {
      v.num_dims = info_.r_num_dims;
      v.dim_sizes = info_.r_dim_sizes;
    }
    for (long d = 0; d < v.num_dims; ++d) v.dim_varys[static_cast<std::size_t>(d)] = c.i32() != 0;
    if (!c.ok()) return corrupt();

    const std::size_t esize = element_size(v.data_type);
    if (esize == 0) return BAD_DATA_TYPE;
    if (v.num_elems < 1 || v.max_rec < -1 || v.sparse_records < 0 || v.sparse_records > 2 ||
        vxr_head < 0 || next < 0)
      return corrupt();
    v.name.assign(reinterpret_cast<const char*>(name.data()),
                  std::find(name.begin(), name.end(), 0) - name.begin());
    v.record_varies = (flags & 1) != 0;
    v.compressed = (flags & 4) != 0;
    v.sparse_arrays = (flags & 8) != 0;
    if (v.compressed && v.sparse_arrays) return corrupt();
    if (!info_.single_file && (v.compressed || v.sparse_arrays || v.sparse_records != 0))
      return corrupt();
    v.vxr_head = static_cast<std::uint64_t>(vxr_head);

    // Sizes: an overflowing product marks the variable unreadable (0) rather
    // than failing the file; reading it then reports BAD_MALLOC.
    std::uint64_t value_bytes = 0;
    std::uint64_t record_bytes = 0;
    bool overflow = multiply_overflows(esize, static_cast<std::uint64_t>(v.num_elems), value_bytes);
    record_bytes = value_bytes;
    for (long d = 0; d < v.num_dims && !overflow; ++d) {
      long size = v.dim_sizes[static_cast<std::size_t>(d)];
      if (size < 1) return corrupt();
      if (v.dim_varys[static_cast<std::size_t>(d)])
        overflow = multiply_overflows(record_bytes, static_cast<std::uint64_t>(size), record_bytes);
    }
    if (!overflow && value_bytes <= kMaxValueBytes) {
      v.value_bytes = value_bytes;
      v.record_bytes = record_bytes;
      if (flags & 2) {
        // The stored pad follows DimVarys and must lie inside the VDR.
        const std::uint64_t pad_at = c.pos();
        if (value_bytes > h.size - std::min(h.size, pad_at)) return corrupt();
        v.pad.resize(static_cast<std::size_t>(value_bytes));
        if (Status s = src_->read_at(offset + pad_at, v.pad); s != CDF_OK) return s;
        if (Status s = decode_value(v.data_type, info_.encoding, v.pad); s != CDF_OK) return s;
      }
    }
    // Records of a sound file never overlap, so their sizes add up to at
    // most the file size; holding the VDRs to that keeps the work and the
    // memory of opening proportional to the file, whatever sizes it claims.
    vdr_bytes += h.size;
    if (vdr_bytes > src_->size()) return corrupt();

    if (v.compressed) {
      RecordHeader cpr;
      std::uint64_t cpr_fixed = wide_ ? 28 : 24;
      if (cpr_offset < 0) return corrupt();
      auto at = static_cast<std::uint64_t>(cpr_offset);
      if (Status s = read_record(at, kCPR, cpr_fixed, cpr_fixed, cpr); s != CDF_OK) return s;
      Cursor p(buf, wide_, wide_ ? 12 : 8);
      v.compression = p.i32();
      p.skip(4);
      std::int32_t pcount = p.i32();
      v.compression_parm = p.i32();
      if (!p.ok() || pcount < 1) return corrupt();
      if (pcount > 5) return TOO_MANY_PARMS;
    }
    vars.push_back(std::move(v));
    offset = static_cast<std::uint64_t>(next);
    // The last VDR's link is not followed: version 2.0 files leave it
    // undefined, and the count says the chain ends here.
  }
  // The walk is bounded by the count; a chain that comes back to a VDR it
  // already passed would list a variable twice.
  std::sort(seen.begin(), seen.end());
  if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) return corrupt();
  return CDF_OK;
}

const Variable* File::find(std::string_view name, VarKind kind) const {
  std::string_view want = trim_trailing_blanks(name);
  for (const Variable& v : variables(kind)) {
    if (trim_trailing_blanks(v.name) == want) return &v;
  }
  return nullptr;
}

}  // namespace cdf
