// libFuzzer entry point: every input is a file image for the CDF reader.
#include <cstdio>
#include <cstdlib>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string problem = fuzz::check_image(std::span(data, size));
  if (!problem.empty()) {
    std::fprintf(stderr, "harness: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
