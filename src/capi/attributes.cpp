// Attributes and their entries, each list read from the file once, when
// first asked for.
#include <cstdint>
#include <cstring>
#include <string>

#include "cdf/reader.h"
#include "cdf/status.h"
#include "cdfread.h"
#include "handle.h"

using namespace capi;

namespace {

// Reads the attribute list once.
int load_attributes(cdfread_file* f) {
  // The flag is set only after a successful read. A failed read empties the list and leaves the
  // flag off, so the next call tries again instead of serving a partial list.
  if (f->attrs_read) return CDFREAD_OK;
  const Status s = f->file->attributes(f->attrs);
  if (cdf::is_error(s)) {
    f->attrs.clear();
    return fail(f, s, "reading the attributes");
  }
  f->attrs_read = true;
  return CDFREAD_OK;
}

// The attribute `attr` into `a`, left alone on a failure; the status, a
// failure recorded on `f`.
int attribute(cdfread_file* f, std::int64_t attr, const cdf::Attribute*& a) {
  // On success `a` points into the handle's own list, which is not read again once loaded, so the
  // pointer stays good across later calls here.
  if (const int s = load_attributes(f); s != CDFREAD_OK) return s;
  // The sign is tested first because a negative number cast to unsigned would become a huge index.
  if (attr < 0 || static_cast<std::uint64_t>(attr) >= f->attrs.size())
    return fail(f, cdf::NO_SUCH_ATTRIBUTE, "attribute number " + std::to_string(attr));
  a = &f->attrs[static_cast<std::size_t>(attr)];
  return CDFREAD_OK;
}

// Reads the entries of `attr` into the handle, unless they are there.
int load_entries(cdfread_file* f, std::int64_t attr) {
  // Checking the number first means that a bad one is reported without disturbing the entries
  // already held.
  const cdf::Attribute* a = nullptr;
  if (const int s = attribute(f, attr, a); a == nullptr) return s;
  // The handle holds the entries of one attribute at a time. Going back and forth between two
  // attributes reads the file at each change.
  if (f->entries_attr == attr) return CDFREAD_OK;
  // The list is marked as nobody's before it is overwritten. If the read fails, the old number
  // would otherwise still match and a later call would take the emptied list for a good one. A
  // checked attribute number is never -1.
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
  // Once this succeeds, attr is known to be in range, so the message below can index the attribute
  // list directly. The pointer handed out in `e` goes stale when the entries of another attribute
  // are loaded, so callers copy what they need at once.
  if (const int s = load_entries(f, attr); s != CDFREAD_OK) return s;
  if (index < 0 || static_cast<std::uint64_t>(index) >= f->entries.size())
    return fail(f, cdf::NO_SUCH_ATTR_ENTRY,
                "attribute " + shown(f->attrs[static_cast<std::size_t>(attr)].name) +
                    " entry index " + std::to_string(index));
  e = &f->entries[static_cast<std::size_t>(index)];
  return CDFREAD_OK;
}

}  // namespace

