// Parsing index lines and reading index files.

#include "index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "refused.h"

namespace coverage {

namespace {

// Turns index text into entries and gathers the inputs of a command line. Bytes go from
// read_index, which reads a file or standard input in pieces, through parse_lines, which cuts and
// numbers the lines, to parse_line, which fills an Entry or names the first fault it meets. Times
// become seconds counted from 0000-01-01, and the paths of good lines are copied into the data
// set's own store because the read buffer is reused. Bad lines are collected beside the entries
// and do not stop the reading. read_arguments runs it all and raises one shared `failed` flag
// along the way.
constexpr Seconds kDay = 86400;
// The fill time less a second: the latest time that is neither fill nor
// past the calendar cdfspan prints.
constexpr Seconds kFillTimeBound = 3652424 * kDay + 86398;

// Year 0 is a leap year by this rule, as 2000 is and 1900 is not.
bool is_leap(Seconds y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// `m` must be 1 to 12, since it indexes the table unchecked; parse_time tests the month first and
// relies on `||` stopping there.
unsigned days_in_month(Seconds y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Two digits at `at`; -1 if either is not one.
int two_digits(const char* at) {
  if (!is_digit(at[0]) || !is_digit(at[1])) return -1;
  return (at[0] - '0') * 10 + (at[1] - '0');
}

// Fills the field from its right end and returns the place after it, so that calls can be chained.
// The last digit is written even for 0, so year 0 at width 4 with a blank pad gives three blanks
// and "0". `value` must not be negative, and digits beyond `width` are dropped.
char* put_digits(char* at, Seconds value, int width, char pad) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = i == width - 1 || value != 0 ? static_cast<char>('0' + value % 10) : pad;
    value /= 10;
  }
  return at + width;
}

}  // namespace

// The year is counted from March, so that the leap day ends it, and whole
// 400-year eras hold 146097 days.
Seconds days_from_civil(Seconds y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted first to round down: year -1,
  // which holds January of year 0, falls in era -1 and not in era 0.
  const Seconds era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * n + 2) / 5 is the number of days before the n-th month after March: 31 for April (n =
  // 1), 61 for May (n = 2).
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 0000-01-01 comes out as -146097 + 146037 + 60 = 0, and 1970-01-01 as 719528.
  return era * 146097 + static_cast<Seconds>(doe) + 60;  // 0000-03-01 is day 60
}

// The inverse of days_from_civil: it splits the days into era, year of the era, day of the
// March-based year and month in turn, and moves January and February back into the following year
// at the end.
CivilDate civil_from_days(Seconds days) {
  days -= 60;
  const Seconds era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // The corrections take out leap days before dividing by 365. Day 1460 of an era is the leap day
  // that ends its fourth year: 1460 / 365 would give year 4, while (1460 - 1) / 365 gives 3.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<Seconds>(yoe) + era * 400 + (month <= 2), month, day};
}

// Accepts just the fixed-width form, with up to three leading blanks in place of year digits, as
// format_time writes them. The length is checked first, so the fixed offsets below stay inside the
// text.
std::optional<Seconds> parse_time(std::string_view text) {
  if (text.size() != kTimeTextLength) return std::nullopt;
  const char* s = text.data();
  int i = 0;
  while (i < 3 && s[i] == ' ') ++i;
  Seconds year = 0;
  // The blanks skipped above stop before the fourth place, so the year has one digit at least, and
  // a blank after a digit is refused.
  for (; i < 4; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    year = year * 10 + (s[i] - '0');
  }
  if (s[4] != '-' || s[7] != '-' || s[10] != '/' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  const int month = two_digits(s + 5);
  const int day = two_digits(s + 8);
  const int hour = two_digits(s + 11);
  const int minute = two_digits(s + 14);
  const int second = two_digits(s + 17);
  // Month and day are only tested for being digits here, because zeros must get through to the
  // all-zero date below. A second of 60 is refused, so leap seconds have no value.
  if (month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59) {
    return std::nullopt;
  }
  const Seconds in_day = hour * 3600 + minute * 60 + second;
  // The date 0000-00-00 is in no calendar but is accepted as day 0, the same day as 0000-01-01.
  // This has to come before the calendar check, which would refuse month 0.
  if (year == 0 && month == 0 && day == 0) return in_day;
  if (month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) {
    return std::nullopt;
  }
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kDay +
         in_day;
}

// `t` must not be negative, since the division and remainder would then give a negative time of
// day. The array type makes the caller provide room for the closing null byte.
void format_time(Seconds t, char (&text)[kTimeTextLength + 1]) {
  const Seconds days = t / kDay;
  const Seconds in_day = t % kDay;
  const CivilDate c = civil_from_days(days);
  char* at = put_digits(text, c.year, 4, ' ');
  *at++ = '-';
  at = put_digits(at, c.month, 2, '0');
  *at++ = '-';
  at = put_digits(at, c.day, 2, '0');
  *at++ = '/';
  at = put_digits(at, in_day / 3600, 2, '0');
  *at++ = ':';
  at = put_digits(at, in_day / 60 % 60, 2, '0');
  *at++ = ':';
  at = put_digits(at, in_day % 60, 2, '0');
  *at = '\0';
}

// The day part appears only from one whole day on: 93784 seconds give "1d02:03:04", and 7384 give
// "02:03:04".
std::string format_duration(Seconds length) {
  char text[40];
  const Seconds days = length / kDay;
  const Seconds rest = length % kDay;
  const int n =
      days > 0
          ? std::snprintf(text, sizeof text, "%lldd%02lld:%02lld:%02lld",
                          static_cast<long long>(days), static_cast<long long>(rest / 3600),
                          static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60))
          : std::snprintf(
                text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return std::string(text, static_cast<std::size_t>(n));
}

namespace {

// The last date read and the time its day starts: the two times of a line,
// and the lines of a data set, mostly fall on few days, so most dates are
// read once.
struct DateCache {
  // The raw ten bytes of the date, compared as text, so the same year padded with zeros instead of
  // blanks is a miss and is parsed anew.
  char date[10] = {};
  Seconds day_start = -1;  // -1 while nothing is cached
};

// Only a text that parsed in full fills the cache, so a match of the date bytes proves the date
// valid and leaves just the separators and the time of day to check, with the same limits as the
// full parser. A failed parse leaves the cache as it was.
std::optional<Seconds> parse_time(std::string_view text, DateCache& cache) {
  if (text.size() == kTimeTextLength && cache.day_start >= 0 &&
      std::memcmp(text.data(), cache.date, sizeof cache.date) == 0) {
    const char* s = text.data();
    const int hour = two_digits(s + 11);
    const int minute = two_digits(s + 14);
    const int second = two_digits(s + 17);
    if (s[10] != '/' || s[13] != ':' || s[16] != ':' || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59) {
      return std::nullopt;
    }
    return cache.day_start + Seconds{hour} * 3600 + Seconds{minute} * 60 + second;
  }
  const auto t = coverage::parse_time(text);
  if (t) {
    std::memcpy(cache.date, text.data(), sizeof cache.date);
    // Rounds down to midnight; the all-zero date gives 0, which is why "nothing cached" is -1 and
    // not 0.
    cache.day_start = *t / kDay * kDay;
  }
  return t;
}

// Whether `text` has the form of a time text, whatever its values.
bool time_shaped(std::string_view text) {
  if (text.size() != kTimeTextLength) return false;
  int i = 0;
  while (i < 3 && text[i] == ' ') ++i;
  for (; i < static_cast<int>(kTimeTextLength); ++i) {
    const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
    // The separators stand three apart from place 4, so (i - 4) / 3 maps places 4, 7, 10, 13 and
    // 16 to 0 through 4 in the string.
    if (separator ? text[i] != "--/::"[(i - 4) / 3] : !is_digit(text[i])) return false;
  }
  return true;
}

}  // namespace

// The texts are string literals, so the pointer stays valid and nobody frees it. The return after
// the switch serves values outside the listed faults.
const char* fault_text(LineFault fault) {
  switch (fault) {
    case LineFault::none:
      return "an index line";
    case LineFault::empty:
      return "empty line";
    case LineFault::first_time_form:
      return "the first time is not yyyy-mm-dd/hh:mm:ss";
    case LineFault::first_time_value:
      return "the first time is no day or time of the calendar";
    case LineFault::first_separator:
      return "not one blank between the two times";
    case LineFault::last_time_form:
      return "the last time is not yyyy-mm-dd/hh:mm:ss";
    case LineFault::last_time_value:
      return "the last time is no day or time of the calendar";
    case LineFault::path_separator:
      return "not two blanks after the last time";
    case LineFault::trailing_blank:
      return "a trailing blank after the record count";
    case LineFault::no_count:
      return "no record count at the end";
    case LineFault::count_separator:
      return "not two blanks before the record count";
    case LineFault::count_range:
      return "the record count is not 1 to 2147483648";
    case LineFault::no_path:
      return "no path";
    case LineFault::too_many:
      return "more than 4294967294 index lines";
  }
  return "not an index line";
}

namespace {

// Checks run from left to right up to the path and then from the end of the line backwards, so the
// path itself may hold blanks and digits. `entry` is written only once every check has passed.
LineFault parse_line(std::string_view line, Entry& entry, DateCache& cache) {
  // FIRST, a blank, LAST, two blanks, a path of one byte at least, two
  // blanks and a count of one digit at least.
  constexpr std::size_t kPathAt = 2 * kTimeTextLength + 3;
  if (line.empty()) return LineFault::empty;
  // substr cuts itself short on a short line, and the length check in parse_time then refuses it.
  const std::string_view first_text = line.substr(0, kTimeTextLength);
  const auto first = parse_time(first_text, cache);
  if (!first) {
    return time_shaped(first_text) ? LineFault::first_time_value : LineFault::first_time_form;
  }
  if (line.size() <= kTimeTextLength || line[kTimeTextLength] != ' ')
    return LineFault::first_separator;
  // The check above guarantees more than 19 bytes, so the start lies within the line or at its
  // end, and substr cannot throw.
  const std::string_view last_text = line.substr(kTimeTextLength + 1, kTimeTextLength);
  const auto last = parse_time(last_text, cache);
  if (!last) {
    return time_shaped(last_text) ? LineFault::last_time_value : LineFault::last_time_form;
  }
  if (line.size() < kPathAt || line[kPathAt - 2] != ' ' || line[kPathAt - 1] != ' ')
    return LineFault::path_separator;
  if (line.back() == ' ' || line.back() == '\t') return LineFault::trailing_blank;
  // Counts the digits at the end of the line, never going back past the place where the path
  // starts.
  std::size_t digits = 0;
  while (digits < line.size() - kPathAt && is_digit(line[line.size() - 1 - digits])) ++digits;
  if (digits == 0) return LineFault::no_count;
  const std::size_t count_at = line.size() - digits;
  if (count_at < kPathAt + 2 || line[count_at - 1] != ' ' || line[count_at - 2] != ' ')
    return LineFault::count_separator;
  // With 19-byte times the path starts at 41, so a count at 43 leaves nothing between the two
  // pairs of blanks, and a count at 44 leaves a path of one byte.
  if (count_at < kPathAt + 3) return LineFault::no_path;
  std::int64_t records = 0;
  // Stops as soon as the value exceeds the limit, so a long run of digits cannot overflow. Leading
  // zeros are accepted.
  for (std::size_t i = count_at; i < line.size() && records <= kMaxRecords; ++i)
    records = records * 10 + (line[i] - '0');
  if (records < 1 || records > kMaxRecords) return LineFault::count_range;
  entry.first = *first;
  entry.last = *last;
  entry.path = line.substr(kPathAt, count_at - 2 - kPathAt);
  entry.records = records;
  return LineFault::none;
}

}  // namespace

// For a single line: the cache lives for this call and can only help when both times fall on one
// date.
LineFault parse_line(std::string_view line, Entry& entry) {
  DateCache cache;
  return parse_line(line, entry, cache);
}

namespace {

// Anonymous memory in huge pages where the kernel has them: the paths of a
// million-line index would otherwise take tens of thousands of page faults
// to fill.
char* map_memory(std::size_t size) {
  void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure by MAP_FAILED, not by null. The huge page advice that follows may fail
  // without harm, so its result is not looked at.
  if (at == MAP_FAILED) throw std::bad_alloc();
  ::madvise(at, size, MADV_HUGEPAGE);
  return static_cast<char*>(at);
}

}  // namespace

// Rounds the start up and the end down to 2 MiB, so memory outside the range is not touched by the
// advice and a range without a whole huge page gets none. For 4 MiB starting at address 1 MiB, the
// stretch from 2 to 4 MiB is advised. Callers do this after reserving and before filling, while
// the pages are still untouched.
void advise_huge_pages(const void* at, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto addr = reinterpret_cast<std::uintptr_t>(at);
  const auto from = (addr + kHuge - 1) & ~(kHuge - 1);
  const auto to = (addr + size) & ~(kHuge - 1);
  // The aligned start as an offset from `at`, so the pointer stays derived from it.
  char* base = static_cast<char*>(const_cast<void*>(at));
  if (to > from) ::madvise(base + (from - addr), to - from, MADV_HUGEPAGE);
}

// munmap needs the length of the mapping, so the deleter carries it along with its block.
void PathStore::Unmap::operator()(char* at) const { ::munmap(at, size); }

// Copies `bytes` and returns a view of the copy. Blocks are not moved or resized once mapped, so
// earlier views stay valid while the store keeps its blocks.
std::string_view PathStore::keep(std::string_view bytes) {
  // Blocks from a mebibyte, each twice the one before up to 64 MiB, so that
  // a small index stays small and a large one takes few blocks; a path
  // longer than a block gets one of its own size.
  if (bytes.size() > left_) {
    // The rest of the old block is left unused. A path larger than the clamped size enlarges only
    // its own block, not the ones after it.
    next_block_ = std::clamp(2 * next_block_, std::size_t{1} << 20, std::size_t{64} << 20);
    const std::size_t size = std::max(next_block_, bytes.size());
    blocks_.emplace_back(map_memory(size), Unmap{size});
    at_ = blocks_.back().get();
    left_ = size;
  }
  // An empty text never causes a block to be mapped, so `at_` may not point into one yet, and
  // memcpy needs valid pointers even for no bytes.
  if (!bytes.empty()) std::memcpy(at_, bytes.data(), bytes.size());
  const std::string_view kept(at_, bytes.size());
  at_ += bytes.size();
  left_ -= bytes.size();
  return kept;
}

// Returns how many bytes were used up. Unless `at_end` is set, a last line without its newline is
// left for the caller to pass again with more text. Entries and line numbers are added to what
// `set` already holds, so pieces of one file can follow each other.
std::size_t parse_lines(std::string_view text, bool at_end, DataSet& set) {
  DateCache cache;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t newline = text.find('\n', at);
    if (newline == std::string_view::npos && !at_end) break;
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Counted before parsing and for bad lines too, so the numbers start at 1 and match the lines
    // of the file.
    ++set.lines;
    Entry entry;
    LineFault fault = parse_line(line, entry, cache);
    // The limit applies to good lines only; a malformed line past it still reports its own fault.
    if (fault == LineFault::none && set.entries.size() == kMaxEntries) fault = LineFault::too_many;
    if (fault == LineFault::none) {
      // The bytes of `text` may be overwritten after this call, as read_index does between pieces,
      // so the path is copied first.
      entry.path = set.paths.keep(entry.path);
      entry.line = set.lines;
      set.entries.push_back(entry);
    } else {
      set.bad_lines.push_back({set.lines, fault});
    }
    at = end + 1;
  }
  // After a last line without a newline, `at` is one past the size of the text.
  return std::min(at, text.size());
}

// Starts the set afresh except for its name, then treats `text` as complete, so its last line
// needs no newline.
void parse_index(std::string_view text, DataSet& set) {
  set.paths = PathStore{};
  set.entries.clear();
  set.bad_lines.clear();
  set.lines = 0;
  parse_lines(text, true, set);
}

// Returns the error text on failure and nothing on success; bad lines are no failure here but wait
// in `set.bad_lines`. The name "-" means standard input.
std::optional<std::string> read_index(const std::string& name, DataSet& set) {
  set = DataSet{};
  set.name = name;
  const bool is_stdin = name == "-";
  const int fd = is_stdin ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  // An index line is 46 bytes at least: room for the lines of a file of
  // known size, kept in one piece of memory that is only touched as it
  // fills.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // The shortest line is 45 bytes and a newline. The 1 added covers a last line without its
    // newline: a file of 45 bytes gives 45 / 46 + 1 = 1 entry.
    const auto most = static_cast<std::size_t>(st.st_size) / (2 * kTimeTextLength + 8) + 1;
    set.entries.reserve(std::min(most, kMaxEntries));
    advise_huge_pages(set.entries.data(), set.entries.capacity() * sizeof(Entry));
  }
  // Pieces of a few mebibytes: the line cut at a piece's end moves to the
  // front, and the buffer grows only for a line longer than it.
  std::size_t capacity = std::size_t{4} << 20;
  auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
  std::size_t held = 0;
  int error = 0;
  for (;;) {
    // A full buffer here means that the last pass found no newline in it. It has to grow before
    // the next read, because a read into no room returns 0 and would pass for the end of the file.
    if (held == capacity) {
      auto grown = std::make_unique_for_overwrite<char[]>(2 * capacity);
      std::memcpy(grown.get(), buffer.get(), held);
      buffer = std::move(grown);
      capacity *= 2;
    }
    const ssize_t n = ::read(fd, buffer.get() + held, capacity - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved at once, since the close below may change errno.
      error = errno;
      break;
    }
    held += static_cast<std::size_t>(n);
    // The read that returns 0 still leads to one more pass, in which a last line without a newline
    // is parsed.
    const std::size_t used = parse_lines({buffer.get(), held}, n == 0, set);
    // The two ranges can overlap, so this must be memmove and not memcpy.
    std::memmove(buffer.get(), buffer.get() + used, held - used);
    held -= used;
    if (n == 0) break;
  }
  if (!is_stdin) ::close(fd);
  // The entries read before the error are dropped, so a caller never takes part of an index for
  // the whole.
  if (error != 0) {
    const std::string text = std::strerror(error);
    set = DataSet{};
    set.name = name;
    return text;
  }
  return std::nullopt;
}

