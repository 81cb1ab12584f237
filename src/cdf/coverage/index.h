// Index lines as cdfspan prints them: "FIRST LAST  PATH  COUNT", with the
// times in its text "yyyy-mm-dd/hh:mm:ss". Parsed exactly: times are whole
// seconds of the proleptic Gregorian calendar with a year 0, the calendar of
// the times cdfspan prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace coverage {

// Seconds since 0000-01-01/00:00:00.
using Seconds = std::int64_t;

// Length of a time text; a buffer for one needs one more byte.
inline constexpr std::size_t kTimeTextLength = 19;

// The highest record count cdfspan can print: a CDF record number is a
// signed 32-bit value. Bounding it keeps the sum over any index exact.
inline constexpr std::int64_t kMaxRecords = std::int64_t{1} << 31;

// Calendar days: days from 0000-01-01 to a date (month and day in range),
// and back.
struct CivilDate {
  Seconds year;
  unsigned month;
  unsigned day;
};
[[nodiscard]] Seconds days_from_civil(Seconds year, unsigned month, unsigned day);
[[nodiscard]] CivilDate civil_from_days(Seconds days);

// Reads a time text: a year of 1 to 4 digits right-aligned in 4 columns
// with blanks (or zeros), then "-mm-dd/hh:mm:ss" with a real calendar day
// and a second from 0 to 59. "   0-00-00/00:00:00", which cdfspan prints
// for an epoch of -0.0, is the start of year 0.
[[nodiscard]] std::optional<Seconds> parse_time(std::string_view text);

// Writes `t` as cdfspan does, and a terminating NUL. `t` must lie in the
// years 0 to 9999.
void format_time(Seconds t, char (&text)[kTimeTextLength + 1]);

// A length of time as "hh:mm:ss", with "Nd" in front from one day up.
[[nodiscard]] std::string format_duration(Seconds length);

// One index line: the file it names, its first and last time and its
// record count, and where the line stands in its index (from 1).
struct Entry {
  Seconds first = 0;
  Seconds last = 0;
  std::string_view path;
  std::int64_t records = 0;
  std::size_t line = 0;
};

// Parses a line without its newline; nothing if it is not an index line.
// The path is everything between the two-blank separators, so it may hold
// blanks itself; the count is 1 to kMaxRecords.
[[nodiscard]] std::optional<Entry> parse_line(std::string_view line);

// The bytes of one index, in memory of their own.
class IndexText {
 public:
  IndexText() = default;
  explicit IndexText(std::string_view bytes);
  IndexText(IndexText&& other) noexcept { *this = std::move(other); }
  IndexText& operator=(IndexText&& other) noexcept;
  IndexText(const IndexText&) = delete;
  IndexText& operator=(const IndexText&) = delete;
  ~IndexText() { release(); }

  // Reads `fd` to its end; on failure returns errno's value.
  [[nodiscard]] static int read_all(int fd, IndexText& text);

  [[nodiscard]] std::string_view view() const { return {data_, size_}; }

 private:
  void release();

  // data_ is a mapping of capacity_ bytes of anonymous memory, size_ of
  // them in use.
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// One index file: a data set. `entries` point into `text`, so a DataSet is
// moved, never copied.
struct DataSet {
  std::string name;  // as named by the user; "-" for standard input
  IndexText text;
  std::vector<Entry> entries;          // the index lines, in file order
  std::vector<std::size_t> bad_lines;  // numbers of the other lines
  std::size_t lines = 0;               // all lines read

  DataSet() = default;
  DataSet(DataSet&&) = default;
  DataSet& operator=(DataSet&&) = default;
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;
};

// Splits `text` into lines (the last one may lack its newline) and parses
// them into `set`, which takes the text over.
void parse_index(IndexText text, DataSet& set);
inline void parse_index(std::string_view text, DataSet& set) { parse_index(IndexText(text), set); }

// Reads the index file `name` ("-": standard input) into `set`. On a read
// error returns its text (from strerror) and leaves `set` empty.
[[nodiscard]] std::optional<std::string> read_index(const std::string& name, DataSet& set);

// What both tools do with their arguments: reads each index named (standard
// input when none is), reporting on standard error, as "PROGRAM: NAME: ...",
// each file that cannot be read and the first lines of each that are not
// index lines. Returns the data sets read, in argument order; `failed` is set
// when anything was reported.
[[nodiscard]] std::vector<DataSet> read_arguments(const char* program, int argc, char** argv,
                                                  bool& failed);

}  // namespace coverage
