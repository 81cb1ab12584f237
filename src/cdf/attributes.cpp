// Attributes and their entries, read on request (an open reads none).
//
// Layout of the records decoded here (offsets within the record; "off"
// fields are 8 bytes in the 64-bit layout, 4 in the 32-bit one; Name is 256
// bytes in the 64-bit layout, 64 in the 32-bit one):
//
//   ADR:   size, type 4, ADRnext(off), AgrEDRhead(off), Scope, Num,
//          NgrEntries, MAXgrEntry, rfuA, AzEDRhead(off), NzEntries,
//          MAXzEntry, rfuE, Name
//   AEDR:  size, type 5 (global and rEntries) or 9 (zEntries), AEDRnext(off),
//          AttrNum, DataType, Num, NumElems, rfuA, rfuB, rfuC, rfuD, rfuE,
//          Value[elemSize x NumElems, in the file's data encoding]
//
// The chains are walked as the variable chains are: at most the count the
// GDR or the ADR gives, the last link never followed (version 2.0 leaves it
// undefined), and a chain that comes back to a record already passed shows
// as a number seen twice, which is corruption. An entry belongs to the
// attribute whose chain holds it, whatever attribute number its AEDR
// carries: files whose attributes were renumbered keep the old number in
// some AEDRs, and the standard library goes by the chain too. A chain that
// crosses into a chain of the other kind is caught by the record type. The records a walk reads
// must add up to no more than the file, so the work and the memory of one
// call stay proportional to the file whatever the counts claim.

#include <algorithm>
#include <cstring>

#include "cdf/reader.h"
#include "cdf/values.h"
#include "records.h"
#include "source.h"

