// Reads the span of "Epoch" from one CDF file, and formats epochs.
//
// Failures are reported here, on standard error, in the lister's fixed
// messages; the caller only skips the file. The status rules differ by step
// on purpose: the open and the existence checks fail only on errors, the
// zVariable reads on any non-zero status (a virtual record holds no time),
// and the rVariable reads on errors only, because the count of an
// rVariable file is that of its longest rVariable and "Epoch" may end
// earlier; its missing records are answered with the pad value. Index lines
// of earlier files still waiting to be written go out before each message,
// so that output and messages keep their order on a shared file.

#include "span.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cdf/reader.h"
#include "cdf/status.h"
#include "cdf/time.h"
#include "cdf/values.h"
#include "lines.h"

namespace {

constexpr std::string_view kEpoch = "Epoch";

bool is_time_type(long data_type) {
  switch (data_type) {
    case cdf::CDF_EPOCH:
    case cdf::CDF_EPOCH16:
    case cdf::CDF_TIME_TT2000:
    case cdf::CDF_REAL8:
    case cdf::CDF_DOUBLE:
      return true;
    default:
      return false;
  }
}

// Reads element 0 of `var` in `record` and stores it at `epoch` as CDF_EPOCH
// milliseconds. The value is read whole, at its own size (an EPOCH16 is two
// doubles), then converted. Returns the read's status; on an error status
// `epoch` is left alone.
cdf::Status read_epoch(cdf::File& file, const cdf::Variable& var, long record, double* epoch) {
  std::vector<std::uint8_t> value(var.value_bytes);
  const cdf::Status status = file.read(var, record, {}, value);
  if (cdf::is_error(status)) return status;
  if (var.data_type == cdf::CDF_EPOCH16) {
    double parts[2];
    std::memcpy(parts, value.data(), sizeof parts);
    *epoch = cdf::epoch16_to_epoch(parts[0], parts[1]);
  } else if (var.data_type == cdf::CDF_TIME_TT2000) {
    std::int64_t tt2000;
    std::memcpy(&tt2000, value.data(), sizeof tt2000);
    *epoch = cdf::tt2000_to_epoch(tt2000);
  } else {
    std::memcpy(epoch, value.data(), sizeof *epoch);
  }
  return status;
}

// Where the messages of one file go: standard error, or the caller's string.
// On standard error the index lines still waiting go first, and each piece
// is one write, as the messages have always been written.
struct Messages {
  std::string* to;

  void begin() const {
    if (to == nullptr) flush_index_lines();
  }
  void piece(const std::string& text) const {
    if (to != nullptr) {
      to->append(text);
    } else {
      std::fprintf(stderr, "%s", text.c_str());
    }
  }
};

// Writes a message in two pieces: the file, then the reason.
void report(const Messages& say, const char* path, const char* reason) {
  say.begin();
  say.piece(std::string("Error: filename = ") + path + ",");
  say.piece(reason);
}

// Reports an "Epoch" that is not a time type; true if it was reported.
bool reject_type(const Messages& say, const char* path, const cdf::Variable& epoch) {
  if (is_time_type(epoch.data_type)) return false;
  report(say, path,
         (" 'Epoch' is of data type " + std::to_string(epoch.data_type) + ", not a time type.\n")
             .c_str());
  return true;
}

}  // namespace

