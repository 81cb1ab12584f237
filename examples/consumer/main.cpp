// cdfvars: lists the variables of a CDF file with the cdfread library, and
// for each time variable of type CDF_EPOCH its value in the last record.
#include <cdf/reader.h>
#include <cdf/time.h>
#include <cdf/values.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cdfvars FILE\n");
    return 2;
  }
  std::unique_ptr<cdf::File> file;
  if (cdf::Status s = cdf::File::open(argv[1], file); cdf::is_error(s)) {
    std::fprintf(stderr, "cdfvars: %s: %s\n", argv[1], cdf::status_text(s));
    return 1;
  }
  // The rVariables are listed before the zVariables, each kind in the order the library returns
  // it.
  for (cdf::VarKind kind : {cdf::VarKind::r, cdf::VarKind::z}) {
    for (const cdf::Variable& v : file->variables(kind)) {
      // max_rec is the number of the last record, counted from 0, so 9 prints as 10 records and -1
      // as 0.
      std::printf("%cVariable %-8s type %2ld, %ld dims, %ld records",
                  kind == cdf::VarKind::r ? 'r' : 'z', v.name.c_str(), v.data_type, v.num_dims,
                  v.max_rec + 1);
      std::vector<std::uint8_t> value(v.value_bytes);
      // The max_rec test must come first, as an empty variable has no last record to read. The
      // empty index list takes element 0, so one value's bytes suffice whatever the dimensions. A
      // failed read only drops the time from the line.
      if (v.data_type == cdf::CDF_EPOCH && v.max_rec >= 0 &&
          !cdf::is_error(file->read(v, v.max_rec, {}, value))) {
        double epoch;
        std::memcpy(&epoch, value.data(), sizeof epoch);
        const cdf::EpochFields t = cdf::epoch_breakdown(epoch);
        std::printf(", last %04ld-%02ld-%02ld %02ld:%02ld:%02ld.%03ld", t.year, t.month, t.day,
                    t.hour, t.minute, t.second, t.msec);
      }
      std::printf("\n");
    }
  }
  return 0;
}
