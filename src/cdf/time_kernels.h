// The forms times_to_nat_ns (time.h) is compiled in: plain, for every
// processor, and with AVX2 or AVX-512 on x86-64; times_to_nat_ns takes the
// best the processor has. Every form gives the same results; the tests
// compare each the processor can run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cdf {

enum class TimeKernel { plain, avx2, avx512 };

// Whether this processor (and this build) can run that form.
[[nodiscard]] bool has_time_kernel(TimeKernel k);

// times_to_nat_ns in that form, which must be one this processor can run.
[[nodiscard]] bool times_to_nat_ns_with(TimeKernel k, long data_type, const std::uint8_t* stored,
                                        std::int64_t* out, std::size_t n);

}  // namespace cdf
