// The four decompressors: the worked examples, every real stream in the
// fixtures (variable blocks and whole files), damaged and lying streams, and
// the edges of each format.
#include "decompress.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace cdf {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// Bits most significant first, zero-padded to a whole byte at the end.
class BitWriter {
 public:
  void put(std::uint32_t value, int nbits) {
    for (int i = nbits - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  // "0 101 11" style, spaces ignored.
  void put(const std::string& bits) {
    for (char c : bits) {
      if (c != ' ') put(c == '1', 1);
    }
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t used_ = 0;
};

Bytes bits(const std::string& text) {
  BitWriter w;
  w.put(text);
  return w.bytes();
}

struct Result {
  Status status;
  Bytes out;
  bool in_finish = false;  // streaming: the error came from finish()
};

// Hands out a stream in pieces of at most `piece` bytes, whatever room the
// decoder offers, and fails with CDF_READ_ERROR once `fail_at` bytes have
// gone out.
class PieceInput : public StreamInput {
 public:
  PieceInput(const Bytes& data, std::size_t piece, std::size_t fail_at = SIZE_MAX)
      : data_(data), piece_(piece), fail_at_(fail_at) {}

  Status read(std::span<std::uint8_t> buf, std::size_t& got) override {
    if (pos_ >= fail_at_) return CDF_READ_ERROR;
    got = std::min({piece_, buf.size(), data_.size() - pos_, fail_at_ - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), got, buf.begin());
    pos_ += got;
    return CDF_OK;
  }

  std::size_t given() const { return pos_; }

 private:
  const Bytes& data_;
  std::size_t piece_;
  std::size_t fail_at_;
  std::size_t pos_ = 0;
};

// Decodes `in` through a streaming decoder of `total` bytes, the input
// given `in_piece` bytes at a time and the output asked for in pieces of
// the sizes in `out_pieces`, taken in turn; the last piece is cut to the
// total.
Result run_stream(long ctype, const Bytes& in, std::size_t total, std::size_t in_piece,
                  const std::vector<std::size_t>& out_pieces) {
  Result r{CDF_OK, Bytes(total, 0xAA)};
  PieceInput input(in, in_piece);
  std::unique_ptr<StreamDecoder> decoder;
  r.status = make_stream_decoder(ctype, input, total, decoder);
  if (r.status != CDF_OK) return r;
  std::size_t o = 0;
  for (std::size_t i = 0; o < total; ++i) {
    std::size_t n = std::min(out_pieces[i % out_pieces.size()], total - o);
    r.status = decoder->next(std::span(r.out).subspan(o, n));
    if (r.status != CDF_OK) return r;
    o += n;
  }
  r.status = decoder->finish();
  r.in_finish = r.status != CDF_OK;
  return r;
}

// Decodes in one piece. The streaming decoders run over the same stream in
// small pieces, so every case of this file checks that they agree with the
// one-shot path.
Result run(long ctype, const Bytes& in, std::size_t out_size) {
  Result r{CDF_OK, Bytes(out_size, 0xAA)};
  r.status = decompress(ctype, in, r.out);
  if (ctype == RLE_COMPRESSION || ctype == HUFF_COMPRESSION || ctype == AHUFF_COMPRESSION ||
      ctype == GZIP_COMPRESSION) {
    Result s = run_stream(ctype, in, out_size, 1, {1, 2, 5, 11, 4099});
    EXPECT_EQ(s.status, r.status) << "streaming, method " << ctype;
    if (s.status == CDF_OK && r.status == CDF_OK) {
      EXPECT_TRUE(s.out == r.out);
    }
  }
  return r;
}

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f) << "cannot read " << path;
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::uint64_t be(const Bytes& d, std::size_t off, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | d.at(off + static_cast<std::size_t>(i));
  return v;
}

Bytes slice(const Bytes& d, std::size_t off, std::size_t n) {
  return Bytes(d.begin() + static_cast<std::ptrdiff_t>(off),
               d.begin() + static_cast<std::ptrdiff_t>(off + n));
}

// ---------------------------------------------------------------------------
// Real streams from files the standard library wrote (64-bit layout).

// The stream of a whole-file-compressed CDF: the CCR at offset 8 (RecordSize
// 8, RecordType 4, CPRoffset 8, uSize 8, rfuA 4, data from offset 40), the
// CPR at CPRoffset (RecordSize 8, RecordType 4, cType 4, rfuA 4, pCount 4,
// Parms).
struct WholeFile {
  long ctype = 0;
  long parm = 0;
  Bytes stream;
  std::size_t usize = 0;
};

WholeFile whole_file(const std::string& path) {
  Bytes d = read_file(path);
  WholeFile w;
  if (d.size() < 40 || be(d, 4, 4) != 0xCCCC0001 || be(d, 16, 4) != 10) {
    ADD_FAILURE() << path << " is not a whole-file-compressed CDF";
    return w;
  }
  std::uint64_t record_size = be(d, 8, 8);
  std::uint64_t cpr = be(d, 20, 8);
  w.usize = be(d, 28, 8);
  EXPECT_EQ(be(d, cpr + 8, 4), 11u) << path;
  w.ctype = static_cast<long>(be(d, cpr + 12, 4));
  w.parm = static_cast<long>(be(d, cpr + 24, 4));
  w.stream = slice(d, 40, record_size - 32);
  return w;
}

// The CDR that every decompressed image starts with: RecordSize 0x138,
// RecordType 1.
const Bytes kCdrStart = hex("00 00 00 00 00 00 01 38 00 00 00 01");

// A CVVR payload with the records it holds and, for checking that trailing
// bytes are ignored, everything after it to the end of the file.
struct Block {
  Bytes payload;
  Bytes to_eof;
  std::int64_t first = 0;
  std::int64_t last = 0;
};

struct VarFile {
  long ctype = 0;
  long parm = 0;
  bool little_endian = false;
  std::vector<Block> blocks;
};

// Walks the records from offset 8: the CPR gives the method, the VXR
// entries the record range of each CVVR.
VarFile var_file(const std::string& path) {
  Bytes d = read_file(path);
  VarFile v;
  // Encoding 1 is network (big-endian), 6 is IBMPC (little-endian).
  v.little_endian = be(d, 36, 4) == 6;
  std::map<std::uint64_t, std::pair<std::int64_t, std::int64_t>> ranges;
  std::map<std::uint64_t, Block> cvvrs;
  for (std::size_t off = 8; off + 12 <= d.size();) {
    std::uint64_t size = be(d, off, 8);
    if (size < 12 || size > d.size() - off) break;
    switch (be(d, off + 8, 4)) {
      case 11:
        v.ctype = static_cast<long>(be(d, off + 12, 4));
        v.parm = static_cast<long>(be(d, off + 24, 4));
        break;
      case 6: {
        std::size_t n = be(d, off + 20, 4);
        std::size_t used = be(d, off + 24, 4);
        for (std::size_t i = 0; i < used; ++i) {
          auto first = static_cast<std::int32_t>(be(d, off + 28 + 4 * i, 4));
          auto last = static_cast<std::int32_t>(be(d, off + 28 + 4 * n + 4 * i, 4));
          ranges[be(d, off + 28 + 8 * n + 8 * i, 8)] = {first, last};
        }
        break;
      }
      case 13: {
        std::size_t csize = be(d, off + 16, 8);
        cvvrs[off] = {slice(d, off + 24, csize), slice(d, off + 24, d.size() - off - 24), 0, 0};
        break;
      }
    }
    off += size;
  }
  for (auto& [off, block] : cvvrs) {
    EXPECT_TRUE(ranges.count(off)) << path << ": no index entry for the CVVR at " << off;
    std::tie(block.first, block.last) = ranges[off];
    v.blocks.push_back(std::move(block));
  }
  return v;
}

// "Epoch" in the cvar_*.cdf fixtures: 5000 records, 250 ms apart.
double cvar_epoch(std::int64_t record) {
  return 63456134400000.0 + 250.0 * static_cast<double>(record);
}

double load_double(const std::uint8_t* p, bool little_endian) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= std::uint64_t{p[i]} << (little_endian ? 8 * i : 56 - 8 * i);
  return std::bit_cast<double>(bits);
}

std::string fixture(const std::string& name) { return std::string(CDF_TEST_DATA) + "/" + name; }

// The same file was written once per method, in two data encodings. The
// gzip streams are inflated by a general-purpose library, so their images
// are the reference for the three decoders written here.
TEST(DecompressFixtures, WholeFileStreamsOfEveryMethodGiveTheSameImage) {
  Result reference[2];  // network encoding, IBMPC encoding
  for (int i = 0; i < 2; ++i) {
    WholeFile w = whole_file(fixture(i == 0 ? "cfile_gzip6.cdf" : "cfile_gzip1.cdf"));
    reference[i] = run(w.ctype, w.stream, w.usize);
    ASSERT_EQ(reference[i].status, CDF_OK);
    ASSERT_EQ(slice(reference[i].out, 0, kCdrStart.size()), kCdrStart);
  }
  // The two images differ in the CDR's Encoding field and in the byte order
  // of the values.
  EXPECT_EQ(reference[0].out[31], 1);
  EXPECT_EQ(reference[1].out[31], 6);

  struct Case {
    const char* file;
    long ctype;
    int encoding;
  };
  const Case cases[] = {
      {"cfile_rle.cdf", RLE_COMPRESSION, 0},
      {"cfile_huff.cdf", HUFF_COMPRESSION, 1},
      {"cfile_ahuff.cdf", AHUFF_COMPRESSION, 0},
      {"cfile_gzip9.cdf", GZIP_COMPRESSION, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WholeFile w = whole_file(fixture(c.file));
    EXPECT_EQ(w.ctype, c.ctype);
    EXPECT_EQ(check_compression(w.ctype, w.parm), CDF_OK);
    EXPECT_TRUE(plausible_expansion(w.ctype, w.stream.size(), w.usize));
    Result r = run(w.ctype, w.stream, w.usize);
    ASSERT_EQ(r.status, CDF_OK);
    EXPECT_TRUE(r.out == reference[c.encoding].out);
  }
}

TEST(DecompressFixtures, VariableBlocksHoldTheEpochValues) {
  for (const char* name :
       {"cvar_huff.cdf", "cvar_ahuff.cdf", "cvar_gzip1.cdf", "cvar_gzip6.cdf", "cvar_gzip9.cdf"}) {
    SCOPED_TRACE(name);
    VarFile v = var_file(fixture(name));
    EXPECT_EQ(check_compression(v.ctype, v.parm), CDF_OK);
    ASSERT_EQ(v.blocks.size(), 8u);
    std::int64_t records = 0;
    for (const Block& b : v.blocks) {
      SCOPED_TRACE(b.first);
      std::size_t out_size = static_cast<std::size_t>(b.last - b.first + 1) * 8;
      EXPECT_TRUE(plausible_expansion(v.ctype, b.payload.size(), out_size));
      Result r = run(v.ctype, b.payload, out_size);
      ASSERT_EQ(r.status, CDF_OK);
      for (std::int64_t i = b.first; i <= b.last; ++i) {
        ASSERT_EQ(load_double(&r.out[static_cast<std::size_t>(i - b.first) * 8], v.little_endian),
                  cvar_epoch(i));
      }
      // The reader may hand over everything up to the end of the file.
      Result longer = run(v.ctype, b.to_eof, out_size);
      EXPECT_EQ(longer.status, CDF_OK);
      EXPECT_TRUE(longer.out == r.out);
      records += b.last - b.first + 1;
    }
    EXPECT_EQ(records, 5000);
  }
}

// Real files, when the shared folder is beside the checkout: whole-file
// streams of 34 and 120 KB, gzip and RLE.
TEST(DecompressFixtures, RealWholeFileStreams) {
  for (const char* name : {"a_compressed_cdf.cdf", "a_rle_compressed_cdf.cdf",
                           "uy_proton-distributions_swoops_00000000_v01.cdf"}) {
    std::string path = std::string(CDF_REAL_DATA) + "/" + name;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    SCOPED_TRACE(name);
    WholeFile w = whole_file(path);
    EXPECT_TRUE(plausible_expansion(w.ctype, w.stream.size(), w.usize));
    Result r = run(w.ctype, w.stream, w.usize);
    ASSERT_EQ(r.status, CDF_OK);
    EXPECT_EQ(slice(r.out, 0, kCdrStart.size()), kCdrStart);
  }
}

Status error_of(long ctype) {
  return ctype == GZIP_COMPRESSION ? ZLIB_UNCOMPRESS_ERROR : DECOMPRESSION_ERROR;
}

// Cutting a real stream anywhere before its last payload byte, or asking
// for one byte more or less than it holds, is an error.
TEST(DecompressFixtures, TruncatedOrMissizedRealStreamsFail) {
  for (const char* name :
       {"cfile_rle.cdf", "cfile_huff.cdf", "cfile_ahuff.cdf", "cfile_gzip6.cdf"}) {
    SCOPED_TRACE(name);
    WholeFile w = whole_file(fixture(name));
    Status error = error_of(w.ctype);
    EXPECT_EQ(run(w.ctype, w.stream, w.usize - 1).status, error);
    EXPECT_EQ(run(w.ctype, w.stream, w.usize + 1).status, error);
    for (std::size_t cut = 0; cut < w.stream.size(); cut += 1 + cut / 4) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(run(w.ctype, slice(w.stream, 0, cut), w.usize).status, error);
    }
    EXPECT_EQ(run(w.ctype, slice(w.stream, 0, w.stream.size() - 1), w.usize).status, error);
  }
  // A fixture file cut short inside its gzip member.
  Bytes cut = read_file(fixture("truncated_cfile.cdf"));
  ASSERT_EQ(be(cut, 40, 2), 0x1F8Bu);
  EXPECT_EQ(run(GZIP_COMPRESSION, slice(cut, 40, cut.size() - 40), 17796).status,
            ZLIB_UNCOMPRESS_ERROR);
}

// Flipped bits and random bytes in every method: each run ends with
// success or the method's error, never a crash (checked under the
// sanitizers), an overrun or a hang.
TEST(DecompressFixtures, CorruptStreamsEndCleanly) {
  std::mt19937 rng(20240611);
  for (const char* name :
       {"cfile_rle.cdf", "cfile_huff.cdf", "cfile_ahuff.cdf", "cfile_gzip1.cdf"}) {
    SCOPED_TRACE(name);
    WholeFile w = whole_file(fixture(name));
    Status error = error_of(w.ctype);
    for (int i = 0; i < 200; ++i) {
      Bytes s = w.stream;
      s[rng() % s.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      Status st = run(w.ctype, s, w.usize).status;
      ASSERT_TRUE(st == CDF_OK || st == error) << st;
    }
    for (int i = 0; i < 50; ++i) {
      Bytes junk(1 + rng() % 4096);
      for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
      // Bytes that look like the start of a gzip member get further.
      if (w.ctype == GZIP_COMPRESSION && junk.size() >= 4) {
        junk[0] = 0x1F;
        junk[1] = 0x8B;
        junk[2] = 8;
        junk[3] &= 0x1F;
      }
      Status st = run(w.ctype, junk, rng() % 20000).status;
      ASSERT_TRUE(st == CDF_OK || st == error) << st;
    }
  }
}

// ---------------------------------------------------------------------------
// Method codes and expansion bounds.

TEST(CheckCompression, AcceptsWhatTheLibraryWrites) {
  struct Case {
    long ctype, parm;
    Status want;
  };
  const Case cases[] = {
      {RLE_COMPRESSION, 0, CDF_OK},
      {RLE_COMPRESSION, 1, UNKNOWN_COMPRESSION},
      {HUFF_COMPRESSION, 0, CDF_OK},
      {HUFF_COMPRESSION, -1, UNKNOWN_COMPRESSION},
      {AHUFF_COMPRESSION, 0, CDF_OK},
      {AHUFF_COMPRESSION, 9, UNKNOWN_COMPRESSION},
      {GZIP_COMPRESSION, 1, CDF_OK},
      {GZIP_COMPRESSION, 9, CDF_OK},
      {GZIP_COMPRESSION, 0, UNKNOWN_COMPRESSION},
      {GZIP_COMPRESSION, 10, UNKNOWN_COMPRESSION},
      {NO_COMPRESSION, 0, UNKNOWN_COMPRESSION},
      {4, 0, UNKNOWN_COMPRESSION},
      {6, 0, UNKNOWN_COMPRESSION},
      {-1, 0, UNKNOWN_COMPRESSION},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_compression(c.ctype, c.parm), c.want) << c.ctype << " " << c.parm;
  }
  Bytes out(1);
  EXPECT_EQ(decompress(4, hex("00"), out), UNKNOWN_COMPRESSION);
}

Bytes deflate_raw(const Bytes& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// A gzip member from its fields: the 10-byte header with FLG, the optional
// fields, the deflate data and the trailer.
struct Member {
  std::uint8_t flg = 0;
  Bytes extra{};
  Bytes name{};  // name and comment without their 00
  Bytes comment{};
  bool hcrc = false;
  Bytes data{};
  int level = 6;

  Bytes bytes() const {
    Bytes h = {0x1F, 0x8B, 8, flg, 0, 0, 0, 0, 0, 3};
    if (!extra.empty()) {
      h[3] |= 4;
      h.push_back(static_cast<std::uint8_t>(extra.size()));
      h.push_back(static_cast<std::uint8_t>(extra.size() >> 8));
      h.insert(h.end(), extra.begin(), extra.end());
    }
    if (!name.empty()) {
      h[3] |= 8;
      h.insert(h.end(), name.begin(), name.end());
      h.push_back(0);
    }
    if (!comment.empty()) {
      h[3] |= 16;
      h.insert(h.end(), comment.begin(), comment.end());
      h.push_back(0);
    }
    if (hcrc) {
      h[3] |= 2;
      std::uint32_t crc = libdeflate_crc32(0, h.data(), h.size());
      h.push_back(static_cast<std::uint8_t>(crc));
      h.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    return concat({h, deflate_raw(data, level), le32(libdeflate_crc32(0, data.data(), data.size())),
                   le32(static_cast<std::uint32_t>(data.size()))});
  }
};

// The densest valid stream of each method is accepted at its true size and
// one byte more is refused: the bounds are safe and tight.
TEST(PlausibleExpansion, DensestStreamsAreAcceptedAndNoMore) {
  // RLE: 00 FF pairs, 256 zeros per 2 bytes.
  Bytes rle;
  for (int i = 0; i < 1000; ++i) rle.insert(rle.end(), {0x00, 0xFF});
  // HUFF: one byte value with count 255 beside END (count 1) gets the
  // 1-bit code 1, END the code 0; 7 of the 8 bits of the last byte hold
  // the byte value, so 8n - 1 bytes come from n bytes after the table.
  Bytes huff = concat({hex("41 41 FF 00"), Bytes(999, 0xFF), hex("FE")});
  struct Case {
    long ctype;
    const Bytes& in;
    std::size_t out_size;
  };
  const Case cases[] = {
      {RLE_COMPRESSION, rle, 256000},
      {HUFF_COMPRESSION, huff, 8 * 1000 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ctype);
    ASSERT_EQ(run(c.ctype, c.in, c.out_size).status, CDF_OK);
    EXPECT_TRUE(plausible_expansion(c.ctype, c.in.size(), c.out_size));
    EXPECT_FALSE(plausible_expansion(c.ctype, c.in.size(), c.out_size + 1));
  }
  // Deflate's limit is 1032:1; a real compressor gets close on zeros.
  Bytes zero_member = Member{.data = zeros(4 << 20), .level = 12}.bytes();
  EXPECT_TRUE(plausible_expansion(GZIP_COMPRESSION, zero_member.size(), 4 << 20));
  EXPECT_FALSE(
      plausible_expansion(GZIP_COMPRESSION, zero_member.size(), 1032 * zero_member.size()));
  EXPECT_TRUE(plausible_expansion(GZIP_COMPRESSION, 20, std::uint64_t{1032} * 2));
  EXPECT_FALSE(plausible_expansion(GZIP_COMPRESSION, 20, 1032 * 2 + 1));
  // AHUFF: at least one bit per symbol and for END.
  EXPECT_TRUE(plausible_expansion(AHUFF_COMPRESSION, 1000, 7999));
  EXPECT_FALSE(plausible_expansion(AHUFF_COMPRESSION, 1000, 8000));
  // Sizes near the top of the range do not wrap around.
  for (long ctype : {RLE_COMPRESSION, HUFF_COMPRESSION, AHUFF_COMPRESSION, GZIP_COMPRESSION}) {
    EXPECT_FALSE(plausible_expansion(ctype, 10, UINT64_MAX)) << ctype;
    EXPECT_TRUE(plausible_expansion(ctype, UINT64_MAX, UINT64_MAX / 1033)) << ctype;
  }
  EXPECT_FALSE(plausible_expansion(4, 100, 1));
}

// ---------------------------------------------------------------------------
// RLE

TEST(Rle, Cases) {
  struct Case {
    const char* what;
    Bytes in;
    std::size_t out_size;
    Status want;
    Bytes out;  // when want is CDF_OK
  };
  const Case cases[] = {
      {"worked example", hex("00 FF 00 2B 41 00 02 05 00 00"), 306, CDF_OK,
       concat({zeros(300), hex("41"), zeros(3), hex("05"), zeros(1)})},
      {"start of a real file", hex("00 05 01 38 00 02 01 00 05 01 40"), 20, CDF_OK,
       concat({zeros(6), hex("01 38"), zeros(3), hex("01"), zeros(6), hex("01 40")})},
      {"run of 255", hex("00 FE"), 255, CDF_OK, zeros(255)},
      {"run of 256", hex("00 FF"), 256, CDF_OK, zeros(256)},
      {"run of 257", hex("00 FF 00 00"), 257, CDF_OK, zeros(257)},
      {"empty", {}, 0, CDF_OK, {}},
      {"marker as last byte", hex("41 00"), 2, DECOMPRESSION_ERROR, {}},
      {"marker alone", hex("00"), 1, DECOMPRESSION_ERROR, {}},
      {"run past the output", hex("00 FF"), 255, DECOMPRESSION_ERROR, {}},
      {"literal past the output", hex("41 42"), 1, DECOMPRESSION_ERROR, {}},
      {"output left over", hex("00 FE"), 256, DECOMPRESSION_ERROR, {}},
      {"bytes for an empty output", hex("00 00"), 0, DECOMPRESSION_ERROR, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = run(RLE_COMPRESSION, c.in, c.out_size);
    EXPECT_EQ(r.status, c.want);
    if (c.want == CDF_OK) {
      EXPECT_EQ(r.out, c.out);
    }
  }
}

// ---------------------------------------------------------------------------
// HUFF

const Bytes kAbracadabra = {'A', 'B', 'R', 'A', 'C', 'A', 'D', 'A', 'B', 'R', 'A'};
const Bytes kHuffAbracadabra = hex("41 44 05 02 01 01 52 52 02 00 5C E7 AE 40");

TEST(Huff, WorkedExample) {
  Result r = run(HUFF_COMPRESSION, kHuffAbracadabra, kAbracadabra.size());
  EXPECT_EQ(r.status, CDF_OK);
  EXPECT_EQ(r.out, kAbracadabra);
}

// Only the first run of the count table may start at symbol 0; a later 00
// ends the table. Counts: 00 -> 7, 'A' -> 3, END 1, giving END+A -> 257,
// 257+00 -> root: 00 = 1, END = 00, A = 01.
TEST(Huff, FirstRunMayStartAtZero) {
  Bytes in = concat({hex("00 00 07 41 41 03 00"), bits("1 01 1 00")});
  Result r = run(HUFF_COMPRESSION, in, 3);
  EXPECT_EQ(r.status, CDF_OK);
  EXPECT_EQ(r.out, hex("00 41 00"));
}

TEST(Huff, BadStreams) {
  const Bytes& ex = kHuffAbracadabra;
  struct Case {
    const char* what;
    Bytes in;
    std::size_t out_size;
    Status want;
  };
  const Case cases[] = {
      {"trailing bytes ignored", concat({ex, hex("FF FF FF")}), 11, CDF_OK},
      // Counts 'A' 1, END 1: A+END -> root, END = 1.
      {"END at once", hex("41 41 01 00 80"), 0, CDF_OK},
      {"empty", {}, 0, DECOMPRESSION_ERROR},
      {"table cut after first", hex("41"), 11, DECOMPRESSION_ERROR},
      {"table cut inside counts", hex("41 44 05 02"), 11, DECOMPRESSION_ERROR},
      {"table without terminator", hex("41 44 05 02 01 01"), 11, DECOMPRESSION_ERROR},
      {"second run cut", hex("41 44 05 02 01 01 52"), 11, DECOMPRESSION_ERROR},
      {"last below first", hex("44 41 05 02 01 01 00 5C"), 11, DECOMPRESSION_ERROR},
      // END alone has no code, so no bit can ever reach it.
      {"all counts zero", concat({hex("00 FF"), zeros(256), hex("00 FF FF")}), 0,
       DECOMPRESSION_ERROR},
      {"bits end before END", slice(ex, 0, ex.size() - 1), 11, DECOMPRESSION_ERROR},
      {"table only", slice(ex, 0, 10), 0, DECOMPRESSION_ERROR},
      {"more bytes than wanted", ex, 10, DECOMPRESSION_ERROR},
      {"fewer bytes than wanted", ex, 12, DECOMPRESSION_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(HUFF_COMPRESSION, c.in, c.out_size).status, c.want);
  }
}

// ---------------------------------------------------------------------------
// AHUFF

// An adaptive Huffman writer, kept apart from the decoder's model: its
// streams must match the library's byte for byte, and it makes the long
// streams (over 32 KiB) that reach the rebuild with halved weights.
class AhuffWriter {
 public:
  static constexpr int kEnd = 256, kEscape = 257;

  AhuffWriter() {
    node(0, 2, -1, -1, 1);
    node(1, 1, 0, kEnd, -1);
    node(2, 1, 0, kEscape, -1);
  }

  Bytes encode(const Bytes& data, bool with_end = true) {
    BitWriter w;
    for (std::uint8_t b : data) {
      if (leaf_[b] < 0) {
        code(w, kEscape);
        w.put(b, 8);
        insert(b);
      } else {
        code(w, b);
      }
      update(b);
    }
    if (with_end) code(w, kEnd);
    return w.bytes();
  }

  int rebuilds = 0;

 private:
  struct Node {
    std::uint32_t weight = 0;
    int parent = -1;
    int symbol = -1;  // leaves
    int child = -1;   // internal nodes: children child, child + 1
  };

  void node(int i, std::uint32_t w, int parent, int symbol, int child) {
    n_[i] = {w, parent, symbol, child};
    if (symbol >= 0) leaf_[symbol] = i;
  }

  void code(BitWriter& w, int symbol) {
    std::string path;
    for (int i = leaf_[symbol]; i != 0; i = n_[i].parent) {
      path.insert(path.begin(), i == n_[n_[i].parent].child ? '0' : '1');
    }
    w.put(path);
  }

  void insert(int symbol) {
    int last = free_ - 1;
    node(free_, n_[last].weight, last, n_[last].symbol, -1);
    node(free_ + 1, 0, last, symbol, -1);
    n_[last].symbol = -1;
    n_[last].child = free_;
    free_ += 2;
  }

  void fix(int i) {
    if (n_[i].symbol >= 0) {
      leaf_[n_[i].symbol] = i;
    } else {
      n_[n_[i].child].parent = i;
      n_[n_[i].child + 1].parent = i;
    }
  }

  void update(int symbol) {
    if (n_[0].weight == 32768) rebuild();
    for (int i = leaf_[symbol];; i = n_[i].parent) {
      ++n_[i].weight;
      if (i == 0) return;
      int t = i;
      while (t > 1 && n_[t - 1].weight < n_[i].weight) --t;
      if (t == i) continue;
      std::swap(n_[t].weight, n_[i].weight);
      std::swap(n_[t].symbol, n_[i].symbol);
      std::swap(n_[t].child, n_[i].child);
      fix(t);
      fix(i);
      i = t;
    }
  }

  void rebuild() {
    ++rebuilds;
    std::vector<Node> leaves;
    for (int i = 0; i < free_; ++i) {
      if (n_[i].symbol >= 0) leaves.push_back(n_[i]);
    }
    int j = free_ - static_cast<int>(leaves.size());
    for (std::size_t k = 0; k < leaves.size(); ++k) {
      n_[j + static_cast<int>(k)] = leaves[k];
      n_[j + static_cast<int>(k)].weight = (leaves[k].weight + 1) / 2;
    }
    for (int i = free_ - 2, pos = j - 1; pos >= 0; i -= 2, --pos) {
      Node parent{n_[i].weight + n_[i + 1].weight, -1, -1, i};
      int k = pos;
      while (n_[k + 1].weight > parent.weight) {
        n_[k] = n_[k + 1];
        ++k;
      }
      n_[k] = parent;
    }
    for (int i = 0; i < free_; ++i) fix(i);
  }

  std::array<Node, 515> n_{};
  std::array<int, 258> leaf_ = [] {
    std::array<int, 258> a{};
    a.fill(-1);
    return a;
  }();
  int free_ = 3;
};

const Bytes kAhuffAbracadabra = hex("A0 88 42 95 A1 BA 20 A0 00");

TEST(Ahuff, WorkedExample) {
  Result r = run(AHUFF_COMPRESSION, kAhuffAbracadabra, kAbracadabra.size());
  EXPECT_EQ(r.status, CDF_OK);
  EXPECT_EQ(r.out, kAbracadabra);
}

// The test writer reproduces the library's own streams byte for byte, so a
// round trip through it stands for the library's writer.
TEST(Ahuff, TestWriterMatchesTheLibrary) {
  std::vector<std::pair<Bytes, Bytes>> streams = {{kAbracadabra, kAhuffAbracadabra}};
  WholeFile w = whole_file(fixture("cfile_ahuff.cdf"));
  Result image = run(AHUFF_COMPRESSION, w.stream, w.usize);
  ASSERT_EQ(image.status, CDF_OK);
  streams.push_back({image.out, w.stream});
  VarFile v = var_file(fixture("cvar_ahuff.cdf"));
  for (const Block& b : v.blocks) {
    Result r =
        run(AHUFF_COMPRESSION, b.payload, static_cast<std::size_t>(b.last - b.first + 1) * 8);
    ASSERT_EQ(r.status, CDF_OK);
    streams.push_back({r.out, b.payload});
  }
  for (const auto& [data, library] : streams) {
    EXPECT_TRUE(AhuffWriter().encode(data) == library);
  }
}

// Past 32 KiB of symbols the root weight reaches 32768 and every weight is
// halved; none of the fixtures is that long.
TEST(Ahuff, LongStreamsRoundTripThroughTheRebuild) {
  std::mt19937 rng(7);
  // Skewed bytes, so that halving changes the shape of the tree, then a
  // long run of one byte, then all 256 values.
  Bytes data;
  std::geometric_distribution<int> skewed(0.05);
  for (int i = 0; i < 150000; ++i) data.push_back(static_cast<std::uint8_t>(skewed(rng) % 256));
  data.insert(data.end(), 70000, 'x');
  for (int i = 0; i < 256 * 40; ++i) data.push_back(static_cast<std::uint8_t>(i * 7));
  AhuffWriter writer;
  Bytes stream = writer.encode(data);
  ASSERT_GE(writer.rebuilds, 5);
  Result r = run(AHUFF_COMPRESSION, stream, data.size());
  ASSERT_EQ(r.status, CDF_OK);
  EXPECT_TRUE(r.out == data);
  EXPECT_TRUE(plausible_expansion(AHUFF_COMPRESSION, stream.size(), data.size()));
}

TEST(Ahuff, BadStreams) {
  const Bytes& ex = kAhuffAbracadabra;
  Bytes text;
  for (int i = 0; i < 20000; ++i) text.push_back(static_cast<std::uint8_t>('a' + i * i % 26));
  Bytes endless = AhuffWriter().encode(text, false);
  struct Case {
    const char* what;
    Bytes in;
    std::size_t out_size;
    Status want;
  };
  const Case cases[] = {
      {"trailing bytes ignored", concat({ex, hex("FF FF")}), 11, CDF_OK},
      {"END at once", bits("0"), 0, CDF_OK},
      {"empty", {}, 0, DECOMPRESSION_ERROR},
      // ESCAPE A, then ESCAPE (now 00) A again.
      {"escape of a present byte", bits("1 01000001 00 01000001 01"), 2, DECOMPRESSION_ERROR},
      {"escape cut inside its byte", bits("1 0100"), 1, DECOMPRESSION_ERROR},
      {"bits end before END", slice(ex, 0, 7), 11, DECOMPRESSION_ERROR},
      {"more bytes than wanted", ex, 10, DECOMPRESSION_ERROR},
      {"fewer bytes than wanted", ex, 12, DECOMPRESSION_ERROR},
      // A stream without END stops where the output or the input runs out.
      {"no END, output runs out", endless, 100, DECOMPRESSION_ERROR},
      {"no END, input runs out", endless, 1 << 20, DECOMPRESSION_ERROR},
      {"no END, both run out", endless, text.size(), DECOMPRESSION_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(AHUFF_COMPRESSION, c.in, c.out_size).status, c.want);
  }
}

// ---------------------------------------------------------------------------
// Streaming decoders: any split of the input and the output gives the
// one-shot result.

// The input buffer of the RLE and Huffman decoders.
constexpr std::size_t kInputBuffer = std::size_t{64} * 1024;

// Input and output piece sizes: single bytes, odd sizes, pieces beyond the
// decoder's 64 KiB input buffer, and the whole output in one piece.
struct Split {
  std::size_t in_piece;
  std::vector<std::size_t> out_pieces;
};
const Split kSplits[] = {
    {1, {1}},
    {1, {7, 1, 300}},
    {3, {4093}},
    {kInputBuffer + 1, {1}},
    {SIZE_MAX, {1 << 20}},
    {SIZE_MAX, {SIZE_MAX}},
};

void expect_any_split_gives(long ctype, const Bytes& in, const Bytes& want) {
  for (const Split& split : kSplits) {
    SCOPED_TRACE("input pieces " + std::to_string(split.in_piece) + ", output pieces " +
                 std::to_string(split.out_pieces[0]));
    Result r = run_stream(ctype, in, want.size(), split.in_piece, split.out_pieces);
    ASSERT_EQ(r.status, CDF_OK);
    EXPECT_TRUE(r.out == want);
  }
}

TEST(StreamDecode, RealStreamsInAnyPieces) {
  for (const char* name : {"cfile_rle.cdf", "cfile_huff.cdf", "cfile_ahuff.cdf"}) {
    SCOPED_TRACE(name);
    WholeFile w = whole_file(fixture(name));
    Result whole = run(w.ctype, w.stream, w.usize);
    ASSERT_EQ(whole.status, CDF_OK);
    expect_any_split_gives(w.ctype, w.stream, whole.out);
  }
  for (const char* name : {"cvar_rle.cdf", "cvar_huff.cdf", "cvar_ahuff.cdf"}) {
    SCOPED_TRACE(name);
    VarFile v = var_file(fixture(name));
    for (const Block& b : v.blocks) {
      Result whole = run(v.ctype, b.payload, static_cast<std::size_t>(b.last - b.first + 1) * 8);
      ASSERT_EQ(whole.status, CDF_OK);
      expect_any_split_gives(v.ctype, b.to_eof, whole.out);
    }
  }
}

// Long streams cross the 64 KiB input buffer many times; the AHUFF one
// also goes through the rebuild of its model, and the RLE one has runs of
// 256 zeros that output pieces of 7 and 300 bytes cut in every place.
TEST(StreamDecode, LongCraftedStreamsInAnyPieces) {
  std::mt19937 rng(11);
  Bytes data;
  std::geometric_distribution<int> skewed(0.02);
  for (int i = 0; i < 250000; ++i) data.push_back(static_cast<std::uint8_t>(skewed(rng) % 256));
  AhuffWriter writer;
  Bytes ahuff = writer.encode(data);
  ASSERT_GE(writer.rebuilds, 2);
  ASSERT_GT(ahuff.size(), 2 * kInputBuffer);
  expect_any_split_gives(AHUFF_COMPRESSION, ahuff, data);

  Bytes rle, zero_runs;
  for (int i = 0; i < 700; ++i) {
    rle.insert(rle.end(), {0x00, 0xFF, 0x41, 0x00, static_cast<std::uint8_t>(i)});
    zero_runs.insert(zero_runs.end(), 256, 0);
    zero_runs.push_back(0x41);
    zero_runs.insert(zero_runs.end(), static_cast<std::size_t>(i % 256) + 1, 0);
  }
  expect_any_split_gives(RLE_COMPRESSION, rle, zero_runs);
}

// END's code is read by finish(), after the last piece; with input pieces
// of every size it also starts and ends at every input boundary.
TEST(StreamDecode, HuffEndAtEveryInputBoundary) {
  for (std::size_t piece = 1; piece <= kHuffAbracadabra.size(); ++piece) {
    SCOPED_TRACE(piece);
    for (std::size_t out_piece : {std::size_t{1}, std::size_t{4}, kAbracadabra.size()}) {
      Result r =
          run_stream(HUFF_COMPRESSION, kHuffAbracadabra, kAbracadabra.size(), piece, {out_piece});
      ASSERT_EQ(r.status, CDF_OK);
      EXPECT_EQ(r.out, kAbracadabra);
    }
  }
}

// A stream that holds more than the total passes every next() and fails
// in finish(); one that holds less fails in next(), and so does one cut
// short. An RLE run that the total cuts fails in next(): it would go past
// the total.
TEST(StreamDecode, StreamLongerOrShorterThanTheTotal) {
  const Bytes rle = hex("00 FF 00 2B 41 00 02 05 00 00");  // 306 bytes
  struct Case {
    long ctype;
    const Bytes& in;
    std::size_t total;
    bool in_finish;
  };
  const Case cases[] = {
      {RLE_COMPRESSION, rle, 305, true},
      {RLE_COMPRESSION, rle, 303, false},  // the run of 3 zeros would go past it
      {RLE_COMPRESSION, rle, 307, false},
      {HUFF_COMPRESSION, kHuffAbracadabra, 10, true},
      {HUFF_COMPRESSION, kHuffAbracadabra, 12, false},
      {AHUFF_COMPRESSION, kAhuffAbracadabra, 10, true},
      {AHUFF_COMPRESSION, kAhuffAbracadabra, 12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ctype) + " total " + std::to_string(c.total));
    Result r = run_stream(c.ctype, c.in, c.total, 1, {3});
    EXPECT_EQ(r.status, DECOMPRESSION_ERROR);
    EXPECT_EQ(r.in_finish, c.in_finish);
  }
  for (const char* name : {"cfile_rle.cdf", "cfile_huff.cdf", "cfile_ahuff.cdf"}) {
    SCOPED_TRACE(name);
    WholeFile w = whole_file(fixture(name));
    for (std::size_t total : {w.usize - 1, w.usize + 1}) {
      EXPECT_EQ(run_stream(w.ctype, w.stream, total, 1000, {333}).status, DECOMPRESSION_ERROR);
    }
    Result cut = run_stream(w.ctype, slice(w.stream, 0, w.stream.size() / 2), w.usize, 1000, {333});
    EXPECT_EQ(cut.status, DECOMPRESSION_ERROR);
    EXPECT_FALSE(cut.in_finish);
  }
}

// The calls out of order, a read error and an input that claims more
// bytes than it was given room for; every error stays.
TEST(StreamDecode, MisuseAndInputErrors) {
  struct Case {
    long ctype;
    const Bytes& in;
    std::size_t total;
  };
  const Bytes rle = hex("00 FF 00 2B 41 00 02 05 00 00");
  const Case cases[] = {
      {RLE_COMPRESSION, rle, 306},
      {HUFF_COMPRESSION, kHuffAbracadabra, 11},
      {AHUFF_COMPRESSION, kAhuffAbracadabra, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ctype);
    std::unique_ptr<StreamDecoder> d;
    Bytes out(c.total + 1);
    PieceInput input(c.in, 1);
    ASSERT_EQ(make_stream_decoder(c.ctype, input, c.total, d), CDF_OK);
    // Past the total in one piece, then finish before the total.
    EXPECT_EQ(d->next(out), DECOMPRESSION_ERROR);
    PieceInput again(c.in, 1);
    ASSERT_EQ(make_stream_decoder(c.ctype, again, c.total, d), CDF_OK);
    ASSERT_EQ(d->next(std::span(out).first(1)), CDF_OK);
    EXPECT_EQ(d->finish(), DECOMPRESSION_ERROR);
    EXPECT_EQ(d->next(std::span(out).subspan(1, c.total - 1)), DECOMPRESSION_ERROR);

    // The reader's own status comes through, and stays.
    PieceInput failing(c.in, 1, 3);
    ASSERT_EQ(make_stream_decoder(c.ctype, failing, c.total, d), CDF_OK);
    EXPECT_EQ(d->next(std::span(out).first(c.total)), CDF_READ_ERROR);
    EXPECT_EQ(d->finish(), CDF_READ_ERROR);

    struct Boastful : StreamInput {
      Status read(std::span<std::uint8_t> buf, std::size_t& got) override {
        std::fill(buf.begin(), buf.end(), 0x41);
        got = buf.size() + 1;
        return CDF_OK;
      }
    } boastful;
    ASSERT_EQ(make_stream_decoder(c.ctype, boastful, c.total, d), CDF_OK);
    EXPECT_EQ(d->next(std::span(out).first(c.total)), DECOMPRESSION_ERROR);
  }
  std::unique_ptr<StreamDecoder> d;
  PieceInput input(rle, 1);
  EXPECT_EQ(make_stream_decoder(4, input, 306, d), UNKNOWN_COMPRESSION);
  EXPECT_EQ(make_stream_decoder(NO_COMPRESSION, input, 306, d), UNKNOWN_COMPRESSION);
}

// Memory stays bounded: a decoder asked for one byte has pulled no more
// input than its buffer holds.
TEST(StreamDecode, PullsInputOnlyAsNeeded) {
  Bytes rle;
  for (int i = 0; i < 200000; ++i) rle.insert(rle.end(), {0x41, 0x00, 0xFF});
  for (long ctype : {RLE_COMPRESSION, HUFF_COMPRESSION, AHUFF_COMPRESSION}) {
    SCOPED_TRACE(ctype);
    // Only the first symbol of the Huffman streams matters.
    const Bytes in = ctype == RLE_COMPRESSION    ? rle
                     : ctype == HUFF_COMPRESSION ? concat({kHuffAbracadabra, rle})
                                                 : concat({kAhuffAbracadabra, rle});
    PieceInput input(in, SIZE_MAX);
    std::unique_ptr<StreamDecoder> d;
    ASSERT_EQ(make_stream_decoder(ctype, input, 1u << 30, d), CDF_OK);
    std::uint8_t b = 0;
    ASSERT_EQ(d->next({&b, 1}), CDF_OK);
    EXPECT_LE(input.given(), kInputBuffer);
  }
}

// ---------------------------------------------------------------------------
// GZIP

TEST(Gzip, HeaderFields) {
  Bytes data;
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<std::uint8_t>(i * i % 251));
  const Bytes name = {'b', 'l', 'o', 'c', 'k'};
  struct Case {
    const char* what;
    Member m;
  };
  const Case cases[] = {
      {"none", {.data = data}},
      {"FTEXT", {.flg = 1, .data = data}},
      {"FEXTRA", {.extra = hex("41 42 02 00 01 02"), .data = data}},
      {"FNAME", {.name = name, .data = data}},
      {"FCOMMENT", {.comment = name, .data = data}},
      {"FHCRC", {.hcrc = true, .data = data}},
      {"all", {.extra = zeros(300), .name = name, .comment = name, .hcrc = true, .data = data}},
      {"empty data", {.data = {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes member = c.m.bytes();
    Result r = run(GZIP_COMPRESSION, member, c.m.data.size());
    EXPECT_EQ(r.status, CDF_OK);
    EXPECT_EQ(r.out, c.m.data);
  }
}

TEST(Gzip, BadMembers) {
  Bytes data;
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<std::uint8_t>(i * i % 251));
  const Bytes good = Member{.data = data}.bytes();
  const Bytes full =
      Member{.extra = hex("01 02"), .name = {'n'}, .hcrc = true, .data = data}.bytes();
  // full: header 10, XLEN 2 + 2, name 2, header CRC 2 = 18 bytes.
  auto patched = [](Bytes b, std::size_t pos, std::uint8_t value) {
    b.at(pos) = value;
    return b;
  };
  auto from_end = [&](std::size_t back) { return good.size() - back; };
  struct Case {
    const char* what;
    Bytes in;
    std::size_t out_size;
    Status want;
  };
  const Case cases[] = {
      {"trailing bytes ignored", concat({good, hex("00 11 22")}), data.size(), CDF_OK},
      {"only the first member", concat({good, Member{.data = hex("01 02")}.bytes()}), data.size(),
       CDF_OK},
      {"empty", {}, 0, ZLIB_UNCOMPRESS_ERROR},
      {"bad magic", patched(good, 1, 0x8C), data.size(), ZLIB_UNCOMPRESS_ERROR},
      {"method 7", patched(good, 2, 7), data.size(), ZLIB_UNCOMPRESS_ERROR},
      {"reserved flag", patched(good, 3, 0x20), data.size(), ZLIB_UNCOMPRESS_ERROR},
      {"header CRC wrong", patched(full, 16, full[16] ^ 1), data.size(), ZLIB_UNCOMPRESS_ERROR},
      {"FEXTRA past the end", hex("1F 8B 08 04 00 00 00 00 00 03 FF 00 01"), 0,
       ZLIB_UNCOMPRESS_ERROR},
      {"FNAME without end", hex("1F 8B 08 08 00 00 00 00 00 03 41 42"), 0, ZLIB_UNCOMPRESS_ERROR},
      {"header only", slice(good, 0, 10), 0, ZLIB_UNCOMPRESS_ERROR},
      {"deflate data cut", slice(good, 0, good.size() / 2), data.size(), ZLIB_UNCOMPRESS_ERROR},
      {"trailer cut", slice(good, 0, from_end(1)), data.size(), ZLIB_UNCOMPRESS_ERROR},
      {"CRC wrong", patched(good, from_end(8), good[from_end(8)] ^ 1), data.size(),
       ZLIB_UNCOMPRESS_ERROR},
      {"ISIZE wrong", patched(good, from_end(4), good[from_end(4)] ^ 1), data.size(),
       ZLIB_UNCOMPRESS_ERROR},
      {"more bytes than wanted", good, data.size() - 1, ZLIB_UNCOMPRESS_ERROR},
      {"fewer bytes than wanted", good, data.size() + 1, ZLIB_UNCOMPRESS_ERROR},
      {"zlib stream, not gzip", concat({hex("78 9C"), deflate_raw(data, 6)}), data.size(),
       ZLIB_UNCOMPRESS_ERROR},
      {"raw deflate, not gzip", deflate_raw(data, 6), data.size(), ZLIB_UNCOMPRESS_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(GZIP_COMPRESSION, c.in, c.out_size).status, c.want);
  }
}

}  // namespace
}  // namespace cdf
