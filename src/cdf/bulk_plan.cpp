// The plan of a bulk read: which physical records it needs, where the
// variable's index stores them, and the output cut into pieces, each read
// from one stored block or answered as a record that is not stored.
#include <algorithm>
#include <limits>

#include "bulk_read.h"
#include "records.h"

namespace cdf {

// The physical records wanted, as File::read maps record numbers: record
// 0 for all when records do not vary; past the last record written, the
// pad value, or with sparse records of the previous-record kind the last
// record written.
Wanted BulkRead::plan_records(const Hyperslab& slab) const {
  const Variable& v = var_;
  const long max_rec = v.max_rec;
  const auto count = static_cast<std::uint64_t>(slab.rec_count);
  const long s = slab.rec_stride;
  const long last_rec = slab.rec_start + (slab.rec_count - 1) * s;
  Wanted w;
  std::uint64_t& inside = w.inside;
  if (!v.record_varies) {
    if (max_rec >= 0) w.extra = 0;
  } else {
    if (slab.rec_start <= max_rec) {
      inside = std::min<std::uint64_t>(
          count, static_cast<std::uint64_t>((max_rec - slab.rec_start) / s) + 1);
      w.a = slab.rec_start;
      w.s = s;
      w.last = slab.rec_start + static_cast<long>(inside - 1) * s;
    }
    if (last_rec > max_rec && v.sparse_records == 2 && max_rec >= 0) w.extra = max_rec;
  }
  w.lo = w.a <= w.last ? w.a : w.extra;
  w.hi = std::max(w.a <= w.last ? w.last : -1, w.extra);
  if (w.extra >= 0) w.lo = std::min(w.lo, w.extra);
  return w;
}

// Lists the blocks the wanted records lie in, and cuts the output records
// into pieces, in output order.
Status BulkRead::plan_pieces(const Hyperslab& slab, const Wanted& w) {
  const Variable& v = var_;
  const long max_rec = v.max_rec;
  const auto count = static_cast<std::uint64_t>(slab.rec_count);
  const long s = slab.rec_stride;
  const std::uint64_t inside = w.inside;
  const bool any = w.a <= w.last || w.extra >= 0;

  const bool multi = !f_.info_.single_file;
  if (any && multi) {
    if (Status st = open_variable_file(f_.path_, v, var_file_); st != CDF_OK) return st;
  } else if (any) {
    if (Status st = walk(w); st != CDF_OK) return st;
  }

  // Pieces, in output order, up to the first record that fails.
  if (!v.record_varies) {
    if (max_rec < 0) {
      add_piece(0, count, 0, 0, -1, true);
    } else if (fail_at_ > 0) {
      if (Status st = add_record_piece(0, 0, count, false); st != CDF_OK) fail(0, st);
    }
  } else {
    std::uint64_t i = 0;
    std::size_t k = 0;
    while (i < std::min(inside, fail_at_)) {
      const long rec = slab.rec_start + static_cast<long>(i) * s;
      if (multi) {
        add_piece(i, inside - i, rec, s, 0, false);
        break;
      }
      while (k < segs_.size() && segs_[k].last < rec) ++k;
      if (k == segs_.size() || segs_[k].first > rec || segs_[k].kind == Kind::skipped)
        return CDF_INTERNAL_ERROR;  // the walk covers every record wanted
      const Segment& seg = segs_[k];
      const std::uint64_t n =
          std::min<std::uint64_t>(inside - i, static_cast<std::uint64_t>((seg.last - rec) / s) + 1);
      if (seg.kind == Kind::stored) {
        add_piece(i, n, rec, s, leaf_of(seg.block), false);
      } else if (Status st = add_gap_piece(seg.prev, i, n); st != CDF_OK) {
        fail(i, st);
        break;
      }
      i += n;
    }
    if (inside < std::min(count, fail_at_)) {
      if (w.extra >= 0) {
        if (Status st = add_record_piece(max_rec, inside, count - inside, true); st != CDF_OK)
          fail(inside, st);
      } else {
        add_piece(inside, count - inside, 0, 0, -1, true);
      }
    }
  }
  return CDF_OK;
}

void BulkRead::add_piece(std::uint64_t i0, std::uint64_t n, long p0, long s, int leaf, bool virt) {
  if (virt || leaf < 0) virtual_ = true;
  // A piece of one record repeated needs no stride.
  pieces_.push_back({i0, n, p0, n == 1 ? 0 : s, leaf});
}

int BulkRead::leaf_of(const File::Block& b) {
  const auto key = std::make_tuple(b.offset, b.first, b.last);
  auto [it, added] = leaf_index_.try_emplace(key, static_cast<int>(leaves_.size()));
  if (added) leaves_.push_back(b);
  return it->second;
}

// Output records i0 .. i0 + n - 1 that all read physical record `rec`, as
// File::read answers it.
Status BulkRead::add_record_piece(long rec, std::uint64_t i0, std::uint64_t n, bool virt) {
  if (!f_.info_.single_file) {
    add_piece(i0, n, rec, 0, 0, virt);
    return CDF_OK;
  }
  auto it = std::upper_bound(segs_.begin(), segs_.end(), rec,
                             [](long r, const Segment& s) { return r < s.first; });
  if (it == segs_.begin() || (--it)->last < rec || it->kind == Kind::skipped)
    return CDF_INTERNAL_ERROR;  // the walk covers every record wanted
  if (it->kind == Kind::stored) {
    add_piece(i0, n, rec, 0, leaf_of(it->block), virt);
    return CDF_OK;
  }
  return add_gap_piece(it->prev, i0, n);
}

// Output records i0 .. i0 + n - 1 whose records are not stored, `prev` the
// previous record the index walk saw for them.
Status BulkRead::add_gap_piece(long prev, std::uint64_t i0, std::uint64_t n) {
  const Variable& v = var_;
  if (v.sparse_records != 2) {
    if (v.sparse_records == 1 || v.compressed) {
      add_piece(i0, n, 0, 0, -1, true);
      return CDF_OK;
    }
    return NO_SUCH_RECORD;
  }
  if (prev < 0) {
    add_piece(i0, n, 0, 0, -1, true);
    return CDF_OK;
  }
  // The block holding `prev`: from the walk when it passed there, else
  // located as File::read locates it.
  auto it = std::upper_bound(segs_.begin(), segs_.end(), prev,
                             [](long r, const Segment& s) { return r < s.first; });
  if (it != segs_.begin() && (it - 1)->last >= prev && (it - 1)->kind != Kind::skipped) {
    --it;
    if (it->kind == Kind::stored) {
      add_piece(i0, n, prev, 0, leaf_of(it->block), true);
    } else {
      add_piece(i0, n, 0, 0, -1, true);
    }
    return CDF_OK;
  }
  File::Block block;
  long unused = -1;
  if (Status st = f_.locate(v, prev, block, unused); st != CDF_OK) return st;
  if (block.offset == 0) {
    add_piece(i0, n, 0, 0, -1, true);
  } else {
    add_piece(i0, n, prev, 0, leaf_of(block), true);
  }
  return CDF_OK;
}

// Reads the VXR at `offset` as File::locate does: its used entries as
// (first, last, offset), unchecked, and the next VXR of its chain.
Status BulkRead::load_vxr(std::uint64_t offset, std::vector<std::array<std::int64_t, 3>>& entries,
                          std::uint64_t& next) {
  const bool wide = f_.wide_;
  RecordHeader h;
  const std::uint64_t fixed = wide ? 28 : 20;
  const std::uint64_t entry_bytes = wide ? 16 : 12;
  if (Status s = f_.read_record(offset, kVXR, fixed, fixed + 10 * entry_bytes, h); s != CDF_OK)
    return s;
  std::vector<std::uint8_t>& buf = f_.scratch_;
  Cursor c(buf, wide, wide ? 12 : 8);
  const std::int64_t nx = c.off();
  const std::int32_t n = c.i32();
  const std::int32_t used = c.i32();
  const std::uint64_t body = fixed + entry_bytes * static_cast<std::uint64_t>(n);
  if (!c.ok() || nx < 0 || n < 1 || n > kMaxVxrEntries || used < 1 || used > n || h.size < body)
    return f_.corrupt();
  if (buf.size() < body) {
    if (Status s = f_.read_record(offset, kVXR, body, body, h); s != CDF_OK) return s;
  }
  const std::size_t first_at = fixed;
  const std::size_t last_at = first_at + 4 * static_cast<std::size_t>(n);
  const std::size_t offset_at = last_at + 4 * static_cast<std::size_t>(n);
  entries.resize(static_cast<std::size_t>(used));
  for (std::size_t k = 0; k < entries.size(); ++k) {
    Cursor o(buf, wide, offset_at + (wide ? 8 : 4) * k);
    entries[k] = {static_cast<std::int32_t>(load_be32(&buf[first_at + 4 * k])),
                  static_cast<std::int32_t>(load_be32(&buf[last_at + 4 * k])), o.off()};
  }
  next = static_cast<std::uint64_t>(nx);
  return CDF_OK;
}

BulkState& BulkRead::state() {
  if (f_.bulk_ == nullptr) f_.bulk_ = std::make_shared<BulkState>();
  return *f_.bulk_;
}

// Lists, in record order, segments of the index that cover records w.lo ..
// w.hi: the block the variable's last walk ended in when they all lie in
// it, else from a walk of the index, whose last block is then remembered.
Status BulkRead::walk(const Wanted& w) {
  File::Block b;
  if (f_.recall_block(var_, w.lo, w.hi, b)) {
    segs_.push_back({b.first, b.last, Kind::stored, -1, b});
    return CDF_OK;
  }
  if (Status s = walk_index(w); s != CDF_OK) return s;
  for (auto it = segs_.rbegin(); it != segs_.rend(); ++it) {
    if (it->kind != Kind::stored) continue;
    f_.remember_block(var_, it->block);
    break;
  }
  return CDF_OK;
}

bool File::recall_block(const Variable& var, long first, long last, Block& block) const {
  if (bulk_ == nullptr) return false;
  for (const BulkState::Remembered& r : bulk_->last_block) {
    if (r.var == &var && r.first <= first && last <= r.last) {
      block = {r.first, r.last, r.offset, r.header};
      return true;
    }
  }
  return false;
}

void File::remember_block(const Variable& var, const Block& block) {
  if (bulk_ == nullptr) bulk_ = std::make_shared<BulkState>();
  BulkState& st = *bulk_;
  auto r = std::find_if(st.last_block.begin(), st.last_block.end(),
                        [&](const BulkState::Remembered& e) { return e.var == &var; });
  if (r == st.last_block.end()) {
    r = st.last_block.begin() + static_cast<std::ptrdiff_t>(st.next);
    st.next = (st.next + 1) % BulkState::kRemembered;
  }
  *r = {&var, block.first, block.last, block.offset, block.header};
}

// Walks the index over records w.lo .. w.hi and lists, in record order,
// segments that cover them. The entries are checked as File::locate checks
// them, and only those it would read for some record wanted: a chain is
// read on only while a record wanted may lie further along it, and a
// subtree or block that holds no record wanted is passed over unread. A
// failure ends the walk: it fails the first record wanted whose one-value
// read meets it (fail), and the segments cover the records before it.
Status BulkRead::walk_index(const Wanted& w) {
  struct Level {
    std::vector<std::array<std::int64_t, 3>> entries;
    std::size_t next = 0;
    std::uint64_t next_vxr = 0;
    long low = 0;
    long high = 0;
    long last_seen = -1;
    long pos = 0;  // the first record wanted at this level not yet covered
  };
  long prev = -1;
  auto gap = [&](long first, long last) {
    if (first <= last) segs_.push_back({first, last, Kind::gap, prev, {}});
  };
  // The walk fails the first record wanted from `from` on.
  auto stop = [&](long from, Status s) {
    fail(w.first_output(from), s);
    return CDF_OK;
  };
  if (var_.vxr_head == 0) {
    gap(w.lo, w.hi);
    return CDF_OK;
  }
  std::vector<Level> stack(1);
  stack[0].low = 0;
  stack[0].high = std::numeric_limits<std::int32_t>::max();
  stack[0].pos = w.lo;
  if (Status s = load_vxr(var_.vxr_head, stack[0].entries, stack[0].next_vxr); s != CDF_OK)
    return stop(w.lo, s);
  while (!stack.empty()) {
    Level& l = stack.back();
    // Whether a record wanted lies further in this level's range: if none
    // does, no one-value read reads on along its chain, and neither does
    // the walk.
    const bool wanted = w.any(l.pos, std::min(l.high, w.hi));
    if (wanted && l.next == l.entries.size() && l.next_vxr != 0) {
      l.next = 0;
      if (Status s = load_vxr(l.next_vxr, l.entries, l.next_vxr); s != CDF_OK)
        return stop(l.pos, s);
      continue;
    }
    if (!wanted || l.next == l.entries.size()) {
      // Done with the level; if its chain ended, the rest of its range is
      // not stored.
      if (wanted) gap(l.pos, std::min(l.high, w.hi));
      const long high = l.high;
      stack.pop_back();
      if (stack.empty() || high >= w.hi) return CDF_OK;
      prev = high;
      stack.back().pos = high + 1;
      continue;
    }
    const std::array<std::int64_t, 3> e = l.entries[l.next++];
    const std::int64_t first = e[0];
    const std::int64_t last = e[1];
    if (first < l.low || first > last || last > l.high || first <= l.last_seen || e[2] < 8)
      return stop(l.pos, f_.corrupt());
    l.last_seen = static_cast<long>(last);
    if (last < w.lo) {
      prev = static_cast<long>(last);
      continue;
    }
    if (first > w.hi) {
      gap(l.pos, w.hi);
      return CDF_OK;
    }
    gap(l.pos, static_cast<long>(first) - 1);
    l.pos = static_cast<long>(last) + 1;
    const long from = std::max(static_cast<long>(first), w.lo);
    const long to = std::min(static_cast<long>(last), w.hi);
    if (!w.any(from, to)) {
      segs_.push_back({from, to, Kind::skipped, prev, {}});
      prev = static_cast<long>(last);
      if (last >= w.hi) return CDF_OK;
      continue;
    }
    RecordHeader th;
    const auto target = static_cast<std::uint64_t>(e[2]);
    if (Status s = read_header(*f_.src_, f_.wide_, target, 0, 0, th, f_.corrupt()); s != CDF_OK)
      return stop(from, s);
    if (th.type == kVXR) {
      if (stack.size() >= static_cast<std::size_t>(kMaxIndexDepth)) return stop(from, f_.corrupt());
      Level child;
      child.low = static_cast<long>(first);
      child.high = static_cast<long>(last);
      child.pos = from;
      if (Status s = load_vxr(target, child.entries, child.next_vxr); s != CDF_OK)
        return stop(from, s);
      stack.push_back(std::move(child));  // `l` is not used after this
      continue;
    }
    if (th.type != kVVR && th.type != kCVVR) return stop(from, f_.corrupt());
    if (th.type == kCVVR && !var_.compressed) return stop(from, f_.corrupt());
    File::Block b;
    b.first = static_cast<long>(first);
    b.last = static_cast<long>(last);
    b.offset = target;
    b.header = th;
    segs_.push_back({b.first, b.last, Kind::stored, prev, b});
    prev = b.last;
    if (last >= w.hi) return CDF_OK;
  }
  return CDF_OK;
}

}  // namespace cdf