namespace {

// Reads all of the file `name` into `text`; on an error returns its text.
std::optional<std::string> read_whole(const std::string& name, std::string& text) {
  // Unlike read_index, this gives "-" no special meaning and opens a file of that name.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  char buffer[1 << 16];
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    // Ends on an error as well as at the end of the file; what was read before an error stays in
    // `text`.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (error != 0) return std::string(std::strerror(error));
  return std::nullopt;
}

}  // namespace

namespace {

// Past this many, the lines of one file that are not what they should be
// are counted rather than listed: a file given by mistake would otherwise
// bury the other messages.
constexpr std::size_t kListedBadLines = 10;

}  // namespace

// An argument that is not a known option counts as a name, even if it starts with a dash. If
// --refused is given more than once, the last one holds.
Arguments parse_arguments(const char* program, int argc, char** argv) {
  Arguments args;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--") {
      // After the first "--" the rest are names, so a file called "--refused" can be given too.
      options = false;
    } else if (options && arg == "--refused") {
      if (i + 1 == argc) {
        std::fprintf(stderr, "%s: --refused needs the name of a file of cdfspan's messages\n",
                     program);
        args.usage_error = true;
        return args;
      }
      // Takes the next argument as it is, even one that looks like an option, and steps over it.
      args.refused_name = argv[++i];
    } else if (options && arg.starts_with("--refused=")) {
      // 10 is the length of "--refused=".
      args.refused_name = std::string(arg.substr(10));
    } else {
      args.names.emplace_back(arg);
    }
  }
  if (args.names.empty()) args.names.emplace_back("-");
  return args;
}

