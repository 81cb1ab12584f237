// The C interface of the reader: each function checks its arguments, calls
// the C++ library and turns what it answers into a status and a message.
// Every function that can throw (allocation in the reader, in a message)
// runs inside `guard`, so no exception reaches a C caller.
#include "cdfread.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cdf/reader.h"
#include "cdf/status.h"
#include "cdf/time.h"
#include "cdf/values.h"

// Serves C callers through a handle that owns the open file, its last message and the attribute
// data read so far. A call goes through `guard`, then a lookup helper (`variable`, `attribute` or
// `entry`) that checks the number, and only then writes its outputs. Failures pass through `fail`,
// which stores the text that `cdfread_last_error` returns; a failed open has no handle, so its
// text is kept per thread. Attributes are loaded on first use and then kept, entries for one
// attribute at a time. Both read functions meet in `read_slab`, which checks the buffer size
// before the library writes to it.
struct cdfread_file {
  // Used below without a null test, so a handle may reach the caller only after its open
  // succeeded.
  std::unique_ptr<cdf::File> file;
  std::string name;             // the path as given, or the name given for memory
  std::string error;            // the last failure's message
  const char* error_text = "";  // error.c_str(), or a static text if composing it failed
  // A flag rather than a test for an empty list, so that a file without attributes is not read
  // again on each call.
  bool attrs_read = false;
  // Must not change once loaded: `cdfread_attr_name` hands out pointers into these names that have
  // to last until close.
  std::vector<cdf::Attribute> attrs;
  std::int64_t entries_attr = -1;  // the attribute whose entries are kept, -1 none
  // Replaced when another attribute is asked for, so no pointer into it may be handed to a caller;
  // `cdfread_entry_value` copies the bytes out instead.
  std::vector<cdf::AttrEntry> entries;
};

