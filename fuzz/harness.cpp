// What the fuzzer checks beyond crashes: open either fails with an error
// status or yields descriptors within the bounds it promises; every read
// answers an error, CDF_OK or VIRTUAL_RECORD_DATA; the same read gives the
// same answer whatever was read before it (the reader keeps the last
// decompressed block, so order must not matter) and whether the bytes came
// from memory or from a file (read through Source's windows); the
// lister's time conversions give calendar fields in range; bulk reads give
// the status and the values of the same values read one by one, and on one
// thread the same as on three; and attributes are listed in number order
// with their entries whole, or not at all.
#include "harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "cdf/reader.h"
#include "cdf/time.h"
#include "cdf/values.h"

namespace fuzz {

namespace {

using cdf::Status;
using cdf::Variable;
using cdf::VarKind;

std::string name_of(const Variable& v) {
  return std::string(v.kind == VarKind::r ? "rVariable \"" : "zVariable \"") + v.name + "\"";
}

std::string check_variable(const Variable& v, VarKind kind) {
  const std::string who = name_of(v) + ": ";
  if (v.kind != kind) return who + "listed under the other kind";
  if (v.num_dims < 0 || v.num_dims > cdf::kMaxDims) return who + "dimension count out of range";
  for (long d = 0; d < v.num_dims; ++d) {
    if (v.dim_sizes[static_cast<std::size_t>(d)] < 1) return who + "dimension size below 1";
  }
  if (v.max_rec < -1) return who + "MaxRec below -1";
  if (v.num_elems < 1) return who + "element count below 1";
  if (v.sparse_records < 0 || v.sparse_records > 2) return who + "unknown sparse-records code";
  const std::size_t esize = cdf::element_size(v.data_type);
  if (esize == 0) return who + "unknown data type accepted";
  if (v.value_bytes != 0) {
    if (v.value_bytes != esize * static_cast<std::uint64_t>(v.num_elems))
      return who + "value size is not element size x element count";
    if (v.value_bytes > cdf::kMaxValueBytes) return who + "value size above kMaxValueBytes";
    if (v.record_bytes < v.value_bytes || v.record_bytes % v.value_bytes != 0)
      return who + "record size is not a multiple of the value size";
  }
  if (!v.pad.empty() && v.pad.size() != v.value_bytes) return who + "stored pad of the wrong size";
  return {};
}

bool acceptable(Status s) {
  return s == cdf::CDF_OK || s == cdf::VIRTUAL_RECORD_DATA || cdf::is_error(s);
}

std::uint64_t digest(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 14695981039346656037u;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211u;
  return h;
}

struct Read {
  const Variable* var;
  long record;
  bool last_element;
};

struct Answer {
  Status status = 0;
  std::uint64_t digest = 0;
};

class Reader {
 public:
  explicit Reader(cdf::File& file) : file_(file) {}

  Answer read(const Read& r) {
    const Variable& v = *r.var;
    std::vector<long> indices;
    if (r.last_element) {
      for (long d = 0; d < v.num_dims; ++d)
        indices.push_back(v.dim_sizes[static_cast<std::size_t>(d)] - 1);
    }
    // A fixed fill, so that bytes a failed read left alone compare equal.
    value_.assign(static_cast<std::size_t>(v.value_bytes), 0xA5);
    Answer a;
    a.status = file_.read(v, r.record, indices, value_);
    if (!cdf::is_error(a.status)) a.digest = digest(value_);
    return a;
  }

  std::span<const std::uint8_t> value() const { return value_; }

