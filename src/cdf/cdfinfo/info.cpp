// The text and the JSON of cdfinfo.
//
// Every string shown comes from the file, which may be crafted: names and
// values go through `quote`, which keeps valid UTF-8, replaces every other
// byte with U+FFFD and escapes control characters, so no byte of a file
// reaches the terminal as a control sequence and the JSON always parses.

#include "info.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#include "cdf/values.h"

namespace info {

namespace {

using cdf::AttrEntry;
using cdf::Variable;
using cdf::VarKind;

// Renders the metadata of an open CDF file as a report for a terminal or as one JSON document. The
// caller first fills an Attributes through read_attributes, then hands it with the same File to
// text or json, which only format and read nothing more through it. Both walk the variables
// through each_variable, find a variable's attribute entries with entry_for and print entry values
// through value, so the two outputs agree on order and on how a value looks. They differ in that
// text drops or shortens details to fit a line, while json writes a fixed set of keys.
constexpr std::size_t kColumns = 80;

// The length of the valid UTF-8 sequence at the start of `s`, or 0 if its
// first byte does not start one (overlong forms, surrogates and code points
// above U+10FFFF are not valid).
std::size_t utf8_length(std::string_view s) {
  // Reads through unsigned char, since a plain char may be signed and bytes from 0x80 up would
  // then compare as negative. The caller must pass a non-empty view: byte(0) is read before any
  // size check.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  // Only the second byte has a range that depends on the first, and the narrowed bounds do the
  // strict checks. E0 80 80 fails because 80 is below A0 (overlong), ED A0 80 because A0 is above
  // 9F (surrogate U+D800), and F4 90 80 80 because 90 is above 8F (U+110000).
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes 80 to BF, the overlong leads C0 and C1, and F5 to FF all end here.
    return 0;
  }
  // Must come before byte(1) is read: a sequence cut off by the end of the text counts as invalid
  // and is not read past.
  if (s.size() < n) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return n;
}

void append_escape(std::string& out, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[code >> 4];
  out += kHex[code & 15];
}

// std::to_chars ignores the locale, so the decimal point stays a dot as JSON needs, and it writes
// the shortest digits that read back to the same value. The longest double takes 24 characters,
// well within the buffer, so the error code is not looked at.
template <typename T>
void append_number(std::string& out, T v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// JSON has no literals for NaN and the infinities, so they become strings. `single` narrows back
// to float before formatting: a stored float 0.1 then prints as 0.1, where its double value would
// print as 0.10000000149011612.
void append_real(std::string& out, double v, bool single) {
  if (std::isnan(v)) {
    out += "\"NaN\"";
  } else if (std::isinf(v)) {
    out += v < 0 ? "\"-Infinity\"" : "\"Infinity\"";
  } else if (single) {
    append_number(out, static_cast<float>(v));
  } else {
    append_number(out, v);
  }
}

// Copies with memcpy because the value is held as raw bytes that need not be aligned for T. The
// index counts in units of T, and the caller keeps it inside the value; nothing is checked here.
template <typename T>
T element(const AttrEntry& e, std::size_t i) {
  T v;
  std::memcpy(&v, e.value.data() + i * sizeof v, sizeof v);
  return v;
}

// Element i of a numeric entry as JSON.
void append_element(std::string& out, const AttrEntry& e, std::size_t i) {
  switch (e.data_type) {
    case cdf::CDF_INT1:
    case cdf::CDF_BYTE:
      append_number(out, static_cast<int>(element<std::int8_t>(e, i)));
      break;
    case cdf::CDF_UINT1:
      append_number(out, static_cast<unsigned>(element<std::uint8_t>(e, i)));
      break;
    case cdf::CDF_INT2:
      append_number(out, element<std::int16_t>(e, i));
      break;
    case cdf::CDF_UINT2:
      append_number(out, element<std::uint16_t>(e, i));
      break;
    case cdf::CDF_INT4:
      append_number(out, element<std::int32_t>(e, i));
      break;
    case cdf::CDF_UINT4:
      append_number(out, element<std::uint32_t>(e, i));
      break;
    case cdf::CDF_INT8:
    // Times of this type are printed as their stored integer, not as a date.
    case cdf::CDF_TIME_TT2000:
      append_number(out, element<std::int64_t>(e, i));
      break;
    case cdf::CDF_REAL4:
    case cdf::CDF_FLOAT:
      append_real(out, element<float>(e, i), true);
      break;
    // One element is two doubles, so element i sits at doubles 2i and 2i + 1: element 1 reads
    // doubles 2 and 3. The pair has its own brackets, so two elements come out as [[a,b],[c,d]]
    // and a single one as [a,b].
    case cdf::CDF_EPOCH16:
      out += '[';
      append_real(out, element<double>(e, 2 * i), false);
      out += ',';
      append_real(out, element<double>(e, 2 * i + 1), false);
      out += ']';
      break;
    default:  // REAL8, DOUBLE, EPOCH
      append_real(out, element<double>(e, i), false);
      break;
  }
}

std::string_view kind_word(VarKind kind) { return kind == VarKind::r ? "rVariable" : "zVariable"; }

// The codes are those the bulk read's plan tests: 2 repeats the previous record and 1 answers the
// pad value. Every other code reads as "none".
std::string_view sparse_name(long sparse_records) {
  switch (sparse_records) {
    case 1:
      return "pad";
    case 2:
      return "previous";
    default:
      return "none";
  }
}

std::string version_text(const cdf::FileInfo& f) {
  return std::to_string(f.version) + "." + std::to_string(f.release) + "." +
         std::to_string(f.increment);
}

// The variables in the order shown: rVariables by number, then zVariables.
template <typename Visit>
void each_variable(const cdf::File& file, Visit visit) {
  for (VarKind kind : {VarKind::r, VarKind::z}) {
    for (const Variable& v : file.variables(kind)) visit(v);
  }
}

// The entry of attribute `a` for variable `v`, or nullptr.
const AttrEntry* entry_for(const Attributes& attrs, std::size_t a, const Variable& v) {
  if (attrs.list[a].scope != cdf::AttrScope::variable) return nullptr;
  // The kind has to match as well as the number, since an rVariable and a zVariable can both have
  // the same number. The first match in the entry list wins.
  const cdf::EntryKind kind = v.kind == VarKind::r ? cdf::EntryKind::r : cdf::EntryKind::z;
  for (const AttrEntry& e : attrs.entries[a]) {
    if (e.kind == kind && e.num == v.num) return &e;
  }
  return nullptr;
}

// Appends `line` cut to kColumns code points ("..." marks a cut) and a
// newline. Code points are counted as one column each.
void put_line(std::string& out, const std::string& line) {
  std::size_t columns = 0;
  std::size_t at = 0;
  std::size_t cut = 0;  // where the text stops if the line is too long
  while (at < line.size()) {
    // Remembers the byte offset after 77 code points, which leaves room for the three dots. The
    // line is cut only if text remains once 80 are counted: 80 code points print whole, while 81
    // print as the first 77 and "...".
    if (columns == kColumns - 3) cut = at;
    if (columns == kColumns) {
      out.append(line, 0, cut);
      out += "...\n";
      return;
    }
    const std::size_t n = utf8_length(std::string_view(line).substr(at));
    // A byte that starts no valid sequence advances by one and counts as a column, so the loop
    // always moves on. Cuts fall between code points, never inside one.
    at += n == 0 ? 1 : n;
    ++columns;
  }
  out += line;
  out += '\n';
}

std::string entry_text(const AttrEntry& e) { return type_name(e.data_type) + " " + value(e); }

// A name for the text: bare, or quoted when quoting changes it (a name with
// quotes, backslashes, control characters or bytes that are not UTF-8).
std::string shown(std::string_view name) {
  std::string q = quote(name);
  // Compares the name with the quoted form minus its outer quotes. For a"b the inside is a\"b,
  // which differs, so the quoted form is returned. A name holding a NUL also differs, because
  // quote stops there.
  return q.compare(1, q.size() - 2, name) == 0 ? std::string(name) : q;
}

}  // namespace

// Keeps entries[a] belonging to list[a], which text, json and entry_for rely on when they index
// both with one number. On a failure the status is returned at once and `out` is left partly
// filled, so it should be used only after CDF_OK.
cdf::Status read_attributes(cdf::File& file, Attributes& out) {
  out = {};
  if (cdf::Status s = file.attributes(out.list); s != cdf::CDF_OK) return s;
  out.entries.resize(out.list.size());
  for (std::size_t a = 0; a < out.list.size(); ++a) {
    if (cdf::Status s = file.entries(out.list[a], out.entries[a]); s != cdf::CDF_OK) return s;
  }
  return cdf::CDF_OK;
}

std::string quote(std::string_view bytes) {
  // Text ends at the first NUL, so padding after it is not shown. Without a NUL, find gives npos
  // and substr keeps everything.
  bytes = bytes.substr(0, bytes.find('\0'));
  std::string out = "\"";
  while (!bytes.empty()) {
    const std::size_t n = utf8_length(bytes);
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Drops only the offending byte, so decoding resumes right behind it: the bytes C3 41 give
      // U+FFFD and then A, and the A is not lost.
      bytes.remove_prefix(1);
      continue;
    }
    if (n == 1) {
      if (b0 == '"' || b0 == '\\') {
        out += '\\';
        out += static_cast<char>(b0);
      } else if (b0 < 0x20 || b0 == 0x7F) {
        append_escape(out, b0);
      } else {
        out += static_cast<char>(b0);
      }
    } else if (n == 2 && b0 == 0xC2 && static_cast<unsigned char>(bytes[1]) < 0xA0) {
      append_escape(out, static_cast<unsigned char>(bytes[1]));  // C1 controls, U+0080-U+009F
    } else {
      out.append(bytes.substr(0, n));
    }
    bytes.remove_prefix(n);
  }
  out += '"';
  return out;
}

