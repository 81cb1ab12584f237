/*
 * Formats index lines with one shared format and gathers them in a static buffer for standard
 * output. put_index_line formats straight into the buffer's free end and counts a line only once
 * it fits whole. flush_index_lines empties the buffer and must follow the last line, or gathered
 * lines are lost.
 */
#include "lines.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <string>

#include "span.h"

namespace {

constexpr const char* kFormat = "%s %s  %s  %ld\n";

// Whole lines not yet written; snprintf's terminator takes the last byte.
char pending[PIPE_BUF];
// No lock guards this state, so calls must not overlap across threads.
std::size_t used = 0;

void write_all(const char* bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(STDOUT_FILENO, bytes, n);
    if (done < 0 && errno == EINTR) continue;
    // As with stdio, output that cannot be written is lost; the run goes on.
    if (done <= 0) return;
    bytes += done;
    n -= static_cast<std::size_t>(done);
  }
}

bool to_terminal() {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

}  // namespace

int format_index_line(char* to, std::size_t room, const char* start_text, const char* end_text,
                      const char* path, long nrecs) {
  return std::snprintf(to, room, kFormat, start_text, end_text, path, nrecs);
}

std::string index_line(double start, double end, const char* path, long nrecs) {
  char start_text[kEpochTextSize];
  char end_text[kEpochTextSize];
  epoch_to_str(start, start_text);
  epoch_to_str(end, end_text);
  std::string line(kEpochTextSize * 2, '\0');
  // The terminator goes in the byte a std::string keeps past size(), so 200 characters still fit;
  // a longer line is measured here, then formatted again.
  const int n = format_index_line(line.data(), line.size() + 1, start_text, end_text, path, nrecs);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) > line.size()) {
    line.resize(static_cast<std::size_t>(n));
    format_index_line(line.data(), line.size() + 1, start_text, end_text, path, nrecs);
  }
  line.resize(static_cast<std::size_t>(n));
  return line;
}

void put_index_line(const char* start_text, const char* end_text, const char* path, long nrecs) {
  int n =
      format_index_line(pending + used, sizeof pending - used, start_text, end_text, path, nrecs);
  if (n < 0) return;
  auto len = static_cast<std::size_t>(n);
  // Equal is too long as well: with 59 bytes free, a 59-byte line loses its newline to the
  // terminator. `used` has not moved, so the cut copy is never written.
  if (len >= sizeof pending - used) {
    // It did not fit behind the lines gathered: they go first.
    flush_index_lines();
    if (len < sizeof pending) {
      format_index_line(pending, sizeof pending, start_text, end_text, path, nrecs);
    } else {
      std::string line(len + 1, '\0');
      format_index_line(line.data(), line.size(), start_text, end_text, path, nrecs);
      write_all(line.data(), len);
      return;
    }
  }
  used += len;
  if (to_terminal()) flush_index_lines();
}

void flush_index_lines() {
  write_all(pending, used);
  // Reset even after a failed write, so no line is sent twice.
  used = 0;
}