void report_bad_lines(const char* program, const std::string& name, const DataSet& set,
                      bool& failed) {
  const char* shown = name == "-" ? "standard input" : name.c_str();
  const std::size_t bad = set.bad_lines.size();
  // The flag is only raised and never cleared, so one result can be gathered over many files.
  if (bad > 0) failed = true;
  for (std::size_t i = 0; i < bad && i < kListedBadLines; ++i) {
    std::fprintf(stderr, "%s: %s:%zu: not an index line: %s\n", program, shown,
                 set.bad_lines[i].line, fault_text(set.bad_lines[i].fault));
  }
  // With 13 bad lines, ten are listed and this line reports 3 more.
  if (bad > kListedBadLines) {
    std::fprintf(stderr, "%s: %s: %zu more lines are not index lines\n", program, shown,
                 bad - kListedBadLines);
  }
}

// Returns false only when the index could not be read. A set with bad lines still returns true and
// is used with its good entries, while `failed` records the trouble. `quiet` silences the messages
// but not the flag.
bool read_set(const char* program, const std::string& name, DataSet& set, bool quiet,
              bool& failed) {
  const char* shown = name == "-" ? "standard input" : name.c_str();
  if (auto error = read_index(name, set)) {
    if (!quiet) std::fprintf(stderr, "%s: %s: %s\n", program, shown, error->c_str());
    failed = true;
    return false;
  }
  if (quiet) {
    failed = failed || !set.bad_lines.empty();
  } else {
    report_bad_lines(program, name, set, failed);
  }
  return true;
}