// Gives a JSON value in every case: a string for the character types, a bare element for a count
// of one, else an array. The text report prints the same form.
std::string value(const AttrEntry& e) {
  if (e.data_type == cdf::CDF_CHAR || e.data_type == cdf::CDF_UCHAR)
    return quote(std::string_view(reinterpret_cast<const char*>(e.value.data()), e.value.size()));
  std::string out;
  // From the bytes held, so that no count can reach past them.
  const std::size_t esize = cdf::element_size(e.data_type);
  // A type with element size 0 gives a count of 0 and prints [], which also avoids dividing by
  // zero. Bytes left over after the last whole element are ignored: 10 bytes of a 4-byte type
  // print two elements.
  const std::size_t count = esize == 0 ? 0 : e.value.size() / esize;
  if (count == 1) {
    append_element(out, e, 0);
    return out;
  }
  out += '[';
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) out += ',';
    append_element(out, e, i);
  }
  out += ']';
  return out;
}

namespace {

// One row of the tables that lookup searches from the front. A code may be absent, as 4 is from
// the compression methods, and then prints as its number.
struct Name {
  long code;
  const char* name;
};

// clang-format off
constexpr Name kEncodings[] = {
  {cdf::NETWORK_ENCODING, "NETWORK"},       {cdf::SUN_ENCODING, "SUN"},
  {cdf::VAX_ENCODING, "VAX"},               {cdf::DECSTATION_ENCODING, "DECSTATION"},
  {cdf::SGi_ENCODING, "SGi"},               {cdf::IBMPC_ENCODING, "IBMPC"},
  {cdf::IBMRS_ENCODING, "IBMRS"},           {cdf::PPC_ENCODING, "PPC"},
  {cdf::HP_ENCODING, "HP"},                 {cdf::NeXT_ENCODING, "NeXT"},
  {cdf::ALPHAOSF1_ENCODING, "ALPHAOSF1"},   {cdf::ALPHAVMSd_ENCODING, "ALPHAVMSd"},
  {cdf::ALPHAVMSg_ENCODING, "ALPHAVMSg"},   {cdf::ALPHAVMSi_ENCODING, "ALPHAVMSi"},
  {cdf::ARM_LITTLE_ENCODING, "ARM_LITTLE"}, {cdf::ARM_BIG_ENCODING, "ARM_BIG"},
  {cdf::IA64VMSi_ENCODING, "IA64VMSi"},     {cdf::IA64VMSd_ENCODING, "IA64VMSd"},
  {cdf::IA64VMSg_ENCODING, "IA64VMSg"},
};

// Compression methods by their CPR code.
constexpr Name kCompressions[] = {
  {0, "none"}, {1, "RLE"}, {2, "HUFF"}, {3, "AHUFF"}, {5, "GZIP"},
};
// clang-format on

// The name of `code`, or its number for a code the table does not know.
std::string lookup(std::span<const Name> table, long code) {
  for (const Name& n : table) {
    if (n.code == code) return n.name;
  }
  return std::to_string(code);
}

}  // namespace

