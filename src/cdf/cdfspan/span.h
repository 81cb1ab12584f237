// The time span of one CDF file: the first and last value of its time
// variable "Epoch" and its record count, and the text form of an epoch.
#pragma once

#include <cstddef>
#include <string>

// Room for the longest text epoch_to_str writes, with its terminator.
inline constexpr std::size_t kEpochTextSize = 100;

// Opens the CDF at `path`, finds "Epoch" as an rVariable or else as a
// zVariable, and stores its value in the first and last record as CDF_EPOCH
// milliseconds at `start` and `end`, and the record count at `nrecs`. On the
// rVariable path the count is the highest record number of all rVariables
// plus one; on the zVariable path that of "Epoch" itself. Returns 1 on
// success. On failure writes the reason to standard error and returns -1;
// the outputs may then be partly written and must not be used. With
// `messages`, the reason is appended there instead, the same text, and
// nothing is written: so several files may be read at once on threads.
int get_start_and_end_times(const char* path, double* start, double* end, long* nrecs,
                            std::string* messages = nullptr);

// Writes `epoch` as "yyyy-mm-dd/hh:mm:ss" into `text`. Milliseconds are
// dropped, never rounded; years below 1000 are padded with blanks.
void epoch_to_str(double epoch, char (&text)[kEpochTextSize]);
