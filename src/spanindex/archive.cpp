#include "archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// Lists one directory: its CDF files into `found`, its directories onto
// `pending`.
bool walk_one(const std::string& dir, std::vector<Entry>& found, std::vector<std::string>& pending,
              std::string& error) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    error = reason("cannot read directory", dir);
    return false;
  }
  const int fd = ::dirfd(d);
  const std::size_t first = found.size();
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
        error = reason("cannot stat", join(dir, name));
        ok = false;
        break;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      pending.push_back(join(dir, name));
    } else if ((type == DT_REG || type == DT_LNK) && !part_of(name).empty()) {
      parts.emplace_back(name);
    } else if ((type == DT_REG || type == DT_LNK) && is_cdf_name(name)) {
      if (::fstatat(fd, e->d_name, &st, 0) != 0) {
        // Gone since it was listed, or a link to nothing: not a file of the
        // archive.
        if (errno == ENOENT) continue;
        error = reason("cannot stat", join(dir, name));
        ok = false;
        break;
      }
      if (!S_ISREG(st.st_mode)) continue;
      Entry entry;
      entry.path = join(dir, name);
      entry.stat = stat_of(st);
      found.push_back(std::move(entry));
    }
    errno = 0;
  }
  if (ok && errno != 0) {
    error = reason("cannot read directory", dir);
    ok = false;
  }
  // Variable files count with the CDF of the same name in this directory.
  if (ok && !parts.empty()) {
    const std::size_t prefix = join(dir, "").size();
    std::unordered_map<std::string_view, std::size_t> by_base;
    for (std::size_t i = first; i < found.size(); ++i) {
      by_base.emplace(
          std::string_view(found[i].path).substr(prefix, found[i].path.size() - prefix - 4), i);
    }
    for (const std::string& part : parts) {
      const auto cdf = by_base.find(part_of(part));
      if (cdf == by_base.end()) continue;
      struct stat st {};
      if (::fstatat(fd, part.c_str(), &st, 0) == 0) {
        found[cdf->second].stat.parts += part_digest(part, stat_of(st));
      } else if (errno != ENOENT) {
        error = reason("cannot stat", join(dir, part));
        ok = false;
        break;
      }
    }
  }
  ::closedir(d);
  return ok;
}

}  // namespace

bool find_files(const std::vector<std::string>& dirs, int threads, std::vector<Entry>& found,
                std::string& error) {
  // Directories are taken from one list by `threads` threads, each listing
  // one whole and putting back the directories in it.
  std::mutex m;
  std::condition_variable changed;
  std::vector<std::string> pending(dirs.rbegin(), dirs.rend());
  int busy = 0;
  bool failed = false;
  const auto n = static_cast<std::size_t>(std::max(threads, 1));
  std::vector<std::vector<Entry>> parts(n);
  const auto work = [&](std::size_t t) {
    std::vector<std::string> below;
    std::unique_lock lock(m);
    for (;;) {
      changed.wait(lock, [&] { return failed || !pending.empty() || busy == 0; });
      if (failed || pending.empty()) return;
      const std::string dir = std::move(pending.back());
      pending.pop_back();
      ++busy;
      lock.unlock();
      std::string why;
      below.clear();
      const bool ok = walk_one(dir, parts[t], below, why);
      lock.lock();
      --busy;
      if (!ok && !failed) {
        failed = true;
        error = why;
      }
      for (std::string& d : below) pending.push_back(std::move(d));
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < n; ++t) pool.emplace_back(work, t);
  work(0);
  for (std::thread& t : pool) t.join();
  if (failed) return false;
  found.clear();
  for (std::vector<Entry>& part : parts) {
    found.insert(found.end(), std::make_move_iterator(part.begin()),
                 std::make_move_iterator(part.end()));
  }
  // Paths found twice (a directory named twice) are the same file: the order
  // between them does not matter.
  std::sort(found.begin(), found.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const Entry& a, const Entry& b) { return a.path == b.path; }),
              found.end());
  return true;
}

// The state file:
//
//   spanindex state 1
//   index INO SIZE MTIME_NS
//   errors INO SIZE MTIME_NS
//   entries COUNT
//   then per entry a line "SIZE MTIME_NS CTIME_NS INO PARTS FLAGS PATH_BYTES TEXT_BYTES"
//   followed by the path and the text, as they are, and a newline
//   end CHECKSUM
//
// FLAGS: 1 refused, 2 recheck. CHECKSUM is the 64-bit FNV-1a of every byte
// before the "end" line, in hex. Any departure from this is a damaged file.

namespace {

constexpr std::string_view kMagic = "spanindex state 1\n";

// Reads the state's text from left to right; any surprise makes it fail.
struct Parser {
  std::string_view rest;
  bool ok = true;

  bool literal(std::string_view word) {
    if (!ok || rest.substr(0, word.size()) != word) return ok = false;
    rest.remove_prefix(word.size());
    return true;
  }
  template <typename T>
  T number(char after, int base = 10) {
    T value{};
    if (!ok) return value;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
    if (ec != std::errc{} || end == rest.data() || end == rest.data() + rest.size() ||
        *end != after) {
      ok = false;
      return value;
    }
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()) + 1);
    return value;
  }
  std::string_view bytes(std::size_t n) {
    if (!ok || n > rest.size()) {
      ok = false;
      return {};
    }
    const std::string_view out = rest.substr(0, n);
    rest.remove_prefix(n);
    return out;
  }
  Written written(std::string_view word) {
    Written w;
    literal(word);
    w.ino = number<std::uint64_t>(' ');
    w.size = number<std::int64_t>(' ');
    w.mtime_ns = number<std::int64_t>('\n');
    return w;
  }
};