 private:
  cdf::File& file_;
  std::vector<std::uint8_t> value_;
};

// The EPOCH milliseconds of element 0 of a time value, as the lister
// computes them; false for a type that holds no time.
bool to_epoch(long data_type, std::span<const std::uint8_t> value, double& epoch) {
  switch (data_type) {
    case cdf::CDF_EPOCH:
    case cdf::CDF_REAL8:
    case cdf::CDF_DOUBLE:
      std::memcpy(&epoch, value.data(), 8);
      return true;
    case cdf::CDF_EPOCH16: {
      double parts[2];
      std::memcpy(parts, value.data(), 16);
      epoch = cdf::epoch16_to_epoch(parts[0], parts[1]);
      return true;
    }
    case cdf::CDF_TIME_TT2000: {
      std::int64_t tt;
      std::memcpy(&tt, value.data(), 8);
      epoch = cdf::tt2000_to_epoch(tt);
      return true;
    }
    default:
      return false;
  }
}

std::string check_fields(const cdf::EpochFields& f) {
  if (f.year < 0 || f.year > 9999 || f.month < 0 || f.month > 12 || f.day < 0 || f.day > 31 ||
      f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59 ||
      f.msec < 0 || f.msec > 999)
    return "epoch_breakdown gave a field out of range: " + std::to_string(f.year) + "-" +
           std::to_string(f.month) + "-" + std::to_string(f.day) + " " + std::to_string(f.hour) +
           ":" + std::to_string(f.minute) + ":" + std::to_string(f.second) + "." +
           std::to_string(f.msec);
  return {};
}

// What cdfspan does with one file: "Epoch" as rVariable (record count from
// the GDR) or else as zVariable (from its own MaxRec), its first and last
// record as calendar fields.
std::string check_span(cdf::File& file, Reader& reader) {
  const Variable* epoch = file.find("Epoch", VarKind::r);
  long last = file.info().r_max_rec;
  if (epoch == nullptr) {
    epoch = file.find("Epoch", VarKind::z);
    if (epoch == nullptr) return {};
    last = epoch->max_rec;
  }
  std::string_view found = epoch->name;
  while (!found.empty() && found.back() == ' ') found.remove_suffix(1);
  if (found != "Epoch") return "find(\"Epoch\") returned " + name_of(*epoch);
  if (last < 0) return {};
  for (long rec : {0L, last}) {
    Answer a = reader.read({epoch, rec, false});
    if (!acceptable(a.status)) return "Epoch read gave status " + std::to_string(a.status);
    if (cdf::is_error(a.status)) continue;
    double ms = 0;
    if (!to_epoch(epoch->data_type, reader.value(), ms)) return {};
    if (std::string p = check_fields(cdf::epoch_breakdown(ms)); !p.empty()) return p;
  }
  return {};
}

// The attributes and entries of `file`, as listed by `attributes` and
// `entries`: an error leaves the list empty; a list is in attribute-number
// order with the two scopes only; each entry is of a known type, holds
// exactly its elements, is of a kind its attribute's scope allows, and
// entries come by kind and number, none twice. `sum` gets a digest of what was
// read, so that two opens of the same bytes can be compared.
std::string check_attributes(cdf::File& file, std::uint64_t& sum) {
  std::vector<cdf::Attribute> attrs;
  const Status s = file.attributes(attrs);
  sum = static_cast<std::uint64_t>(s);
  if (s != cdf::CDF_OK) {
    if (!cdf::is_error(s)) return "attributes gave the non-error status " + std::to_string(s);
    if (!attrs.empty()) return "attributes failed but listed some";
    return {};
  }
  std::vector<cdf::AttrEntry> entries;
  for (std::size_t a = 0; a < attrs.size(); ++a) {
    const cdf::Attribute& attr = attrs[a];
    const std::string who = "attribute \"" + attr.name + "\": ";
    if (a > 0 && attrs[a - 1].num >= attr.num) return who + "not in attribute-number order";
    if (attr.scope != cdf::AttrScope::global && attr.scope != cdf::AttrScope::variable)
      return who + "a scope other than global or variable";
    const Status es = file.entries(attr, entries);
    sum = sum * 31 + static_cast<std::uint64_t>(es) + entries.size();
    if (es != cdf::CDF_OK) {
      if (!cdf::is_error(es))
        return who + "entries gave the non-error status " + std::to_string(es);
      if (!entries.empty()) return who + "entries failed but gave some";
      continue;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const cdf::AttrEntry& e = entries[i];
      const std::size_t esize = cdf::element_size(e.data_type);
      if (esize == 0) return who + "an entry of an unknown data type";
      if (e.num < 0 || e.num_elems < 1 ||
          e.value.size() != esize * static_cast<std::size_t>(e.num_elems))
        return who + "an entry whose value is not its elements";
      if ((attr.scope == cdf::AttrScope::global) != (e.kind == cdf::EntryKind::g))
        return who + "an entry of a kind its scope does not have";
      if (i > 0 && (entries[i - 1].kind > e.kind ||
                    (entries[i - 1].kind == e.kind && entries[i - 1].num >= e.num)))
        return who + "entries not by kind and number, or one twice";
      sum = sum * 31 + digest(e.value);
    }
  }
  return {};
}

// The values of `slab` read one by one in the order a bulk read lays them
// out: their bytes in `out`, and the status of the first that fails, else
// VIRTUAL_RECORD_DATA if any came from a record that is not stored, else
// CDF_OK.
Status one_by_one(cdf::File& file, const Variable& v, const cdf::Hyperslab& slab, cdf::Order order,
                  std::vector<std::uint8_t>& out) {
  out.clear();
  std::vector<std::uint8_t> one(static_cast<std::size_t>(v.value_bytes));
  std::uint64_t per_record = 1;
  for (long d = 0; d < v.num_dims; ++d)
    per_record *= static_cast<std::uint64_t>(slab.count[static_cast<std::size_t>(d)]);
  std::vector<long> idx(static_cast<std::size_t>(v.num_dims));
  Status status = cdf::CDF_OK;
  for (long r = 0; r < slab.rec_count; ++r) {
    for (std::uint64_t i = 0; i < per_record; ++i) {
      // The fastest dimension first: the last in row-major order.
      std::uint64_t q = i;
      for (long k = 0; k < v.num_dims; ++k) {
        const auto d =
            static_cast<std::size_t>(order == cdf::Order::row_major ? v.num_dims - 1 - k : k);
        const auto count = static_cast<std::uint64_t>(slab.count[d]);
        idx[d] = slab.start[d] + static_cast<long>(q % count) * slab.stride[d];
        q /= count;
      }
      const Status s = file.read(v, slab.rec_start + r * slab.rec_stride, idx, one);
      if (cdf::is_error(s)) return s;
      if (s == cdf::VIRTUAL_RECORD_DATA) status = s;
      out.insert(out.end(), one.begin(), one.end());
    }
  }
  return status;
}

// Each variable's first records read in bulk, and a strided hyperslab of
// them in column-major order, on one thread and on three, against each
// other and against the same values read one by one: a bulk read answers
// the status of the first value that fails one by one (else
// VIRTUAL_RECORD_DATA when any value comes from a record not stored, else
// CDF_OK), and when it succeeds, every value's bytes. The one exception:
// in a whole-file-compressed image a bulk read, one operation, has one
// operation's budget of passes over the image, and may fail as corrupt
// where each value read alone has a budget of its own.
std::string check_bulk(cdf::File& file) {
  constexpr std::uint64_t kMaxValues = 4096;
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> threaded;
  std::vector<std::uint8_t> values_alone;
  for (VarKind kind : {VarKind::r, VarKind::z}) {
    for (const Variable& v : file.variables(kind)) {
      if (v.value_bytes == 0 || v.sparse_arrays) continue;
      std::uint64_t per_record = 1;
      for (long d = 0; d < v.num_dims; ++d)
        per_record *= static_cast<std::uint64_t>(v.dim_sizes[static_cast<std::size_t>(d)]);
      if (per_record > kMaxValues || v.value_bytes * kMaxValues > (std::uint64_t{1} << 24))
        continue;
      const long records =
          std::min<long>(v.max_rec + 2, static_cast<long>(kMaxValues / per_record));
      for (bool strided : {false, true}) {
        cdf::Hyperslab slab = cdf::Hyperslab::whole(v, 0, records);
        if (strided) {
          slab.rec_stride = 2;
          slab.rec_count = (records + 1) / 2;
          for (long d = 0; d < v.num_dims; ++d) {
            const auto du = static_cast<std::size_t>(d);
            slab.start[du] = v.dim_sizes[du] > 1 ? 1 : 0;
            slab.stride[du] = 2;
            slab.count[du] = (v.dim_sizes[du] - 1 - slab.start[du]) / 2 + 1;
          }
        }
        const auto values = static_cast<std::uint64_t>(cdf::hyperslab_values(v, slab));
        out.assign(static_cast<std::size_t>(values * v.value_bytes), 0xA5);
        const cdf::Order order = strided ? cdf::Order::column_major : cdf::Order::row_major;
        (void)file.set_threads(1);
        const Status s = file.read_hyperslab(v, slab, order, out);
        if (!acceptable(s)) return name_of(v) + ": bulk read gave status " + std::to_string(s);
        // The same read with its blocks decoded on three threads.
        threaded.assign(out.size(), 0xA5);
        (void)file.set_threads(3);
        const Status ts = file.read_hyperslab(v, slab, order, threaded);
        if (ts != s || (!cdf::is_error(s) && threaded != out))
          return name_of(v) + ": bulk read on three threads gave status " + std::to_string(ts) +
                 " and other bytes than on one, which gave " + std::to_string(s);
        const Status alone = one_by_one(file, v, slab, order, values_alone);
        const bool over_budget = file.info().whole_file_compressed &&
                                 (s == cdf::CORRUPTED_V2_CDF || s == cdf::CORRUPTED_V3_CDF);
        if (s != alone && !over_budget)
          return name_of(v) + ": bulk read gave status " + std::to_string(s) +
                 ", the values read one by one " + std::to_string(alone);
        if (!cdf::is_error(s) && values_alone != out)
          return name_of(v) + ": bulk read and one-value reads give other values";
        // Times as Unix nanoseconds: the same status, and the values read
        // converted afterwards.
        const long t = v.data_type;
        if ((t == cdf::CDF_EPOCH || t == cdf::CDF_EPOCH16 || t == cdf::CDF_TIME_TT2000) &&
            v.num_elems == 1) {
          std::vector<std::int64_t> ns(static_cast<std::size_t>(values));
          std::vector<std::int64_t> want(ns.size());
          bool outside = false;
          const Status us = file.read_unix_ns(v, slab, order, ns, outside);
          if (us != s) return name_of(v) + ": times read gave status " + std::to_string(us);
          if (!cdf::is_error(s) &&
              (cdf::times_to_nat_ns(t, out.data(), want.data(), want.size()) != outside ||
               ns != want))
            return name_of(v) + ": times read and times converted afterwards differ";
        }
      }
    }
  }
  return {};
}

// The image as a file, for File::open: a memory file rewritten for each
// image and named by its /proc path. Empty if there is none.
std::string as_file(std::span<const std::uint8_t> image) {
  static const int fd = memfd_create("cdf-image", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0) return {};
  std::size_t done = 0;
  while (done < image.size()) {
    ssize_t n = pwrite(fd, image.data() + done, image.size() - done, static_cast<off_t>(done));
    if (n <= 0) return {};
    done += static_cast<std::size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

std::string check_bulk_image(std::span<const std::uint8_t> image) {
  std::unique_ptr<cdf::File> file;
  if (cdf::File::open_memory(image, file) != cdf::CDF_OK) return {};
  return check_bulk(*file);
}

std::string check_image(std::span<const std::uint8_t> image) {
  std::unique_ptr<cdf::File> file;
  Status s = cdf::File::open_memory(image, file);
  std::unique_ptr<cdf::File> disk;
  const std::string path = as_file(image);
  if (!path.empty()) {
    Status ds = cdf::File::open(path, disk);
    if (ds != s)
      return "open gave status " + std::to_string(s) + " from memory, " + std::to_string(ds) +
             " from a file";
  }
  if (s != cdf::CDF_OK) {
    if (!cdf::is_error(s)) return "open failed with a non-error status " + std::to_string(s);
    if (file) return "open failed but gave a file";
    return {};
  }
  if (!file) return "open succeeded without a file";
  if (!disk && cdf::File::open_memory(image, disk) != cdf::CDF_OK) return "second open failed";

  const cdf::FileInfo& info = file->info();
  if (info.r_num_dims < 0 || info.r_num_dims > cdf::kMaxDims) return "rNumDims out of range";
  if (info.r_max_rec < -1 || info.z_max_rec < -1) return "maximum record below -1";
  std::vector<Read> reads;
  for (VarKind kind : {VarKind::r, VarKind::z}) {
    if (disk->variables(kind).size() != file->variables(kind).size())
      return "a file and memory list different variables";
    for (const Variable& v : file->variables(kind)) {
      if (std::string p = check_variable(v, kind); !p.empty()) return p;
      std::vector<long> records = {0};
      if (v.max_rec > 0) records.push_back(v.max_rec);
      if (kind == VarKind::r && info.r_max_rec > 0 && info.r_max_rec != v.max_rec)
        records.push_back(info.r_max_rec);
      for (long rec : records) {
        reads.push_back({&v, rec, false});
        if (v.num_dims > 0) reads.push_back({&v, rec, true});
      }
    }
  }

  Reader reader(*file);
  if (std::string p = check_span(*file, reader); !p.empty()) return p;
  if (std::string p = check_bulk(*disk); !p.empty()) return p;

  std::uint64_t memory_sum = 0;
  std::uint64_t disk_sum = 0;
  if (std::string p = check_attributes(*file, memory_sum); !p.empty()) return p;
  if (std::string p = check_attributes(*disk, disk_sum); !p.empty()) return p;
  if (memory_sum != disk_sum) return "a file and memory give different attributes";

  std::vector<Answer> answers;
  answers.reserve(reads.size());
  for (const Read& r : reads) {
    answers.push_back(reader.read(r));
    if (!acceptable(answers.back().status))
      return name_of(*r.var) + ": read gave status " + std::to_string(answers.back().status);
  }
  // The same reads in reverse order on the File opened from a file (or a
  // second one from memory), whose kept block starts empty: every answer
  // must be the same.
  Reader disk_reader(*disk);
  for (std::size_t i = reads.size(); i-- > 0;) {
    const Variable& v = *reads[i].var;
    const Variable& dv =
        disk->variables(v.kind)[static_cast<std::size_t>(&v - file->variables(v.kind).data())];
    if (dv.name != v.name || dv.data_type != v.data_type || dv.max_rec != v.max_rec ||
        dv.value_bytes != v.value_bytes || dv.record_bytes != v.record_bytes || dv.pad != v.pad)
      return name_of(v) + ": a file and memory describe it differently";
    Answer again = disk_reader.read({&dv, reads[i].record, reads[i].last_element});
    if (again.status != answers[i].status || again.digest != answers[i].digest)
      return name_of(v) + ": record " + std::to_string(reads[i].record) +
             " read twice gave status " + std::to_string(answers[i].status) + " then " +
             std::to_string(again.status) +
             (again.digest != answers[i].digest ? ", other bytes" : "");
  }
  return {};
}

}  // namespace fuzz
