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

// Adds the index line of one file: "%s %s  %s  %ld\n" with the start and end
// text, the path and the record count.
void put_index_line(const char* start_text, const char* end_text, const char* path, long nrecs);

// Writes the lines gathered so far.
void flush_index_lines();