namespace cdf {

namespace {

// Far beyond any real file; keeps a crafted image full of records to a
// stated amount of work and memory per call.
constexpr long kMaxAttributes = 1L << 18;
constexpr long kMaxEntries = 1L << 20;
// The value bytes one call of `entries` may hold.
constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{1} << 28;

bool entry_order(const AttrEntry& a, const AttrEntry& b) {
  return a.kind != b.kind ? a.kind < b.kind : a.num < b.num;
}

}  // namespace

// Reads the first `fixed` bytes of the chain's record at `offset` into
// scratch_ and adds its size to `walked`, the bytes of the chain so far,
// which may not exceed the file.
Status File::chain_step(std::uint64_t offset, std::int32_t type, std::uint64_t fixed,
                        std::uint64_t& walked, RecordHeader& h) {
  if (Status s = read_record(offset, type, fixed, fixed, h); s != CDF_OK) return s;
  walked += h.size;
  return walked > src_->size() ? corrupt() : CDF_OK;
}

Status File::attributes(std::vector<Attribute>& out) {
  out.clear();
  std::vector<Attribute> list;  // handed out only whole
  if (Status s = list_attributes(list); s != CDF_OK) return s;
  out = std::move(list);
  return CDF_OK;
}

Status File::list_attributes(std::vector<Attribute>& out) {
  src_->new_operation();
  if (num_attr_ == 0) return CDF_OK;
  const std::uint64_t name_len = wide_ ? 256 : 64;
  const std::uint64_t fixed = (wide_ ? 68 : 52) + name_len;
  if (num_attr_ < 0 || adr_head_ < 8 ||
      static_cast<std::uint64_t>(num_attr_) > src_->size() / fixed)
    return corrupt();
  if (num_attr_ > kMaxAttributes) return BAD_MALLOC;
  const bool has_z = !(info_.version == 2 && info_.release == 0);

  std::uint64_t offset = static_cast<std::uint64_t>(adr_head_);
  std::uint64_t walked = 0;
  for (long i = 0; i < num_attr_; ++i) {
    RecordHeader h;
    if (Status s = chain_step(offset, kADR, fixed, walked, h); s != CDF_OK) return s;
    Cursor c(scratch_, wide_, wide_ ? 12 : 8);
    Attribute a;
    const std::int64_t next = c.off();
    const std::int64_t gr_head = c.off();
    const std::int32_t scope = c.i32();
    a.num = c.i32();
    a.gr_entries = c.i32();
    c.i32();  // MAXgrEntry
    c.skip(4);
    const std::int64_t z_head = c.off();
    a.z_entries = c.i32();
    c.i32();  // MAXzEntry
    c.skip(4);
    std::span<const std::uint8_t> name = c.bytes(name_len);
    if (!c.ok() || next < 0 || gr_head < 0 || z_head < 0 || scope < 1 || scope > 4 || a.num < 0 ||
        a.num >= num_attr_ || a.gr_entries < 0 || a.z_entries < 0)
      return corrupt();
    a.scope = scope == 1 || scope == 3 ? AttrScope::global : AttrScope::variable;
    // A global attribute has global entries only, and version 2.0 had no
    // zVariables (nor defined zEntry fields).
    if (!has_z || a.scope == AttrScope::global) a.z_entries = 0;
    if ((a.gr_entries > 0 && gr_head < 8) || (a.z_entries > 0 && z_head < 8)) return corrupt();
    a.gr_head = a.gr_entries > 0 ? static_cast<std::uint64_t>(gr_head) : 0;
    a.z_head = a.z_entries > 0 ? static_cast<std::uint64_t>(z_head) : 0;
    a.name.assign(reinterpret_cast<const char*>(name.data()),
                  std::find(name.begin(), name.end(), 0) - name.begin());
    out.push_back(std::move(a));
    offset = static_cast<std::uint64_t>(next);
  }
  std::sort(out.begin(), out.end(),
            [](const Attribute& a, const Attribute& b) { return a.num < b.num; });
  if (std::adjacent_find(out.begin(), out.end(), [](const Attribute& a, const Attribute& b) {
        return a.num == b.num;
      }) != out.end())
    return corrupt();
  return CDF_OK;
}

Status File::entries(const Attribute& attr, std::vector<AttrEntry>& out) {
  out.clear();
  src_->new_operation();
  Status s = CDF_OK;
  if (attr.scope == AttrScope::global) {
    s = read_entries(EntryKind::g, attr.gr_head, attr.gr_entries, out);
  } else {
    s = read_entries(EntryKind::r, attr.gr_head, attr.gr_entries, out);
    if (s == CDF_OK) s = read_entries(EntryKind::z, attr.z_head, attr.z_entries, out);
  }
  if (s != CDF_OK) {
    out.clear();
    return s;
  }
  std::sort(out.begin(), out.end(), entry_order);
  const auto same = [](const AttrEntry& a, const AttrEntry& b) {
    return a.kind == b.kind && a.num == b.num;
  };
  if (std::adjacent_find(out.begin(), out.end(), same) != out.end()) {
    out.clear();
    return corrupt();
  }
  return CDF_OK;
}

// Appends the `count` entries of the chain at `head`, of kind `kind`.
Status File::read_entries(EntryKind kind, std::uint64_t head, long count,
                          std::vector<AttrEntry>& out) {
  if (count == 0) return CDF_OK;
  const std::uint64_t fixed = wide_ ? 56 : 48;
  if (static_cast<std::uint64_t>(count) > src_->size() / fixed) return corrupt();
  if (count > kMaxEntries) return BAD_MALLOC;
  const std::int32_t type = kind == EntryKind::z ? kAzEDR : kAgrEDR;
  std::uint64_t offset = head;
  std::uint64_t walked = 0;
  std::uint64_t value_total = 0;
  for (long i = 0; i < count; ++i) {
    RecordHeader h;
    if (Status s = chain_step(offset, type, fixed, walked, h); s != CDF_OK) return s;
    Cursor c(scratch_, wide_, wide_ ? 12 : 8);
    AttrEntry e;
    e.kind = kind;
    const std::int64_t next = c.off();
    c.i32();  // AttrNum: the chain, not this number, says whose entry it is
    e.data_type = c.i32();
    e.num = c.i32();
    e.num_elems = c.i32();
    if (!c.ok() || next < 0 || e.num < 0 || e.num_elems < 1) return corrupt();
    const std::size_t esize = element_size(e.data_type);
    if (esize == 0) return BAD_DATA_TYPE;
    // Divide before multiplying: the value must lie inside the record.
    if (static_cast<std::uint64_t>(e.num_elems) > (h.size - fixed) / esize) return corrupt();
    const std::uint64_t bytes = esize * static_cast<std::uint64_t>(e.num_elems);
    value_total += bytes;
    if (bytes > kMaxValueBytes || value_total > kMaxEntryBytes) return BAD_MALLOC;
    e.value.resize(static_cast<std::size_t>(bytes));
    if (Status s = src_->read_at(offset + fixed, e.value); s != CDF_OK) return s;
    if (Status s = to_host(e.data_type, info_.encoding, e.value); s != CDF_OK) return s;
    out.push_back(std::move(e));
    offset = static_cast<std::uint64_t>(next);
  }
  return CDF_OK;
}

}  // namespace cdf
