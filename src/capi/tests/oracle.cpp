// The C++ side of the C interface's test: single values read with
// cdf::File::read, which the test's hyperslabs are compared with, and a
// crafted file with attributes.
#include "oracle.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "cdf/reader.h"
#include "cdf_builder.h"

namespace {

// Reference side of the test: it reads values through the C++ classes and writes the files that
// the test opens. Both read functions open the file at the path afresh, look up the variable, copy
// the caller's 64-bit positions into the library's own types and hand back the reader's status as
// an int. They share no state, so calls may come in any order. The writing functions build an
// image in memory and store it in one go, while the last one shortens a file that already exists.
std::vector<std::uint8_t> host_bytes(const void* v, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(v);
  return {p, p + n};
}

}  // namespace

extern "C" int oracle_value(const char* path, int kind, const char* name, int64_t record,
                            const int64_t* indices, void* out, int64_t size) {
  std::unique_ptr<cdf::File> file;
  if (cdf::Status s = cdf::File::open(path, file); cdf::is_error(s)) return static_cast<int>(s);
  // Kind 1 selects an rVariable, and anything else is looked up as a zVariable.
  const cdf::Variable* v = file->find(name, kind == 1 ? cdf::VarKind::r : cdf::VarKind::z);
  if (v == nullptr) return static_cast<int>(cdf::NO_SUCH_VAR);
  // One index is read from the caller per dimension, so for a variable without dimensions the
  // indices pointer is never read.
  std::vector<long> at(static_cast<std::size_t>(v->num_dims));
  for (std::size_t d = 0; d < at.size(); ++d) at[d] = static_cast<long>(indices[d]);
  return static_cast<int>(
      file->read(*v, static_cast<long>(record), at,
                 std::span(static_cast<std::uint8_t*>(out), static_cast<std::size_t>(size))));
}

extern "C" int oracle_read(const char* path, int kind, int64_t num, int64_t rec_start,
                           int64_t rec_count, int64_t rec_stride, const int64_t* start,
                           const int64_t* count, const int64_t* stride, int order, void* out,
                           int64_t size) {
  std::unique_ptr<cdf::File> file;
  if (cdf::Status s = cdf::File::open(path, file); cdf::is_error(s)) return static_cast<int>(s);
  const auto vars = file->variables(kind == 1 ? cdf::VarKind::r : cdf::VarKind::z);
  // The number is used directly as an index, so the caller must pass one below the count of
  // variables of that kind.
  const cdf::Variable& v = vars[static_cast<std::size_t>(num)];
  cdf::Hyperslab slab;
  slab.rec_start = static_cast<long>(rec_start);
  slab.rec_count = static_cast<long>(rec_count);
  slab.rec_stride = static_cast<long>(rec_stride);
  for (long d = 0; d < v.num_dims; ++d) {
    const auto du = static_cast<std::size_t>(d);
    slab.start[du] = static_cast<long>(start[d]);
    slab.count[du] = static_cast<long>(count[d]);
    slab.stride[du] = stride != nullptr ? static_cast<long>(stride[d]) : 1;
  }
  return static_cast<int>(file->read_hyperslab(
      v, slab, order == 0 ? cdf::Order::row_major : cdf::Order::column_major,
      std::span(static_cast<std::uint8_t*>(out), static_cast<std::size_t>(size))));
}

extern "C" int oracle_write_attributes(const char* path, int damage) {
  using cdf::test::BuiltEntry;
  // Entries are stored in the file's encoding, network (big-endian) here.
  const double fill = -1e31;
  std::uint64_t fill_bits = 0;
  static_assert(sizeof fill == sizeof fill_bits);
  __builtin_memcpy(&fill_bits, &fill, sizeof fill);
  std::vector<std::uint8_t> fill_be;
  // Shifting the integer from its top byte down yields big-endian order whatever the host's own
  // order is: the first byte pushed is bits 63 to 56, which hold the sign.
  for (int s = 56; s >= 0; s -= 8) fill_be.push_back(static_cast<std::uint8_t>(fill_bits >> s));
  const std::vector<std::uint8_t> ints = {0xff, 0xff, 0xff, 0xf9, 0, 0, 0, 2};  // -7, 2

  // The entry numbers of TITLE skip 1, so a reader must not take position for number. Its second
  // text is passed with an explicit length of 8 (4 + 1 + 3), which keeps the inner zero byte and
  // drops the terminator.
  cdf::test::AttrFile f;
  f.r_vars = {"R0"};
  f.z_vars = {"Z0", "Z1"};
  f.attrs = {
      {"TITLE",
       1,
       {BuiltEntry{'g', 0, cdf::CDF_CHAR, 0, cdf::test::chars("Title")},
        BuiltEntry{'g', 2, cdf::CDF_CHAR, 0, host_bytes("Part\0two", 8)}}},
      {"FILLVAL",
       2,
       {BuiltEntry{'r', 0, cdf::CDF_REAL8, 1, fill_be},
        BuiltEntry{'z', 1, cdf::CDF_INT4, 2, ints}}},
  };
  cdf::test::AttrImage im = cdf::test::build_attributes(f);
  // Damage is done to the finished image, so everything else stays well formed. In the 64-bit
  // layout Scope sits at 8 + 4 + 8 + 8 = 28, and the attribute listing accepts scopes 1 to 4 only.
  if (damage == 1) cdf::test::put_field(im.bytes, im.adr[0] + 28, 5);
  // DataType follows size, type, AEDRnext and AttrNum: 8 + 4 + 8 + 4 = 24.
  if (damage == 2) cdf::test::put_field(im.bytes, im.aedr[1][1] + 24, 3);
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return -1;
  const bool ok = std::fwrite(im.bytes.data(), 1, im.bytes.size(), out) == im.bytes.size();
  // fclose is evaluated first, so the file is closed even after a short write, and a failure to
  // flush is reported too.
  return std::fclose(out) == 0 && ok ? 0 : -1;
}

extern "C" int64_t oracle_write_image(const char* path) {
  const cdf::test::Image image = cdf::test::build_image(cdf::test::mixed_values_layout(64));
  const std::vector<std::uint8_t> file = cdf::test::gzip_whole_file(image, 1, false);
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return -1;
  const bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  if (std::fclose(out) != 0 || !ok) return -1;
  // This is the size before compression, not the number of bytes just written.
  return static_cast<int64_t>(image.before.size() + image.gap + image.after.size());
}

extern "C" int oracle_cut_in_half(const char* path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // Skipped when the size could not be read, as file_size then returns the largest value of its
  // type. An odd size rounds down: 101 bytes become 50.
  if (!ec) std::filesystem::resize_file(path, size / 2, ec);
  return ec ? -1 : 0;
}
