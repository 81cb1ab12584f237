// spanindex over histories of an archive: files arrive (with old
// modification times, as mirrors copy them), are reprocessed, deleted,
// repaired and replaced. After every step the updated index and errors log
// must be byte for byte those of a full index made from scratch, and those
// of one cdfspan run over the tree's files in bytewise order (what the
// README's recipes make).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "archive.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = CDF_TEST_DATA;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct Outcome {
  int status = -1;  // exit status, or -1 if killed
  std::string err;
};

// Starts `program` with `args` in `cwd`, standard output to `out_file`
// (/dev/null when empty) and standard error to `err_file`.
pid_t start(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
            const fs::path& err_file, const fs::path& out_file = "/dev/null") {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

Outcome wait_for(pid_t pid, const fs::path& err_file) {
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(err_file)};
}

Outcome run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
  const fs::path err = cwd / "stderr.txt";
  return wait_for(start(program, args, cwd, err), err);
}

// An archive under `root`/arch, indexed into `root`/idx with its errors in
// `root`/err.log, run from `root` so the paths are relative (arch/...).
struct Archive {
  fs::path root;

  [[nodiscard]] fs::path dir() const { return root / "arch"; }

  Outcome update(const std::string& index = "idx", const std::string& errors = "err.log") const {
    return run(SPANINDEX_BIN, {"--errors", errors, "-j", "2", index, "arch"}, root);
  }

  // The state as a run long ago would have left it: no file too recent to
  // trust. So that the checks below see the change detection itself, not
  // a re-read of files changed in the same second.
  void age_state() const {
    State s;
    std::string why;
    ASSERT_EQ(read_state((root / "idx.state").string(), s, why), StateRead::read) << why;
    for (Recorded& e : s.entries) e.recheck = false;
    spit(root / "idx.state", state_text(s));
  }