// A type the library has no name for prints as its number, so the result is never empty for an
// unknown code.
std::string type_name(long data_type) {
  const char* name = cdf::data_type_name(data_type);
  return name != nullptr ? name : std::to_string(data_type);
}
std::string encoding_name(long encoding) { return lookup(kEncodings, encoding); }
std::string compression_name(long method) { return lookup(kCompressions, method); }

std::string text(std::string_view path, const cdf::File& file, const Attributes& attrs) {
  const cdf::FileInfo& f = file.info();
  std::string out;
  // The path and the facts are never cut: the path is what the user gave,
  // and the facts take at most 82 columns.
  out.append(path);
  out += "\n  CDF " + version_text(f) + ", " + encoding_name(f.encoding) + ", " +
         (f.row_major ? "row" : "column") + " major, " +
         (f.single_file ? "single-file" : "multi-file") + ", " +
         (f.whole_file_compressed ? compression_name(f.compression) + " compressed"
                                  : std::string("uncompressed")) +
         ", " + (f.checksum_md5 ? "MD5 checksum" : "no checksum") + "\n";

  // The heading is written when the first global attribute turns up, so a file that has only
  // variable attributes gets the "no global attributes" line instead.
  bool any_global = false;
  for (std::size_t a = 0; a < attrs.list.size(); ++a) {
    const cdf::Attribute& attr = attrs.list[a];
    if (attr.scope != cdf::AttrScope::global) continue;
    if (!any_global) out += "  global attributes:\n";
    any_global = true;
    const std::vector<AttrEntry>& entries = attrs.entries[a];
    const std::string name = shown(attr.name);
    if (entries.empty()) put_line(out, "    " + name + ": no entries");
    for (const AttrEntry& e : entries) {
      // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on a
      // literal + a temporary string.
      std::string line = "    " + name;
      // A lone entry numbered 0 is the plain case and shows no index. Several entries, or a single
      // one with another number, show it: one entry numbered 3 prints as name[3].
      if (entries.size() > 1 || e.num != 0) {
        line += '[';
        line += std::to_string(e.num);
        line += ']';
      }
      line += ": ";
      line += entry_text(e);
      put_line(out, line);
    }
  }
  if (!any_global) out += "  no global attributes\n";

  bool any_variable = false;
  each_variable(file, [&](const Variable& v) {
    any_variable = true;
    std::string line =
        "  " + std::string(kind_word(v.kind)) + " " + shown(v.name) + ": " + type_name(v.data_type);
    if (v.num_elems != 1) line += "*" + std::to_string(v.num_elems);
    if (v.num_dims > 0) {
      std::string sizes;
      std::string varys;
      bool all_vary = true;
      for (long d = 0; d < v.num_dims; ++d) {
        const auto du = static_cast<std::size_t>(d);
        if (d != 0) {
          sizes += ',';
          varys += ',';
        }
        sizes += std::to_string(v.dim_sizes[du]);
        varys += v.dim_varys[du] ? 'T' : 'F';
        all_vary = all_vary && v.dim_varys[du];
      }
      line += ", dims [" + sizes + "]";
      // The T/F list appears only if some dimension does not vary, as in dims [3,4] varying [T,F].
      if (!all_vary) line += " varying [" + varys + "]";
    }
    // max_rec is the number of the last record, counted from 0, and -1 when none is written, so
    // adding one gives the count.
    const long records = v.max_rec + 1;
    line += records == 0   ? std::string(", no records")
            : records == 1 ? std::string(", 1 record")
                           : ", " + std::to_string(records) + " records";
    if (!v.record_varies) line += ", NRV";
    if (v.compressed) {
      line += ", " + compression_name(v.compression);
      // Method 5 is GZIP in kCompressions, the one method whose parameter is shown as a level.
      if (v.compression == 5) line += " level " + std::to_string(v.compression_parm);
    }
    if (v.sparse_records != 0)
      line += ", sparse records: " + std::string(sparse_name(v.sparse_records));
    put_line(out, line);
    for (std::size_t a = 0; a < attrs.list.size(); ++a) {
      // Attributes are listed in the file's attribute order under each variable, and those without
      // an entry for it are left out.
      const AttrEntry* e = entry_for(attrs, a, v);
      if (e == nullptr) continue;
      put_line(out, "    " + shown(attrs.list[a].name) + ": " + entry_text(*e));
    }
  });
  if (!any_variable) out += "  no variables\n";
  return out;
}

