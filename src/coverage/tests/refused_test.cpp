/*
 * Checks how the messages cdfspan writes end up as refused files in a coverage report.
 * parse_message classifies one line and cuts out its path, and parse_refused turns a whole log
 * into paths plus the numbers of lines it can't place. assign_refused then files each path in the
 * refused list of a DataSet and returns those that fit none, which append_refused_elsewhere prints
 * after the reports. The order matters: the index has to be parsed before paths are assigned,
 * because matching relies on the paths it lists, and assignment has to precede append_report,
 * which prints the refused list. The CDF paths are plain text; the tests create no such files.
 */
#include "refused.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coverage.h"
#include "index.h"
#include "report.h"

namespace {

using coverage::MessageKind;

// Each message cdfspan writes about a file, with paths that hold the text
// around them: the path is read from the message's known ends.
TEST(Refused, EveryMessageOfCdfspanNamesItsFile) {
  struct Case {
    std::string line;
    MessageKind kind;
    // Empty unless kind is refused.
    std::string path;
  };
  // In the "Unable to open" form the path stands twice, the second time in brackets and without a
  // final .cdf or .CDF, and the two must agree. So "d/X (1).CDF (d/X (1))" splits at the right
  // bracket, mixed-case ".cDf" is repeated whole, and "d/x.cdf (d/y)" is unknown. In the "data
  // type" form the path runs to the last match of the message's tail: the case with types 1 and 44
  // has the tail's wording inside its file name.
  const Case cases[] = {
      {"Unable to open CDF file: d/x.cdf (d/x)", MessageKind::refused, "d/x.cdf"},
      {"Unable to open CDF file: d/X (1).CDF (d/X (1))", MessageKind::refused, "d/X (1).CDF"},
      {"Unable to open CDF file: d/x.cDf (d/x.cDf)", MessageKind::refused, "d/x.cDf"},
      {"Unable to open CDF file: a (b) (a (b))", MessageKind::refused, "a (b)"},
      {"Unable to open CDF file: .cdf ()", MessageKind::refused, ".cdf"},
      {"Error: filename = d/a, b.cdf, could not find either rvar or zvar named 'Epoch'.",
       MessageKind::refused, "d/a, b.cdf"},
      {"Error: filename = d/y.cdf, could not get first time record of rvariable 'Epoch'.",
       MessageKind::refused, "d/y.cdf"},
      {"Error: filename = d/y.cdf, could not get last time record of zvariable 'Epoch'.",
       MessageKind::refused, "d/y.cdf"},
      {"Error: filename = d/i4.cdf, 'Epoch' is of data type 4, not a time type.",
       MessageKind::refused, "d/i4.cdf"},
      {"Error: filename = d/t, 'Epoch' is of data type 1.cdf, 'Epoch' is of data type 44, not a "
       "time type.",
       MessageKind::refused, "d/t, 'Epoch' is of data type 1.cdf"},
      {"Number records: -1 is too small in file: d/r v.cdf", MessageKind::refused, "d/r v.cdf"},
      {"status = -2113", MessageKind::other, ""},
      {"NOT_A_CDF_OR_NOT_SUPPORTED: not a CDF file, or a version not supported", MessageKind::other,
       ""},
      {"Usage: cdfspan path/file1 path/file2 ...", MessageKind::other, ""},
      // Pieces of two messages run together, and others' messages.
      {"Error: filename = d/y.cdf,Unable to open CDF file: z.cdf (z)", MessageKind::unknown, ""},
      {"Unable to open CDF file: d/x.cdf (d/y)", MessageKind::unknown, ""},
      {"xargs: cdfspan: terminated by signal 9", MessageKind::unknown, ""},
      {"", MessageKind::unknown, ""},
  };
  for (const Case& c : cases) {
    const coverage::Message m = coverage::parse_message(c.line);
    EXPECT_EQ(m.kind, c.kind) << c.line;
    EXPECT_EQ(m.path, c.path) << c.line;
  }
}

TEST(Refused, TheDataSetFolderDropsTheDateFoldersAtTheEnd) {
  struct Case {
    const char* path;
    const char* folder;
  };
  // The file name goes first, then folders that look like dates, from the end backwards:
  // "2016-01/15" goes as a pair, while "v2" and "1997a" stay because they are not purely dates. A
  // path of nothing but date folders leaves an empty string.
  const Case cases[] = {
      {"/data/sc1/fgm/2016/01/f.cdf", "/data/sc1/fgm"},
      {"/data/sc1/fgm/f.cdf", "/data/sc1/fgm"},
      {"/data/mms/fpi/l2/2016-01/15/f.cdf", "/data/mms/fpi/l2"},
      {"/data/v2/2016/f.cdf", "/data/v2"},
      {"/data/sc1/1997a/f.cdf", "/data/sc1/1997a"},
      {"2016/01/f.cdf", ""},
      {"f.cdf", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(coverage::data_set_folder(c.path), c.folder) << c.path;
}

// Builds a set whose files all cover the same day, so two paths give one overlap and 2 * 86400 =
// 172800 records. The spacing is 1s, as 86400 records span 86399 seconds.
coverage::DataSet data_set(const char* name, const std::vector<std::string>& paths) {
  coverage::DataSet set;
  set.name = name;
  std::string text;
  for (const std::string& p : paths)
    text += "2016-01-01/00:00:00 2016-01-01/23:59:59  " + p + "  86400\n";
  coverage::parse_index(text, set);
  return set;
}

// A refused file goes to the data set whose index lists files of its
// directory, else of its data-set folder (a month whose every file was
// refused); one of no data set given is kept apart, and each is named once.
TEST(Refused, EachRefusedFileIsNamedInItsDataSet) {
  // Both fpi sets share the folder a/fpi, so only the month directory can tell them apart.
  std::vector<coverage::DataSet> sets;
  sets.push_back(data_set("fgm.idx", {"a/fgm/2016/01/f1.cdf", "a/fgm/2016/02/f2.cdf"}));
  sets.push_back(data_set("fpi_jan.idx", {"a/fpi/2016/01/p1.cdf"}));
  sets.push_back(data_set("fpi_feb.idx", {"a/fpi/2016/02/p2.cdf"}));
  sets.push_back(data_set("clean.idx", {"a/mag/m.cdf"}));
  // The log also exercises a CRLF ending, a repeated message and a last line without a newline.
  const coverage::RefusedFiles log = coverage::parse_refused(
      "Unable to open CDF file: a/fgm/2016/03/f3.cdf (a/fgm/2016/03/f3)\n"
      "status = -2113\n"
      "NOT_A_CDF_OR_NOT_SUPPORTED: not a CDF file, or a version not supported\n"
      "Error: filename = a/fpi/2016/02/bad.cdf, could not find either rvar or zvar named "
      "'Epoch'.\r\n"
      "Error: filename = a/fgm/2016/01/f0.cdf, 'Epoch' is of data type 4, not a time type.\n"
      "xargs: cdfspan: terminated by signal 9\n"
      "Error: filename = a/fgm/2016/01/f0.cdf, 'Epoch' is of data type 4, not a time type.\n"
      "Unable to open CDF file: b/wav/w.cdf (b/wav/w)");
  EXPECT_EQ(log.unknown_lines, std::vector<std::size_t>{6});
  const std::vector<std::string> elsewhere = coverage::assign_refused(sets, log.paths);
  // No set lists a file in a/fgm/2016/03, so f3.cdf is placed by its folder a/fgm. The list keeps
  // the order of the log, not that of the names, and f0.cdf appears once though it was logged
  // twice.
  EXPECT_EQ(sets[0].refused,
            (std::vector<std::string>{"a/fgm/2016/03/f3.cdf", "a/fgm/2016/01/f0.cdf"}));
  EXPECT_TRUE(sets[1].refused.empty());
  EXPECT_EQ(sets[2].refused, std::vector<std::string>{"a/fpi/2016/02/bad.cdf"});
  EXPECT_TRUE(sets[3].refused.empty());
  EXPECT_EQ(elsewhere, std::vector<std::string>{"b/wav/w.cdf"});

  std::string out;
  for (const coverage::DataSet& set : sets)
    coverage::append_report(set, coverage::analyse(set.entries), out);
  coverage::append_refused_elsewhere(elsewhere, out);
  // Refused files are listed straight after the heading, ahead of the findings, and do not lower
  // the coverage figure.
  EXPECT_EQ(out,
            "== fgm.idx: 2 files, 2 refused, 172800 records, 2016-01-01/00:00:00 to "
            "2016-01-01/23:59:59, record spacing 1s, 100% covered\n"
            "refused a/fgm/2016/03/f3.cdf\n"
            "refused a/fgm/2016/01/f0.cdf\n"
            "overlap 2016-01-01/00:00:00 2016-01-01/23:59:59  23:59:59  a/fgm/2016/01/f1.cdf  "
            "a/fgm/2016/02/f2.cdf\n"
            "== fpi_jan.idx: 1 file, 0 refused, 86400 records, 2016-01-01/00:00:00 to "
            "2016-01-01/23:59:59, record spacing 1s, 100% covered\n"
            "== fpi_feb.idx: 1 file, 1 refused, 86400 records, 2016-01-01/00:00:00 to "
            "2016-01-01/23:59:59, record spacing 1s, 100% covered\n"
            "refused a/fpi/2016/02/bad.cdf\n"
            "== clean.idx: 1 file, 0 refused, 86400 records, 2016-01-01/00:00:00 to "
            "2016-01-01/23:59:59, record spacing 1s, 100% covered\n"
            "== refused files of none of these data sets: 1\n"
            "refused b/wav/w.cdf\n");
}

// Two products in one folder, each its own index: a refused file goes to
// the one whose file names it matches up to the date and version, never
// to both; a file that matches neither is of no data set, and of its
// folder.
TEST(Refused, ARefusedFileGoesToTheProductItsNameMatches) {
  std::vector<coverage::DataSet> sets;
  sets.push_back(data_set("srvy.idx", {"mms/fgm/2016/01/mms1_fgm_srvy_l2_20160101_v4.18.0.cdf",
                                       "mms/fgm/2016/01/mms1_fgm_srvy_l2_20160102_v4.18.0.cdf"}));
  sets.push_back(
      data_set("brst.idx", {"mms/fgm/2016/01/mms1_fgm_brst_l2_20160101120000_v4.18.0.cdf"}));
  // Directory and folder cannot decide here, since both sets lie under mms/fgm. The first file
  // reduces to mms1_fgm_srvy_l2_#_v#.#.#.cdf, the pattern of the srvy files, so its new month and
  // version do not matter. The ql file shares the folder but neither pattern, and is returned.
  const std::vector<std::string> elsewhere =
      coverage::assign_refused(sets, {"mms/fgm/2016/02/mms1_fgm_srvy_l2_20160203_v4.18.1.cdf",
                                      "mms/fgm/2016/01/mms1_fgm_brst_l2_20160102083000_v4.19.0.cdf",
                                      "mms/fgm/2016/01/mms1_fgm_ql_20160101_v1.0.0.cdf"});
  EXPECT_EQ(sets[0].refused,
            std::vector<std::string>{"mms/fgm/2016/02/mms1_fgm_srvy_l2_20160203_v4.18.1.cdf"});
  EXPECT_EQ(sets[1].refused, std::vector<std::string>{
                                 "mms/fgm/2016/01/mms1_fgm_brst_l2_20160102083000_v4.19.0.cdf"});
  EXPECT_EQ(elsewhere, std::vector<std::string>{"mms/fgm/2016/01/mms1_fgm_ql_20160101_v1.0.0.cdf"});
  const auto folders = coverage::refused_folders(elsewhere);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].folder, "mms/fgm");
  // Digits of the date and version become #, one per run whatever its length, while those in mms1,
  // l2 and h0 stay because they are part of the product's name.
  EXPECT_EQ(coverage::name_pattern("mms1_fgm_srvy_l2_2016-01-01_v4.18.0.cdf"),
            "mms1_fgm_srvy_l2_#-#-#_v#.#.#.cdf");
  EXPECT_EQ(coverage::name_pattern("wind_mfi_h0_19950101_v05.cdf"), "wind_mfi_h0_#_v#.cdf");
}

}  // namespace
