// spangaps' text.

#include "report.h"

#include <cstdio>

namespace coverage {

namespace {

// The buffer has one char beyond kTimeTextLength for the terminator, and the explicit length in
// append() keeps that terminator out of the report.
void append_time(std::string& out, Seconds t) {
  char text[kTimeTextLength + 1];
  format_time(t, text);
  out.append(text, kTimeTextLength);
}

// Up to six decimals, without trailing zeros: "1", "0.0625", "86400".
std::string format_spacing(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  std::string s = text;
  // The decimal point stops the trimming, so zeros of the whole part survive: "86400.000000"
  // becomes "86400." here and "86400" on the next line, while "0.062500" becomes "0.0625".
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

std::string shown_name(const DataSet& set) { return set.name == "-" ? "standard input" : set.name; }

void append_report(const DataSet& set, const Coverage& cov, std::string& out) {
  out += "== ";
  out += shown_name(set);
  if (set.entries.empty()) {
    out += ": no index lines\n";
    return;
  }
  out += ": " + std::to_string(cov.files) + (cov.files == 1 ? " file, " : " files, ");
  out += std::to_string(cov.records) + (cov.records == 1 ? " record, " : " records, ");
  // The line so far ends in ", ", so either branch completes it. With nothing covering, first,
  // last and spacing are not printed, but the findings below still are.
  if (cov.covering.empty()) {
    out += "none covers any time\n";
  } else {
    append_time(out, cov.first);
    out += " to ";
    append_time(out, cov.last);
    out += ", record spacing " + format_spacing(cov.spacing) + "s\n";
  }
  for (const Finding& f : cov.findings) {
    switch (f.kind) {
      case Finding::Kind::gap:
      case Finding::Kind::overlap:
        // Both kinds share one layout, and both need before and after set; the other two kinds
        // read only after.
        out += f.kind == Finding::Kind::gap ? "gap " : "overlap ";
        append_time(out, f.from);
        out += ' ';
        append_time(out, f.to);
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
      case Finding::Kind::backwards:
        out += "backwards ";
        // No duration is printed here, since from is the later of the two times.
        append_time(out, f.from);
        out += ' ';
        append_time(out, f.to);
        out += "  ";
        out += f.after->path;
        out += '\n';
        break;
    }
  }
}

}  // namespace coverage