  // Every CDF file of the tree, bytewise order, relative to root.
  [[nodiscard]] std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir())) {
      std::string name = e.path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      if (e.is_regular_file() && name.ends_with(".cdf")) {
        out.push_back(fs::relative(e.path(), root).string());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The update is checked against a full index from scratch and against
  // cdfspan over the files.
  void check(const std::string& step) const {
    SCOPED_TRACE(step);
    const std::string index = slurp(root / "idx");
    const std::string errors = slurp(root / "err.log");
    fs::create_directory(root / "fresh");
    fs::remove(root / "fresh/idx");
    fs::remove(root / "fresh/idx.state");
    const Outcome full = update("fresh/idx", "fresh/err.log");
    ASSERT_NE(full.status, -1);
    EXPECT_EQ(index, slurp(root / "fresh/idx"));
    EXPECT_EQ(errors, slurp(root / "fresh/err.log"));
    const std::vector<std::string> args = files();
    if (!args.empty()) {
      wait_for(start(CDFSPAN_BIN, args, root, root / "cdfspan.err", root / "cdfspan.idx"),
               root / "cdfspan.err");
      EXPECT_EQ(index, slurp(root / "cdfspan.idx"));
      EXPECT_EQ(errors, slurp(root / "cdfspan.err"));
    } else {
      EXPECT_EQ(index, "");
      EXPECT_EQ(errors, "");
    }
  }
};

void add_fixture(const std::string& fixture, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(kFixtures / fixture, to, fs::copy_options::overwrite_existing);
}

// Sets the modification time, as `cp -p`, `rsync -a` and `wget -N` do: the
// server's, long before the index was made.
void set_mtime(const fs::path& path, time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Writes `bytes` into the file in place (same inode), then puts its
// modification time back.
void rewrite_keeping_time(const fs::path& path, const std::string& bytes) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  spit(path, bytes);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

constexpr time_t kLongAgo = 946684800;  // 2000-01-01

using Step = std::function<void(const fs::path& arch)>;

struct History {
  const char* name;
  std::vector<std::pair<const char*, Step>> steps;
};

const History kHistories[] = {
    {"arrivals with old modification times",
     {{"new days copied with the server's times",
       [](const fs::path& a) {
         for (const char* day : {"20160103", "20160104", "20160105"}) {
           const fs::path f = a / "fgm/2016" / (std::string("fgm_") + day + "_v01.cdf");
           add_fixture("run1_a.cdf", f);
           set_mtime(f, kLongAgo);
         }
       }},
      {"another day, older than the first",
       [](const fs::path& a) {
         const fs::path f = a / "fgm/2015/fgm_20151231_v01.CDF";
         add_fixture("z_hourly.cdf", f);
         set_mtime(f, kLongAgo - 86400);
       }}}},
    {"a reprocessed v02 beside its v01, then the v01 withdrawn",
     {{"v02 arrives",
       [](const fs::path& a) { add_fixture("tt2000.cdf", a / "fgm/2016/fgm_20160101_v02.cdf"); }},
      {"v01 deleted", [](const fs::path& a) { fs::remove(a / "fgm/2016/fgm_20160101_v01.cdf"); }}}},
    {"a deleted file and a deleted folder",
     {{"one file", [](const fs::path& a) { fs::remove(a / "fgm/2016/fgm_20160102_v01.cdf"); }},
      {"the whole folder", [](const fs::path& a) { fs::remove_all(a / "fgm"); }}}},
    {"a repaired file",
     {{"the good copy replaces the refused one, with the server's time",
       [](const fs::path& a) {
         const fs::path f = a / "fgm/2016/fgm_20160109_v01.cdf";
         fs::copy_file(kFixtures / "run1_a.cdf", f, fs::copy_options::overwrite_existing);
         set_mtime(f, kLongAgo);
       }},
      {"and is damaged again in place, size and time kept",
       [](const fs::path& a) {
         const fs::path f = a / "fgm/2016/fgm_20160109_v01.cdf";
         rewrite_keeping_time(f, std::string(fs::file_size(f), '\0'));
       }}}},
    {"a file replaced by another of the same size and time",
     {{"renamed over it",
       [](const fs::path& a) {
         const fs::path f = a / "fgm/2016/fgm_20160101_v01.cdf";
         const fs::path other = a / "other.tmp";
         spit(other, std::string(fs::file_size(f), '\0'));
         struct stat st {};
         ::stat(f.c_str(), &st);
         set_mtime(other, st.st_mtim.tv_sec);
         set_mtime(f, st.st_mtim.tv_sec);
         fs::rename(other, f);
       }},
      {"written over in place",
       [](const fs::path& a) {
         rewrite_keeping_time(a / "fgm/2016/fgm_20160101_v01.cdf", slurp(kFixtures / "run1_a.cdf"));
       }}}},
    {"a multi-file CDF whose variable file changes",
     {{"the variable file is damaged",
       [](const fs::path& a) {
         const fs::path z0 = a / "mf/multi.z0";
         rewrite_keeping_time(z0, std::string(fs::file_size(z0) / 2, '\0'));
       }},
      {"and put back", [](const fs::path& a) { add_fixture("multi.z0", a / "mf/multi.z0"); }}}},
};

// The archive every history starts from: two days of good files, a refused
// one, a multi-file CDF.
void start_archive(const fs::path& arch) {
  add_fixture("run1_a.cdf", arch / "fgm/2016/fgm_20160101_v01.cdf");
  add_fixture("z_hourly.cdf", arch / "fgm/2016/fgm_20160102_v01.cdf");
  add_fixture("not_a_cdf.cdf", arch / "fgm/2016/fgm_20160109_v01.cdf");
  add_fixture("truncated.cdf", arch / "fgm/2016/fgm_20160110_v01.cdf");
  for (const char* f : {"multi.cdf", "multi.z0", "multi.z1"}) add_fixture(f, arch / "mf" / f);
}

TEST(SpanIndex, HistoriesMatchAFullIndex) {
  for (const History& h : kHistories) {
    SCOPED_TRACE(h.name);
    TempDir tmp{"spanindex"};
    const Archive a{tmp.path()};
    start_archive(a.dir());
    ASSERT_EQ(a.update().status, 1);  // refused files: status 1
    a.check("first index");
    for (const auto& [what, step] : h.steps) {
      a.age_state();
      step(a.dir());
      const Outcome o = a.update();
      EXPECT_NE(o.status, 2) << o.err;
      EXPECT_EQ(o.err, "");
      a.check(what);
    }
  }
}

// The starting archive, indexed.
class Indexed : public ::testing::Test {
 protected:
  void SetUp() override {
    start_archive(a.dir());
    a.update();
  }
  TempDir tmp{"spanindex"};
  const Archive a{tmp.path()};
};

TEST_F(Indexed, UnchangedFilesAreNotRead) {
  // The lines of unchanged files are taken from the index the last run
  // wrote, not from the files: a line altered in place (same size, same
  // times) stays as it is when another file arrives.
  a.age_state();
  const fs::path idx = tmp.path() / "idx";
  std::string index = slurp(idx);
  index[3] = index[3] == '9' ? '8' : static_cast<char>(index[3] + 1);  // the year's last digit
  const std::string altered = index.substr(0, index.find('\n') + 1);
  rewrite_keeping_time(idx, index);
  add_fixture("run1_a.cdf", a.dir() / "fgm/2016/fgm_20160103_v01.cdf");
  a.update();
  EXPECT_EQ(slurp(idx).substr(0, altered.size()), altered);
  // A line the state holds (as a hand-made state may) is kept the same way,
  // and where the index is not the one written, the files whose lines were
  // in it are read again.
  a.age_state();
  State s;
  std::string why;
  ASSERT_EQ(read_state((tmp.path() / "idx.state").string(), s, why), StateRead::read);
  ASSERT_FALSE(s.entries.front().refused);
  s.entries.front().text = "marked\n";
  s.entries.front().in_index = false;
  spit(tmp.path() / "idx.state", state_text(s));
  fs::remove(idx);
  a.update();
  index = slurp(idx);
  EXPECT_EQ(index.substr(0, 7), "marked\n");
  EXPECT_EQ(index.find(altered), std::string::npos);
}

TEST(SpanIndex, DamagedStateMeansAFullRead) {
  const std::function<void(std::string&)> damages[] = {
      [](std::string& s) { s.resize(s.size() / 2); },
      [](std::string& s) { s[s.size() / 3] ^= 1; },
      [](std::string& s) { s = "spanindex state 1\nend 0\n"; },
      [](std::string& s) { s.clear(); },
  };
  for (const auto& damage : damages) {
    TempDir tmp{"spanindex"};
    const Archive a{tmp.path()};
    start_archive(a.dir());
    a.update();
    a.age_state();
    add_fixture("tt2000.cdf", a.dir() / "fgm/2016/fgm_20160101_v02.cdf");
    std::string state = slurp(tmp.path() / "idx.state");
    damage(state);
    spit(tmp.path() / "idx.state", state);
    const Outcome o = a.update();
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("idx.state is damaged"), std::string::npos) << o.err;
    a.check("after a damaged state");
  }
}

TEST(SpanIndex, AStateDamagedUnderItsDigestStillGivesARightIndex) {
  // A byte changed anywhere, the digest made again to match: whatever the
  // state then says (a damaged field, another path, other times, other
  // flags), the index is a full index's. (The messages of a refused file
  // are the state's own: changed there, they are what the errors log shows
  // until the file changes.)
  TempDir tmp{"spanindex"};
  const Archive a{tmp.path()};
  start_archive(a.dir());
  a.update();
  a.age_state();
  const std::string good = slurp(tmp.path() / "idx.state");
  State recorded;
  std::string why;
  ASSERT_EQ(read_state((tmp.path() / "idx.state").string(), recorded, why), StateRead::read);
  const fs::path idx = tmp.path() / "idx";
  const std::string index = slurp(idx);
  struct stat st {};
  ASSERT_EQ(::stat(idx.c_str(), &st), 0);
  for (std::size_t k = 1; k < 24; ++k) {
    SCOPED_TRACE(k);
    std::string state = good;
    state[state.size() * k / 24] ^= 0x21;
    restamp_state(state, recorded.index, recorded.errors);
    spit(tmp.path() / "idx.state", state);
    // The index as that state's run left it (its lines are taken from it).
    spit(idx, index);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, idx.c_str(), times, 0), 0);
    add_fixture("tt2000.cdf", a.dir() / "fgm/2016/fgm_20160101_v02.cdf");
    EXPECT_NE(a.update().status, 2);
    fs::create_directories(tmp.path() / "fresh");
    fs::remove(tmp.path() / "fresh/idx.state");
    a.update("fresh/idx", "fresh/err.log");
    EXPECT_EQ(slurp(idx), slurp(tmp.path() / "fresh/idx"));
    fs::remove(a.dir() / "fgm/2016/fgm_20160101_v02.cdf");
  }
}

