#include "archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "lines.h"
#include "span.h"

namespace {

std::int64_t ns_of(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileStat stat_of(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim),
          static_cast<std::uint64_t>(st.st_ino)};
}

bool is_cdf_name(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'c' && (ext[2] | 0x20) == 'd' &&
         (ext[3] | 0x20) == 'f';
}

std::string join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// NAME.v<digits> or NAME.z<digits> in any case: a variable file of the
// multi-file CDF NAME.cdf. Gives NAME, or an empty view.
std::string_view part_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot < 3) return {};
  const char kind = static_cast<char>(name[dot + 1] | 0x20);
  if (kind != 'v' && kind != 'z') return {};
  for (std::size_t i = dot + 2; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return {};
  }
  return name.substr(0, dot);
}

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h = 0xcbf29ce484222325ULL) {
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The digest of one variable file; the digests of a CDF's variable files are
// added up, so that the order they are listed in does not matter.
std::uint64_t part_digest(std::string_view name, const FileStat& s) {
  const std::int64_t numbers[] = {s.size, s.mtime_ns, s.ctime_ns, static_cast<std::int64_t>(s.ino)};
  const std::uint64_t h = fnv1a(name);
  return fnv1a(std::string_view(reinterpret_cast<const char*>(numbers), sizeof numbers), h) | 1;
}

std::string reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Lists one directory: its CDF files into `found`, sorted by path, their
// paths into `names`; its directories onto `pending`.
bool walk_one(const std::string& dir, std::string& names, std::vector<Entry>& found,
              std::vector<std::string>& pending, std::string& error) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    error = reason("cannot read directory", dir);
    return false;
  }
  const int fd = ::dirfd(d);
  const std::size_t first = found.size();
  const std::string prefix = join(dir, "");
  std::vector<std::size_t> ends;  // of each path in `names`
  std::vector<std::string> parts;
  bool ok = true;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    struct stat st {};
    if (type == DT_UNKNOWN) {
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone since it was listed
        error = reason("cannot stat", prefix + e->d_name);
        ok = false;
        break;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      pending.push_back(prefix + e->d_name);
    } else if ((type == DT_REG || type == DT_LNK) && !part_of(name).empty()) {
      parts.emplace_back(name);
    } else if ((type == DT_REG || type == DT_LNK) && is_cdf_name(name)) {
      if (::fstatat(fd, e->d_name, &st, 0) != 0) {
        // Gone since it was listed, or a link to nothing: not a file of the
        // archive.
        if (errno == ENOENT) continue;
        error = reason("cannot stat", prefix + e->d_name);
        ok = false;
        break;
      }
      if (!S_ISREG(st.st_mode)) continue;
      names += prefix;
      names += name;
      ends.push_back(names.size());
      Entry entry;
      entry.stat = stat_of(st);
      found.push_back(entry);
    }
    errno = 0;
  }
  if (ok && errno != 0) {
    error = reason("cannot read directory", dir);
    ok = false;
  }
  // The paths, now that `names` is whole.
  for (std::size_t i = 0, at = 0; i < ends.size(); at = ends[i++]) {
    found[first + i].path = std::string_view(names).substr(at, ends[i] - at);
  }
  // Variable files count with the CDF of the same name in this directory.
  if (ok && !parts.empty()) {
    std::unordered_map<std::string_view, std::size_t> by_base;
    for (std::size_t i = first; i < found.size(); ++i) {
      by_base.emplace(found[i].path.substr(prefix.size(), found[i].path.size() - prefix.size() - 4),
                      i);
    }
    for (const std::string& part : parts) {
      const auto cdf = by_base.find(part_of(part));
      if (cdf == by_base.end()) continue;
      struct stat st {};
      if (::fstatat(fd, part.c_str(), &st, 0) == 0) {
        found[cdf->second].stat.parts += part_digest(part, stat_of(st));
      } else if (errno != ENOENT) {
        error = reason("cannot stat", prefix + part);
        ok = false;
        break;
      }
    }
  }
  ::closedir(d);
  std::sort(found.begin() + static_cast<std::ptrdiff_t>(first), found.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return ok;
}

}  // namespace

