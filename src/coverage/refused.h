// The files cdfspan refused, read from its messages (an error file of the
// archive recipes), and the data sets they belong to.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index.h"

namespace coverage {

// What one line of cdfspan's standard error is.
enum class MessageKind {
  refused,  // it names a file cdfspan did not list
  other,    // a line of cdfspan's that names none: "status = N", the status's
            // text, the usage line
  unknown,  // no line cdfspan writes
};

struct Message {
  MessageKind kind = MessageKind::unknown;
  std::string_view path;  // the file named, as cdfspan was given it
};

// Reads one line (without its line end) of cdfspan's messages: "Unable to
// open CDF file: PATH (NAME)", "Error: filename = PATH, REASON" and "Number
// records: N is too small in file: PATH" name a file. A path may hold any
// byte but a newline, ", " and " (" included: each message is read from
// its known ends.
[[nodiscard]] Message parse_message(std::string_view line);

// The folder of the data set a path belongs to: its directory, without the
// folders at its end whose names are dates (digits, with dashes between:
// 2016, 01, 2016-01). "" for a path without a directory.
[[nodiscard]] std::string_view data_set_folder(std::string_view path);

// The refused files of an error file: each path once, in the order first
// named, and the lines that are no cdfspan message.
struct RefusedFiles {
  std::vector<std::string> paths;
  std::vector<std::size_t> unknown_lines;  // numbers, from 1
};
[[nodiscard]] RefusedFiles parse_refused(std::string_view text);

// Gives each refused path to the data sets whose index lists a file in the
// same directory, or, failing that, in the same data-set folder (see
// data_set_folder); sets `refused_checked` and fills `refused` of every set.
// Returns the paths that belong to none.
std::vector<std::string> assign_refused(std::span<DataSet> sets, std::vector<std::string> paths);

}  // namespace coverage