TEST_F(Indexed, ASecondRunStopsWhileOneHoldsTheLock) {
  const std::string before = slurp(tmp.path() / "idx");
  add_fixture("tt2000.cdf", a.dir() / "fgm/2016/fgm_20160101_v02.cdf");
  const int fd = ::open((tmp.path() / "idx.lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const Outcome o = a.update();
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err,
            "spanindex: idx is being updated by another run (which holds idx.lock); stopped, "
            "nothing changed\n");
  EXPECT_EQ(slurp(tmp.path() / "idx"), before);
  ::close(fd);
  a.update();
  a.check("after the lock is released");
}

// A tree big enough that a run takes a while: the fixtures many times over.
void big_archive(const fs::path& arch, int copies) {
  for (int i = 0; i < copies; ++i) {
    const fs::path d = arch / ("set" + std::to_string(i % 10)) / std::to_string(i);
    for (const char* f : {"run1_a.cdf", "z_hourly.cdf", "cvar_gzip6.cdf", "not_a_cdf.cdf"}) {
      add_fixture(f, d / f);
    }
  }
}

TEST(SpanIndex, TwoRunsAtOnce) {
  TempDir tmp{"spanindex"};
  const Archive a{tmp.path()};
  big_archive(a.dir(), 100);
  const fs::path e1 = tmp.path() / "e1";
  const fs::path e2 = tmp.path() / "e2";
  const std::vector<std::string> args{"--errors", "err.log", "idx", "arch"};
  const pid_t p1 = start(SPANINDEX_BIN, args, tmp.path(), e1);
  const pid_t p2 = start(SPANINDEX_BIN, args, tmp.path(), e2);
  const Outcome o1 = wait_for(p1, e1);
  const Outcome o2 = wait_for(p2, e2);
  // Each either made the index or stopped at once, saying so.
  for (const Outcome& o : {o1, o2}) {
    EXPECT_TRUE(o.status == 1 || (o.status == 2 && o.err.find("another run") != std::string::npos))
        << o.status << " " << o.err;
  }
  a.check("after two runs at once");
}

TEST(SpanIndex, AKilledRunLeavesTheOldIndexOrTheNew) {
  TempDir tmp{"spanindex"};
  const Archive a{tmp.path()};
  big_archive(a.dir(), 150);
  a.update();
  const fs::path saved = tmp.path() / "saved";
  fs::create_directory(saved);
  for (const char* f : {"idx", "idx.state", "err.log"}) fs::copy_file(tmp.path() / f, saved / f);
  const auto restore = [&] {
    for (const char* f : {"idx", "idx.state", "err.log"}) {
      fs::copy_file(saved / f, tmp.path() / f, fs::copy_options::overwrite_existing);
    }
  };
  // The tree changes: a tenth of it gone, as many copies arrived.
  for (int i = 0; i < 150; i += 10) fs::remove_all(a.dir() / "set0" / std::to_string(i));
  big_archive(a.dir() / "more", 15);
  const auto t0 = std::chrono::steady_clock::now();
  a.update();
  const auto whole = std::chrono::steady_clock::now() - t0;
  const std::string new_index = slurp(tmp.path() / "idx");
  const std::string new_errors = slurp(tmp.path() / "err.log");
  ASSERT_NE(slurp(saved / "idx"), new_index);
  // Killed at moments spread over an update's length, from the old index
  // each time.
  constexpr int kKills = 16;
  for (int k = 0; k < kKills; ++k) {
    restore();
    const fs::path e = tmp.path() / "e";
    const pid_t p =
        start(SPANINDEX_BIN, {"--errors", "err.log", "-j", "2", "idx", "arch"}, tmp.path(), e);
    std::this_thread::sleep_for(whole * k / kKills);
    ::kill(p, SIGKILL);
    wait_for(p, e);
    const std::string index = slurp(tmp.path() / "idx");
    const std::string errors = slurp(tmp.path() / "err.log");
    EXPECT_TRUE(index == slurp(saved / "idx") || index == new_index) << k << "/" << kKills;
    EXPECT_TRUE(errors == slurp(saved / "err.log") || errors == new_errors) << k << "/" << kKills;
    // Whatever was left, the next run makes the right index.
    a.update();
    a.check("after a run killed at " + std::to_string(k) + "/" + std::to_string(kKills));
  }
}

TEST_F(Indexed, AnArchiveThatCannotBeReadLeavesTheIndexAlone) {
  const std::string before = slurp(tmp.path() / "idx");
  fs::rename(a.dir(), tmp.path() / "elsewhere");  // an archive not mounted
  const Outcome o = a.update();
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err,
            "spanindex: cannot read directory arch: No such file or directory; the index is "
            "left as it was\n");
  EXPECT_EQ(slurp(tmp.path() / "idx"), before);
}

