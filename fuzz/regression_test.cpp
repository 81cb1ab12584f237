// Every input the fuzzer failed on (fuzz/regressions/) and every seed
// (fuzz/corpus/), run through the fuzzer's harness, so CI checks them
// without libFuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

// Lists the regular files directly inside each directory, without descending into subdirectories;
// the result becomes the test parameters.
std::vector<fs::path> kept_inputs() {
  std::vector<fs::path> out;
  for (const char* dir : {"regressions", "corpus"}) {
    const fs::path root = fs::path(FUZZ_DIR) / dir;
    // directory_iterator throws on a missing directory, so an absent one is skipped.
    if (!fs::is_directory(root)) continue;
    for (const fs::directory_entry& e : fs::directory_iterator(root)) {
      if (e.is_regular_file()) out.push_back(e.path());
    }
  }
  // Directory iteration order is unspecified; sorting keeps the test order stable between runs.
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the directory as a prefix, so equal file names in both directories stay distinct:
// corpus/a-1.cdf becomes corpus_a_1_cdf.
std::string test_name(const fs::path& p) {
  std::string name = p.parent_path().filename().string() + "_" + p.filename().string();
  for (char& c : name) {
    // Without the cast, a byte above 0x7F could reach isalnum as a negative value, which is
    // undefined behaviour.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class KeptInput : public testing::TestWithParam<fs::path> {};

TEST_P(KeptInput, ReadsWithoutBrokenInvariant) {
  std::ifstream in(GetParam(), std::ios::binary);
  // Stops here, or an unreadable file would be checked as an empty image.
  ASSERT_TRUE(in) << GetParam();
  // The extra parentheses keep this from parsing as a function declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  EXPECT_EQ(fuzz::check_image(bytes), "") << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Fuzz, KeptInput, testing::ValuesIn(kept_inputs()),
                         [](const testing::TestParamInfo<fs::path>& info) {
                           return test_name(info.param);
                         });

}  // namespace
