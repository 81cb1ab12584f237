// Refused files from cdfspan's messages, and their data sets.

#include "refused.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace coverage {

namespace {

// Plain ASCII comparison, so the answer doesn't depend on the locale and a byte above 127 in a
// path is simply no digit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` is a name of a cdfspan status: "CDF_READ_ERROR", say.
bool is_status_name(std::string_view text) {
  // The empty text is turned away first because std::all_of is true of an empty range; without
  // that, a line starting with ": " would pass for a status.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
  });
}

// `path` without a final ".cdf", ".CDF" or ".Cdf", as cdfspan names a file
// it cannot open after its path.
std::string_view without_extension(std::string_view path) {
  // One extension at most goes: "a.cdf.cdf" gives "a.cdf".
  for (const std::string_view ext : {".cdf", ".CDF", ".Cdf"}) {
    if (path.ends_with(ext)) return path.substr(0, path.size() - ext.size());
  }
  return path;
}

// "PATH (NAME)" with NAME the path without its extension: the path is
// either half of the text, or the longer part of it by the extension.
std::string_view path_before_name(std::string_view text) {
  if (!text.ends_with(')')) return {};
  text.remove_suffix(1);
  // path + " (" + name, the name as long as the path or 4 bytes shorter.
  for (const std::size_t twice : {text.size() - 2, text.size() + 2}) {
    // Without its ")", "a.cdf (a)" has 8 bytes. Equal halves would make the path (8 - 2) / 2 = 3
    // bytes long, which fails the comparison below; with an extension it is (8 + 2) / 2 = 5 bytes,
    // "a.cdf", and the name "a" fits.
    const std::size_t n = twice / 2;
    // For a text under two bytes the unsigned size() - 2 wraps around, hence the size test. The
    // last test keeps substr(n + 2) within the text, as substr throws past the end.
    if (text.size() < 2 || twice % 2 != 0 || n == 0 || n + 2 > text.size()) continue;
    const std::string_view path = text.substr(0, n);
    // The split is proven by comparing the two parts, never by searching for " (", so a path that
    // holds " (" itself is still read whole.
    if (text.substr(n, 2) == " (" && text.substr(n + 2) == without_extension(path)) return path;
  }
  return {};
}

// The reasons of "Error: filename = PATH, REASON".
constexpr std::string_view kReasons[] = {
    "could not find either rvar or zvar named 'Epoch'.",
    "could not get first time record of rvariable 'Epoch'.",
    "could not get last time record of rvariable 'Epoch'.",
    "could not get first time record of zvariable 'Epoch'.",
    "could not get last time record of zvariable 'Epoch'.",
};

std::string_view path_before_reason(std::string_view text) {
  for (const std::string_view reason : kReasons) {
    // Strictly longer than the reason and its ", ", so the path returned is never empty.
    if (text.size() > reason.size() + 2 && text.ends_with(reason) &&
        text.substr(text.size() - reason.size() - 2, 2) == ", ") {
      return text.substr(0, text.size() - reason.size() - 2);
    }
  }
  // ", 'Epoch' is of data type N, not a time type."
  static constexpr std::string_view kTail = ", not a time type.";
  static constexpr std::string_view kType = ", 'Epoch' is of data type ";
  if (!text.ends_with(kTail)) return {};
  // Walks back from the tail over the type number to where it starts, then expects kType right
  // before it. Reading from the end leaves the path free to contain commas and quotes.
  std::size_t at = text.size() - kTail.size();
  while (at > 0 && is_digit(text[at - 1])) --at;
  if (at > 0 && text[at - 1] == '-') --at;
  // `at` must exceed kType.size(), which leaves at least one byte of path and keeps the
  // subtraction from wrapping.
  if (at == text.size() - kTail.size() || at <= kType.size() ||
      text.substr(at - kType.size(), kType.size()) != kType) {
    return {};
  }
  return text.substr(0, at - kType.size());
}

}  // namespace