namespace {

using cdf::Status;

// A name from a file, fit for a message: control characters become '?', so
// a crafted name cannot drive a terminal.
std::string shown(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Compared as unsigned because plain char may be signed: byte 0xC3 would then be negative,
    // count as below 0x20 and be replaced, which would spoil UTF-8 names.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

// Records a failure on `f` as "name: context: status text" and returns the
// status. Never throws: if the message cannot be built, the status text
// alone stands.
int fail(cdfread_file* f, Status s, std::string_view context) noexcept {
  try {
    f->error = f->name + ": ";
    if (!context.empty()) f->error.append(context).append(": ");
    f->error += cdf::status_text(s);
    // Taken only after the last append, since growing the string can move its characters. The old
    // pointer may be stale from the first assignment on, so both this path and the catch set it
    // anew.
    f->error_text = f->error.c_str();
  } catch (...) {
    // Needs no allocation, so it works even when memory has run out.
    f->error_text = cdf::status_text(s);
  }
  return static_cast<int>(s);
}

// Runs `body`, which returns a status, turning an exception into
// BAD_MALLOC (memory) or CDF_INTERNAL_ERROR (anything else) on `f`.
template <class Body>
int guard(cdfread_file* f, Body&& body) noexcept {
  // Without a handle there is nowhere to keep a message, so the caller gets the status alone.
  if (f == nullptr) return cdf::BAD_CALL_ARGUMENT;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // Also reached when composing the context string for another failure runs out of memory; the
    // status is then BAD_MALLOC instead of the failure being reported.
    return fail(f, cdf::BAD_MALLOC, "out of memory");
  } catch (...) {
    return fail(f, cdf::CDF_INTERNAL_ERROR, "");
  }
}

// The C interface passes int64_t while the library takes long, which has 32 bits on some
// platforms. Testing first turns 2^32 there into an error instead of a silently shortened number.
bool fits_long(std::int64_t v) {
  return v >= std::numeric_limits<long>::min() && v <= std::numeric_limits<long>::max();
}

const char* kind_word(cdf::VarKind kind) {
  return kind == cdf::VarKind::r ? "rVariable" : "zVariable";
}

// The variable `kind`/`num` of `f` into `v`, which is left alone on a
// failure; the status, a failure recorded on `f`.
int variable(cdfread_file* f, int kind, std::int64_t num, const cdf::Variable*& v) {
  if (kind != CDFREAD_RVAR && kind != CDFREAD_ZVAR)
    return fail(f, cdf::BAD_CALL_ARGUMENT, "variable kind " + std::to_string(kind));
  const cdf::VarKind k = kind == CDFREAD_RVAR ? cdf::VarKind::r : cdf::VarKind::z;
  const auto vars = f->file->variables(k);
  // The sign is tested before the cast, as -1 would otherwise become a huge unsigned number. With
  // 3 variables, 0 to 2 pass and 3 gives NO_SUCH_VAR.
  if (num < 0 || static_cast<std::uint64_t>(num) >= vars.size())
    return fail(f, cdf::NO_SUCH_VAR, std::string(kind_word(k)) + " number " + std::to_string(num));
  v = &vars[static_cast<std::size_t>(num)];
  return CDFREAD_OK;
}

// Names a variable in messages, such as "zVariable B", with control characters in the name
// replaced.
std::string about(const cdf::Variable& v) {
  return std::string(kind_word(v.kind)) + " " + shown(v.name);
}

// Reads the attribute list once.
int load_attributes(cdfread_file* f) {
  if (f->attrs_read) return CDFREAD_OK;
  const Status s = f->file->attributes(f->attrs);
  if (cdf::is_error(s)) {
    // Drops whatever was read before the error. `attrs_read` stays false, so the next call reads
    // the list again.
    f->attrs.clear();
    return fail(f, s, "reading the attributes");
  }
  f->attrs_read = true;
  return CDFREAD_OK;
}

// The attribute `attr` into `a`, left alone on a failure; the status, a
// failure recorded on `f`.
int attribute(cdfread_file* f, std::int64_t attr, const cdf::Attribute*& a) {
  if (const int s = load_attributes(f); s != CDFREAD_OK) return s;
  if (attr < 0 || static_cast<std::uint64_t>(attr) >= f->attrs.size())
    return fail(f, cdf::NO_SUCH_ATTRIBUTE, "attribute number " + std::to_string(attr));
  a = &f->attrs[static_cast<std::size_t>(attr)];
  return CDFREAD_OK;
}

// Reads the entries of `attr` into the handle, unless they are there.
int load_entries(cdfread_file* f, std::int64_t attr) {
  const cdf::Attribute* a = nullptr;
  // Has to come before the comparison with `entries_attr`: an `attr` of -1 would otherwise equal
  // the "none" marker and pass as already loaded.
  if (const int s = attribute(f, attr, a); a == nullptr) return s;
  if (f->entries_attr == attr) return CDFREAD_OK;
  // Cleared before the read, so that an error or an exception halfway cannot leave a partial list
  // marked as belonging to some attribute.
  f->entries_attr = -1;
  const Status s = f->file->entries(*a, f->entries);
  if (cdf::is_error(s)) {
    f->entries.clear();
    return fail(f, s, "reading the entries of attribute " + shown(a->name));
  }
  f->entries_attr = attr;
  return CDFREAD_OK;
}

// The entry at `index` of `attr` into `e`, left alone on a failure; the
// status, a failure recorded on `f`.
int entry(cdfread_file* f, std::int64_t attr, std::int64_t index, const cdf::AttrEntry*& e) {
  if (const int s = load_entries(f, attr); s != CDFREAD_OK) return s;
  // `load_entries` has succeeded by now, so `attr` is a valid index into `attrs` and the message
  // can use it unchecked.
  if (index < 0 || static_cast<std::uint64_t>(index) >= f->entries.size())
    return fail(f, cdf::NO_SUCH_ATTR_ENTRY,
                "attribute " + shown(f->attrs[static_cast<std::size_t>(attr)].name) +
                    " entry index " + std::to_string(index));
  e = &f->entries[static_cast<std::size_t>(index)];
  return CDFREAD_OK;
}

// A null pointer where `what` needed one.
int null_argument(cdfread_file* f, std::string_view what) {
  return fail(f, cdf::BAD_CALL_ARGUMENT, std::string(what) + ": null pointer");
}

// `given` is signed because callers may pass a negative size, which the message then shows as it
// came.
int size_mismatch(cdfread_file* f, std::string_view what, std::int64_t given,
                  std::uint64_t needed) {
  return fail(f, cdf::BUFFER_SIZE_MISMATCH,
              std::string(what) + ": a buffer of " + std::to_string(given) + " bytes for " +
                  std::to_string(needed));
}

// One pair per thread, so opens failing on two threads at once do not overwrite each other's
// message.
thread_local std::string open_error_message;
thread_local const char* open_error_text = "";

// Does for opens what `fail` does for handles: the text is "name: status text", or the static
// status text alone if building the message throws.
int open_failed(std::string_view name, Status s) noexcept {
  try {
    open_error_message.assign(name).append(": ").append(cdf::status_text(s));
    open_error_text = open_error_message.c_str();
  } catch (...) {
    open_error_text = cdf::status_text(s);
  }
  return static_cast<int>(s);
}

// Makes the handle of a file `open` opened, or records its failure.
template <class Open>
int open_with(std::string_view name, cdfread_file** file, Open&& open) noexcept {
  if (file == nullptr) return open_failed(name, cdf::BAD_CALL_ARGUMENT);
  *file = nullptr;
  try {
    auto handle = std::make_unique<cdfread_file>();
    handle->name = name;
    const Status s = open(handle->file);
    // Returning here destroys the unfinished handle and whatever file it holds; ownership passes
    // to the caller only at the release below.
    if (cdf::is_error(s)) return open_failed(name, s);
    *file = handle.release();
    // May be a positive, informational status, which still comes with a valid handle.
    return static_cast<int>(s);
  } catch (const std::bad_alloc&) {
    return open_failed(name, cdf::BAD_MALLOC);
  } catch (...) {
    return open_failed(name, cdf::CDF_INTERNAL_ERROR);
  }
}

}  // namespace

