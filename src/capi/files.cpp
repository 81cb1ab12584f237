// Files: opening one, from a path or from memory, closing it, and its facts.
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "cdf/reader.h"
#include "cdf/status.h"
#include "cdfread.h"
#include "handle.h"

using namespace capi;

namespace {

// Makes the handle of a file `open` opened, or records its failure.
template <class Open>
int open_with(std::string_view name, cdfread_file** file, Open&& open) noexcept {
  // With nowhere to put the handle, the file is not opened at all.
  if (file == nullptr) return open_failed(name, cdf::BAD_CALL_ARGUMENT);
  *file = nullptr;
  // The handle stays owned by the unique_ptr until release, so an error status or an exception
  // frees it and leaves the caller's pointer null.
  try {
    auto handle = std::make_unique<cdfread_file>();
    handle->name = name;
    const Status s = open(handle->file);
    // Only errors stop here. Any other status goes back to the caller together with the handle, so
    // a status other than CDFREAD_OK does not by itself mean there is nothing to close.
    if (cdf::is_error(s)) return open_failed(name, s);
    *file = handle.release();
    return static_cast<int>(s);
  } catch (const std::bad_alloc&) {
    return open_failed(name, cdf::BAD_MALLOC);
  } catch (...) {
    return open_failed(name, cdf::CDF_INTERNAL_ERROR);
  }
}

}  // namespace

extern "C" {

int cdfread_open(const char* path, cdfread_file** file) {
  return cdfread_open_image_memory(path, CDFREAD_IMAGE_MEMORY_DEFAULT, file);
}

int cdfread_open_image_memory(const char* path, int64_t image_memory, cdfread_file** file) {
  // The sign is checked before the cast below, which would turn -1 into the largest unsigned
  // value.
  if (path == nullptr || image_memory < 0) {
    // This return bypasses open_with, so the caller's pointer is nulled here to keep the same
    // promise: no handle after a failure.
    if (file != nullptr) *file = nullptr;
    return open_failed(path == nullptr ? "(null path)" : path, cdf::BAD_CALL_ARGUMENT);
  }
  cdf::OpenOptions options;
  options.image_memory = static_cast<std::uint64_t>(image_memory);
  return open_with(path, file, [&](std::unique_ptr<cdf::File>& out) {
    return cdf::File::open(path, out, options);
  });
}

int cdfread_open_memory(const void* bytes, int64_t size, const char* name, cdfread_file** file) {
  const char* shown_name = name != nullptr ? name : "(memory)";
  // A null pointer is accepted with size 0 and goes on as an empty span. The upper limit matters
  // where size_t has 32 bits: a size of 2^32 would be cut to 0 by the cast below.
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

// A null handle is allowed, as delete ignores it. The text from cdfread_last_error lives in the
// handle, so it must be copied before closing.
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
      // These are the same constants the read functions take as their order, so the answer can be
      // passed on to read in the file's own layout.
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
        // An unknown key leaves the caller's value unwritten.
        return fail(file, cdf::BAD_CALL_ARGUMENT, "file fact key " + std::to_string(key));
    }
    return CDFREAD_OK;
  });
}

int cdfread_set_threads(cdfread_file* file, int threads) {
  return guard(file, [&]() -> int {
    const Status s = file->file->set_threads(threads);
    // Unlike opening, this treats every status other than CDF_OK as a failure and records it.
    if (s != cdf::CDF_OK) return fail(file, s, "threads " + std::to_string(threads));
    return CDFREAD_OK;
  });
}

}  // extern "C"
