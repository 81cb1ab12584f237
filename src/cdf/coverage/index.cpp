// Parsing index lines and reading index files.

#include "index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace coverage {

namespace {

// Turns index text into entries timed in whole seconds, and times back into text. Bytes are read
// into an anonymous mapping, the mapping is moved into a DataSet, and its lines are parsed in
// place, so entry paths are views that live as long as that mapping. A line that fails any check
// leaves its number in the data set instead of an entry. Read errors travel up as errno values and
// become messages at the outermost call.
constexpr Seconds kDay = 86400;

bool is_leap(Seconds y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// `m` indexes the table unchecked, so it must be 1 to 12; parse_time tests the month first.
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

// Fills `width` columns from the right and returns the position after them. The rightmost column
// gets a digit even for 0, and columns left of the number get the pad: 999 in four blank-padded
// columns gives " 999", and 0 gives "   0".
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
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: year -1 falls in
  // era -1 with yoe 399.
  const Seconds era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Counted from March, month lengths repeat every five months, 153 days in all; January is month
  // 10 and starts at day 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 0000-01-01, doe is 399 * 365 + 99 - 3 + 306 = 146037; less one era of 146097 and plus 60,
  // that is day 0.
  return era * 146097 + static_cast<Seconds>(doe) + 60;  // 0000-03-01 is day 60
}

CivilDate civil_from_days(Seconds days) {
  days -= 60;
  const Seconds era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // Leap days are taken out before dividing by 365. The last term acts on the era's final day, a
  // leap day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<Seconds>(yoe) + era * 400 + (month <= 2), month, day};
}

std::optional<Seconds> parse_time(std::string_view text) {
  if (text.size() != kTimeTextLength) return std::nullopt;
  const char* s = text.data();
  int i = 0;
  while (i < 3 && s[i] == ' ') ++i;
  Seconds year = 0;
  // At most three blanks were skipped, so the fourth column must be a digit, and a blank after a
  // digit fails here.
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
  if (month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59) {
    return std::nullopt;
  }
  const Seconds in_day = hour * 3600 + minute * 60 + second;
  // Has to come before the calendar check, which refuses month 0. The time of day still counts: "
  // 0-00-00/12:00:00" gives 43200.
  if (year == 0 && month == 0 && day == 0) return in_day;
  if (month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) {
    return std::nullopt;
  }
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kDay +
         in_day;
}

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

// 90061 seconds is one day and 3661 seconds, so it gives "1d01:01:01".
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

std::optional<Entry> parse_line(std::string_view line) {
  // FIRST, a blank, LAST, two blanks, a path of one byte at least, two
  // blanks and a count of one digit at least.
  constexpr std::size_t kPathAt = 2 * kTimeTextLength + 3;
  if (line.size() < kPathAt + 4) return std::nullopt;
  if (line[kTimeTextLength] != ' ' || line[kPathAt - 2] != ' ' || line[kPathAt - 1] != ' ') {
    return std::nullopt;
  }
  // The count is sought from the end because the path may hold digits and blanks: in "a  5  7" the
  // path is "a  5" and the count 7.
  std::size_t digits = 0;
  while (digits < line.size() && is_digit(line[line.size() - 1 - digits])) ++digits;
  // kMaxRecords has ten digits, and a ten-digit number cannot overflow the 64-bit sum below.
  if (digits == 0 || digits > 10) return std::nullopt;
  const std::size_t count_at = line.size() - digits;
  if (count_at < kPathAt + 3 || line[count_at - 1] != ' ' || line[count_at - 2] != ' ') {
    return std::nullopt;
  }
  std::int64_t records = 0;
  for (std::size_t i = count_at; i < line.size(); ++i) records = records * 10 + (line[i] - '0');
  if (records < 1 || records > kMaxRecords) return std::nullopt;

  const auto first = parse_time(line.substr(0, kTimeTextLength));
  const auto last = parse_time(line.substr(kTimeTextLength + 1, kTimeTextLength));
  if (!first || !last) return std::nullopt;
  Entry entry;
  entry.first = *first;
  entry.last = *last;
  // A view, not a copy: the bytes of `line` must outlive the entry.
  entry.path = line.substr(kPathAt, count_at - 2 - kPathAt);
  entry.records = records;
  return entry;
}

namespace {

// Anonymous memory for `size` bytes, in huge pages where the kernel has
// them: an index of a hundred megabytes would otherwise take tens of
// thousands of page faults to fill.
char* map_memory(std::size_t size) {
  void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return nullptr;
  ::madvise(at, size, MADV_HUGEPAGE);
  return static_cast<char*>(at);
}

}  // namespace

IndexText::IndexText(std::string_view bytes) {
  // mmap refuses a length of 0, so empty text keeps a null data_ and owns no mapping.
  if (bytes.empty()) return;
  data_ = map_memory(bytes.size());
  if (data_ == nullptr) throw std::bad_alloc();
  std::memcpy(data_, bytes.data(), bytes.size());
  size_ = capacity_ = bytes.size();
}

// Hands over the mapping without moving its bytes, so views into the text stay valid. The source
// is left null, and its destructor unmaps nothing.
IndexText& IndexText::operator=(IndexText&& other) noexcept {
  if (this == &other) return *this;
  release();
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

void IndexText::release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

int IndexText::read_all(int fd, IndexText& text) {
  // The memory doubles as it fills, by moving its pages, not its bytes.
  text.release();
  text.data_ = map_memory(std::size_t{4} << 20);
  if (text.data_ == nullptr) return ENOMEM;
  text.capacity_ = std::size_t{4} << 20;
  for (;;) {
    // Growing before the read leaves room for at least one byte, so a result of 0 below means the
    // end of the input, not a full buffer.
    if (text.size_ == text.capacity_) {
      void* grown = ::mremap(text.data_, text.capacity_, 2 * text.capacity_, MREMAP_MAYMOVE);
      // A failed mremap leaves the old mapping in place, and `text` still describes it, so the
      // destructor can unmap it.
      if (grown == MAP_FAILED) return ENOMEM;
      text.data_ = static_cast<char*>(grown);
      ::madvise(text.data_ + text.capacity_, text.capacity_, MADV_HUGEPAGE);
      text.capacity_ *= 2;
    }
    const ssize_t n = ::read(fd, text.data_ + text.size_, text.capacity_ - text.size_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    text.size_ += static_cast<std::size_t>(n);
  }
}

void parse_index(IndexText text, DataSet& set) {
  // The text moves in before parsing, so that the paths point into the mapping `set` keeps.
  set.text = std::move(text);
  set.entries.clear();
  set.bad_lines.clear();
  const std::string_view all = set.text.view();
  // No index line is shorter than the two times, the separators, a
  // one-byte path and count, and its newline: this many entries at most.
  set.entries.reserve(all.size() / (2 * kTimeTextLength + 8) + 1);
  std::size_t at = 0;
  std::size_t number = 0;
  while (at < all.size()) {
    const std::size_t end = all.find('\n', at);
    const std::size_t stop = end == std::string_view::npos ? all.size() : end;
    ++number;
    if (auto entry = parse_line(all.substr(at, stop - at))) {
      entry->line = number;
      set.entries.push_back(*entry);
    } else {
      set.bad_lines.push_back(number);
    }
    // A newline at the very end starts no further line, but an empty line in the middle is
    // numbered and counted as bad.
    at = stop + 1;
  }
  set.lines = number;
}

std::optional<std::string> read_index(const std::string& name, DataSet& set) {
  set = DataSet{};
  set.name = name;
  const bool is_stdin = name == "-";
  const int fd = is_stdin ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  // Read into a local first, so that a failure part way leaves no text in `set`.
  IndexText text;
  const int error = IndexText::read_all(fd, text);
  if (!is_stdin) ::close(fd);
  if (error != 0) return std::string(std::strerror(error));
  parse_index(std::move(text), set);
  return std::nullopt;
}

std::vector<DataSet> read_arguments(const char* program, int argc, char** argv, bool& failed) {
  // Past this many, the lines of one index that are not index lines are
  // counted rather than listed: a file given by mistake would otherwise
  // bury the other messages.
  constexpr std::size_t kListedBadLines = 10;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) names.emplace_back(argv[i]);
  if (names.empty()) names.emplace_back("-");

  std::vector<DataSet> sets;
  failed = false;
  for (const std::string& name : names) {
    DataSet set;
    const char* shown = name == "-" ? "standard input" : name.c_str();
    if (auto error = read_index(name, set)) {
      std::fprintf(stderr, "%s: %s: %s\n", program, shown, error->c_str());
      failed = true;
      // An unreadable index adds no data set, so the result can be shorter than the list of names.
      continue;
    }
    const std::size_t bad = set.bad_lines.size();
    for (std::size_t i = 0; i < bad && i < kListedBadLines; ++i) {
      std::fprintf(stderr, "%s: %s:%zu: not an index line\n", program, shown, set.bad_lines[i]);
    }
    if (bad > kListedBadLines) {
      std::fprintf(stderr, "%s: %s: %zu more lines are not index lines\n", program, shown,
                   bad - kListedBadLines);
    }
    // A data set with bad lines is still returned, with the entries that did parse.
    if (bad > 0) failed = true;
    sets.push_back(std::move(set));
  }
  return sets;
}

}  // namespace coverage