extern "C" {

const char* cdfread_status_text(int status) { return cdf::status_text(status); }

const char* cdfread_last_error(cdfread_file* file) {
  return file == nullptr ? "" : file->error_text;
}

const char* cdfread_open_error(void) { return open_error_text; }

int cdfread_open(const char* path, cdfread_file** file) {
  // Caught here because `open_with` takes a string_view, which cannot be built from a null
  // pointer.
  if (path == nullptr) {
    if (file != nullptr) *file = nullptr;
    return open_failed("(null path)", cdf::BAD_CALL_ARGUMENT);
  }
  return open_with(path, file,
                   [&](std::unique_ptr<cdf::File>& out) { return cdf::File::open(path, out); });
}

int cdfread_open_memory(const void* bytes, int64_t size, const char* name, cdfread_file** file) {
  const char* shown_name = name != nullptr ? name : "(memory)";
  // Null bytes are accepted with size 0, leaving the library to judge an empty file. The
  // comparison with size_t matters where that type has 32 bits: a larger size would be cut short
  // by the cast below.
  if ((bytes == nullptr && size != 0) || size < 0 ||
      static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max()) {
    if (file != nullptr) *file = nullptr;
    return open_failed(shown_name, cdf::BAD_CALL_ARGUMENT);
  }
  return open_with(shown_name, file, [&](std::unique_ptr<cdf::File>& out) {
    const std::span<const std::uint8_t> in(static_cast<const std::uint8_t*>(bytes),
                                           static_cast<std::size_t>(size));
    return cdf::File::open_memory(in, out);
  });
}

// The handle owns the `cdf::File` and its strings and lists, so this one delete also ends the
// names and messages that callers were given pointers to.
void cdfread_close(cdfread_file* file) { delete file; }

int cdfread_file_info(cdfread_file* file, int key, int64_t* value) {
  return guard(file, [&]() -> int {
    if (value == nullptr) return null_argument(file, "file fact");
    const cdf::FileInfo& i = file->file->info();
    switch (key) {
      case CDFREAD_FILE_VERSION:
        *value = i.version;
        break;
      case CDFREAD_FILE_RELEASE:
        *value = i.release;
        break;
      case CDFREAD_FILE_INCREMENT:
        *value = i.increment;
        break;
      case CDFREAD_FILE_ENCODING:
        *value = i.encoding;
        break;
      case CDFREAD_FILE_MAJORITY:
        *value = i.row_major ? CDFREAD_ROW_MAJOR : CDFREAD_COLUMN_MAJOR;
        break;
      case CDFREAD_FILE_SINGLE_FILE:
        *value = i.single_file ? 1 : 0;
        break;
      case CDFREAD_FILE_COMPRESSION:
        *value = i.compression;
        break;
      case CDFREAD_FILE_CHECKSUM:
        *value = i.checksum_md5 ? 1 : 0;
        break;
      case CDFREAD_FILE_R_MAX_REC:
        *value = i.r_max_rec;
        break;
      case CDFREAD_FILE_Z_MAX_REC:
        *value = i.z_max_rec;
        break;
      default:
        // An unknown key reaches this return before anything is stored, so `*value` keeps what it
        // had.
        return fail(file, cdf::BAD_CALL_ARGUMENT, "file fact key " + std::to_string(key));
    }
    return CDFREAD_OK;
  });
}

int cdfread_var_count(cdfread_file* file, int kind, int64_t* count) {
  return guard(file, [&]() -> int {
    if (kind != CDFREAD_RVAR && kind != CDFREAD_ZVAR)
      return fail(file, cdf::BAD_CALL_ARGUMENT, "variable kind " + std::to_string(kind));
    if (count == nullptr) return null_argument(file, "variable count");
    *count = static_cast<int64_t>(
        file->file->variables(kind == CDFREAD_RVAR ? cdf::VarKind::r : cdf::VarKind::z).size());
    return CDFREAD_OK;
  });
}

int cdfread_var_find(cdfread_file* file, const char* name, int* kind, int64_t* num) {
  return guard(file, [&]() -> int {
    if (name == nullptr || kind == nullptr || num == nullptr)
      return null_argument(file, "finding a variable");
    for (cdf::VarKind k : {cdf::VarKind::z, cdf::VarKind::r}) {
      // The outputs are written only on a match; when neither kind has the name, `kind` and `num`
      // stay as they were.
      if (const cdf::Variable* v = file->file->find(name, k)) {
        *kind = k == cdf::VarKind::r ? CDFREAD_RVAR : CDFREAD_ZVAR;
        *num = v->num;
        return CDFREAD_OK;
      }
    }
    return fail(file, cdf::NO_SUCH_VAR, "variable " + shown(name));
  });
}

int cdfread_var_name(cdfread_file* file, int kind, int64_t num, const char** name) {
  return guard(file, [&]() -> int {
    const cdf::Variable* v = nullptr;
    if (const int s = variable(file, kind, num, v); v == nullptr) return s;
    if (name == nullptr) return null_argument(file, about(*v) + ": name");
    *name = v->name.c_str();
    return CDFREAD_OK;
  });
}

int cdfread_var_info(cdfread_file* file, int kind, int64_t num, int key, int64_t* value) {
  return guard(file, [&]() -> int {
    const cdf::Variable* v = nullptr;
    if (const int s = variable(file, kind, num, v); v == nullptr) return s;
    if (value == nullptr) return null_argument(file, about(*v) + ": fact");
    switch (key) {
      case CDFREAD_VAR_DATA_TYPE:
        *value = v->data_type;
        break;
      case CDFREAD_VAR_NUM_ELEMS:
        *value = v->num_elems;
        break;
      case CDFREAD_VAR_NUM_DIMS:
        *value = v->num_dims;
        break;
      case CDFREAD_VAR_MAX_REC:
        *value = v->max_rec;
        break;
      // Widened before adding 1, so the sum cannot overflow where long has 32 bits. A `max_rec` of
      // -1, no record written, gives 0 records.
      case CDFREAD_VAR_RECORDS:
        *value = static_cast<int64_t>(v->max_rec) + 1;
        break;
      case CDFREAD_VAR_RECORD_VARIES:
        *value = v->record_varies ? 1 : 0;
        break;
      case CDFREAD_VAR_SPARSE_RECORDS:
        *value = v->sparse_records;
        break;
      case CDFREAD_VAR_COMPRESSION:
        *value = v->compressed ? v->compression : 0;
        break;
      case CDFREAD_VAR_COMPRESSION_PARM:
        *value = v->compressed ? v->compression_parm : 0;
        break;
      case CDFREAD_VAR_BLOCKING_FACTOR:
        *value = v->blocking_factor;
        break;
      case CDFREAD_VAR_VALUE_BYTES:
        *value = static_cast<int64_t>(v->value_bytes);
        break;
      default:
        return fail(file, cdf::BAD_CALL_ARGUMENT, about(*v) + ": fact key " + std::to_string(key));
    }
    return CDFREAD_OK;
  });
}

int cdfread_var_dims(cdfread_file* file, int kind, int64_t num, int64_t* sizes, int64_t* varys,
                     int64_t capacity) {
  return guard(file, [&]() -> int {
    const cdf::Variable* v = nullptr;
    if (const int s = variable(file, kind, num, v); v == nullptr) return s;
    // Tested before either array is written and even when both are null. A variable of 3
    // dimensions with a capacity of 2 fails with nothing stored; a negative capacity fails too,
    // even for a variable without dimensions.
    if (capacity < v->num_dims)
      return fail(file, cdf::BUFFER_SIZE_MISMATCH,
                  about(*v) + ": room for " + std::to_string(capacity) + " dimensions of " +
                      std::to_string(v->num_dims));
    for (long d = 0; d < v->num_dims; ++d) {
      const auto du = static_cast<std::size_t>(d);
      if (sizes != nullptr) sizes[d] = v->dim_sizes[du];
      if (varys != nullptr) varys[d] = v->dim_varys[du] ? 1 : 0;
    }
    return CDFREAD_OK;
  });
}

int cdfread_var_pad_value(cdfread_file* file, int kind, int64_t num, void* value, int64_t size) {
  return guard(file, [&]() -> int {
    const cdf::Variable* v = nullptr;
    if (const int s = variable(file, kind, num, v); v == nullptr) return s;
    if (value == nullptr) return null_argument(file, about(*v) + ": pad value");
    // The size must match exactly, neither smaller nor larger. The negative test comes first
    // because the cast would turn -1 into a huge number and the message should show the size as
    // given.
    if (size < 0 || static_cast<std::uint64_t>(size) != v->value_bytes)
      return size_mismatch(file, about(*v) + ": pad value", size, v->value_bytes);
    file->file->pad_value(*v, std::span(static_cast<std::uint8_t*>(value), v->value_bytes));
    return CDFREAD_OK;
  });
}

}  // extern "C"