bool find_files(const std::vector<std::string>& dirs, int threads, std::size_t expected,
                std::vector<Entry>& found, Names& names, std::string& error) {
  // Directories are taken from one list by `threads` threads, each listing
  // one whole and putting back the directories in it. Each directory's
  // files, sorted, are a run of its thread's list.
  struct Run {
    std::size_t thread, begin, end;
  };
  std::mutex m;
  std::condition_variable changed;
  std::vector<std::string> pending(dirs.rbegin(), dirs.rend());
  int busy = 0;
  bool failed = false;
  const auto n = static_cast<std::size_t>(std::max(threads, 1));
  std::vector<std::vector<Entry>> lists(n);
  for (std::vector<Entry>& list : lists) list.reserve(expected);
  std::vector<Run> runs;
  const auto work = [&](std::size_t t) {
    std::vector<std::string> below;
    std::unique_lock lock(m);
    for (;;) {
      changed.wait(lock, [&] { return failed || !pending.empty() || busy == 0; });
      if (failed || pending.empty()) return;
      const std::string dir = std::move(pending.back());
      pending.pop_back();
      ++busy;
      // The paths' bytes stay where they are as the list of them grows.
      std::string& paths = names.emplace_back();
      lock.unlock();
      std::string why;
      below.clear();
      const std::size_t begin = lists[t].size();
      const bool ok = walk_one(dir, paths, lists[t], below, why);
      lock.lock();
      --busy;
      if (!ok && !failed) {
        failed = true;
        error = why;
      }
      if (lists[t].size() > begin) runs.push_back({t, begin, lists[t].size()});
      for (std::string& d : below) pending.push_back(std::move(d));
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < n; ++t) pool.emplace_back(work, t);
  work(0);
  for (std::thread& t : pool) t.join();
  if (failed) return false;
  // The runs in the order of their first paths; they are all in order when
  // no run's paths fall between another's (as where files are only in the
  // deepest directories), else the whole list is sorted.
  const auto first_of = [&](const Run& r) { return lists[r.thread][r.begin].path; };
  std::sort(runs.begin(), runs.end(),
            [&](const Run& a, const Run& b) { return first_of(a) < first_of(b); });
  bool in_order = true;
  for (std::size_t r = 1; r < runs.size() && in_order; ++r) {
    in_order = lists[runs[r - 1].thread][runs[r - 1].end - 1].path < first_of(runs[r]);
  }
  found.clear();
  std::size_t total = 0;
  for (const std::vector<Entry>& list : lists) total += list.size();
  found.reserve(total);
  for (const Run& r : runs) {
    std::vector<Entry>& list = lists[r.thread];
    found.insert(found.end(),
                 std::make_move_iterator(list.begin() + static_cast<std::ptrdiff_t>(r.begin)),
                 std::make_move_iterator(list.begin() + static_cast<std::ptrdiff_t>(r.end)));
  }
  if (!in_order) {
    std::sort(found.begin(), found.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });
  }
  // Paths found twice (a directory named twice) are the same file: the order
  // between them does not matter.
  found.erase(std::unique(found.begin(), found.end(),
                          [](const Entry& a, const Entry& b) { return a.path == b.path; }),
              found.end());
  return true;
}

// The state file, version 2, in bytes (numbers little-endian):
//
//   "spanindex state 2\n"
//   the index's identity (inode, size, modification time: 3 x 8 bytes), the
//   errors log's, the number of entries (8 bytes);
//   per entry, in bytewise order of the paths: the bytes its path shares with
//   the path before it, the bytes of the rest, of its text (3 x 4 bytes);
//   its flags (1 byte: 1 refused, 2 read again next time, 4 its line is the
//   next line of the index, not kept here); size, modification and change
//   times (ns), inode and the digest of its variable files (5 x 8 bytes);
//   the rest of its path, its text;
//   a digest of every byte before it (8 bytes).
//
// A file that read has its line in the index, not here: the lines are taken
// from the index (take_lines) only when something is to be written. Any
// departure from this is a damaged file.

