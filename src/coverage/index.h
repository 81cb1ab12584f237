// Index lines as cdfspan prints them: "FIRST LAST  PATH  COUNT", with the
// times in its text "yyyy-mm-dd/hh:mm:ss". Parsed exactly: times are whole
// seconds of the proleptic Gregorian calendar with a year 0, the calendar of
// the times cdfspan prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// What is wrong with a line that is not an index line, field by field from
// the left; `none` for an index line.
enum class LineFault : std::uint8_t {
  none,
  empty,             // nothing on the line
  first_time_form,   // the first 19 bytes are not yyyy-mm-dd/hh:mm:ss
  first_time_value,  // ... but name no real day or time of day
  first_separator,   // not one blank between the two times
  last_time_form,
  last_time_value,
  path_separator,   // not two blanks after the last time
  trailing_blank,   // a blank or tab ends the line
  no_count,         // no digits end the line
  count_separator,  // not two blanks before the count
  count_range,      // the count is 0 or above kMaxRecords
  no_path,          // nothing between the separators
  too_many,         // an index line past the kMaxEntries'th
};

// The most index lines one index may hold; those past it are refused.
inline constexpr std::size_t kMaxEntries = 0xFFFFFFFE;

// A short text of what is wrong, to follow "not an index line: ".
[[nodiscard]] const char* fault_text(LineFault fault);

// Parses a line without its line end into `entry` (its `line` untouched).
// The path is everything between the two-blank separators, so it may hold
// blanks itself; the count is 1 to kMaxRecords.
[[nodiscard]] LineFault parse_line(std::string_view line, Entry& entry);

// Keeps the paths of the index lines, and only them, in blocks that never
// move: the entries point into it, and the rest of each line (times,
// count, line end) is dropped as soon as it is parsed, so an index costs
// less memory than its text.
class PathStore {
 public:
  [[nodiscard]] std::string_view keep(std::string_view bytes);

 private:
  struct Unmap {
    std::size_t size;
    void operator()(char* at) const;
  };
  std::vector<std::unique_ptr<char, Unmap>> blocks_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_block_ = 0;
};

// A line that is not an index line: its number (from 1) and what is wrong.
struct BadLine {
  std::size_t line;
  LineFault fault;
  bool operator==(const BadLine&) const = default;
};

// One index file: a data set. `entries` point into `paths`, so a DataSet is
// moved, never copied.
struct DataSet {
  std::string name;  // as named by the user; "-" for standard input
  PathStore paths;
  std::vector<Entry> entries;      // the index lines, in file order
  std::vector<BadLine> bad_lines;  // the other lines
  std::size_t lines = 0;           // all lines read
  // The files cdfspan refused that belong to this data set, when its
  // messages were given (`refused_checked`).
  bool refused_checked = false;
  std::vector<std::string> refused;

  DataSet() = default;
  DataSet(DataSet&&) = default;
  DataSet& operator=(DataSet&&) = default;
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;
};

// Parses the whole lines at the start of `text` into `set`, and the last
// one though it lacks its newline when `at_end`; returns the bytes used. A
// line ends at a newline, or a CR and a newline.
std::size_t parse_lines(std::string_view text, bool at_end, DataSet& set);

// Parses all of `text` into `set`, replacing what it held.
void parse_index(std::string_view text, DataSet& set);

// Reads the index file `name` ("-": standard input) into `set`, a piece at
// a time. On a read error returns its text (from strerror) and leaves `set`
// empty.
[[nodiscard]] std::optional<std::string> read_index(const std::string& name, DataSet& set);

// Asks the kernel for huge pages for the whole 2 MiB pages within [at, at +
// size): a large array then fills with a page fault per 2 MiB, not per 4 KiB.
// A hint only; nothing changes where there are none.
void advise_huge_pages(const void* at, std::size_t size);

// What both tools read: the data sets, and the files cdfspan refused.
struct Inputs {
  std::vector<DataSet> sets;  // in argument order
  bool refused_given = false;
  std::vector<std::string> refused_elsewhere;  // refused files of none of the sets
  bool usage_error = false;                    // nothing was read
  Seconds latest = 0;                          // see latest_plausible
};

// The arguments of both tools: the index files (standard input, "-", when
// none is named) and the file of cdfspan's messages, if given.
struct Arguments {
  std::vector<std::string> names;
  std::optional<std::string> refused_name;
  bool usage_error = false;
};
[[nodiscard]] Arguments parse_arguments(const char* program, int argc, char** argv);

// Reads the index `name` into `set`, reporting on standard error as
// read_arguments does (nothing when `quiet`); false when it cannot be read.
// `failed` is set when anything was reported.
void report_bad_lines(const char* program, const std::string& name, const DataSet& set,
                      bool& failed);
bool read_set(const char* program, const std::string& name, DataSet& set, bool quiet, bool& failed);

// Reads cdfspan's messages from `name` and returns the refused files,
// reporting as read_arguments does.
[[nodiscard]] std::vector<std::string> read_refused(const char* program, const std::string& name,
                                                    bool& failed);

// The latest plausible time of the data in the index files `names`: a
// year after the newest of their modification times (the time of reading
// for standard input, or for a file that cannot be looked at). No data
// are taken after their index is written, and a year leaves room for
// predicted times.
[[nodiscard]] Seconds latest_plausible(const std::vector<std::string>& names);

// What both tools do with their arguments: "--refused FILE" (or
// "--refused=FILE") names cdfspan's messages, "--" ends the options, and
// every other argument is an index file (standard input when none is). It
// reads each index and the messages, reporting on standard error, as
// "PROGRAM: NAME: ...", each file that cannot be read, the first lines of
// each index that are not index lines, with what is wrong with each, and
// the first lines of the messages that are none of cdfspan's; and gives
// each refused file to its data set (see assign_refused). `failed` is set
// when anything was reported.
[[nodiscard]] Inputs read_arguments(const char* program, int argc, char** argv, bool& failed);

}  // namespace coverage