std::string json(std::string_view path, const cdf::File& file, const Attributes& attrs) {
  const cdf::FileInfo& f = file.info();
  // The path goes through quote as well, so bytes that are not UTF-8 appear as U+FFFD here, while
  // text prints the path unchanged.
  std::string out = "{\"file\":" + quote(path);
  out += ",\"version\":\"" + version_text(f) + "\"";
  out += std::string(",\"format\":\"") + (f.single_file ? "single" : "multi") + "\"";
  out += std::string(",\"majority\":\"") + (f.row_major ? "row" : "column") + "\"";
  out += ",\"encoding\":" + quote(encoding_name(f.encoding));
  // Method 0 is passed when the file is not compressed as a whole, so the key reads "none"
  // whatever the compression field holds. The variables below do the same with their own flag.
  out += ",\"compression\":" + quote(compression_name(f.whole_file_compressed ? f.compression : 0));
  out += std::string(",\"checksum\":\"") + (f.checksum_md5 ? "MD5" : "none") + "\"";

  out += ",\"global_attributes\":{";
  bool first = true;
  for (std::size_t a = 0; a < attrs.list.size(); ++a) {
    if (attrs.list[a].scope != cdf::AttrScope::global) continue;
    if (!first) out += ',';
    first = false;
    out += quote(attrs.list[a].name) + ":[";
    bool first_entry = true;
    // Entries always form an array of objects carrying their numbers, even for one entry or none,
    // so a reader of the JSON meets one shape, unlike the text form that hides a lone index 0.
    for (const AttrEntry& e : attrs.entries[a]) {
      if (!first_entry) out += ',';
      first_entry = false;
      // The type name is put between plain quotes without going through quote, so names from
      // type_name must not need JSON escaping.
      out += "{\"entry\":" + std::to_string(e.num) + ",\"type\":\"" + type_name(e.data_type) +
             "\",\"value\":" + value(e) + "}";
    }
    out += ']';
  }
  out += "},\"variables\":[";

  // The flag is reused for the variables and must be set again: after any global attribute it is
  // false, and the array would start with a comma.
  first = true;
  each_variable(file, [&](const Variable& v) {
    if (!first) out += ',';
    first = false;
    out += "{\"name\":" + quote(v.name);
    out += std::string(",\"kind\":\"") + (v.kind == VarKind::r ? "r" : "z") + "\"";
    out += ",\"type\":\"" + type_name(v.data_type) + "\"";
    out += ",\"elements\":" + std::to_string(v.num_elems);
    std::string sizes;
    std::string varys;
    for (long d = 0; d < v.num_dims; ++d) {
      const auto du = static_cast<std::size_t>(d);
      if (d != 0) {  // appended, not added: see text()
        sizes += ',';
        varys += ',';
      }
      sizes += std::to_string(v.dim_sizes[du]);
      varys += v.dim_varys[du] ? "true" : "false";
    }
    // Without dimensions the loop adds nothing, and both this and dim_variances are empty arrays.
    // The variances are bare JSON booleans in the same order as the sizes.
    out += ",\"dims\":[" + sizes + "]";
    out += std::string(",\"record_variance\":") + (v.record_varies ? "true" : "false");
    out += ",\"dim_variances\":[" + varys + "]";
    out += ",\"records\":" + std::to_string(v.max_rec + 1);
    out += ",\"compression\":" + quote(compression_name(v.compressed ? v.compression : 0));
    out += ",\"sparse_records\":\"" + std::string(sparse_name(v.sparse_records)) + "\"";
    out += ",\"attributes\":{";
    bool first_attr = true;
    for (std::size_t a = 0; a < attrs.list.size(); ++a) {
      const AttrEntry* e = entry_for(attrs, a, v);
      if (e == nullptr) continue;
      if (!first_attr) out += ',';
      first_attr = false;
      out += quote(attrs.list[a].name) + ":{\"type\":\"" + type_name(e->data_type) +
             "\",\"value\":" + value(*e) + "}";
    }
    // Closes the attributes object and then the variable's own.
    out += "}}";
  });
  out += "]}\n";
  return out;
}

}  // namespace info
