// What cdfinfo shows of one CDF file: its facts, its global attributes and
// its variables with their attribute entries, as text for a person or as
// one JSON object for scripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cdf/reader.h"

namespace info {

// The attributes of a file and the entries of each, in attribute-number
// order, read whole before anything is printed so that a file whose
// attribute records are damaged is reported and skipped, never half shown.
struct Attributes {
  std::vector<cdf::Attribute> list;
  std::vector<std::vector<cdf::AttrEntry>> entries;  // one list per attribute
};

[[nodiscard]] cdf::Status read_attributes(cdf::File& file, Attributes& out);

// The text of one file: a line of facts, then indented lines of global
// attributes and of each variable with its entries. Lines are cut to fit
// 80 columns.
[[nodiscard]] std::string text(std::string_view path, const cdf::File& file,
                               const Attributes& attrs);

// One line of JSON, the keys and value rules of `cdfinfo --json`.
[[nodiscard]] std::string json(std::string_view path, const cdf::File& file,
                               const Attributes& attrs);

// `bytes` up to its first NUL as a quoted JSON string: each byte that is
// not part of valid UTF-8 becomes U+FFFD, and control characters (C0, DEL
// and C1) are escaped, so that the text is safe on a terminal too.
[[nodiscard]] std::string quote(std::string_view bytes);

// An entry's value as JSON: a string, a number, or an array of numbers
// (EPOCH16 elements as [seconds, picoseconds] pairs).
[[nodiscard]] std::string value(const cdf::AttrEntry& entry);

// Names as the standard library spells them: "CDF_REAL8", and an
// encoding without its "_ENCODING" ("IBMPC"); "compression" gives "none",
// "RLE", "HUFF", "AHUFF" or "GZIP".
[[nodiscard]] std::string type_name(long data_type);
[[nodiscard]] std::string encoding_name(long encoding);
[[nodiscard]] std::string compression_name(long method);

}  // namespace info
