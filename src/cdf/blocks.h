// What the one-value read and the bulk reads share: the variable blocks an
// index entry names, the limits of an index walk, and the reading of
// compressed blocks and of the value files of a multi-file CDF.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cdf/reader.h"
#include "records.h"

namespace cdf {

// Index trees written by the standard library are a few levels deep; a
// deeper descent can only come from a crafted cycle.
inline constexpr int kMaxIndexDepth = 64;
// The VXR entry count the library writes is 3 or 7; other writers use more.
inline constexpr std::int32_t kMaxVxrEntries = 4096;

// A stored block of a variable: physical records first..last of a VVR or
// CVVR at `offset`, whose header is `header`.
struct File::Block {
  long first = 0;
  long last = 0;
  std::uint64_t offset = 0;
  RecordHeader header;
};

// Reads and checks the header of the record at `offset`: of type `type`
// (any when 0), at least `min_size` bytes, inside the source. `corrupt` is
// the status of a record that makes no sense.
[[nodiscard]] Status read_header(Source& src, bool wide, std::uint64_t offset, std::int32_t type,
                                 std::uint64_t min_size, RecordHeader& h, Status corrupt);

// Reads the compressed stream of the CVVR at `offset`, whose header is
// `header`, of variable `var` into `stream` (reused from call to call), once
// it has checked that the stream can expand to `out_size` bytes (at most
// kMaxBlockBytes), so that the caller allocates the block only then; the
// caller then decompresses `stream` into the block.
[[nodiscard]] Status read_cvvr_stream(Source& src, bool wide, const Variable& var,
                                      std::uint64_t offset, const RecordHeader& header,
                                      std::uint64_t out_size, std::vector<std::uint8_t>& stream,
                                      Status corrupt);

// Opens the file holding the records of `var` in the multi-file CDF at
// `cdf_path`: the .cdf name with the extension replaced by .vN or .zN (upper
// case when the .cdf file's extension is upper case). VAR_OPEN_ERROR if it
// cannot be opened (or the CDF was opened from memory: `cdf_path` empty).
[[nodiscard]] Status open_variable_file(const std::string& cdf_path, const Variable& var,
                                        std::unique_ptr<Source>& out);

}  // namespace cdf
