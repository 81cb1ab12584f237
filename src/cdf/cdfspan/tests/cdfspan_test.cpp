// The cdfspan program as a user runs it: arguments in, standard output,
// standard error and exit status out.
//
// Every fixture folder carries an EXPECTED listing of what cdfspan prints for
// each of its files, run from inside the folder with the bare file name:
//
//   == FILE
//   stdout: LINE
//   stderr: LINE        ("*" stands for the text of the status above it)
//   # NOTE              (names other error statuses that are equally right)
//
// The files were written by the standard CDF library, so the listings check
// the lister and the reader together on files from another implementation.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "cdf/status.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = CDF_TEST_DATA;

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 if the program did not exit normally
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts the built cdfspan with `args` in directory `cwd`, its standard
// output on `out` and its standard error on `err`; returns its process id,
// or -1.
pid_t start_cdfspan(const std::vector<std::string>& args, const fs::path& cwd, int out, int err) {
  std::vector<char*> argv;
  std::string program = CDFSPAN_BIN;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Runs the built cdfspan with `args` in directory `cwd`. Output goes to
// files, not pipes, so a long output can never block the child.
Outcome run_cdfspan(const std::vector<std::string>& args, const fs::path& cwd) {
  TempDir capture{"cdfspan"};
  const fs::path out_path = capture.path() / "stdout";
  const fs::path err_path = capture.path() / "stderr";
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = out < 0 || err < 0 ? -1 : start_cdfspan(args, cwd, out, err);
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
  int wstatus = 0;
  if (pid < 0 || ::waitpid(pid, &wstatus, 0) != pid) return {};
  Outcome r;
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return r;
}

// Runs the built cdfspan with `args` in directory `cwd`, its standard output
// and standard error both on one end of a datagram socket pair, and returns
// what it wrote, one string per write in the order of the writes.
std::vector<std::string> run_cdfspan_writes(const std::vector<std::string>& args,
                                            const fs::path& cwd) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return {};
  const pid_t pid = start_cdfspan(args, cwd, ends[1], ends[1]);
  ::close(ends[1]);
  std::vector<std::string> writes;
  std::vector<char> buf(1 << 16);
  while (pid > 0) {
    const ssize_t n = ::recv(ends[0], buf.data(), buf.size(), 0);
    if (n <= 0) break;  // 0: the program has ended and closed its end
    writes.emplace_back(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return writes;
}

std::string open_failure(const std::string& path, const std::string& name, cdf::Status status) {
  return "Unable to open CDF file: " + path + " (" + name +
         ")\nstatus = " + std::to_string(status) + "\n" + cdf::status_text(status) + "\n";
}

// One entry of an EXPECTED listing.
struct Expected {
  fs::path dir;
  std::string file;  // empty: the folder is absent
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::vector<long> other_statuses;
  std::vector<std::string> unreadable;  // lines of the entry in no known form
};

// Names the case in test output by its path, not its bytes.
void PrintTo(const Expected& e, std::ostream* os) { *os << (e.dir / e.file); }

std::vector<Expected> read_expected(const fs::path& dir) {
  std::vector<Expected> entries;
  std::ifstream in(dir / "EXPECTED");
  if (!in) return {Expected{dir, "", {}, {}, {}, {}}};
  const std::regex error_status("-2[0-9]{3}");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("== ", 0) == 0) {
      entries.push_back(Expected{dir, line.substr(3), {}, {}, {}, {}});
    } else if (entries.empty() || line.empty()) {
      continue;
    } else if (line.rfind("stdout: ", 0) == 0) {
      entries.back().out.push_back(line.substr(8));
    } else if (line.rfind("stderr: ", 0) == 0) {
      entries.back().err.push_back(line.substr(8));
    } else if (line[0] == '#') {
      for (std::sregex_iterator m(line.begin(), line.end(), error_status), e; m != e; ++m) {
        const long s = std::stol(m->str());
        if (cdf::is_error(s)) entries.back().other_statuses.push_back(s);
      }
    } else {
      entries.back().unreadable.push_back(line);
    }
  }
  return entries;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// The standard error the listing expects, given what the program printed:
// a status the listing's note allows takes the place of the listed one,
// and "*" becomes the text of that status.
std::string expected_err(const Expected& e, const std::string& actual) {
  long status = 0;
  for (const std::string& l : e.err) {
    if (l.rfind("status = ", 0) == 0) status = std::stol(l.substr(9));
  }
  std::smatch m;
  if (std::regex_search(actual, m, std::regex("(^|\n)status = (-?[0-9]+)\n"))) {
    const long printed = std::stol(m[2].str());
    for (long allowed : e.other_statuses) {
      if (printed == allowed) status = printed;
    }
  }
  std::string text;
  for (const std::string& l : e.err) {
    if (l == "*") {
      text += std::string(cdf::status_text(status)) + "\n";
    } else if (l.rfind("status = ", 0) == 0) {
      text += "status = " + std::to_string(status) + "\n";
    } else {
      text += l + "\n";
    }
  }
  return text;
}

class Listing : public testing::TestWithParam<Expected> {};

TEST_P(Listing, PrintsWhatTheListingSays) {
  const Expected& e = GetParam();
  // The project's fixtures must be there; the shared real files may not be.
  if (e.file.empty() && e.dir == kFixtures)
    FAIL() << e.dir / "EXPECTED"
           << " is missing";
  if (e.file.empty()) GTEST_SKIP() << e.dir << " is not present";
  EXPECT_TRUE(e.unreadable.empty()) << "EXPECTED has lines in no known form";
  const Outcome r = run_cdfspan({e.file}, e.dir);
  EXPECT_EQ(joined(e.out), r.out);
  EXPECT_EQ(expected_err(e, r.err), r.err);
  EXPECT_EQ(1, r.status);
}

std::string case_name(const testing::TestParamInfo<Expected>& info) {
  if (info.param.file.empty()) return "absent";
  std::string name = info.param.file;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Listing, testing::ValuesIn(read_expected(kFixtures)), case_name);
INSTANTIATE_TEST_SUITE_P(RealFiles, Listing, testing::ValuesIn(read_expected(CDF_REAL_DATA)),
                         case_name);

TEST(Cdfspan, NoArgumentsPrintsUsageOnly) {
  const Outcome r = run_cdfspan({}, kFixtures);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("Usage: cdfspan path/file1 path/file2 ...\n", r.err);
  EXPECT_EQ(1, r.status);
}

TEST(Cdfspan, MixedRunKeepsArgumentOrder) {
  const Outcome r = run_cdfspan({"z_hourly.cdf", "no_epoch.cdf", "run1_a.cdf", "missing.cdf",
                                 "epoch_int4.cdf", "r_epoch_empty.cdf"},
                                kFixtures);
  EXPECT_EQ(
      "2001-03-04/00:00:00 2001-03-04/23:00:00  z_hourly.cdf  24\n"
      "1995-01-01/00:00:00 1995-01-01/23:59:59  run1_a.cdf  86400\n"
      "   0-01-01/00:00:00    0-01-01/00:00:00  r_epoch_empty.cdf  7\n",
      r.out);
  EXPECT_EQ("Error: filename = no_epoch.cdf, could not find either rvar or zvar named 'Epoch'.\n" +
                open_failure("missing.cdf", "missing", cdf::NO_SUCH_CDF) +
                "Error: filename = epoch_int4.cdf, 'Epoch' is of data type 4, not a time type.\n",
            r.err);
  EXPECT_EQ(1, r.status);
}

// Names that open nothing: the message shows the argument and the name it
// was opened with, which loses only a final ".cdf", ".CDF" or ".Cdf".
TEST(Cdfspan, ReportsWhatCannotBeOpened) {
  TempDir dir{"cdfspan"};
  fs::create_directory(dir.path() / "d");
  fs::create_directory(dir.path() / "box.cdf");
  struct Case {
    const char* arg;
    const char* open_name;
  };
  const Case cases[] = {
      {"d", "d"},          // a directory
      {"box.cdf", "box"},  // a directory with a CDF name
      {"none/missing.CDF", "none/missing"},
      {"missing.Cdf", "missing"},
      {"missing.cdF", "missing.cdF"},
      {"cdf", "cdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const Outcome r = run_cdfspan({c.arg}, dir.path());
    EXPECT_EQ("", r.out);
    EXPECT_EQ(open_failure(c.arg, c.open_name, cdf::NO_SUCH_CDF), r.err);
    EXPECT_EQ(1, r.status);
  }
}

// The whole argument names the file however long it is: a path of more
// than 256 characters is opened, printed and reported in full.
TEST(Cdfspan, UsesPathsLongerThan256Characters) {
  TempDir dir{"cdfspan"};
  fs::path deep;
  for (char c : std::string("abcde")) deep /= std::string(60, c);
  fs::create_directories(dir.path() / deep);
  fs::create_symlink(kFixtures / "z_hourly.cdf", dir.path() / deep / "hourly.CDF");
  const std::string found = (deep / "hourly.CDF").string();
  const std::string absent = (deep / "absent.cdf").string();
  ASSERT_GT(found.size(), 300u);

  const Outcome r = run_cdfspan({found, absent}, dir.path());
  EXPECT_EQ("2001-03-04/00:00:00 2001-03-04/23:00:00  " + found + "  24\n", r.out);
  EXPECT_EQ(open_failure(absent, (deep / "absent").string(), cdf::NO_SUCH_CDF), r.err);
  EXPECT_EQ(1, r.status);
}

// Index lines of many files go out in few writes, each of whole lines and
// at most PIPE_BUF bytes, so that a pipe shared by parallel runs takes each
// write in one piece; a message on standard error first writes out the lines
// before it, so that one file holding both streams keeps their order.
TEST(Cdfspan, GathersWholeLinesIntoFewWrites) {
  std::vector<std::string> args;
  std::string merged;
  const std::string line = "2001-03-04/00:00:00 2001-03-04/23:00:00  z_hourly.cdf  24\n";
  for (int i = 0; i < 300; ++i) {
    if (i == 150) {
      args.push_back("no_epoch.cdf");
      merged +=
          "Error: filename = no_epoch.cdf, could not find either rvar or zvar named 'Epoch'.\n";
    }
    args.push_back("z_hourly.cdf");
    merged += line;
  }
  const std::vector<std::string> writes = run_cdfspan_writes(args, kFixtures);
  std::string all;
  int line_writes = 0;
  for (const std::string& w : writes) {
    all += w;
    if (w.rfind("Error", 0) == 0 || w.rfind(" could", 0) == 0) continue;
    ++line_writes;
    EXPECT_LE(w.size(), static_cast<std::size_t>(PIPE_BUF));
    EXPECT_EQ(0u, w.size() % line.size()) << "a write of part of a line";
  }
  EXPECT_EQ(merged, all);
  // 300 lines of 59 bytes: 5 writes of whole lines, and one more cut by the
  // message in the middle.
  EXPECT_LE(line_writes, 6);
}

// A line longer than PIPE_BUF, from a path of some 4000 characters, is
// still one write, after the lines gathered before it.
TEST(Cdfspan, WritesALongLineInOneWrite) {
  TempDir dir{"cdfspan"};
  // Built one directory at a time from the one above it: with the temporary
  // directory in front the whole path may be too long for a single call.
  fs::path deep;
  int at = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  for (char c : std::string("abcdefghijklmnop")) {
    const std::string name(254, c);
    deep /= name;
    ASSERT_EQ(0, ::mkdirat(at, name.c_str(), 0700));
    const int below = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = below;
  }
  const std::string target = (kFixtures / "z_hourly.cdf").string();
  ASSERT_EQ(0, ::symlinkat(target.c_str(), at, "hourly.CDF"));
  ::close(at);
  fs::create_symlink(kFixtures / "z_hourly.cdf", dir.path() / "z.cdf");
  const std::string path = (deep / "hourly.CDF").string();
  const std::string times = "2001-03-04/00:00:00 2001-03-04/23:00:00  ";
  const std::string long_line = times + path + "  24\n";
  const std::string short_line = times + "z.cdf  24\n";
  ASSERT_GT(long_line.size(), static_cast<std::size_t>(PIPE_BUF));

  const std::vector<std::string> writes = run_cdfspan_writes({"z.cdf", path, "z.cdf"}, dir.path());
  // Sizes first, so that a failure does not print the long path whole.
  std::vector<std::size_t> sizes;
  sizes.reserve(writes.size());
  for (const std::string& w : writes) sizes.push_back(w.size());
  EXPECT_EQ((std::vector<std::size_t>{short_line.size(), long_line.size(), short_line.size()}),
            sizes);
  EXPECT_TRUE(writes.size() == 3 && writes[1] == long_line);
}

std::vector<std::uint8_t> fixture_bytes(const char* name) {
  const std::string s = slurp(kFixtures / name);
  return {s.begin(), s.end()};
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Sets the big-endian 32-bit field at `offset`, after checking it holds
// `was`, so a changed fixture fails here instead of testing something else.
void patch_i32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::int32_t was,
               std::int32_t now) {
  ASSERT_LE(offset + 4, bytes.size());
  std::uint32_t old = 0;
  for (int i = 0; i < 4; ++i) old = old << 8 | bytes[offset + i];
  ASSERT_EQ(static_cast<std::uint32_t>(was), old) << "field at " << offset;
  const auto value = static_cast<std::uint32_t>(now);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Layout of run1_a.cdf (version 3): one rVDR for "Epoch" with MaxRec 86399,
// its VXR at 752 with 7 entries, entry 0 covering records 0-87039 in the
// VVR at 892.
constexpr std::size_t kRun1Vxr = 752;
constexpr std::size_t kRun1Eof = 320 + 36;  // the GDR's eof, 8 bytes
constexpr std::size_t kVxrEntries = 7;
constexpr std::size_t kVxrFirst = 28;
constexpr std::size_t kVxrLast = kVxrFirst + 4 * kVxrEntries;

// An error while reading "Epoch" as an rVariable is a failure, reported for
// the record that could not be read; only informational statuses (virtual
// records, see r_epoch_empty.cdf in the listing) are accepted on that path.
TEST(Cdfspan, ReportsUnreadableRVariableRecords) {
  TempDir dir{"cdfspan"};
  std::vector<std::uint8_t> cut = fixture_bytes("run1_a.cdf");
  cut.resize(100000);  // inside the only VVR: its declared size overruns the file
  // The GDR's end of structure moved to the cut, so that the file opens.
  ASSERT_NO_FATAL_FAILURE(patch_i32(cut, kRun1Eof + 4, 697224, 100000));
  write_bytes(dir.path() / "cut.cdf", cut);

  std::vector<std::uint8_t> gap = fixture_bytes("run1_a.cdf");
  // Records 1001-86399 are then stored nowhere.
  ASSERT_NO_FATAL_FAILURE(patch_i32(gap, kRun1Vxr + kVxrLast, 87039, 1000));
  write_bytes(dir.path() / "gap.cdf", gap);

  const Outcome r = run_cdfspan({"cut.cdf", "gap.cdf"}, dir.path());
  EXPECT_EQ("", r.out);
  EXPECT_EQ(
      "Error: filename = cut.cdf, could not get first time record of rvariable 'Epoch'.\n"
      "Error: filename = gap.cdf, could not get last time record of rvariable 'Epoch'.\n",
      r.err);
  EXPECT_EQ(1, r.status);
}

// Layout of sparse_far.cdf (version 3): the zVDR of "Epoch" at 404 with
// MaxRec 5000000, its VXR at 756 whose entry 1 holds record 5000000 alone.
constexpr std::size_t kFarVdr = 404;
constexpr std::size_t kVdrMaxRec = 24;
constexpr std::size_t kFarVxr = 756;

// The record count is a long: the highest record number a file can hold,
// 2147483647, gives a count of 2147483648, which an int cannot hold.
TEST(Cdfspan, PrintsRecordCountsAboveIntRange) {
  TempDir dir{"cdfspan"};
  std::vector<std::uint8_t> bytes = fixture_bytes("sparse_far.cdf");
  constexpr std::int32_t kTop = 2147483647;
  ASSERT_NO_FATAL_FAILURE(patch_i32(bytes, kFarVdr + kVdrMaxRec, 5000000, kTop));
  ASSERT_NO_FATAL_FAILURE(patch_i32(bytes, kFarVxr + kVxrFirst + 4, 5000000, kTop));
  ASSERT_NO_FATAL_FAILURE(patch_i32(bytes, kFarVxr + kVxrLast + 4, 5000000, kTop));
  write_bytes(dir.path() / "far.cdf", bytes);

  const Outcome r = run_cdfspan({"far.cdf"}, dir.path());
  EXPECT_EQ("2004-02-29/12:00:00 2004-03-01/12:00:00  far.cdf  2147483648\n", r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(1, r.status);
}

}  // namespace
