// Writes the crafted CDF files the Python tests read, into the folder named
// on the command line:
//
//   flags.cdf         fill values that fit their variable's type and one that
//                     does not, times outside datetime64[ns]
//   istp.cdf          an ISTP layout: a spectrum with a per-record energy
//                     table, labelled components, a short variable
//   damaged_attrs.cdf two attributes, the entry of one damaged
//   label_mismatch.cdf a LABL_PTR_1 of 3 labels for an axis of 4
//   joined/           daily files of a data set, one day in two versions, for
//                     reading through an index
//
// and with `--bench`, for bench/python_bench.py, times.cdf and
// times_host.cdf: a million records of each time type (32 MB), in the
// network encoding and in this host's; and istp383.cdf, an ISTP-like file of
// 383 variables (see istp_bench_file).
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cdf_builder.h"

namespace {

using cdf::test::AttrFile;
using cdf::test::BuiltAttr;
using cdf::test::BuiltEntry;
using cdf::test::DataVar;

using Bytes = std::vector<std::uint8_t>;

// Values in the network encoding (big-endian).
template <typename T>
Bytes be(const std::vector<T>& values) {
  Bytes out;
  for (const T v : values) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    for (std::size_t i = sizeof(T); i > 0; --i) out.push_back(b[i - 1]);
  }
  return out;
}

Bytes text(const std::vector<std::string>& values, std::size_t width) {
  Bytes out;
  for (const std::string& s : values) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(i < s.size() ? s[i] : ' ');
  }
  return out;
}

// A variable entry of attribute `name` for data variable `var`.
void entry(std::vector<BuiltAttr>& attrs, const std::string& name, std::int32_t var,
           std::int32_t type, Bytes value) {
  for (BuiltAttr& a : attrs) {
    if (a.name == name) {
      a.entries.push_back({'z', var, type, 0, std::move(value)});
      return;
    }
  }
  attrs.push_back({name, 2, {{'z', var, type, 0, std::move(value)}}});
}

void note(std::vector<BuiltAttr>& attrs, const std::string& name, std::int32_t var,
          const std::string& value) {
  entry(attrs, name, var, cdf::CDF_CHAR, cdf::test::chars(value));
}

// EPOCH of 2020-01-01 plus n minutes.
std::vector<double> minutes(int n) {
  std::vector<double> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = 63745056000000.0 + 60000.0 * i;
  return out;
}