namespace {

constexpr std::string_view kMagic = "spanindex state 2\n";
constexpr std::string_view kOldMagic = "spanindex state ";
constexpr std::size_t kEntryHead = 3 * 4 + 1 + 5 * 8;
constexpr unsigned kRefused = 1;
constexpr unsigned kRecheck = 2;
constexpr unsigned kInIndex = 4;

// Numbers of up to 8 bytes, little-endian, at `at`.
std::uint64_t get_le(const char* at, int bytes) {
  std::uint64_t v = 0;
  std::memcpy(&v, at, static_cast<std::size_t>(bytes));
  if constexpr (std::endian::native == std::endian::big)
    v = __builtin_bswap64(v) >> (64 - 8 * bytes);
  return v;
}

char* put_le(char* at, std::uint64_t v, int bytes) {
  if constexpr (std::endian::native == std::endian::big)
    v = __builtin_bswap64(v << (64 - 8 * bytes));
  std::memcpy(at, &v, static_cast<std::size_t>(bytes));
  return at + bytes;
}

void put_le(std::string& out, std::uint64_t v, int bytes) {
  char b[8];
  out.append(b, static_cast<std::size_t>(put_le(b, v, bytes) - b));
}

// A 64-bit digest of `bytes`, a word at a time: each step is a bijection of
// the state for a given word, so a change of any one word always shows.
std::uint64_t digest(std::string_view bytes) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ bytes.size();
  const auto mix = [&h](std::uint64_t w) {
    h = (h ^ w) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  };
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) mix(get_le(bytes.data() + i, 8));
  if (i < bytes.size()) mix(get_le(bytes.data() + i, static_cast<int>(bytes.size() - i)));
  return h;
}

// Reads the state's bytes from left to right; any surprise makes it fail.
struct Parser {
  std::string_view rest;
  bool ok = true;

  std::uint64_t number(int bytes) {
    if (!ok || rest.size() < static_cast<std::size_t>(bytes)) {
      ok = false;
      return 0;
    }
    const std::uint64_t v = get_le(rest.data(), bytes);
    rest.remove_prefix(static_cast<std::size_t>(bytes));
    return v;
  }
  std::string_view bytes(std::uint64_t n) {
    if (!ok || n > rest.size()) {
      ok = false;
      return {};
    }
    const std::string_view out = rest.substr(0, n);
    rest.remove_prefix(n);
    return out;
  }
  Written written() {
    Written w;
    w.ino = number(8);
    w.size = static_cast<std::int64_t>(number(8));
    w.mtime_ns = static_cast<std::int64_t>(number(8));
    return w;
  }
};

void put_written(std::string& out, const Written& w) {
  put_le(out, w.ino, 8);
  put_le(out, static_cast<std::uint64_t>(w.size), 8);
  put_le(out, static_cast<std::uint64_t>(w.mtime_ns), 8);
}

// Maps the whole file open as `fd` (read-only, private) into `bytes`,
// unmapped when the last copy goes; an empty file gives an empty view.
// Closes `fd`. False with errno set if it cannot be mapped.
bool map_whole(int fd, const struct stat& st, std::shared_ptr<const char>& bytes,
               std::string_view& view) {
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0) {
    ::close(fd);
    view = {};
    return true;
  }
  // Populated at once: it is read whole, and a fault a page costs more.
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  const int saved = errno;
  ::close(fd);
  if (at == MAP_FAILED) {
    errno = saved;
    return false;
  }
  bytes.reset(static_cast<const char*>(at),
              [size](const char* p) { ::munmap(const_cast<char*>(p), size); });
  view = {bytes.get(), size};
  return true;
}