void put_written(std::string& out, std::string_view word, const Written& w) {
  out += word;
  out += std::to_string(w.ino) + ' ' + std::to_string(w.size) + ' ' + std::to_string(w.mtime_ns) +
         '\n';
}

// Maps the whole file at `path` (read-only, private) into `bytes`, unmapped
// when the last copy goes; an empty file gives an empty view. False with
// errno set if it cannot be opened or mapped.
bool map_whole(const std::string& path, std::shared_ptr<const char>& bytes,
               std::string_view& view) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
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

}  // namespace

StateRead read_state(const std::string& path, State& state, std::string& why) {
  state = State{};
  std::string_view bytes;
  if (!map_whole(path, state.bytes, bytes)) {
    if (errno == ENOENT) return StateRead::missing;
    why = std::strerror(errno);
    return StateRead::damaged;
  }
  const std::size_t end = bytes.rfind("end ");
  if (end == std::string::npos || (end > 0 && bytes[end - 1] != '\n')) {
    why = "no end line";
    return StateRead::damaged;
  }
  Parser tail{std::string_view(bytes).substr(end)};
  tail.literal("end ");
  const auto sum = tail.number<std::uint64_t>('\n', 16);
  if (!tail.ok || !tail.rest.empty() || sum != fnv1a(std::string_view(bytes).substr(0, end))) {
    why = "its checksum does not match";
    return StateRead::damaged;
  }
  Parser p{std::string_view(bytes).substr(0, end)};
  p.literal(kMagic);
  state.index = p.written("index ");
  state.errors = p.written("errors ");
  p.literal("entries ");
  const auto count = p.number<std::size_t>('\n');
  // Each entry takes more than 10 bytes: a count beyond that is damage, not
  // something to allocate for.
  if (p.ok && count <= p.rest.size() / 10) state.entries.reserve(count);
  for (std::size_t i = 0; p.ok && i < count; ++i) {
    Recorded e;
    e.stat.size = p.number<std::int64_t>(' ');
    e.stat.mtime_ns = p.number<std::int64_t>(' ');
    e.stat.ctime_ns = p.number<std::int64_t>(' ');
    e.stat.ino = p.number<std::uint64_t>(' ');
    e.stat.parts = p.number<std::uint64_t>(' ');
    const auto flags = p.number<unsigned>(' ');
    const auto path_bytes = p.number<std::size_t>(' ');
    const auto text_bytes = p.number<std::size_t>('\n');
    e.refused = (flags & 1) != 0;
    e.recheck = (flags & 2) != 0;
    e.path = p.bytes(path_bytes);
    e.text = p.bytes(text_bytes);
    p.literal("\n");
    if (p.ok && !state.entries.empty() && !(state.entries.back().path < e.path)) p.ok = false;
    state.entries.push_back(e);
  }
  if (!p.ok || !p.rest.empty()) {
    state = State{};
    why = "it is not a state file of this version";
    return StateRead::damaged;
  }
  return StateRead::read;
}

namespace {

void put_entry(std::string& out, std::string_view path, const FileStat& stat, bool refused,
               bool recheck, std::string_view text) {
  const auto put = [&out](auto value, char after) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    out += after;
  };
  put(stat.size, ' ');
  put(stat.mtime_ns, ' ');
  put(stat.ctime_ns, ' ');
  put(stat.ino, ' ');
  put(stat.parts, ' ');
  put((refused ? 1 : 0) | (recheck ? 2 : 0), ' ');
  put(path.size(), ' ');
  put(text.size(), '\n');
  out += path;
  out += text;
  out += '\n';
}

std::string state_head(const Written& index, const Written& errors, std::size_t count) {
  std::string out(kMagic);
  put_written(out, "index ", index);
  put_written(out, "errors ", errors);
  out += "entries " + std::to_string(count) + '\n';
  return out;
}

void put_end(std::string& out) {
  char sum[17];
  const auto [at, ec] = std::to_chars(sum, sum + sizeof sum, fnv1a(out), 16);
  (void)ec;
  out += "end ";
  out.append(sum, at);
  out += '\n';
}

}  // namespace

std::string state_text(const Written& index, const Written& errors,
                       const std::vector<Entry>& entries) {
  std::string out = state_head(index, errors, entries.size());
  std::size_t size = out.size() + 64;
  for (const Entry& e : entries) size += e.path.size() + e.body().size() + std::size_t{8} * 24;
  out.reserve(size);
  for (const Entry& e : entries) put_entry(out, e.path, e.stat, e.refused, e.recheck, e.body());
  put_end(out);
  return out;
}

std::string state_text(const State& state) {
  std::string out = state_head(state.index, state.errors, state.entries.size());
  for (const Recorded& e : state.entries) {
    put_entry(out, e.path, e.stat, e.refused, e.recheck, e.text);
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

bool write_beside(const std::string& path, const std::string& bytes, Written& written,
                  std::string& error) {
  const std::string temp = path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = reason("cannot write", temp);
    return false;
  }
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      error = reason("cannot write", temp);
      ::close(fd);
      return false;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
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

void read_files(std::vector<Entry>& entries, const std::vector<std::size_t>& which, int threads) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < which.size(); i = next++) {
      Entry& e = entries[which[i]];
      double start = 0.0;
      double end = 0.0;
      long nrecs = 0;
      std::string messages;
      if (get_start_and_end_times(e.path.c_str(), &start, &end, &nrecs, &messages) == 1) {
        e.refused = false;
        e.text = index_line(start, end, e.path.c_str(), nrecs);
      } else {
        e.refused = true;
        e.text = std::move(messages);
      }
    }
  };
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(threads, 1)),
                                 std::max<std::size_t>(which.size(), 1));
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < n; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}