bool write(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

Bytes flags_file() {
  AttrFile f;
  std::vector<BuiltAttr>& a = f.attrs;
  f.data_vars = {
      {"Epoch", cdf::CDF_EPOCH, 1, {}, true, 6, be(minutes(6)), {}},
      {"quality_flags",
       cdf::CDF_UINT2,
       1,
       {},
       true,
       6,
       be(std::vector<std::uint16_t>{0, 1, 0, 4, 65535, 0}),
       {}},
      {"counts",
       cdf::CDF_INT2,
       1,
       {},
       true,
       6,
       be(std::vector<std::int16_t>{0, -32768, 5, 0, 7, -32768}),
       {}},
      {"density",
       cdf::CDF_REAL4,
       1,
       {},
       true,
       6,
       be(std::vector<float>{1.5F, -1e31F, 0.0F, 2.0F, -1e31F, 0.0F}),
       {}},
      {"status",
       cdf::CDF_UINT1,
       1,
       {},
       true,
       6,
       be(std::vector<std::uint8_t>{0, 255, 3, 0, 255, 1}),
       {}},
      // 9999-12-31 (the fill value), 2300-01-01, 1600-01-01, 2000-01-01, pad.
      {"times",
       cdf::CDF_EPOCH,
       1,
       {},
       true,
       6,
       be(std::vector<double>{-1e31, 72581011200000.0, 50491123200000.0, 63113904000000.0, 0.0,
                              63113904001000.0}),
       {}},
  };
  for (std::int32_t v = 1; v < 6; ++v) note(a, "DEPEND_0", v, "Epoch");
  entry(a, "FILLVAL", 1, cdf::CDF_REAL4, be(std::vector<float>{-1e31F}));  // does not fit
  entry(a, "FILLVAL", 2, cdf::CDF_INT2, be(std::vector<std::int16_t>{-32768}));
  entry(a, "FILLVAL", 3, cdf::CDF_REAL4, be(std::vector<float>{-1e31F}));
  entry(a, "FILLVAL", 4, cdf::CDF_REAL8, be(std::vector<double>{255.0}));  // fits as a whole number
  entry(a, "FILLVAL", 5, cdf::CDF_EPOCH, be(std::vector<double>{-1e31}));
  entry(a, "VALIDMIN", 5, cdf::CDF_EPOCH, be(std::vector<double>{63113904000000.0}));
  entry(a, "VALIDMAX", 5, cdf::CDF_EPOCH, be(std::vector<double>{72581011200000.0}));
  return cdf::test::build_attributes(f).bytes;
}

Bytes istp_file() {
  AttrFile f;
  std::vector<BuiltAttr>& a = f.attrs;
  std::vector<float> spectrum;
  std::vector<float> energy;
  std::vector<float> b_gse;
  for (int r = 0; r < 5; ++r) {
    for (int e = 0; e < 4; ++e) {
      spectrum.push_back(static_cast<float>(100 * r + e));
      energy.push_back(static_cast<float>(10 * (e + 1) + r));  // the table changes per record
    }
    for (int c = 0; c < 3; ++c) b_gse.push_back(static_cast<float>(r + 0.25 * c));
  }
  f.data_vars = {
      {"Epoch", cdf::CDF_EPOCH, 1, {}, true, 5, be(minutes(5)), {}},
      {"spectrum", cdf::CDF_REAL4, 1, {4}, true, 5, be(spectrum), {}},
      {"energy", cdf::CDF_REAL4, 1, {4}, true, 5, be(energy), {}},
      {"B_GSE", cdf::CDF_REAL4, 1, {3}, true, 5, be(b_gse), {}},
      {"label_B", cdf::CDF_CHAR, 6, {3}, false, 1, text({"Bx GSE", "By GSE", "Bz GSE"}, 6), {}},
      {"short",
       cdf::CDF_REAL4,
       1,
       {},
       true,
       2,
       be(std::vector<float>{1.0F, 2.0F}),
       be(std::vector<float>{-5.0F})},
      {"unwritten", cdf::CDF_REAL8, 1, {}, true, 0, {}, {}},
      {"spectrum_err", cdf::CDF_REAL4, 1, {4}, true, 5, be(std::vector<float>(20, 0.5F)), {}},
  };
  for (std::int32_t v : {1, 2, 3, 5, 6, 7}) note(a, "DEPEND_0", v, "Epoch");
  note(a, "DEPEND_1", 1, "energy");
  note(a, "DEPEND_1", 7, "energy");
  note(a, "LABL_PTR_1", 3, "label_B");
  note(a, "DELTA_PLUS_VAR", 1, "spectrum_err");
  note(a, "DELTA_MINUS_VAR", 1, "spectrum_err");
  for (std::int32_t v : {1, 3, 5, 6}) note(a, "VAR_TYPE", v, "data");
  for (std::int32_t v : {0, 2, 7}) note(a, "VAR_TYPE", v, "support_data");
  note(a, "VAR_TYPE", 4, "metadata");
  entry(a, "FILLVAL", 1, cdf::CDF_REAL4, be(std::vector<float>{-1e31F}));
  entry(a, "FILLVAL", 5, cdf::CDF_REAL4, be(std::vector<float>{-5.0F}));
  return cdf::test::build_attributes(f).bytes;
}

// A LABL_PTR_1 whose variable has 3 labels for an axis of 4.
Bytes label_mismatch_file() {
  AttrFile f;
  std::vector<BuiltAttr>& a = f.attrs;
  f.data_vars = {
      {"Epoch", cdf::CDF_EPOCH, 1, {}, true, 2, be(minutes(2)), {}},
      {"E", cdf::CDF_REAL4, 1, {4}, true, 2, be(std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}), {}},
      {"label_E", cdf::CDF_CHAR, 2, {3}, false, 1, text({"Ex", "Ey", "Ez"}, 2), {}},
  };
  note(a, "DEPEND_0", 1, "Epoch");
  note(a, "LABL_PTR_1", 1, "label_E");
  return cdf::test::build_attributes(f).bytes;
}