std::vector<std::string> read_refused(const char* program, const std::string& name, bool& failed) {
  std::string text;
  if (auto error = read_whole(name, text)) {
    std::fprintf(stderr, "%s: %s: %s\n", program, name.c_str(), error->c_str());
    failed = true;
  }
  // Runs even after a read error, on whatever text was read before it.
  RefusedFiles refused = parse_refused(text);
  const std::size_t bad = refused.unknown_lines.size();
  for (std::size_t i = 0; i < bad && i < kListedBadLines; ++i) {
    std::fprintf(stderr, "%s: %s:%zu: not a message of cdfspan\n", program, name.c_str(),
                 refused.unknown_lines[i]);
  }
  if (bad > kListedBadLines) {
    std::fprintf(stderr, "%s: %s: %zu more lines are not messages of cdfspan\n", program,
                 name.c_str(), bad - kListedBadLines);
  }
  if (bad > 0) failed = true;
  // The move must be written out, because a member of a local object is not moved on return by
  // itself.
  return std::move(refused.paths);
}

// The bound is the newest modification time among the indexes plus 366 days. Standard input, or a
// file whose state cannot be had, counts as modified now.
Seconds latest_plausible(const std::vector<std::string>& names) {
  std::time_t newest = 0;
  for (const std::string& name : names) {
    struct stat st;
    const std::time_t t =
        name != "-" && ::stat(name.c_str(), &st) == 0 ? st.st_mtime : std::time(nullptr);
    newest = std::max(newest, t);
  }
  const Seconds unix_epoch = days_from_civil(1970, 1, 1) * kDay;
  // The file times count from 1970 and the index times from year 0, hence the shift by 719528
  // days. The cap keeps the bound below the fill time.
  return std::min(unix_epoch + static_cast<Seconds>(newest) + 366 * kDay, kFillTimeBound);
}

Inputs read_arguments(const char* program, int argc, char** argv, bool& failed) {
  // Cleared once here; the functions called below only raise it.
  failed = false;
  Arguments args = parse_arguments(program, argc, argv);
  Inputs in;
  if (args.usage_error) {
    failed = true;
    in.usage_error = true;
    return in;
  }
  in.latest = latest_plausible(args.names);
  for (const std::string& name : args.names) {
    DataSet set;
    // An index that cannot be read is left out and the others are still read, so `in.sets` may
    // hold fewer sets than there are names, or none.
    if (read_set(program, name, set, false, failed)) in.sets.push_back(std::move(set));
  }
  if (args.refused_name) {
    in.refused_given = true;
    // Has to follow the loop, since the refused paths are matched against the sets read there.
    in.refused_elsewhere =
        assign_refused(in.sets, read_refused(program, *args.refused_name, failed));
  }
  return in;
}

}  // namespace coverage
