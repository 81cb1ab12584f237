// spangaps' text.

#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace coverage {

namespace {

// The buffer has one char more than the text for the terminating null, which is not appended.
void append_time(std::string& out, Seconds t) {
  char text[kTimeTextLength + 1];
  format_time(t, text);
  out.append(text, kTimeTextLength);
}

// `seconds` to the fewest decimals (six at most) that keep it within
// `error` of itself, without trailing zeros: a spacing worked out from
// times cut to whole seconds is known no better than that, so 4.499896
// known to 0.0002 is "4.5", and 0.062499 known to 0.0000007 is "0.0625".
std::string format_spacing(double seconds, double error) {
  char text[64];
  for (int decimals = 0;; ++decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
    // Measures the error on the text read back, so rounding by snprintf is included. For 4.499896
    // known to 0.0002, "4" is off by about 0.5 and "4.5" by 0.000104, which ends the loop.
    if (decimals == 6 || std::fabs(std::strtod(text, nullptr) - seconds) <= error) break;
  }
  std::string s = text;
  // Zeros are cut only behind a decimal point; otherwise "10" would turn into "1".
  if (s.find('.') != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// Prints the times as the index line has them, even when reversed or fill values, and ends in the
// two spaces that set off the next field.
void append_line_times(std::string& out, const char* word, const Entry& e) {
  out += word;
  out += ' ';
  append_time(out, e.first);
  out += ' ';
  append_time(out, e.last);
  out += "  ";
}

}  // namespace

void append_refused(const std::vector<std::string>& paths, std::string& out) {
  for (const std::string& path : paths) {
    out += "refused ";
    out += path;
    out += '\n';
  }
}

void append_refused_elsewhere(const std::vector<std::string>& paths, std::string& out) {
  if (paths.empty()) return;
  out += "== refused files of none of these data sets: " + std::to_string(paths.size()) + "\n";
  append_refused(paths, out);
}

// There is no default case, so a compiler that checks switches over enums can point out a kind
// added without a word.
const char* kind_word(Finding::Kind kind) {
  switch (kind) {
    case Finding::Kind::gap:
      return "gap";
    case Finding::Kind::overlap:
      return "overlap";
    case Finding::Kind::duplicate:
      return "duplicate";
    case Finding::Kind::relisted:
      return "relisted";
    case Finding::Kind::backwards:
      return "backwards";
    case Finding::Kind::fill:
      return "fill";
    case Finding::Kind::pad:
      return "pad";
    case Finding::Kind::pad_fill:
      return "pad+fill";
    case Finding::Kind::implausible:
      return "implausible";
  }
  return "?";
}

std::string shown_name(const DataSet& set) { return set.name == "-" ? "standard input" : set.name; }

std::string format_share(double covered, double spanned) {
  // Also takes the case of nothing spanned, before the division.
  if (covered >= spanned) return "100%";
  const double percent = 100 * covered / spanned;
  // log10 below needs a positive number.
  if (percent <= 0) return "0%";
  char text[32];
  if (percent >= 10) {
    // Capped because 99.96 would round to "100.0", and a share with gaps must not read as full.
    std::snprintf(text, sizeof text, "%.1f", std::min(percent, 99.9));
  } else {
    // The place of the first significant digit sets the decimals: 4.56 has floor(log10) 0 and gets
    // one, "4.6"; 0.0347 has -2 and gets three, "0.035". Six is the limit.
    const int decimals = std::clamp(1 - static_cast<int>(std::floor(std::log10(percent))), 1, 6);
    std::snprintf(text, sizeof text, "%.*f", decimals, percent);
  }
  return std::string(text) + "%";
}

void append_summary(const DataSet& set, const Coverage& cov, std::string& out) {
  out += "== ";
  out += shown_name(set);
  // Returns before `cov` is read, but the refused files are still listed: they may be all there is
  // to say of this set.
  if (set.entries.empty()) {
    out += ": no index lines\n";
    append_refused(set.refused, out);
    return;
  }
  out += ": " + std::to_string(cov.files) + (cov.files == 1 ? " file, " : " files, ");
  // Printed even when the count is 0, which tells "looked for, none found" from "not looked for".
  if (set.refused_checked) out += std::to_string(set.refused.size()) + " refused, ";
  out += std::to_string(cov.records) + (cov.records == 1 ? " record, " : " records, ");
  // Without a covering file there is no first or last time to print.
  if (cov.covering.empty()) {
    out += "none covers any time\n";
  } else {
    append_time(out, cov.first);
    out += " to ";
    append_time(out, cov.last);
    if (cov.spacing > 0)
      out += ", record spacing " + format_spacing(cov.spacing, cov.spacing_error) + "s";
    if (cov.spanned > 0) out += ", " + format_share(cov.covered, cov.spanned) + " covered";
    out += '\n';
  }
  append_refused(set.refused, out);
}

void append_implausible(const Entry& e, std::string& out) {
  append_line_times(out, "implausible", e);
  out += e.path;
  out += '\n';
}

// Gaps and overlaps name two files and need both `before` and `after`; the other kinds read only
// `after`, the line the finding is about.
void append_finding(const Finding& f, std::string& out) {
  switch (f.kind) {
    case Finding::Kind::gap:
    case Finding::Kind::overlap:
      out += kind_word(f.kind);
      out += ' ';
      append_time(out, f.from);
      out += ' ';
      append_time(out, f.to);
      // The length is the plain difference of the two times: from 2016-01-02/23:59:59 to
      // 2016-01-04/00:00:00 prints as "1d00:00:01".
      out += "  " + format_duration(f.to - f.from) + "  ";
      out += f.before->path;
      out += "  ";
      out += f.after->path;
      out += '\n';
      break;
    case Finding::Kind::duplicate:
      out += "duplicate ";
      out += f.after->path;
      out += '\n';
      break;
    case Finding::Kind::relisted:
      append_line_times(out, "relisted", *f.after);
      // The record count is shown for this kind because it may be what changed between the two
      // listings.
      out += std::to_string(f.after->records) + "  ";
      out += f.after->path;
      out += '\n';
      break;
    case Finding::Kind::backwards:
    case Finding::Kind::fill:
    case Finding::Kind::pad:
    case Finding::Kind::pad_fill:
    case Finding::Kind::implausible:
      append_line_times(out, kind_word(f.kind), *f.after);
      out += f.after->path;
      out += '\n';
      break;
  }
}

// Builds the whole report in memory. write_report() makes the same calls in the same order, so a
// change to the sequence belongs in both.
void append_report(const DataSet& set, const Coverage& cov, std::string& out) {
  append_summary(set, cov, out);
  for (const Entry* e : cov.implausible) append_implausible(*e, out);
  sweep(cov, [&](const Finding& f) { append_finding(f, out); });
}

bool write_report(const DataSet& set, const Coverage& cov, std::FILE* to) {
  // Written a piece at a time as the findings come: the report of a large
  // index may be far larger than the index.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string out;
  // The extra room lets the line that passes kPiece usually fit without a reallocation, as the
  // size is checked only after a line was appended.
  out.reserve(kPiece + 4096);
  bool ok = true;
  const auto flush = [&] {
    // After a failed write `ok` stays false and nothing more is written, yet the buffer is still
    // emptied, so memory stays bounded while the sweep runs to its end.
    ok = ok && std::fwrite(out.data(), 1, out.size(), to) == out.size();
    out.clear();
  };
  append_summary(set, cov, out);
  for (const Entry* e : cov.implausible) {
    append_implausible(*e, out);
    if (out.size() >= kPiece) flush();
  }
  sweep(cov, [&](const Finding& f) {
    append_finding(f, out);
    if (out.size() >= kPiece) flush();
  });
  // Writes what is left below a full piece. The stream may still buffer it, so true doesn't mean
  // the data has reached its destination: the caller has to flush `to` and check that as well.
  flush();
  return ok;
}

}  // namespace coverage
