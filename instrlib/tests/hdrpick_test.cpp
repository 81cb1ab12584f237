// Runs the built hdrpick on small files in a temporary directory and compares its standard output
// byte for byte; every run must also leave standard error empty and exit with status 0.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string sep = "-------------------------------\n\n";

std::string banner(const std::string& path) { return "++++++++++  " + path + "  ++++++++++\n"; }

struct run_result {
  std::string out;
  std::string err;
  int status = -1;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Shows where two outputs part, with control bytes escaped; whole outputs can run to megabytes.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  auto show = [at](const std::string& s) {
    std::string r;
    size_t from = at > 40 ? at - 40 : 0;
    for (size_t i = from; i < s.size() && i < at + 40; ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '\n') {
        r += "\\n";
      } else if (c < 0x20 || c >= 0x7f) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        r += hex;
      } else {
        r += static_cast<char>(c);
      }
    }
    return r;
  };
  return ::testing::AssertionFailure()
         << "sizes " << actual.size() << " (actual) and " << expected.size()
         << " (expected), first difference at byte " << at << "\n  actual:   \"" << show(actual)
         << "\"\n  expected: \"" << show(expected) << "\"";
}

class hdrpick : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "hdrpick.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string write_file(const std::string& name, const std::string& bytes) {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Runs hdrpick with the given arguments. With `feed`, standard input is a pipe fed one byte at a
  // time with a pause after each, so reads of /dev/stdin almost always return a single byte. The
  // output may not depend on where reads split the input, so the check holds whatever the timing.
  run_result run(const std::vector<std::string>& args, const std::string* feed = nullptr) {
    fs::path out_path = dir_ / "stdout", err_path = dir_ / "stderr";
    int pipe_fd[2] = {-1, -1};
    if (feed) {
      if (pipe(pipe_fd) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
      }
      signal(SIGPIPE, SIG_IGN);  // a program that dies early fails the test, not the test runner
    }
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
      if (feed) {
        dup2(pipe_fd[0], 0);
        close(pipe_fd[1]);
      }
      std::vector<char*> argv{const_cast<char*>(HDRPICK_BIN)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(HDRPICK_BIN, argv.data());
      _exit(127);
    }
    if (feed) {
      close(pipe_fd[0]);
      for (char c : *feed) {
        if (write(pipe_fd[1], &c, 1) != 1) break;
        usleep(200);
      }
      close(pipe_fd[1]);
    }
    run_result r;
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
  }

  fs::path dir_;
};

struct file_case {
  const char* name;
  std::string input;
  std::string body;  // expected output after the banner
};

std::string long_comment_line() {
  // Under a reader with a fixed line length, the ";-" in the middle would start a piece of its own
  // and close the block.
  return ";" + std::string(998, 'a') + ";-" + std::string(3000, 'b') + "\n";
}

const std::string huge_line = ";" + std::string(5 << 20, 'h') + "\n";

const std::vector<file_case> file_cases = {
    {"one block", ";+\n; NAME: foo\n;-\n", "\n NAME: foo\n" + sep + "\n"},
    {"no block", "pro foo\n; remark outside\n  x = 1 ; trailing\nend\n", "\n"},
    {"empty file", "", "\n"},
    {"close before open", "; before\n;-\n;+\n; after\n", sep + "\n after\n\n"},
    {"open twice", ";+\n; a\n;+\n; b\n;-\n; gone\n", "\n a\n\n b\n" + sep + "\n"},
    {"marker text is not printed", ";+ PURPOSE\n; a\n;- end\n", "\n a\n" + sep + "\n"},
    {"bare semicolon in block", ";+\n;\n;-\n", "\n\n" + sep + "\n"},
    {"lines not starting with ';' in block", ";+\n; a\nx = 1\n\n  ; indented\n; b\n;-\n",
     "\n a\n b\n" + sep + "\n"},
    {"line of a few thousand bytes", ";+\n" + long_comment_line() + ";-\n",
     "\n" + long_comment_line().substr(1) + sep + "\n"},
    {"line longer than any read", ";+\n" + huge_line + "; next\n",
     "\n" + huge_line.substr(1) + " next\n\n"},
    {"NUL bytes", ";+\n; a\0b\n;\0c\n\0;x\n;-\n"s, "\n a\0b\n\0c\n"s + sep + "\n"},
    {"CRLF line ends", ";+\r\n; a\r\n;\r\n;-\r\n", "\n a\r\n\r\n" + sep + "\n"},
    {"last line without newline", ";+\n; last", "\n last\n"},
    {"last line a bare semicolon", ";+\n;", "\n\n"},
};

TEST_F(hdrpick, PrintsBlocksOfOneFile) {
  for (const file_case& c : file_cases) {
    SCOPED_TRACE(c.name);
    std::string path = write_file("in.pro", c.input);
    run_result r = run({path});
    EXPECT_TRUE(same_bytes(r.out, banner(path) + c.body));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// The scan keeps its place in a line across reads; feeding a byte at a time puts a read boundary
// at every position of every kind of line.
TEST_F(hdrpick, InputSplitAtEveryByteGivesSameOutput) {
  const std::string input = "x\n;+\n; a\r\n;\n\n;\0z\ncode ;-\n;-\n;-\n; out\n;+\n; tail"s;
  const std::string body = "\n a\r\n\n\0z\n"s + sep + sep + "\n tail\n";
  run_result r = run({"/dev/stdin"}, &input);
  EXPECT_TRUE(same_bytes(r.out, banner("/dev/stdin") + body));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(hdrpick, EachFileStartsOutsideABlockAndUnopenablePathsLeaveNoTrace) {
  // The first file ends inside a block and in the middle of a printed line.
  std::string a = write_file("a.pro", ";+\n; open");
  std::string b = write_file("b.pro", "code\n; not doc\n;+\n; b\n;-\n");
  std::string missing = (dir_ / "missing.pro").string();
  std::string sub = (dir_ / "sub").string();
  fs::create_directory(sub);
  run_result r = run({a, missing, sub, b, missing});
  EXPECT_TRUE(same_bytes(
      r.out, banner(a) + "\n open\n" + banner(sub) + "\n" + banner(b) + "\n b\n" + sep + "\n"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(hdrpick, NoArgumentsPrintsNothing) {
  run_result r = run({});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