// Opens the file at `path` and states it; -1 with errno set if either fails.
int open_stated(const std::string& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

StateRead read_state(const std::string& path, State& state, std::string& why) {
  state = State{};
  std::string_view bytes;
  struct stat st {};
  const int fd = open_stated(path, st);
  if (fd < 0 || !map_whole(fd, st, state.bytes, bytes)) {
    if (errno == ENOENT) return StateRead::missing;
    why = std::strerror(errno);
    return StateRead::damaged;
  }
  if (bytes.substr(0, kMagic.size()) != kMagic) {
    why = bytes.starts_with(kOldMagic) ? "it is of another version" : "it is not a state file";
    state = State{};
    return StateRead::damaged;
  }
  if (bytes.size() < kMagic.size() + 8 ||
      get_le(bytes.data() + bytes.size() - 8, 8) != digest(bytes.substr(0, bytes.size() - 8))) {
    why = "its checksum does not match";
    state = State{};
    return StateRead::damaged;
  }
  Parser p{bytes.substr(kMagic.size(), bytes.size() - kMagic.size() - 8)};
  state.index = p.written();
  state.errors = p.written();
  const std::uint64_t count = p.number(8);
  // Each entry takes kEntryHead bytes: a count beyond that is damage, not
  // something to allocate for.
  if (p.ok && count <= p.rest.size() / kEntryHead) {
    state.entries.reserve(count);
  } else {
    p.ok = false;
  }
  std::vector<std::size_t> ends;  // of each path in state.paths
  ends.reserve(state.entries.capacity());
  std::string& paths = state.paths;
  std::size_t last = 0;  // where the path before begins
  for (std::uint64_t i = 0; p.ok && i < count; ++i) {
    const std::uint64_t shared = p.number(4);
    const std::uint64_t rest = p.number(4);
    const std::uint64_t text = p.number(4);
    const auto flags = static_cast<unsigned>(p.number(1));
    Recorded e;
    e.stat.size = static_cast<std::int64_t>(p.number(8));
    e.stat.mtime_ns = static_cast<std::int64_t>(p.number(8));
    e.stat.ctime_ns = static_cast<std::int64_t>(p.number(8));
    e.stat.ino = p.number(8);
    e.stat.parts = p.number(8);
    const std::string_view suffix = p.bytes(rest);
    e.text = p.bytes(text);
    e.refused = (flags & kRefused) != 0;
    e.recheck = (flags & kRecheck) != 0;
    e.in_index = (flags & kInIndex) != 0;
    // A path shares no more than the path before it has, is not empty, and
    // comes after it; a line in the index is not also here, and a refused
    // file has no line.
    const std::size_t before = paths.size() - last;
    if (!p.ok || shared > before || shared + rest == 0 || flags > 7 ||
        (e.in_index && (e.refused || text != 0)) ||
        (i > 0 && !(std::string_view(paths).substr(last + shared) < suffix))) {
      p.ok = false;
      break;
    }
    const std::size_t begin = paths.size();
    paths.append(paths, last, shared);
    paths += suffix;
    last = begin;
    ends.push_back(paths.size());
    state.entries.push_back(e);
  }
  if (!p.ok || !p.rest.empty()) {
    state = State{};
    why = "it does not parse";
    return StateRead::damaged;
  }
  for (std::size_t i = 0, at = 0; i < ends.size(); at = ends[i++]) {
    state.entries[i].path = std::string_view(paths).substr(at, ends[i] - at);
  }
  return StateRead::read;
}

std::size_t state_room(std::int64_t bytes) {
  return bytes > 0 ? static_cast<std::size_t>(bytes) / kEntryHead : 0;
}

bool take_lines(State& state, const std::string& path) {
  struct stat st {};
  std::string_view index;
  const int fd = open_stated(path, st);
  if (fd < 0) return false;
  // A copy that keeps the times (cp -p, a backup put back) is the same
  // index: its inode is not asked for. Each line is checked as it is taken.
  if (st.st_size != state.index.size || ns_of(st.st_mtim) != state.index.mtime_ns) {
    ::close(fd);
    return false;
  }
  if (!map_whole(fd, st, state.index_bytes, index)) return false;
  std::size_t at = 0;
  bool ok = true;
  for (Recorded& e : state.entries) {
    if (e.refused) continue;
    const std::size_t end = index.find('\n', at);
    if (end == std::string_view::npos) {
      ok = false;
      break;
    }
    const std::string_view line = index.substr(at, end + 1 - at);
    at = end + 1;
    if (!e.in_index) {
      ok = line == e.text;
    } else {
      ok = path_of_line(line.substr(0, line.size() - 1)) == e.path;
      e.text = line;
    }
    if (!ok) break;
  }
  if (ok && at == index.size()) return true;
  for (Recorded& e : state.entries) {
    if (e.in_index) e.text = {};
  }
  return false;
}

namespace {

void put_entry(std::string& out, std::string_view before, std::string_view path,
               const FileStat& stat, unsigned flags, std::string_view text) {
  const auto shared = static_cast<std::size_t>(
      std::mismatch(before.begin(), before.end(), path.begin(), path.end()).first - before.begin());
  if ((flags & kInIndex) != 0) text = {};
  char head[kEntryHead];
  char* at = put_le(head, shared, 4);
  at = put_le(at, path.size() - shared, 4);
  at = put_le(at, text.size(), 4);
  at = put_le(at, flags, 1);
  at = put_le(at, static_cast<std::uint64_t>(stat.size), 8);
  at = put_le(at, static_cast<std::uint64_t>(stat.mtime_ns), 8);
  at = put_le(at, static_cast<std::uint64_t>(stat.ctime_ns), 8);
  at = put_le(at, stat.ino, 8);
  put_le(at, stat.parts, 8);
  out.append(head, sizeof head);
  out += path.substr(shared);
  out += text;
}

std::string state_head(const Written& index, const Written& errors, std::size_t count) {
  std::string out(kMagic);
  put_written(out, index);
  put_written(out, errors);
  put_le(out, count, 8);
  return out;
}

void put_end(std::string& out) { put_le(out, digest(out), 8); }

}  // namespace

std::string state_text(const Written& index, const Written& errors,
                       const std::vector<Entry>& entries) {
  std::string out = state_head(index, errors, entries.size());
  std::size_t size = out.size() + 8;
  for (const Entry& e : entries) size += kEntryHead + 16 + (e.refused ? e.text.size() : 0);
  out.reserve(size);
  std::string_view before;
  for (const Entry& e : entries) {
    const unsigned flags = (e.refused ? kRefused : kInIndex) | (e.recheck ? kRecheck : 0);
    put_entry(out, before, e.path, e.stat, flags, e.text);
    before = e.path;
  }
  put_end(out);
  return out;
}

void restamp_state(std::string& state, const Written& index, const Written& errors) {
  std::string head;
  put_written(head, index);
  put_written(head, errors);
  state.replace(kMagic.size(), head.size(), head);
  state.resize(state.size() - 8);
  put_end(state);
}

std::string state_text(const State& state) {
  std::string out = state_head(state.index, state.errors, state.entries.size());
  std::string_view before;
  for (const Recorded& e : state.entries) {
    const unsigned flags =
        (e.refused ? kRefused : 0) | (e.recheck ? kRecheck : 0) | (e.in_index ? kInIndex : 0);
    put_entry(out, before, e.path, e.stat, flags, e.text);
    before = e.path;
  }
  put_end(out);
  return out;
}

namespace {

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool write_beside(const std::string& path, const std::vector<std::string_view>& pieces,
                  Written& written, std::string& error) {
  const std::string temp = path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = reason("cannot write", temp);
    return false;
  }
  // The pieces in batches of writev, a piece written in part resumed.
  std::vector<iovec> batch;
  std::size_t next = 0;
  std::size_t done = 0;  // bytes of pieces[next] already written
  while (next < pieces.size()) {
    batch.clear();
    for (std::size_t i = next; i < pieces.size() && batch.size() < 1024; ++i) {
      const std::size_t skip = i == next ? done : 0;
      if (pieces[i].size() == skip) continue;
      batch.push_back({const_cast<char*>(pieces[i].data() + skip), pieces[i].size() - skip});
    }
    if (batch.empty()) break;
    const ssize_t n = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      error = reason("cannot write", temp);
      ::close(fd);
      return false;
    }
    auto left = static_cast<std::size_t>(n);
    while (next < pieces.size() && left >= pieces[next].size() - done) {
      left -= pieces[next].size() - done;
      done = 0;
      ++next;
    }
    done += left;
  }
  struct stat st {};
  if (::fsync(fd) != 0 || ::fstat(fd, &st) != 0) {
    error = reason("cannot write", temp);
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    error = reason("cannot write", temp);
    return false;
  }
  written = {static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
             ns_of(st.st_mtim)};
  return true;
}

