// spanindex: brings an index of CDF files (cdfspan's lines) up to date with
// the files under one or more directories, reading only the files that
// changed since the last run. See man/spanindex.1.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "archive.h"

namespace {

constexpr int kFailed = 2;

void usage() {
  std::fprintf(stderr, "Usage: spanindex [--errors ERRLOG] [-j N] [--since STAMP] INDEX DIR...\n");
}

struct Options {
  std::string index;
  std::string errors;  // empty: messages to standard error
  int threads = 1;
  std::vector<std::string> dirs;
  std::string since;  // a file touched before the index was made by other means
};

bool parse_threads(std::string_view text, int& threads) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), threads);
  return ec == std::errc{} && end == text.data() + text.size() && threads >= 1 && threads <= 1024;
}

bool parse(int argc, char** argv, Options& o) {
  std::vector<std::string> operands;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--errors" || arg == "--since" || arg == "-j")) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "spanindex: %s needs a value\n", argv[i]);
        return false;
      }
      const std::string_view value = argv[++i];
      if (arg == "--errors") {
        o.errors = value;
      } else if (arg == "--since") {
        o.since = value;
      } else if (!parse_threads(value, o.threads)) {
        std::fprintf(stderr, "spanindex: -j takes a number of threads from 1 to 1024\n");
        return false;
      }
    } else if (options && arg.starts_with("--errors=")) {
      o.errors = arg.substr(9);
    } else if (options && arg.starts_with("--since=")) {
      o.since = arg.substr(8);
    } else if (options && arg.starts_with("-j")) {
      if (!parse_threads(arg.substr(2), o.threads)) {
        std::fprintf(stderr, "spanindex: -j takes a number of threads from 1 to 1024\n");
        return false;
      }
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "spanindex: unknown option %s\n", argv[i]);
      return false;
    } else {
      operands.emplace_back(arg);
    }
  }
  if (operands.size() < 2) return false;
  o.index = operands[0];
  o.dirs.assign(operands.begin() + 1, operands.end());
  for (const std::string& operand : operands) {
    if (operand.empty()) return false;
  }
  if (o.errors == o.index) {
    std::fprintf(stderr, "spanindex: the errors log cannot be the index itself\n");
    return false;
  }
  return true;
}

std::int64_t now_ns(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Holds INDEX.lock for the run; the kernel releases it when the process ends,
// however it ends. Gives the descriptor, or -1 (reported).
int take_lock(const std::string& index) {
  const std::string path = index + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::fprintf(stderr, "spanindex: cannot open the lock file %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return -1;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      std::fprintf(stderr,
                   "spanindex: %s is being updated by another run (which holds %s); stopped, "
                   "nothing changed\n",
                   index.c_str(), path.c_str());
    } else {
      std::fprintf(stderr, "spanindex: cannot lock %s: %s\n", path.c_str(), std::strerror(errno));
    }
    ::close(fd);
    return -1;
  }
  return fd;
}

// The time from which a change time is too recent to be trusted: a file
// changed again within the same tick of the file system's clock would show
// the same times. Taken from the file system's own clock (the lock file's
// change time, just set) and this machine's, whichever is earlier, less a
// second.
std::int64_t recheck_from(int lock_fd) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t from = now_ns(now);
  struct stat st {};
  if (::futimens(lock_fd, nullptr) == 0 && ::fstat(lock_fd, &st) == 0) {
    from = std::min(from, now_ns(st.st_ctim));
  }
  return from - 1'000'000'000;
}

// A first run (no state) after an index was made by other means (the
// README's recipes) takes its lines for the files that have not changed
// since STAMP was touched, before that index was begun, instead of reading
// them: changed files have a later change time.
bool adopt(const Options& o, std::vector<Entry>& found, std::deque<std::string>& adopted) {
  struct stat stamp {};
  if (::stat(o.since.c_str(), &stamp) != 0) {
    std::fprintf(stderr, "spanindex: cannot use %s as the time the index was begun: %s\n",
                 o.since.c_str(), std::strerror(errno));
    return false;
  }
  const std::int64_t before = now_ns(stamp.st_mtim);
  std::FILE* in = std::fopen(o.index.c_str(), "re");
  if (in == nullptr) {
    std::fprintf(stderr, "spanindex: cannot read %s: %s\n", o.index.c_str(), std::strerror(errno));
    return false;
  }
  std::unordered_map<std::string, std::string> lines;
  char* text = nullptr;
  std::size_t room = 0;
  ssize_t n = 0;
  while ((n = ::getline(&text, &room, in)) > 0) {
    std::string line(text, static_cast<std::size_t>(n));
    if (line.back() != '\n') continue;
    const std::string_view path = path_of_line(std::string_view(line).substr(0, line.size() - 1));
    if (!path.empty()) lines[std::string(path)] = line;
  }
  std::free(text);
  std::fclose(in);
  for (Entry& e : found) {
    const auto line = lines.find(std::string(e.path));
    if (line == lines.end() || e.stat.ctime_ns >= before || e.stat.mtime_ns >= before) continue;
    e.text = adopted.emplace_back(std::move(line->second));
    e.adopted = true;
  }
  return true;
}