// The branches for the three known openings only fill `path`; the kind is settled at the end. The
// returned path is a view into `line`, so the caller's text must outlive the Message.
Message parse_message(std::string_view line) {
  static constexpr std::string_view kOpen = "Unable to open CDF file: ";
  static constexpr std::string_view kError = "Error: filename = ";
  static constexpr std::string_view kRecords = "Number records: ";
  static constexpr std::string_view kInFile = " is too small in file: ";
  Message m;
  std::string_view path;
  if (line.starts_with(kOpen)) {
    path = path_before_name(line.substr(kOpen.size()));
  } else if (line.starts_with(kError)) {
    path = path_before_reason(line.substr(kError.size()));
  } else if (line.starts_with(kRecords)) {
    // The first occurrence is the message's own, as only the record count stands before it; a path
    // repeating these words is kept whole.
    const std::size_t at = line.find(kInFile);
    if (at != std::string_view::npos) path = line.substr(at + kInFile.size());
  } else {
    const std::size_t colon = line.find(": ");
    const bool status_text =
        colon != std::string_view::npos && is_status_name(line.substr(0, colon));
    if (status_text || line.starts_with("status = -") || line.starts_with("Usage: cdfspan "))
      m.kind = MessageKind::other;
    return m;
  }
  // A line with a known opening but an end that couldn't be read has an empty path here and stays
  // unknown, so parse_refused reports its number.
  if (!path.empty()) {
    m.kind = MessageKind::refused;
    m.path = path;
  }
  return m;
}

// Strips date folders from the end, one per round: "/d/mms1/2016/01/f.cdf" goes from
// "/d/mms1/2016/01" to "/d/mms1/2016" to "/d/mms1", where "mms1" doesn't start with a digit and
// ends the loop. The result is a view into `path`.
std::string_view data_set_folder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view dir = path.substr(0, slash);
  for (;;) {
    const std::size_t at = dir.rfind('/');
    const std::string_view name = at == std::string_view::npos ? dir : dir.substr(at + 1);
    // A digit is required at both ends, so a folder named "-" or "2016-" is no date. An empty name
    // is tested first, as front() and back() need a character.
    const bool date =
        !name.empty() && is_digit(name.front()) && is_digit(name.back()) &&
        std::all_of(name.begin(), name.end(), [](char c) { return is_digit(c) || c == '-'; });
    if (!date) return dir;
    // The whole directory was dates, as in "2016/01/f.cdf".
    if (at == std::string_view::npos) return {};
    dir = dir.substr(0, at);
  }
}

RefusedFiles parse_refused(std::string_view text) {
  RefusedFiles out;
  // Views into the caller's buffer, which stays put while `text` itself is shortened line by line.
  std::unordered_set<std::string_view> seen;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    // Counted before the line is judged, so blank lines count too; a blank line is itself unknown
    // and gets listed.
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const Message m = parse_message(line);
    if (m.kind == MessageKind::unknown) out.unknown_lines.push_back(number);
    if (m.kind == MessageKind::refused && seen.insert(m.path).second)
      out.paths.emplace_back(m.path);
  }
  return out;
}

std::string name_pattern(std::string_view name) {
  // Where the date starts: a run of six digits or more, or yyyy-mm-dd.
  std::size_t date = name.size();
  for (std::size_t i = 0; i < name.size() && date == name.size(); ++i) {
    // Only the start of a run of digits is looked at; from inside one, a long run would be
    // measured short.
    if (!is_digit(name[i]) || (i > 0 && is_digit(name[i - 1]))) continue;
    std::size_t j = i;
    while (j < name.size() && is_digit(name[j])) ++j;
    // The bound j + 6 <= size covers the last index read, j + 5. In "2016-01-02", i is 0, j is 4
    // and the size is 10, which just fits.
    const bool dashed = j - i == 4 && j + 6 <= name.size() && name[j] == '-' &&
                        is_digit(name[j + 1]) && is_digit(name[j + 2]) && name[j + 3] == '-' &&
                        is_digit(name[j + 4]) && is_digit(name[j + 5]);
    if (j - i >= 6 || dashed) date = i;
  }
  std::string out(name.substr(0, date));
  // With a date found, "mms1_20160101_v3.1.cdf" becomes "mms1_#_v#.#.cdf": the 1 of "mms1" lies
  // before the date and is kept, so products told apart by such digits keep separate patterns.
  for (std::size_t i = date; i < name.size();) {
    if (is_digit(name[i])) {
      out += '#';
      while (i < name.size() && is_digit(name[i])) ++i;
    } else {
      out += name[i++];
    }
  }
  return out;
}

