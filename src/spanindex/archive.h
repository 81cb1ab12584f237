// An index of an archive kept current: the files of a tree, what was recorded
// of each the last time (the state file), and the run that brings the index
// up to date by reading only the files that changed.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What a stat gives of a file, as far as telling a change goes. A copy that
// keeps the modification time still changes the change time; a file replaced
// by another (a rename over it) has another inode.
struct FileStat {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t ino = 0;
  // A multi-file CDF keeps its records in files beside it (NAME.v0, NAME.z1,
  // ...), which change without it: a digest of their names and stats, 0 if
  // there are none.
  std::uint64_t parts = 0;

  bool operator==(const FileStat&) const = default;
};

// One file of the archive as the state records it.
struct Entry {
  // Its path: a view of the Names that find_files filled.
  std::string_view path;
  FileStat stat;
  // The file was refused: `text` holds its messages; else its index line.
  bool refused = false;
  // Its change time was too close to the run that read it to tell a later
  // change by: the next run reads it again.
  bool recheck = false;
  // Taken from an index made by other means (--since), not read.
  bool adopted = false;
  // Its index line or messages: a view of what this run read, or of the
  // state or index the last run wrote (which outlive the entry).
  std::string_view text;
};

// The identity of a file written by a run (the index, the errors log), so
// that a run with nothing to change can tell that they are still the ones it
// wrote and leave them alone.
struct Written {
  std::uint64_t ino = 0;
  std::int64_t size = -1;
  std::int64_t mtime_ns = 0;

  bool operator==(const Written&) const = default;
};

// One file as the state file records it: views into the mapped state and
// index.
struct Recorded {
  std::string_view path;
  FileStat stat;
  bool refused = false;
  bool recheck = false;
  // Its messages, or its index line. The line of a file that read is not
  // kept in the state but is its line of the index (`in_index`): empty
  // until take_lines finds it there.
  std::string_view text;
  bool in_index = false;
};

struct State {
  // The state file's bytes and the index's, mapped, which the entries'
  // views show; the paths, which the state keeps shortened.
  std::shared_ptr<const char> bytes;
  std::shared_ptr<const char> index_bytes;
  std::string paths;
  Written index;
  Written errors;
  // Sorted by path, bytewise, one entry per path.
  std::vector<Recorded> entries;
};

// The paths of the files find_files found, which the entries' views show.
using Names = std::deque<std::string>;

// The CDF files under `dirs` (names ending in .cdf in any case, as
// `find DIR -iname '*.cdf'` finds them; symbolic links are followed to
// files, never into directories; the variable files beside a multi-file CDF
// are stated with it), each path the directory as given joined
// with the path below it, sorted bytewise and without repeats. Their stat
// is in each entry; the rest is empty. A directory that cannot be read is
// an error (the index would lose its files): false, with the reason in
// `error`. The directories are listed on `threads` threads, each making
// room for `expected` files at once.
bool find_files(const std::vector<std::string>& dirs, int threads, std::size_t expected,
                std::vector<Entry>& found, Names& names, std::string& error);

enum class StateRead { missing, read, damaged };

// Reads the state file at `path` into `state`; on `damaged`, `why` says what
// is wrong. The index lines of the files are not read yet (take_lines).
StateRead read_state(const std::string& path, State& state, std::string& why);

// The most files a state file of `bytes` bytes can hold.
std::size_t state_room(std::int64_t bytes);

// Gives each entry whose line is in the index its line, from the index at
// `path`, which must be the file the state says was written (its size and
// modification time) and hold, line by line, those entries' lines (each of
// its entry's path). False if it is not: those entries then have no text,
// and their files must be read again.
bool take_lines(State& state, const std::string& path);

// The state file's bytes: of a run's entries, and of a state as read.
std::string state_text(const Written& index, const Written& errors,
                       const std::vector<Entry>& entries);
std::string state_text(const State& state);

// Puts the identities of the index and errors log into the state's bytes
// `state`, made before they were written.
void restamp_state(std::string& state, const Written& index, const Written& errors);

// A file is replaced so that it is either the file it was or the new one,
// never a mix: write_beside writes `pieces`, one after the other, to
// `path`.new and flushes it to the disk, giving the new file's identity in
// `written`; replace_file then renames `path`.new over `path` and flushes
// the directory. Each gives false with the reason in `error`.
bool write_beside(const std::string& path, const std::vector<std::string_view>& pieces,
                  Written& written, std::string& error);
bool replace_file(const std::string& path, std::string& error);

// The identity of the file at `path` as it is now (size -1 if it is not
// there).
Written identity_of(const std::string& path);

// The path of an index line as cdfspan writes it ("FIRST LAST  PATH  COUNT"
// with times of the usual 19 characters), or an empty view.
std::string_view path_of_line(std::string_view line);

// Reads every entry of `entries` whose index is in `which` as cdfspan reads
// a file, on `threads` threads, each file on one thread: fills its
// `refused` and `text`, a view of `texts` (which it fills).
void read_files(std::vector<Entry>& entries, const std::vector<std::size_t>& which, int threads,
                std::vector<std::string>& texts);
