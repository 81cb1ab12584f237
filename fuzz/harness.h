// The body of the reader fuzzer, shared with the regression test so that
// every kept input runs through exactly the code the fuzzer ran.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fuzz {

// Opens `image` with File::open_memory and reads what the cdfspan lister
// reads ("Epoch" as rVariable, else zVariable: record 0 and the last record,
// converted to EPOCH and broken down), then element 0 and the last element of
// the first and last record of every variable, once in order, and once in
// reverse order on a File opened with File::open from a memory file of the
// same bytes; then lists the attributes and the entries of each, from both.
// Returns an empty string when every answer is consistent, else
// a description of the first broken invariant. Crashes, hangs and sanitizer
// reports are left to the caller's tools to catch.
[[nodiscard]] std::string check_image(std::span<const std::uint8_t> image);

// The bulk-read part of check_image alone: each variable's first records,
// and a strided hyperslab of them, read in bulk and one value at a time,
// must give the same status (that of the first value that fails) and, when
// they succeed, the same values. Empty when they do, or when the image does
// not open.
[[nodiscard]] std::string check_bulk_image(std::span<const std::uint8_t> image);

}  // namespace fuzz
