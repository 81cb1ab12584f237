// The files cdfspan refused, read from its messages (an error file of the
// archive recipes), and the data sets they belong to.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The pattern of a file name: the name up to its date (the first run of
// six digits or more, or yyyy-mm-dd), then "#" for the date and for every
// run of digits after it (times, versions); a name without a date has "#"
// for every run of digits. The files of one product share it.
[[nodiscard]] std::string name_pattern(std::string_view name);

// Where refused files belong, from what the data sets' index lines show:
// the name patterns of their files in each data-set folder, and which data
// sets have files in each folder. It keeps its own copies, so the index
// lines may go once a data set was added.
class RefusedMatcher {
 public:
  void add_set(std::size_t set, std::span<const Entry> entries);
  // The data sets `path` belongs to: those with a file of its name pattern
  // in its data-set folder; failing that, the one data set with files in
  // its directory, when only one has, or else in its data-set folder; else
  // none.
  [[nodiscard]] std::vector<std::size_t> owners(std::string_view path) const;

 private:
  std::unordered_map<std::string, std::vector<std::size_t>> by_pattern_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_dir_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_folder_;
};

// Gives each refused path to its data sets by RefusedMatcher; sets
// `refused_checked` and fills `refused` of every set. Returns the paths that
// belong to none.
std::vector<std::string> assign_refused(std::span<DataSet> sets, std::vector<std::string> paths);

// The refused files of none of the data sets grouped by data-set folder, in
// the order their folders are first named: each a data set whose every
// file was refused.
struct RefusedFolder {
  std::string folder;
  std::vector<std::string> paths;
};
[[nodiscard]] std::vector<RefusedFolder> refused_folders(const std::vector<std::string>& paths);

}  // namespace coverage
