// The index lines on standard output, each in one write.
//
// Several listers run side by side into one file or pipe must never cut
// into each other's lines, and a write per line is a system call per file.
// So whole lines are gathered and written together: when the next line
// would not fit in PIPE_BUF bytes (a pipe takes a write of at most that
// many bytes in one piece), before any message goes to standard error (so
// that the two streams keep their order when they are the same file), and
// at the end. A line longer than PIPE_BUF is written alone, in one write.
// On a terminal every line is written at once.
#pragma once

#include <cstddef>
#include <string>

// Writes the index line of one file into `to` (at most `room` bytes, with the
// terminator): "%s %s  %s  %ld\n" with the start and end text, the path and
// the record count. Returns the line's length as snprintf does (which may be
// `room` or more: then the line was cut), or a negative number on failure.
int format_index_line(char* to, std::size_t room, const char* start_text, const char* end_text,
                      const char* path, long nrecs);

// The index line of a file whose span get_start_and_end_times read.
std::string index_line(double start, double end, const char* path, long nrecs);

// Adds the index line of one file: "%s %s  %s  %ld\n" with the start and end
// text, the path and the record count.
void put_index_line(const char* start_text, const char* end_text, const char* path, long nrecs);

// Writes the lines gathered so far.
void flush_index_lines();