Bytes damaged_attrs_file() {
  AttrFile f;
  f.data_vars = {{"B", cdf::CDF_REAL8, 1, {}, true, 3, be(std::vector<double>{1, 2, 3}), {}}};
  f.attrs = {
      {"TITLE", 1, {{'g', 0, cdf::CDF_CHAR, 0, cdf::test::chars("damaged entries")}}},
      {"UNITS", 2, {{'z', 0, cdf::CDF_CHAR, 0, cdf::test::chars("nT")}}},
      {"CATDESC", 2, {{'z', 0, cdf::CDF_CHAR, 0, cdf::test::chars("field")}}},
  };
  cdf::test::AttrImage image = cdf::test::build_attributes(f);
  // The UNITS entry's NumElems beyond its record.
  cdf::test::put_field(image.bytes, image.aedr[1][0] + 8 + 4 + 8 + 4 + 4 + 4, 1000000);
  return image.bytes;
}

// A file of the joined data set: `records` EPOCH times from `first_ms`,
// `step_ms` apart, and "B" of 3 x 2 values a record, tag * 1000 + 10 * record
// + its place, so that every value of the data set is its own.
Bytes joined_file(double first_ms, double step_ms, int records, int tag) {
  std::vector<double> epoch;
  std::vector<double> b;
  for (int r = 0; r < records; ++r) {
    epoch.push_back(first_ms + step_ms * r);
    for (int i = 0; i < 6; ++i) b.push_back(1000.0 * tag + 10.0 * r + i);
  }
  AttrFile f;
  f.data_vars = {
      {"Epoch", cdf::CDF_EPOCH, 1, {}, true, records, be(epoch), {}},
      {"B", cdf::CDF_REAL8, 1, {3, 2}, true, records, be(b), {}},
  };
  note(f.attrs, "DEPEND_0", 1, "Epoch");
  return cdf::test::build_attributes(f).bytes;
}

// Three days of records 4 hours apart; the second day's v02 holds 06:00 to
// 10:00 every 2 hours, cutting its v01 in two.
bool write_joined(const std::string& dir) {
  constexpr double kDay = 86'400'000.0;
  constexpr double kHour = 3'600'000.0;
  const double day0 = minutes(1)[0];
  ::mkdir(dir.c_str(), 0777);
  return write(dir + "/j_20200101_v01.cdf", joined_file(day0, 4 * kHour, 6, 1)) &&
         write(dir + "/j_20200102_v01.cdf", joined_file(day0 + kDay, 4 * kHour, 6, 2)) &&
         write(dir + "/j_20200102_v02.cdf",
               joined_file(day0 + kDay + 6 * kHour, 2 * kHour, 3, 3)) &&
         write(dir + "/j_20200103_v01.cdf", joined_file(day0 + 2 * kDay, 4 * kHour, 6, 4));
}

