// Failures: their messages, recorded on a file's handle or, for a file that
// did not open, per thread; and the status texts.
#include <string>
#include <string_view>

#include "cdf/status.h"
#include "cdfread.h"
#include "handle.h"

namespace capi {

std::string shown(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative where char is
    // signed and so passing for control characters: 0xC3 stays, a tab (0x09) becomes '?'.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

int fail(cdfread_file* f, Status s, std::string_view context) noexcept {
  try {
    f->error = f->name + ": ";
    if (!context.empty()) f->error.append(context).append(": ");
    f->error += cdf::status_text(s);
    // The pointer is taken again after each build because appending may move the string's storage;
    // text handed out earlier ends with the next failure.
    f->error_text = f->error.c_str();
  } catch (...) {
    // The half-built string is abandoned and the pointer moved off it.
    f->error_text = cdf::status_text(s);
  }
  return static_cast<int>(s);
}

// Composing the text can throw, so this counts on its caller running inside guard.
int null_argument(cdfread_file* f, std::string_view what) {
  return fail(f, cdf::BAD_CALL_ARGUMENT, std::string(what) + ": null pointer");
}

int size_mismatch(cdfread_file* f, std::string_view what, std::int64_t given,
                  std::uint64_t needed) {
  return fail(f, cdf::BUFFER_SIZE_MISMATCH,
              std::string(what) + ": a buffer of " + std::to_string(given) + " bytes for " +
                  std::to_string(needed));
}

namespace {

// A failed open leaves no handle to hold its message, so each thread keeps its latest one. A
// successful open does not clear it.
thread_local std::string open_error_message;
thread_local const char* open_error_text = "";

}  // namespace

int open_failed(std::string_view name, Status s) noexcept {
  try {
    open_error_message.assign(name).append(": ").append(cdf::status_text(s));
    open_error_text = open_error_message.c_str();
  } catch (...) {
    open_error_text = cdf::status_text(s);
  }
  return static_cast<int>(s);
}

}  // namespace capi

using namespace capi;

extern "C" {

const char* cdfread_status_text(int status) { return cdf::status_text(status); }

const char* cdfread_last_error(cdfread_file* file) {
  return file == nullptr ? "" : file->error_text;
}

const char* cdfread_open_error(void) { return open_error_text; }

}  // extern "C"
