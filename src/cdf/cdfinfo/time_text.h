// Attribute values of the time types as calendar times, for cdfinfo's text:
// "yyyy-mm-dd/hh:mm:ss" as cdfspan writes times, then the fraction to each
// type's own precision (CDF_EPOCH milliseconds, CDF_TIME_TT2000 nanoseconds,
// CDF_EPOCH16 picoseconds). A leap second of TT2000 shows as second 60. The
// fill value shows as "fill" and the pad value as "pad", the words
// spangaps uses for index lines holding them. A value that is neither and
// not a time of years 0 to 9999 gives an empty string: the caller shows the
// number instead.
#pragma once

#include <cstdint>
#include <string>

namespace info {

[[nodiscard]] std::string epoch_text(double msec);
[[nodiscard]] std::string epoch16_text(double seconds, double picoseconds);
[[nodiscard]] std::string tt2000_text(std::int64_t tt2000);

}  // namespace info
