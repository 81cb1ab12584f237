// What the files of the C interface share: the handle of an open file, the
// recording of a failure as a status and a message, and the finding of a
// variable by kind and number.
//
// Each function of the interface checks its arguments, calls the C++
// library and turns what it answers into a status and a message. Every
// function that can throw (allocation in the reader, in a message) runs
// inside `guard`, so no exception reaches a C caller.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cdf/reader.h"
#include "cdf/status.h"
#include "cdfread.h"

struct cdfread_file {
  std::unique_ptr<cdf::File> file;
  std::string name;             // the path as given, or the name given for memory
  std::string error;            // the last failure's message
  const char* error_text = "";  // error.c_str(), or a static text if composing it failed
  bool attrs_read = false;
  std::vector<cdf::Attribute> attrs;
  std::int64_t entries_attr = -1;  // the attribute whose entries are kept, -1 none
  std::vector<cdf::AttrEntry> entries;
};

namespace capi {

using cdf::Status;

// A name from a file, fit for a message: control characters become '?', so
// a crafted name cannot drive a terminal.
std::string shown(std::string_view text);

// Records a failure on `f` as "name: context: status text" and returns the
// status. Never throws: if the message cannot be built, the status text
// alone stands.
int fail(cdfread_file* f, Status s, std::string_view context) noexcept;

// Runs `body`, which returns a status, turning an exception into
// BAD_MALLOC (memory) or CDF_INTERNAL_ERROR (anything else) on `f`.
template <class Body>
int guard(cdfread_file* f, Body&& body) noexcept {
  if (f == nullptr) return cdf::BAD_CALL_ARGUMENT;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return fail(f, cdf::BAD_MALLOC, "out of memory");
  } catch (...) {
    return fail(f, cdf::CDF_INTERNAL_ERROR, "");
  }
}

// A null pointer where `what` needed one.
int null_argument(cdfread_file* f, std::string_view what);
// A buffer of `given` bytes where `what` needs `needed`.
int size_mismatch(cdfread_file* f, std::string_view what, std::int64_t given, std::uint64_t needed);

// Records the failure to open `name`, for cdfread_open_error, and returns
// the status.
int open_failed(std::string_view name, Status s) noexcept;

// The variable `kind`/`num` of `f` into `v`, which is left alone on a
// failure; the status, a failure recorded on `f`.
int variable(cdfread_file* f, int kind, std::int64_t num, const cdf::Variable*& v);
// The variable's kind and name, for messages.
std::string about(const cdf::Variable& v);

}  // namespace capi
