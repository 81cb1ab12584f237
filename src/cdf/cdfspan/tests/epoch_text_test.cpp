// epoch_to_str on epochs whose text is easy to get wrong: the last
// millisecond of a day, years below 1000, and the fill and pad values.

#include <gtest/gtest.h>

#include "cdf/time.h"
#include "span.h"

namespace {

struct EpochCase {
  double epoch;
  const char* text;
};

TEST(EpochToStr, FormatsTable) {
  const EpochCase cases[] = {
      {62956137600000.0, "1995-01-01/00:00:00"},
      {62956223999500.0, "1995-01-01/23:59:59"},
      // The last millisecond of a day, and a fraction below the next
      // second: dropped, never rounded into the next day or year.
      {62956223999999.0, "1995-01-01/23:59:59"},
      {63113903999999.5, "1999-12-31/23:59:59"},
      {63245275200000.0, "2004-02-29/12:00:00"},
      // Years below 1000 are padded with blanks, not zeros.
      {31556995199999.0, " 999-12-31/23:59:59"},
      {31622400000.0, "   1-01-01/00:00:00"},
      // The pad value of an EPOCH variable, and the fill value.
      {0.0, "   0-01-01/00:00:00"},
      {cdf::EPOCH_FILL, "9999-12-31/23:59:59"},
      // -0.0 is year, month and day 0.
      {-0.0, "   0-00-00/00:00:00"},
  };
  for (const EpochCase& c : cases) {
    char text[kEpochTextSize];
    epoch_to_str(c.epoch, text);
    EXPECT_STREQ(c.text, text) << "epoch " << std::fixed << c.epoch;
  }
}

}  // namespace