// Values in this host's encoding (little-endian).
template <typename T>
Bytes le(const std::vector<T>& values) {
  Bytes out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// In the network encoding, or with `host` in this host's (IBMPC).
Bytes times_file(bool host) {
  constexpr int kRecords = 1'000'000;
  std::vector<double> epoch;
  std::vector<double> epoch16;
  std::vector<std::int64_t> tt2000;
  for (int i = 0; i < kRecords; ++i) {
    epoch.push_back(63745056000000.0 + 100.0 * i);  // 2020-01-01 every 0.1 s
    epoch16.push_back(63745056000.0 + 0.1 * i);
    epoch16.push_back(123456789.0);
    tt2000.push_back(631108869184000000 + 100'000'000LL * i);  // 2020-01-01
  }
  AttrFile f;
  if (host) f.encoding = cdf::IBMPC_ENCODING;
  const auto put = [host](const auto& v) { return host ? le(v) : be(v); };
  f.data_vars = {
      {"epoch", cdf::CDF_EPOCH, 1, {}, true, kRecords, put(epoch), {}},
      {"epoch16", cdf::CDF_EPOCH16, 1, {}, true, kRecords, put(epoch16), {}},
      {"tt2000", cdf::CDF_TIME_TT2000, 1, {}, true, kRecords, put(tt2000), {}},
  };
  return cdf::test::build_attributes(f).bytes;
}

// An ISTP-like file of 383 variables, as a mission's level-2 product holds
// them: an Epoch of 1440 records (a day of minutes) every other variable
// depends on; 60 vectors labelled by one of three LABL_PTR_1 variables; 40
// spectra over an energy table (DEPEND_1), half of them a fixed table and
// half one that changes per record; 20 flag variables whose FILLVAL does
// not fit their type; 258 scalar series of REAL4, REAL8 and INT4; each
// with CATDESC, FIELDNAM, UNITS, FILLVAL, VALIDMIN, VALIDMAX, FORMAT,
// LABLAXIS, VAR_TYPE and DISPLAY_TYPE; and 15 global attributes.
Bytes istp_bench_file() {
  constexpr int kRecords = 1440;
  constexpr int kBands = 32;
  AttrFile f;
  std::vector<BuiltAttr>& a = f.attrs;
  for (const char* g :
       {"Project", "Source_name", "Discipline", "Data_type", "Descriptor", "Data_version",
        "Logical_file_id", "PI_name", "PI_affiliation", "TEXT", "Instrument_type", "Mission_group",
        "Logical_source", "Logical_source_description", "Generation_date"})
    a.push_back(
        {g, 1, {{'g', 0, cdf::CDF_CHAR, 0, cdf::test::chars(std::string(g) + " of the day")}}});
  std::vector<DataVar>& vars = f.data_vars;
  // The attributes of variable `num`, of `type` for the numbers.
  const auto describe = [&](std::int32_t num, const std::string& name, std::int32_t type,
                            const char* var_type, bool depends) {
    note(a, "CATDESC", num, name + ": what the instrument measured");
    note(a, "FIELDNAM", num, name);
    note(a, "UNITS", num, type == cdf::CDF_EPOCH ? "ms" : "nT");
    note(a, "FORMAT", num, "F10.3");
    note(a, "LABLAXIS", num, name);
    note(a, "VAR_TYPE", num, var_type);
    note(a, "DISPLAY_TYPE", num, "time_series");
    if (depends) note(a, "DEPEND_0", num, "Epoch");
    switch (type) {
      case cdf::CDF_REAL4:
        entry(a, "FILLVAL", num, type, be(std::vector<float>{-1e31F}));
        entry(a, "VALIDMIN", num, type, be(std::vector<float>{-1e5F}));
        entry(a, "VALIDMAX", num, type, be(std::vector<float>{1e5F}));
        break;
      case cdf::CDF_INT4:
        entry(a, "FILLVAL", num, type, be(std::vector<std::int32_t>{-2147483647 - 1}));
        entry(a, "VALIDMIN", num, type, be(std::vector<std::int32_t>{0}));
        entry(a, "VALIDMAX", num, type, be(std::vector<std::int32_t>{1000000}));
        break;
      case cdf::CDF_UINT2:  // a FILLVAL that does not fit, as real flag variables have
        entry(a, "FILLVAL", num, cdf::CDF_REAL4, be(std::vector<float>{-1e31F}));
        entry(a, "VALIDMIN", num, type, be(std::vector<std::uint16_t>{0}));
        entry(a, "VALIDMAX", num, type, be(std::vector<std::uint16_t>{65534}));
        break;
      case cdf::CDF_EPOCH:
      case cdf::CDF_REAL8:
        entry(a, "FILLVAL", num, type, be(std::vector<double>{-1e31}));
        entry(a, "VALIDMIN", num, type,
              be(std::vector<double>{type == cdf::CDF_EPOCH ? 63113904000000.0 : -1e5}));
        entry(a, "VALIDMAX", num, type,
              be(std::vector<double>{type == cdf::CDF_EPOCH ? 72581011200000.0 : 1e5}));
        break;
      default:
        break;
    }
  };
  const auto add = [&](DataVar v, const char* var_type, bool depends) {
    const auto num = static_cast<std::int32_t>(vars.size());
    describe(num, v.name, v.data_type, var_type, depends);
    vars.push_back(std::move(v));
    return num;
  };
  const auto series = [](int per_record, float scale) {
    std::vector<float> out;
    for (int r = 0; r < kRecords; ++r)
      for (int k = 0; k < per_record; ++k) out.push_back(scale * static_cast<float>(r % 97 + k));
    return out;
  };
  add({"Epoch", cdf::CDF_EPOCH, 1, {}, true, kRecords, be(minutes(kRecords)), {}}, "support_data",
      false);
  const char* axes[] = {"GSE", "GSM", "RTN"};
  for (const char* axis : axes) {
    const std::string s(axis);
    add({"label_" + s,
         cdf::CDF_CHAR,
         6,
         {3},
         false,
         1,
         text({"X " + s, "Y " + s, "Z " + s}, 6),
         {}},
        "metadata", false);
  }
  std::vector<float> bands(kBands);
  for (int e = 0; e < kBands; ++e)
    bands[static_cast<std::size_t>(e)] = 10.0F * static_cast<float>(e + 1);
  add({"energy", cdf::CDF_REAL4, 1, {kBands}, false, 1, be(bands), {}}, "support_data", false);
  add({"energy_per_record",
       cdf::CDF_REAL4,
       1,
       {kBands},
       true,
       kRecords,
       be(series(kBands, 1.5F)),
       {}},
      "support_data", true);
  for (int i = 0; i < 60; ++i) {
    const std::int32_t v = add({"B_" + std::to_string(i),
                                cdf::CDF_REAL4,
                                1,
                                {3},
                                true,
                                kRecords,
                                be(series(3, 0.25F)),
                                {}},
                               "data", true);
    note(a, "LABL_PTR_1", v, std::string("label_") + axes[i % 3]);
  }
  for (int i = 0; i < 40; ++i) {
    const std::int32_t v = add({"flux_" + std::to_string(i),
                                cdf::CDF_REAL4,
                                1,
                                {kBands},
                                true,
                                kRecords,
                                be(series(kBands, 2.0F)),
                                {}},
                               "data", true);
    note(a, "DEPEND_1", v, i % 2 == 0 ? "energy" : "energy_per_record");
  }
  for (int i = 0; i < 20; ++i) {
    std::vector<std::uint16_t> flags(kRecords);
    for (int r = 0; r < kRecords; ++r)
      flags[static_cast<std::size_t>(r)] = static_cast<std::uint16_t>(r % 5);
    add({"quality_" + std::to_string(i), cdf::CDF_UINT2, 1, {}, true, kRecords, be(flags), {}},
        "support_data", true);
  }
  for (int i = 0; vars.size() < 383; ++i) {
    const std::string name = "series_" + std::to_string(i);
    if (i % 3 == 0) {
      add({name, cdf::CDF_REAL4, 1, {}, true, kRecords, be(series(1, 0.5F)), {}}, "data", true);
    } else if (i % 3 == 1) {
      const std::vector<float> f4 = series(1, 0.125F);
      const std::vector<double> d(f4.begin(), f4.end());
      add({name, cdf::CDF_REAL8, 1, {}, true, kRecords, be(d), {}}, "data", true);
    } else {
      std::vector<std::int32_t> n(kRecords);
      for (int r = 0; r < kRecords; ++r) n[static_cast<std::size_t>(r)] = r * 3;
      add({name, cdf::CDF_INT4, 1, {}, true, kRecords, be(n), {}}, "data", true);
    }
  }
  return cdf::test::build_attributes(f).bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const bool bench = argc == 3 && std::strcmp(argv[2], "--bench") == 0;
  if (argc != 2 && !bench) {
    std::fprintf(stderr, "usage: make_files FOLDER [--bench]\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (bench) {
    const bool ok = write(dir + "/times.cdf", times_file(false)) &&
                    write(dir + "/times_host.cdf", times_file(true)) &&
                    write(dir + "/istp383.cdf", istp_bench_file());
    if (!ok) std::perror(argv[1]);
    return ok ? 0 : 1;
  }
  const bool ok =
      write(dir + "/flags.cdf", flags_file()) && write(dir + "/istp.cdf", istp_file()) &&
      write(dir + "/damaged_attrs.cdf", damaged_attrs_file()) &&
      write(dir + "/label_mismatch.cdf", label_mismatch_file()) && write_joined(dir + "/joined") &&
      write(dir + "/image.cdf",
            cdf::test::gzip_whole_file(cdf::test::build_image(cdf::test::mixed_values_layout(64)),
                                       1, false));
  if (!ok) std::perror(argv[1]);
  return ok ? 0 : 1;
}