int run(const Options& o) {
  const int lock = take_lock(o.index);
  if (lock < 0) return kFailed;
  const std::int64_t recent = recheck_from(lock);

  // The state is read while the tree is walked.
  const std::string state_path = o.index + ".state";
  State old;
  std::string why;
  StateRead state_read = StateRead::missing;
  struct stat state_stat {};
  const std::size_t expected =
      ::stat(state_path.c_str(), &state_stat) == 0 ? state_room(state_stat.st_size) : 0;
  std::thread reader([&] { state_read = read_state(state_path, old, why); });
  std::vector<Entry> found;
  Names names;
  std::string walk_error;
  const bool walked = find_files(o.dirs, o.threads, expected, found, names, walk_error);
  reader.join();
  if (state_read == StateRead::damaged) {
    std::fprintf(stderr, "spanindex: %s is damaged (%s); every file is read again\n",
                 state_path.c_str(), why.c_str());
  }
  if (!walked) {
    std::fprintf(stderr, "spanindex: %s; the index is left as it was\n", walk_error.c_str());
    return kFailed;
  }
  std::deque<std::string> adopted;  // the lines taken over by --since
  if (!o.since.empty() && old.entries.empty() && !adopt(o, found, adopted)) return kFailed;

  // Both lists are sorted by path: walk them side by side. An unchanged
  // file keeps what the state recorded of it (`was`).
  std::vector<std::size_t> to_read;
  std::vector<const Recorded*> was(found.size(), nullptr);
  std::size_t gone = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    Entry& f = found[i];
    while (k < old.entries.size() && old.entries[k].path < f.path) {
      ++gone;
      ++k;
    }
    if (k < old.entries.size() && old.entries[k].path == f.path) {
      const Recorded& r = old.entries[k++];
      if (r.stat == f.stat && !r.recheck) {
        was[i] = &r;
        continue;
      }
    }
    if (!f.adopted) to_read.push_back(i);
  }
  gone += old.entries.size() - k;

  const bool same_files = o.errors.empty() || identity_of(o.errors) == old.errors;
  if (to_read.empty() && gone == 0 && identity_of(o.index) == old.index && same_files) {
    std::size_t refused = 0;
    for (const Recorded& r : old.entries) refused += r.refused ? 1 : 0;
    return refused > 0 ? 1 : 0;  // nothing to change
  }

  // The lines of the unchanged files are those of the index the last run
  // wrote; if it is not that index any more, those files are read again.
  if (!take_lines(old, o.index)) {
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (was[i] != nullptr && was[i]->text.empty() && !was[i]->refused) {
        was[i] = nullptr;
        to_read.push_back(i);
      }
    }
    std::sort(to_read.begin(), to_read.end());
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (was[i] == nullptr) continue;
    found[i].refused = was[i]->refused;
    found[i].text = was[i]->text;
  }

  std::vector<std::string> texts;
  read_files(found, to_read, o.threads, texts);
  for (const std::size_t i : to_read) found[i].recheck = found[i].stat.ctime_ns >= recent;

  std::size_t refused = 0;
  for (const Entry& e : found) refused += e.refused ? 1 : 0;
  if (o.errors.empty()) {
    for (const std::size_t i : to_read) {
      if (found[i].refused) std::fwrite(found[i].text.data(), 1, found[i].text.size(), stderr);
    }
  }
  const int status = refused > 0 ? 1 : 0;

  // The index and errors log as pieces: runs of the last index that follow
  // one another are written as one.
  std::vector<std::string_view> pieces[2];
  for (const Entry& e : found) {
    std::vector<std::string_view>& to = pieces[e.refused ? 1 : 0];
    const std::string_view body = e.text;
    if (!to.empty() && to.back().data() + to.back().size() == body.data()) {
      to.back() = std::string_view(to.back().data(), to.back().size() + body.size());
    } else {
      to.push_back(body);
    }
  }

  // The state is made while the index and errors log are written, and
  // given their identities after.
  std::string state;
  std::thread maker([&] { state = state_text({}, {}, found); });
  Written index_written;
  Written errors_written;
  const bool written = write_beside(o.index, pieces[0], index_written, why) &&
                       (o.errors.empty() || write_beside(o.errors, pieces[1], errors_written, why));
  maker.join();
  if (!written) {
    std::fprintf(stderr, "spanindex: %s; the index is left as it was\n", why.c_str());
    return kFailed;
  }
  restamp_state(state, index_written, errors_written);
  Written state_written;
  if (!write_beside(state_path, {state}, state_written, why) ||
      (!o.errors.empty() && !replace_file(o.errors, why)) || !replace_file(o.index, why) ||
      !replace_file(state_path, why)) {
    std::fprintf(stderr, "spanindex: %s\n", why.c_str());
    return kFailed;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    usage();
    return kFailed;
  }
  return run(o);
}