namespace {

// The key of a path's product: its data-set folder and its name pattern.
std::string product_key(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string key(data_set_folder(path));
  // Must stay the same composition as the key add_set() builds for by_pattern_, or owners() finds
  // nothing there.
  key += '/';
  key += name_pattern(name);
  return key;
}

void add_to(std::unordered_map<std::string, std::vector<std::size_t>>& map, std::string key,
            std::size_t set) {
  std::vector<std::size_t>& list = map[std::move(key)];
  // Comparing with the last element alone suffices while each set's entries are added in one go;
  // owners() relies on there being no repeats when it tests for a size of 1.
  if (list.empty() || list.back() != set) list.push_back(set);
}

}  // namespace

void RefusedMatcher::add_set(std::size_t set, std::span<const Entry> entries) {
  // An index lists a folder's files together, mostly: a path in the
  // directory of the line before, of the same pattern, costs no look-up.
  std::string_view last_dir;
  std::string last_pattern;
  bool any = false;
  for (const Entry& e : entries) {
    const std::size_t slash = e.path.rfind('/');
    const std::string_view dir =
        slash == std::string_view::npos ? std::string_view{} : e.path.substr(0, slash);
    std::string pattern =
        name_pattern(slash == std::string_view::npos ? e.path : e.path.substr(slash + 1));
    if (any && dir == last_dir && pattern == last_pattern) continue;
    // Worked out before last_dir is overwritten. The data-set folder depends on the directory
    // alone, so both maps need an entry only when the directory changes.
    const bool new_dir = !any || dir != last_dir;
    any = true;
    last_dir = dir;
    last_pattern = pattern;
    const std::string folder(data_set_folder(e.path));
    if (new_dir) {
      add_to(by_dir_, std::string(dir), set);
      add_to(by_folder_, folder, set);
    }
    add_to(by_pattern_, folder + '/' + pattern, set);
  }
}

// Goes from the most specific match to the least. A pattern match may name several sets, whereas a
// directory or folder shared by several sets says nothing about which one is meant.
std::vector<std::size_t> RefusedMatcher::owners(std::string_view path) const {
  if (const auto it = by_pattern_.find(product_key(path)); it != by_pattern_.end())
    return it->second;
  const std::size_t slash = path.rfind('/');
  const std::string dir(slash == std::string_view::npos ? std::string_view{}
                                                        : path.substr(0, slash));
  if (const auto it = by_dir_.find(dir); it != by_dir_.end() && it->second.size() == 1)
    return it->second;
  if (const auto it = by_folder_.find(std::string(data_set_folder(path)));
      it != by_folder_.end() && it->second.size() == 1) {
    return it->second;
  }
  return {};
}

std::vector<std::string> assign_refused(std::span<DataSet> sets, std::vector<std::string> paths) {
  RefusedMatcher matcher;
  // Every set is added before the first look-up, since whether a directory has a single owner is
  // known only once all sets are in.
  for (std::size_t i = 0; i < sets.size(); ++i) {
    sets[i].refused_checked = true;
    sets[i].refused.clear();
    matcher.add_set(i, sets[i].entries);
  }
  std::vector<std::string> none;
  for (std::string& path : paths) {
    const std::vector<std::size_t> owners = matcher.owners(path);
    if (owners.empty()) {
      none.push_back(std::move(path));
      continue;
    }
    // Copied, not moved, because several sets may receive the same path.
    for (const std::size_t set : owners) sets[set].refused.push_back(path);
  }
  return none;
}

std::vector<RefusedFolder> refused_folders(const std::vector<std::string>& paths) {
  std::vector<RefusedFolder> folders;
  // The keys are views into `paths`, which doesn't change here. Views into `folders` could dangle
  // when that vector grows.
  std::unordered_map<std::string_view, std::size_t> at;
  for (const std::string& path : paths) {
    const std::string_view folder = data_set_folder(path);
    // folders.size() is the index the new folder is about to get; for a folder already seen,
    // try_emplace keeps the old index.
    const auto [it, added] = at.try_emplace(folder, folders.size());
    if (added) folders.push_back({std::string(folder), {}});
    folders[it->second].paths.push_back(path);
  }
  return folders;
}

}  // namespace coverage