bool replace_file(const std::string& path, std::string& error) {
  const std::string temp = path + ".new";
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    error = reason("cannot rename " + temp + " to", path);
    return false;
  }
  // The rename itself reaches the disk with its directory.
  const std::string dir = directory_of(path);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

Written identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
          ns_of(st.st_mtim)};
}

std::string_view path_of_line(std::string_view line) {
  constexpr std::size_t kTime = 19;
  constexpr std::size_t kPath = 2 * kTime + 3;
  if (line.size() <= kPath || line[kTime] != ' ' || line.substr(2 * kTime + 1, 2) != "  ")
    return {};
  const std::size_t count = line.rfind("  ");
  if (count <= kPath) return {};
  const std::string_view digits = line.substr(count + 2);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return {};
  return line.substr(kPath, count - kPath);
}

void read_files(std::vector<Entry>& entries, const std::vector<std::size_t>& which, int threads,
                std::vector<std::string>& texts) {
  texts.assign(which.size(), {});
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < which.size(); i = next++) {
      Entry& e = entries[which[i]];
      double start = 0.0;
      double end = 0.0;
      long nrecs = 0;
      std::string messages;
      const std::string path(e.path);
      if (get_start_and_end_times(path.c_str(), &start, &end, &nrecs, &messages) == 1) {
        e.refused = false;
        texts[i] = index_line(start, end, path.c_str(), nrecs);
      } else {
        e.refused = true;
        texts[i] = std::move(messages);
      }
      e.text = texts[i];
    }
  };
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(threads, 1)),
                                 std::max<std::size_t>(which.size(), 1));
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < n; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}