TEST(SpanIndex, Usage) {
  TempDir tmp{"spanindex"};
  const std::string usage =
      "Usage: spanindex [--errors ERRLOG] [-j N] [--since STAMP] INDEX DIR...\n";
  const std::vector<std::vector<std::string>> bad = {
      {}, {"idx"}, {"-j", "0", "idx", "arch"}, {"-x", "idx", "arch"}, {"--errors"}, {"", "arch"}};
  for (const auto& args : bad) {
    const Outcome o = run(SPANINDEX_BIN, args, tmp.path());
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.err.ends_with(usage)) << o.err;
    EXPECT_FALSE(fs::exists(tmp.path() / "idx"));
  }
}

TEST(SpanIndex, WithoutAnErrorsLogMessagesGoToStandardError) {
  TempDir tmp{"spanindex"};
  add_fixture("not_a_cdf.cdf", tmp.path() / "arch/bad.cdf");
  add_fixture("run1_a.cdf", tmp.path() / "arch/good.cdf");
  const Outcome o = run(SPANINDEX_BIN, {"idx", "arch"}, tmp.path());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "Unable to open CDF file: arch/bad.cdf (arch/bad)\nstatus = -2113\n"
            "NOT_A_CDF_OR_NOT_SUPPORTED: not a CDF file, or a version not supported\n");
  EXPECT_EQ(slurp(tmp.path() / "idx"),
            "1995-01-01/00:00:00 1995-01-01/23:59:59  arch/good.cdf  86400\n");
}

}  // namespace

