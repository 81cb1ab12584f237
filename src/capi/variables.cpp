// Variables: finding one, and its facts, dimensions and pad value.
#include <cstdint>
#include <span>
#include <string>

#include "cdf/reader.h"
#include "cdf/status.h"
#include "cdfread.h"
#include "handle.h"

namespace {

// Answers the C interface's questions about variables. Each exported function runs its body as a
// lambda inside guard and returns CDFREAD_OK or the status of a failure. Those that take a kind
// and a number first resolve the pair through one shared lookup, then check the output pointer or
// capacity, and write results last, so a refused call leaves the caller's memory as it was. The
// wording helpers serve the failure messages.
const char* kind_word(cdf::VarKind kind) {
  return kind == cdf::VarKind::r ? "rVariable" : "zVariable";
}

}  // namespace

namespace capi {

// Sets v only on success, so callers start with a null pointer and test that. With two zVariables,
// numbers 0 and 1 resolve while 2 and -1 give NO_SUCH_VAR. The pointer outlives the local vars, so
// variables() has to give a view of elements the file owns, not copies.
int variable(cdfread_file* f, int kind, std::int64_t num, const cdf::Variable*& v) {
  if (kind != CDFREAD_RVAR && kind != CDFREAD_ZVAR)
    return fail(f, cdf::BAD_CALL_ARGUMENT, "variable kind " + std::to_string(kind));
  const cdf::VarKind k = kind == CDFREAD_RVAR ? cdf::VarKind::r : cdf::VarKind::z;
  const auto vars = f->file->variables(k);
  // The sign is tested before the cast, so only non-negative numbers are compared as unsigned.
  if (num < 0 || static_cast<std::uint64_t>(num) >= vars.size())
    return fail(f, cdf::NO_SUCH_VAR, std::string(kind_word(k)) + " number " + std::to_string(num));
  v = &vars[static_cast<std::size_t>(num)];
  return CDFREAD_OK;
}

// Names a variable in messages by kind and name, so it can be used only once the lookup has
// succeeded.
std::string about(const cdf::Variable& v) {
  return std::string(kind_word(v.kind)) + " " + shown(v.name);
}

}  // namespace capi

using namespace capi;

extern "C" {

int cdfread_var_count(cdfread_file* file, int kind, int64_t* count) {
  return guard(file, [&]() -> int {
    // Without this check the choice below would count zVariables for any unknown kind.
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
    // zVariables are searched first, so a name borne by both kinds gives the zVariable. Kind and
    // number are written only on a match.
    for (cdf::VarKind k : {cdf::VarKind::z, cdf::VarKind::r}) {
      if (const cdf::Variable* v = file->file->find(name, k)) {
        *kind = k == cdf::VarKind::r ? CDFREAD_RVAR : CDFREAD_ZVAR;
        *num = v->num;
        return CDFREAD_OK;
      }
    }
    return fail(file, cdf::NO_SUCH_VAR, "variable " + shown(name));
  });
}

// Hands out a pointer into the variable's own string. The caller must not free it, and it is good
// only while that string lives unchanged.
int cdfread_var_name(cdfread_file* file, int kind, int64_t num, const char** name) {
  return guard(file, [&]() -> int {
    const cdf::Variable* v = nullptr;
    if (const int s = variable(file, kind, num, v); v == nullptr) return s;
    // Checked after the lookup so that the message can name the variable; a bad number is
    // therefore reported ahead of a null pointer.
    if (name == nullptr) return null_argument(file, about(*v) + ": name");
    *name = v->name.c_str();
    return CDFREAD_OK;
  });
}

// Every fact is delivered as a 64-bit integer, whatever its type in the variable, so one function
// serves all keys.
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
      // Records count from 0, so a last record of 9 means 10 records and -1 means none. Widening
      // comes before the addition, so the sum is made in 64 bits.
      case CDFREAD_VAR_RECORDS:
        *value = static_cast<int64_t>(v->max_rec) + 1;
        break;
      case CDFREAD_VAR_RECORD_VARIES:
        *value = v->record_varies ? 1 : 0;
        break;
      case CDFREAD_VAR_SPARSE_RECORDS:
        *value = v->sparse_records;
        break;
      // The stored compression type is reported only for a variable marked compressed; otherwise
      // the answer is 0, and the parameter below follows the same rule.
      case CDFREAD_VAR_COMPRESSION:
        *value = v->compressed ? v->compression : 0;
        break;
      case CDFREAD_VAR_COMPRESSION_PARM:
        *value = v->compressed ? v->compression_parm : 0;
        break;
      case CDFREAD_VAR_BLOCKING_FACTOR:
        *value = v->blocking_factor;
        break;
      // The exact buffer size that cdfread_var_pad_value demands.
      case CDFREAD_VAR_VALUE_BYTES:
        *value = static_cast<int64_t>(v->value_bytes);
        break;
      // An unknown key fails without touching the caller's value.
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
    // Capacity counts array elements, not bytes, and is checked even if both arrays are null. With
    // 3 dimensions a capacity of 2 fails before anything is written, while a variable without
    // dimensions accepts 0.
    if (capacity < v->num_dims)
      return fail(file, cdf::BUFFER_SIZE_MISMATCH,
                  about(*v) + ": room for " + std::to_string(capacity) + " dimensions of " +
                      std::to_string(v->num_dims));
    for (long d = 0; d < v->num_dims; ++d) {
      const auto du = static_cast<std::size_t>(d);
      // Either array may be null when the caller wants just the other.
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
    // The size must match exactly, not merely suffice: for an 8-byte value both 4 and 16 are
    // refused. A negative size is caught before the cast to unsigned.
    if (size < 0 || static_cast<std::uint64_t>(size) != v->value_bytes)
      return size_mismatch(file, about(*v) + ": pad value", size, v->value_bytes);
    file->file->pad_value(*v, std::span(static_cast<std::uint8_t*>(value), v->value_bytes));
    return CDFREAD_OK;
  });
}

}  // extern "C"
