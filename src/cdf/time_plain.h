// The library's own view of the time conversions: times_to_nat_ns (time.h)
// as compiled for every processor, which it uses where the processor has no
// AVX-512; its tests compare both forms.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cdf {

[[nodiscard]] bool times_to_nat_ns_plain(long data_type, const std::uint8_t* stored,
                                         std::int64_t* out, std::size_t n);

}  // namespace cdf