int get_start_and_end_times(const char* path, double* start, double* end, long* nrecs,
                            std::string* messages) {
  const Messages say{messages};
  std::unique_ptr<cdf::File> file;
  // Two records of each of thousands of files: an image is kept in memory
  // only where that takes no more than decoding it as it is read.
  cdf::OpenOptions options;
  options.image_memory = cdf::kStreamedImageBytes;
  const cdf::Status status = cdf::File::open(path, file, options);
  if (cdf::is_error(status)) {
    say.begin();
    // The name reported is the argument without its extension; the reader
    // itself was given the argument, so that "x.CDF" means that file even
    // when "x.cdf" exists too.
    const std::string name(cdf::cdf_base_name(path));
    say.piece(std::string("Unable to open CDF file: ") + path + " (" + name + ")\n");
    say.piece("status = " + std::to_string(status) + "\n");
    say.piece(std::string(cdf::status_text(status)) + "\n");
    return -1;
  }
  // `file` closes the CDF on every return below.

  // The descriptors were read and checked by the open; asking for them
  // cannot fail.
  const cdf::FileInfo& info = file->info();

  // An rVariable wins over a zVariable of the same name. Finding the
  // variable is also what gives its number and selects it, so those steps
  // cannot fail on their own.
  if (const cdf::Variable* epoch = file->find(kEpoch, cdf::VarKind::r)) {
    if (reject_type(say, path, *epoch)) return -1;
    const long max_rec = info.r_max_rec;
    if (max_rec < 0) {
      say.begin();
      say.piece("Number records: " + std::to_string(max_rec) + " is too small in file: " + path +
                "\n");
      return -1;
    }
    *nrecs = max_rec + 1;
    if (cdf::is_error(read_epoch(*file, *epoch, 0, start))) {
      report(say, path, " could not get first time record of rvariable 'Epoch'.\n");
      return -1;
    }
    if (cdf::is_error(read_epoch(*file, *epoch, max_rec, end))) {
      report(say, path, " could not get last time record of rvariable 'Epoch'.\n");
      return -1;
    }
    return 1;
  }

  if (const cdf::Variable* epoch = file->find(kEpoch, cdf::VarKind::z)) {
    if (reject_type(say, path, *epoch)) return -1;
    if (read_epoch(*file, *epoch, 0, start) != cdf::CDF_OK) {
      report(say, path, " could not get first time record of zvariable 'Epoch'.\n");
      return -1;
    }
    // Taken from the descriptor checked at open: cannot fail.
    const long max_rec = epoch->max_rec;
    *nrecs = max_rec + 1;
    if (read_epoch(*file, *epoch, max_rec, end) != cdf::CDF_OK) {
      report(say, path, " could not get last time record of zvariable 'Epoch'.\n");
      return -1;
    }
    return 1;
  }

  report(say, path, " could not find either rvar or zvar named 'Epoch'.\n");
  return -1;
}

namespace {

// Writes `value`, at most `width` digits, right-aligned in `width` columns
// padded with `pad`, as "%4ld" (blanks) or "%02ld" (zeros) would.
char* put_field(char* at, long value, int width, char pad) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = i == width - 1 || value != 0 ? static_cast<char>('0' + value % 10) : pad;
    value /= 10;
  }
  return at + width;
}

}  // namespace

void epoch_to_str(double epoch, char (&text)[kEpochTextSize]) {
  const cdf::EpochFields f = cdf::epoch_breakdown(epoch);
  // Every index line formats two times, and snprintf would cost more than
  // the rest of the line, so fields of the usual width are written here;
  // any other goes through snprintf with the same format.
  const auto in_range = [](long v, long top) { return v >= 0 && v <= top; };
  if (!in_range(f.year, 9999) || !in_range(f.month, 99) || !in_range(f.day, 99) ||
      !in_range(f.hour, 99) || !in_range(f.minute, 99) || !in_range(f.second, 99)) {
    std::snprintf(text, sizeof text, "%4ld-%02ld-%02ld/%02ld:%02ld:%02ld", f.year, f.month, f.day,
                  f.hour, f.minute, f.second);
    return;
  }
  char* at = put_field(text, f.year, 4, ' ');
  *at++ = '-';
  at = put_field(at, f.month, 2, '0');
  *at++ = '-';
  at = put_field(at, f.day, 2, '0');
  *at++ = '/';
  at = put_field(at, f.hour, 2, '0');
  *at++ = ':';
  at = put_field(at, f.minute, 2, '0');
  *at++ = ':';
  at = put_field(at, f.second, 2, '0');
  *at = '\0';
}