namespace {

TEST(SpanIndex, AFirstRunTakesOverAnIndexMadeByTheRecipes) {
  TempDir tmp{"spanindex"};
  const Archive a{tmp.path()};
  start_archive(a.dir());
  // The stamp touched before the recipe began (here: the files are older).
  const time_t now = ::time(nullptr);
  spit(tmp.path() / "started", "");
  set_mtime(tmp.path() / "started", now + 2);
  // The recipe's index: cdfspan over the files. Lines the recipe read are
  // taken as they are, so a line marked here shows it was not read again;
  // a file changed since the stamp (a modification time after it) is read.
  const fs::path changed = a.dir() / "fgm/2016/fgm_20160102_v01.cdf";
  set_mtime(changed, now + 3600);
  wait_for(start(CDFSPAN_BIN, a.files(), tmp.path(), tmp.path() / "e", tmp.path() / "idx"),
           tmp.path() / "e");
  std::string recipe = slurp(tmp.path() / "idx");
  for (const std::string day : {"20160101", "20160102"}) {
    const std::size_t at = recipe.find(day + "_v01.cdf  ");
    ASSERT_NE(at, std::string::npos);
    recipe.replace(recipe.find("  ", at) + 2, 2, "99");
  }
  spit(tmp.path() / "idx", recipe);
  const Outcome o =
      run(SPANINDEX_BIN, {"--errors", "err.log", "--since", "started", "idx", "arch"}, tmp.path());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "");
  const std::string index = slurp(tmp.path() / "idx");
  EXPECT_NE(index.find("20160101_v01.cdf  99400\n"), std::string::npos) << index;
  EXPECT_NE(index.find("20160102_v01.cdf  24\n"), std::string::npos) << index;
  // The refused files were read: their messages are in the errors log.
  EXPECT_NE(slurp(tmp.path() / "err.log").find("fgm_20160109_v01.cdf"), std::string::npos);
}

}  // namespace