namespace {

// A hyperslab read of `v` into `out`, after the slab's numbers are known to
// fit the C++ types.
int read_slab(cdfread_file* f, const cdf::Variable& v, const cdf::Hyperslab& slab, int order,
              void* out, std::int64_t out_size) {
  if (order != CDFREAD_ROW_MAJOR && order != CDFREAD_COLUMN_MAJOR)
    return fail(f, cdf::BAD_CALL_ARGUMENT,
                "reading " + about(v) + ": order " + std::to_string(order));
  // A null buffer of size 0 goes on, since a slab that selects no values needs no memory.
  if (out == nullptr && out_size != 0) return null_argument(f, "reading " + about(v));
  if (slab.rec_count < 0)
    return fail(f, cdf::BAD_REC_NUM, "reading " + about(v) + ": negative count");
  // Done before the product is formed: two negative counts, say -2 and -3, would multiply to a
  // plausible 6.
  for (long d = 0; d < v.num_dims; ++d) {
    if (slab.count[static_cast<std::size_t>(d)] < 0)
      return fail(f, cdf::BAD_DIM_INDEX, "reading " + about(v) + ": negative count");
  }
  // Values beyond 64 bits (-1 here) fit in no buffer.
  const std::int64_t values = cdf::hyperslab_values(v, slab);
  std::uint64_t bytes = 0;
  // The order of the tests matters: a negative `values` must stop here before its cast to
  // unsigned. For 10 records of 3 x 4 values of 8 bytes, `values` is 120 and `out_size` must be
  // 960. 2^61 values of 16 bytes would be 2^65 bytes, which the overflow test catches instead of
  // letting it wrap to 0.
  if (values < 0 ||
      __builtin_mul_overflow(static_cast<std::uint64_t>(values), v.value_bytes, &bytes) ||
      out_size < 0 || bytes != static_cast<std::uint64_t>(out_size))
    return fail(f, cdf::BUFFER_SIZE_MISMATCH,
                "reading " + about(v) + ": a buffer of " + std::to_string(out_size) +
                    " bytes for " + (values < 0 ? "more than 2^63" : std::to_string(values)) +
                    " values of " + std::to_string(v.value_bytes) + " bytes");
  const Status s = f->file->read_hyperslab(
      v, slab, order == CDFREAD_ROW_MAJOR ? cdf::Order::row_major : cdf::Order::column_major,
      std::span(static_cast<std::uint8_t*>(out), static_cast<std::size_t>(bytes)));
  if (cdf::is_error(s)) return fail(f, s, "reading " + about(v));
  // Passes on a positive status such as VIRTUAL_RECORD_DATA, which tells the caller that some
  // values were not stored in the file. The handle's message is left alone then.
  return static_cast<int>(s);
}

}  // namespace

