/*
 * Checks the text report by printing into memory and comparing either whole lines or the parsed
 * leading columns of each row. capture collects the output, lines_of splits it, and rows_of skips
 * the header and turns the rows into numbers. Exact strings pin the header and the number formats,
 * while the parsed rows check the level column and that each record wrapper prints its whole
 * table.
 */
#include "sweep_prt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs print(stream) against an in-memory stream and returns what it wrote.
template <class Print>
std::string capture(Print print) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  // This text matches no expected report, so the calling test fails on its comparison.
  if (f == nullptr) return "open_memstream failed";
  print(f);
  // The stream sets buf and len for good only when it is flushed or closed, so they are read after
  // this. The buffer then belongs to the caller and has to be freed.
  fclose(f);
  std::string out(buf, len);
  free(buf);
  return out;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  // getline drops the newline and adds no element after the last one, so the blank line that ends
  // a report counts as one empty string.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The row fields up to the level column: index, word, DAC level, gain, level.
struct row {
  int i;
  unsigned w;
  int dac, gain;
  unsigned level;
};

std::vector<row> rows_of(const std::string& report) {
  std::vector<row> rows;
  const std::vector<std::string> lines = lines_of(report);
  // The header takes seven lines, so rows start at index 7 and run to the blank line that closes
  // the report.
  for (size_t n = 7; n < lines.size() && !lines[n].empty(); ++n) {
    row r{};
    if (sscanf(lines[n].c_str(), "%d %x %d %d %u", &r.i, &r.w, &r.dac, &r.gain, &r.level) != 5) {
      // ASSERT macros need a function returning void, so the failure is recorded and the rows read
      // so far are returned.
      ADD_FAILURE() << "not a row: " << lines[n];
      break;
    }
    rows.push_back(r);
  }
  return rows;
}

// There is no output to compare: the test passes if the call returns without using the stream.
TEST(PrintDacTable, NullStreamIsIgnored) {
  cal_coeff rec{};
  ASSERT_EQ(initialize_cal_coeff(1, 9.3, &rec), 1);
  const dac_word table[2] = {0x1FD1, 0x0123};
  print_dac_table(nullptr, &rec, table, 2);
}

TEST(PrintDacTable, CountZeroOrLessPrintsHeaderAndBlankLineOnly) {
  cal_coeff rec{};
  ASSERT_EQ(initialize_cal_coeff(4, -20.5, &rec), 1);
  // Set after initialize_cal_coeff, which leaves the sweep as it was. The offset s1 = -304 shows
  // the sign extension to FFFFFED0.
  rec.sweep = eh_sweep;
  const dac_word table[1] = {0x1FD1};
  const std::string body =
      " E0= FFFF k= F424  s1=FFFFFED0  m2=85DD s2=02D5  gs2=03E8\n"
      " E0=65535 k=62500  s1=-304  m2=34269 s2= 725  gs2=1000\n"
      " Temperature: -20.5 C\n"
      " high gain: DH=0.00  MH=1.486990\n"
      " low gain:  DL=0.00  ML=1.486990\n"
      " k_analyser = 0.000\n"
      "\n";
  const struct {
    const char* name;
    int count;
    const char* first_line;
  } cases[] = {
      {"Deflectors", 0, "`Deflectors: \n"},  // longer than 8 columns: printed whole
      {"pl", -1, "`      pl: \n"},
  };
  for (const auto& c : cases) {
    rec.name = c.name;
    EXPECT_EQ(capture([&](FILE* f) { print_dac_table(f, &rec, table, c.count); }),
              c.first_line + body);
  }
}

TEST(PrintDacTable, RowShowsWordFieldsVoltageAndEnergy) {
  cal_coeff rec{};
  ASSERT_EQ(initialize_cal_coeff(1, 9.3, &rec), 1);
  // The level goes from 100 to 99, because 100 x 65535 / 65536 is just under 100 and the column
  // drops the fraction.
  rec.sweep = {100, 65535, 0, 0, 0, 0};
  // These words do not come from the sweep, so the level column must be computed apart from them.
  // 0xE012 has bits 13-15 set but bit 12 clear: it prints whole, yet counts as level 18 on high
  // gain.
  const dac_word table[2] = {0x0FD1, 0xE012};
  const std::vector<std::string> lines =
      lines_of(capture([&](FILE* f) { print_dac_table(f, &rec, table, 2); }));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[7], "  0  0fd1  4049  0    100  1642.470026  10544.657567");
  EXPECT_EQ(lines[8], "  1  e012    18  0     99  31.436535  201.822554");
  EXPECT_EQ(lines[9], "");
}

// With k = 0 the generator uses 8100 once and then 0. The report has to repeat that, or its level
// column would no longer belong to the words beside it.
TEST(PrintDacTable, LevelColumnFollowsTheGeneratorWhenKIsZero) {
  cal_coeff rec{};
  ASSERT_EQ(initialize_cal_coeff(1, 9.3, &rec), 1);
  rec.sweep = {8100, 0, -1038, 584, 16234, 8392};
  dac_word table[3];
  compute_dac_table(&rec.sweep, table, 3);

  const std::vector<row> rows =
      rows_of(capture([&](FILE* f) { print_dac_table(f, &rec, table, 3); }));
  ASSERT_EQ(rows.size(), 3u);
  const unsigned levels[3] = {8100, 0, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].w, table[i]);
    EXPECT_EQ(rows[i].level, levels[i]) << "row " << i;
  }
}

// Prints a record whose calibration carries the analyser's tag as its name
// and whose table holds its own indexes, so every row shows which entry it
// came from.
template <class Rec>
std::string print_record(void (*print_sweep)(FILE*, const Rec*), const char* tag) {
  Rec rec{};
  (void)initialize_cal_coeff(4, 0, &rec.cal);
  // Must follow the setup call, which puts its own name in the record. Only the pointer is stored,
  // so the tag has to outlive the printing; the string literals passed here do.
  rec.cal.name = tag;
  rec.cal.sweep = el_sweep;
  for (size_t i = 0; i < std::size(rec.table); ++i) rec.table[i] = static_cast<dac_word>(i);
  return capture([&](FILE* f) { print_sweep(f, &rec); });
}

TEST(PrintSweep, WrappersPrintTheRecordAndItsWholeTable) {
  const struct {
    const char* tag;
    std::string report;
    size_t rows;
  } cases[] = {
      {"el", print_record(print_sweep_el, "el"), 120},
      {"eh", print_record(print_sweep_eh, "eh"), 120},
      {"pl", print_record(print_sweep_pl, "pl"), 232},
      {"ph", print_record(print_sweep_ph, "ph"), 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // The tag is padded to eight columns: a backquote, six spaces, two letters and the three
    // closing characters make 12.
    EXPECT_EQ(c.report.substr(0, 12), std::string("`      ") + c.tag + ": \n");
    const std::vector<row> rows = rows_of(c.report);
    // The expected count is written out in the cases, not taken from the record type, so a changed
    // array size or a wrapper that stops early is noticed.
    ASSERT_EQ(rows.size(), c.rows);
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].i, static_cast<int>(i));
      EXPECT_EQ(rows[i].w, i);
    }
    // Seven header lines and the closing blank line come on top of the rows.
    EXPECT_EQ(lines_of(c.report).size(), c.rows + 8);
  }
}

}  // namespace