extern "C" {

// The count is written only on success. The first call on a handle may read the file, so it can
// also fail with a read error.
int cdfread_attr_count(cdfread_file* file, int64_t* count) {
  return guard(file, [&]() -> int {
    if (count == nullptr) return null_argument(file, "attribute count");
    const int status = load_attributes(file);
    if (cdf::is_error(status)) return status;
    *count = static_cast<int64_t>(file->attrs.size());
    return CDFREAD_OK;
  });
}

// Searches from the start for an exact, case-sensitive match and returns its zero-based number,
// the one the other calls take. When nothing matches, *attr stays as it was.
int cdfread_attr_find(cdfread_file* file, const char* name, int64_t* attr) {
  return guard(file, [&]() -> int {
    if (name == nullptr || attr == nullptr) return null_argument(file, "finding an attribute");
    const int status = load_attributes(file);
    if (cdf::is_error(status)) return status;
    for (std::size_t i = 0; i < file->attrs.size(); ++i) {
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
    // `a` is set only when the lookup succeeds, so a null pointer here stands for every failure,
    // and `s` holds its status.
    if (const int s = attribute(file, attr, a); a == nullptr) return s;
    if (name == nullptr) return null_argument(file, "attribute name");
    *name = a->name.c_str();
    return CDFREAD_OK;
  });
}

// Any scope other than global is reported as variable scope.
int cdfread_attr_scope(cdfread_file* file, int64_t attr, int64_t* scope) {
  return guard(file, [&]() -> int {
    const cdf::Attribute* a = nullptr;
    if (const int s = attribute(file, attr, a); a == nullptr) return s;
    if (scope == nullptr) return null_argument(file, "attribute scope");
    *scope = a->scope == cdf::AttrScope::global ? CDFREAD_GLOBAL_SCOPE : CDFREAD_VARIABLE_SCOPE;
    return CDFREAD_OK;
  });
}

// Also loads the entries of attr into the handle, so calls that then walk the indexes from 0 to
// count - 1 need no further read.
int cdfread_entry_count(cdfread_file* file, int64_t attr, int64_t* count) {
  return guard(file, [&]() -> int {
    if (count == nullptr) return null_argument(file, "entry count");
    const int status = load_entries(file, attr);
    if (cdf::is_error(status)) return status;
    *count = static_cast<int64_t>(file->entries.size());
    return CDFREAD_OK;
  });
}

// Translates an entry's kind and number into its position in the list, which is what the info and
// value calls expect. Both must match, since the same number can occur under different kinds.
int cdfread_entry_find(cdfread_file* file, int64_t attr, int kind, int64_t num, int64_t* index) {
  return guard(file, [&]() -> int {
    if (index == nullptr) return null_argument(file, "finding an entry");
    // The kind is settled before any entries are loaded, so an unknown kind fails without
    // replacing the list in the handle.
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
      if (file->entries[i].kind == k && file->entries[i].num == num) {
        *index = static_cast<int64_t>(i);
        return CDFREAD_OK;
      }
    }
    // Indexed by the caller's kind, which the checks above limit to three constants. The order of
    // the words has to follow the values of CDFREAD_GLOBAL, CDFREAD_RVAR and CDFREAD_ZVAR, counted
    // from 0.
    static constexpr const char* kWords[] = {"global entry", "rVariable", "zVariable"};
    return fail(file, cdf::NO_SUCH_ATTR_ENTRY,
                "attribute " + shown(file->attrs[static_cast<std::size_t>(attr)].name) + ", " +
                    kWords[kind] + " " + std::to_string(num));
  });
}

// Each output may be null when the caller does not want it. value_bytes is the exact size that
// cdfread_entry_value asks for, so it is normally fetched first.
int cdfread_entry_info(cdfread_file* file, int64_t attr, int64_t index, int* kind, int64_t* num,
                       int64_t* data_type, int64_t* num_elems, int64_t* value_bytes) {
  return guard(file, [&]() -> int {
    const cdf::AttrEntry* e = nullptr;
    if (const int s = entry(file, attr, index, e); e == nullptr) return s;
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
    // A null buffer is accepted with size 0, which is enough to fetch an empty value. For a value
    // that has bytes, the same call ends in the size mismatch below.
    if (value == nullptr && size != 0) return null_argument(file, what);
    // The size must match exactly: a larger buffer is refused as well as a smaller one, and
    // nothing is copied in either case. The sign is tested before the cast, as -1 would turn into
    // a huge unsigned size.
    if (size < 0 || static_cast<std::uint64_t>(size) != e->value.size())
      return size_mismatch(file, what, size, e->value.size());
    // memcpy must not be given a null pointer even for zero bytes, and with an empty value the
    // buffer may be null.
    if (!e->value.empty()) std::memcpy(value, e->value.data(), e->value.size());
    return CDFREAD_OK;
  });
}

}  // extern "C"