extern "C" {

int cdfread_var_read(cdfread_file* file, int kind, int64_t num, int64_t rec_start,
                     int64_t rec_count, int64_t rec_stride, const int64_t* start,
                     const int64_t* count, const int64_t* stride, int order, void* out,
                     int64_t out_size) {
  return guard(file, [&]() -> int {
    const cdf::Variable* v = nullptr;
    if (const int s = variable(file, kind, num, v); v == nullptr) return s;
    // Null arrays are fine for a variable without dimensions, as the loop below then never touches
    // them.
    if (v->num_dims > 0 && (start == nullptr || count == nullptr))
      return null_argument(file, "reading " + about(*v) + ": start or count");
    if (!fits_long(rec_start) || !fits_long(rec_count) || !fits_long(rec_stride))
      return fail(file, cdf::BAD_REC_NUM, "reading " + about(*v));
    cdf::Hyperslab slab;
    slab.rec_start = static_cast<long>(rec_start);
    slab.rec_count = static_cast<long>(rec_count);
    slab.rec_stride = static_cast<long>(rec_stride);
    for (long d = 0; d < v->num_dims; ++d) {
      const auto du = static_cast<std::size_t>(d);
      // A null `stride` means a step of 1 along each dimension; the record stride is a separate
      // argument and has no such default.
      const int64_t step = stride != nullptr ? stride[d] : 1;
      if (!fits_long(start[d]) || !fits_long(count[d]) || !fits_long(step))
        return fail(file, cdf::BAD_DIM_INDEX, "reading " + about(*v));
      slab.start[du] = static_cast<long>(start[d]);
      slab.count[du] = static_cast<long>(count[d]);
      slab.stride[du] = static_cast<long>(step);
    }
    // Nothing has been written to `out` up to here, so the failures above leave the buffer
    // untouched.
    return read_slab(file, *v, slab, order, out, out_size);
  });
}

int cdfread_var_read_records(cdfread_file* file, int kind, int64_t num, int64_t first,
                             int64_t count, int order, void* out, int64_t out_size) {
  return guard(file, [&]() -> int {
    const cdf::Variable* v = nullptr;
    if (const int s = variable(file, kind, num, v); v == nullptr) return s;
    if (!fits_long(first) || !fits_long(count))
      return fail(file, cdf::BAD_REC_NUM, "reading " + about(*v));
    // `whole` sets up the slab over complete records, so a negative `count` is still caught in
    // `read_slab` and not here.
    return read_slab(file, *v,
                     cdf::Hyperslab::whole(*v, static_cast<long>(first), static_cast<long>(count)),
                     order, out, out_size);
  });
}

int cdfread_attr_count(cdfread_file* file, int64_t* count) {
  return guard(file, [&]() -> int {
    if (count == nullptr) return null_argument(file, "attribute count");
    const int status = load_attributes(file);
    // `load_attributes` has already recorded the message, so the status is simply handed back.
    if (cdf::is_error(status)) return status;
    *count = static_cast<int64_t>(file->attrs.size());
    return CDFREAD_OK;
  });
}

int cdfread_attr_find(cdfread_file* file, const char* name, int64_t* attr) {
  return guard(file, [&]() -> int {
    if (name == nullptr || attr == nullptr) return null_argument(file, "finding an attribute");
    const int status = load_attributes(file);
    if (cdf::is_error(status)) return status;
    for (std::size_t i = 0; i < file->attrs.size(); ++i) {
      // An exact comparison, so trailing blanks count. If two attributes share a name, the one
      // with the lower number is found.
      if (file->attrs[i].name == name) {
        *attr = static_cast<int64_t>(i);
        return CDFREAD_OK;
      }
    }
    return fail(file, cdf::NO_SUCH_ATTRIBUTE, "attribute " + shown(name));
  });
}

int cdfread_attr_name(cdfread_file* file, int64_t attr, const char** name) {
  return guard(file, [&]() -> int {
    const cdf::Attribute* a = nullptr;
    if (const int s = attribute(file, attr, a); a == nullptr) return s;
    if (name == nullptr) return null_argument(file, "attribute name");
    *name = a->name.c_str();
    return CDFREAD_OK;
  });
}

int cdfread_attr_scope(cdfread_file* file, int64_t attr, int64_t* scope) {
  return guard(file, [&]() -> int {
    const cdf::Attribute* a = nullptr;
    if (const int s = attribute(file, attr, a); a == nullptr) return s;
    if (scope == nullptr) return null_argument(file, "attribute scope");
    *scope = a->scope == cdf::AttrScope::global ? CDFREAD_GLOBAL_SCOPE : CDFREAD_VARIABLE_SCOPE;
    return CDFREAD_OK;
  });
}

int cdfread_entry_count(cdfread_file* file, int64_t attr, int64_t* count) {
  return guard(file, [&]() -> int {
    if (count == nullptr) return null_argument(file, "entry count");
    const int status = load_entries(file, attr);
    if (cdf::is_error(status)) return status;
    *count = static_cast<int64_t>(file->entries.size());
    return CDFREAD_OK;
  });
}

int cdfread_entry_find(cdfread_file* file, int64_t attr, int kind, int64_t num, int64_t* index) {
  return guard(file, [&]() -> int {
    if (index == nullptr) return null_argument(file, "finding an entry");
    // Translates the C kind into the library's and rejects others before the entries are read, so
    // a bad kind costs no file access.
    cdf::EntryKind k = cdf::EntryKind::g;
    if (kind == CDFREAD_RVAR)
      k = cdf::EntryKind::r;
    else if (kind == CDFREAD_ZVAR)
      k = cdf::EntryKind::z;
    else if (kind != CDFREAD_GLOBAL)
      return fail(file, cdf::BAD_CALL_ARGUMENT, "entry kind " + std::to_string(kind));
    const int status = load_entries(file, attr);
    if (cdf::is_error(status)) return status;
    for (std::size_t i = 0; i < file->entries.size(); ++i) {
      // Both must match, because a variable attribute can hold an entry for rVariable 0 and
      // another for zVariable 0.
      if (file->entries[i].kind == k && file->entries[i].num == num) {
        *index = static_cast<int64_t>(i);
        return CDFREAD_OK;
      }
    }
    // Indexed by the C kind, so the order must follow CDFREAD_GLOBAL 0, CDFREAD_RVAR 1 and
    // CDFREAD_ZVAR 2. The kind test above keeps the index within 0 to 2; a new kind would need a
    // word here.
    static constexpr const char* kWords[] = {"global entry", "rVariable", "zVariable"};
    return fail(file, cdf::NO_SUCH_ATTR_ENTRY,
                "attribute " + shown(file->attrs[static_cast<std::size_t>(attr)].name) + ", " +
                    kWords[kind] + " " + std::to_string(num));
  });
}

int cdfread_entry_info(cdfread_file* file, int64_t attr, int64_t index, int* kind, int64_t* num,
                       int64_t* data_type, int64_t* num_elems, int64_t* value_bytes) {
  return guard(file, [&]() -> int {
    const cdf::AttrEntry* e = nullptr;
    if (const int s = entry(file, attr, index, e); e == nullptr) return s;
    // Outputs are filled only once the entry is found, and each may be null, so a caller can ask
    // for the value's size alone before calling `cdfread_entry_value`.
    if (kind != nullptr)
      *kind = e->kind == cdf::EntryKind::g   ? CDFREAD_GLOBAL
              : e->kind == cdf::EntryKind::r ? CDFREAD_RVAR
                                             : CDFREAD_ZVAR;
    if (num != nullptr) *num = e->num;
    if (data_type != nullptr) *data_type = e->data_type;
    if (num_elems != nullptr) *num_elems = e->num_elems;
    if (value_bytes != nullptr) *value_bytes = static_cast<int64_t>(e->value.size());
    return CDFREAD_OK;
  });
}

int cdfread_entry_value(cdfread_file* file, int64_t attr, int64_t index, void* value,
                        int64_t size) {
  return guard(file, [&]() -> int {
    const cdf::AttrEntry* e = nullptr;
    if (const int s = entry(file, attr, index, e); e == nullptr) return s;
    const std::string what = "attribute " +
                             shown(file->attrs[static_cast<std::size_t>(attr)].name) +
                             " entry index " + std::to_string(index);
    if (value == nullptr && size != 0) return null_argument(file, what);
    if (size < 0 || static_cast<std::uint64_t>(size) != e->value.size())
      return size_mismatch(file, what, size, e->value.size());
    // Skipped for an empty value because `value` may be null then, and memcpy does not allow null
    // pointers even for 0 bytes.
    if (!e->value.empty()) std::memcpy(value, e->value.data(), e->value.size());
    return CDFREAD_OK;
  });
}

const char* cdfread_type_name(int64_t data_type) {
  // A number that does not fit long is reported as no data type, rather than being shortened into
  // one that might exist.
  return fits_long(data_type) ? cdf::data_type_name(static_cast<long>(data_type)) : nullptr;
}

int64_t cdfread_type_size(int64_t data_type) {
  return fits_long(data_type)
             ? static_cast<int64_t>(cdf::element_size(static_cast<long>(data_type)))
             : 0;
}

// Works without a handle, so a failure gives only a status and no message is kept anywhere.
int cdfread_to_unix_ns(int64_t data_type, const void* values, int64_t size, int64_t* out,
                       int64_t count) {
  std::size_t value_bytes = 0;
  if (data_type == CDFREAD_EPOCH || data_type == CDFREAD_TIME_TT2000)
    value_bytes = 8;
  else if (data_type == CDFREAD_EPOCH16)
    value_bytes = 16;
  else
    return cdf::BAD_DATA_TYPE;
  if (count < 0 || size < 0) return cdf::BAD_CALL_ARGUMENT;
  // Accepts an empty conversion before the pointers are tested, so null arrays are allowed for it.
  // A count of 0 with a size above 0 goes on and fails.
  if (count == 0 && size == 0) return CDFREAD_OK;
  if (values == nullptr || out == nullptr) return cdf::BAD_CALL_ARGUMENT;
  // The remainder has to be tested too: 20 bytes of 8-byte values divide to 2 and would pass for a
  // count of 2. Dividing the size, instead of multiplying the count, cannot overflow.
  if (static_cast<std::uint64_t>(size) % value_bytes != 0 ||
      static_cast<std::uint64_t>(size) / value_bytes != static_cast<std::uint64_t>(count))
    return cdf::BUFFER_SIZE_MISMATCH;
  const auto n = static_cast<std::size_t>(count);
  // Converts `m` values that must lie at an aligned address, as they are read through typed
  // pointers. An EPOCH16 value is two doubles, hence the span of 2 * m for m results.
  const auto convert = [&](const void* from, std::size_t m, std::int64_t* to) {
    const std::span<std::int64_t> dst(to, m);
    if (data_type == CDFREAD_TIME_TT2000)
      return cdf::tt2000_to_unix_ns(std::span(static_cast<const std::int64_t*>(from), m), dst);
    const auto* d = static_cast<const double*>(from);
    return data_type == CDFREAD_EPOCH ? cdf::epoch_to_unix_ns(std::span(d, m), dst)
                                      : cdf::epoch16_to_unix_ns(std::span(d, 2 * m), dst);
  };
  // Aligned input is converted in place in one call, without the copies below.
  if (reinterpret_cast<std::uintptr_t>(values) % alignof(std::int64_t) == 0)
    return convert(values, n, out) ? CDFREAD_OK : cdf::CDF_INTERNAL_ERROR;
  // Values at an odd address (a record's bytes within a larger buffer) are
  // copied in pieces into aligned storage first; each value converts on its
  // own, so pieces give what the whole would.
  constexpr std::size_t kPiece = 512;  // values per piece
  std::int64_t ticks[kPiece];
  double doubles[2 * kPiece];
  // Chooses the array whose type `convert` will read, so the copied bytes are accessed as what
  // they are. `doubles` has room for 512 EPOCH16 values; EPOCH fills at most half of it.
  void* piece = data_type == CDFREAD_TIME_TT2000 ? static_cast<void*>(ticks) : doubles;
  const auto* in = static_cast<const unsigned char*>(values);
  for (std::size_t at = 0; at < n; at += kPiece) {
    // The last piece may be short. For 1000 EPOCH16 values the first round takes 512; the second
    // copies the other 488 from byte 8192 and writes from `out + 512`.
    const std::size_t m = std::min(kPiece, n - at);
    std::memcpy(piece, in + at * value_bytes, m * value_bytes);
    // Stops at the first piece that fails; results of earlier pieces are already in `out` by then.
    if (!convert(piece, m, out + at)) return cdf::CDF_INTERNAL_ERROR;
  }
  return CDFREAD_OK;
}

}  // extern "C"
