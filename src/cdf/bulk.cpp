// Bulk reads: record ranges and hyperslabs into the caller's buffer.
//
// A call works in three steps:
//
// 1. The layout of one record's output: where, within a physical record,
//    each value asked for lies (the file's majority, the dimensions that do
//    not vary and are not stored, the strides and the output order), as
//    nested loops over runs of bytes that lie together in the record.
// 2. One walk of the variable's index over the records asked for, which
//    lists the stored blocks they lie in and the gaps between them, each gap
//    with the record the one-value read would take as its previous record.
//    The output records are then cut into pieces: a run of records from one
//    block, records that all repeat one physical record, or pad values.
// 3. The blocks are read in increasing order of their offsets (which keeps a
//    whole-file-compressed image to one pass), each at most once: records of
//    a plain block with large reads, straight into the output where a record
//    is stored as it is asked for, else through a bounded staging buffer;
//    a compressed block decoded straight into the output when the call takes
//    all of it, else into the File's kept block. The values are converted to
//    this host's form in place, a piece of output at a time while it is in
//    the cache.
//
// Records that are not stored are answered as File::read answers them, so
// every value equals the one-value read's.
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>

#include "blocks.h"
#include "cdf/reader.h"
#include "cdf/values.h"
#include "decompress.h"
#include "source.h"

namespace cdf {

namespace {

// Values converted in pieces of about this size, while they are in the cache.
constexpr std::uint64_t kChunkBytes = std::uint64_t{1} << 16;
// Records of plain blocks read together into the staging buffer, at most.
constexpr std::uint64_t kBatchBytes = std::uint64_t{1} << 20;

// Where the values of one record come from and go to: `levels` nested loops
// (slowest first) over runs of `run` bytes that lie together in the stored
// record. Offsets are relative to `base`, the record byte of the first value.
struct Layout {
  std::uint64_t base = 0;
  std::uint64_t run = 0;
  int levels = 0;
  std::array<std::uint64_t, kMaxDims> count{};
  std::array<std::uint64_t, kMaxDims> step{};
  std::uint64_t span = 0;       // bytes from base past the last value read
  std::uint64_t out_bytes = 0;  // output bytes per record
  bool identity = false;        // the output record is the stored record
};

Layout make_layout(const Variable& var, const Hyperslab& slab, Order order, bool row_major_file) {
  const long n = var.num_dims;
  const std::uint64_t vb = var.value_bytes;
  // Elements from one index to the next of each dimension in the stored
  // record; 0 for a dimension that does not vary (not stored).
  std::array<std::uint64_t, kMaxDims> elems{};
  std::uint64_t stride = 1;
  for (long k = 0; k < n; ++k) {
    const auto d = static_cast<std::size_t>(row_major_file ? n - 1 - k : k);
    if (!var.dim_varys[d]) continue;
    elems[d] = stride;
    stride *= static_cast<std::uint64_t>(var.dim_sizes[d]);
  }
  Layout g;
  for (long k = 0; k < n; ++k) {
    const auto d = static_cast<std::size_t>(order == Order::row_major ? k : n - 1 - k);
    g.base += static_cast<std::uint64_t>(slab.start[d]) * elems[d] * vb;
    if (slab.count[d] == 1) continue;  // its stride plays no part
    const auto li = static_cast<std::size_t>(g.levels++);
    g.count[li] = static_cast<std::uint64_t>(slab.count[d]);
    g.step[li] = static_cast<std::uint64_t>(slab.stride[d]) * elems[d] * vb;
  }
  // The fastest loops whose values lie one after the other become one run.
  g.run = vb;
  while (g.levels > 0) {
    const auto li = static_cast<std::size_t>(g.levels - 1);
    if (g.step[li] != g.run) break;
    g.run *= g.count[li];
    --g.levels;
  }
  g.span = g.run;
  g.out_bytes = g.run;
  for (std::size_t li = 0; li < static_cast<std::size_t>(g.levels); ++li) {
    g.span += (g.count[li] - 1) * g.step[li];
    g.out_bytes *= g.count[li];
  }
  g.identity = g.levels == 0 && g.base == 0 && g.run == var.record_bytes;
  return g;
}

inline void copy_run(std::uint8_t* dst, const std::uint8_t* src, std::uint64_t n) {
  switch (n) {  // the usual value sizes as fixed-size copies
    case 1:
      *dst = *src;
      break;
    case 2:
      std::memcpy(dst, src, 2);
      break;
    case 4:
      std::memcpy(dst, src, 4);
      break;
    case 8:
      std::memcpy(dst, src, 8);
      break;
    case 16:
      std::memcpy(dst, src, 16);
      break;
    default:
      std::memcpy(dst, src, static_cast<std::size_t>(n));
  }
}

// Calls `each(offset)` for every run of one record in output order, with
// the run's offset from the record's byte `base`; stops at the first status
// that is not CDF_OK and returns it.
template <typename Each>
Status for_each_run(const Layout& g, Each&& each) {
  if (g.levels == 0) return each(std::uint64_t{0});
  const auto inner = static_cast<std::size_t>(g.levels - 1);
  std::array<std::uint64_t, kMaxDims> at{};
  std::uint64_t off = 0;
  for (;;) {
    for (std::uint64_t j = 0; j < g.count[inner]; ++j) {
      if (Status s = each(off + j * g.step[inner]); s != CDF_OK) return s;
    }
    std::size_t k = inner;
    for (; k-- > 0;) {
      off += g.step[k];
      if (++at[k] < g.count[k]) break;
      off -= g.step[k] * g.count[k];
      at[k] = 0;
    }
    if (k == static_cast<std::size_t>(-1)) return CDF_OK;
  }
}

// Copies one record's values from `src` (the stored record's byte `base`)
// to `dst` in output order.
void gather(const Layout& g, const std::uint8_t* src, std::uint8_t* dst) {
  (void)for_each_run(g, [&](std::uint64_t off) {
    copy_run(dst, src + off, g.run);
    dst += g.run;
    return CDF_OK;
  });
}

// Copies the first `one` bytes of `dst` over the next n - 1 times that size.
void replicate(std::uint8_t* dst, std::uint64_t one, std::uint64_t n) {
  const std::uint64_t total = one * n;
  for (std::uint64_t done = one; done < total;) {
    const std::uint64_t c = std::min(done, total - done);
    std::memcpy(dst + done, dst, static_cast<std::size_t>(c));
    done += c;
  }
}

// The physical records the call needs: records a, a + s, ... up to `last`
// (none when a > last), and one more, `extra` (-1: none).
struct Wanted {
  long a = 0;
  long s = 1;
  long last = -1;
  long extra = -1;
  long lo = 0;
  long hi = -1;

  [[nodiscard]] bool any(long first, long end) const {
    if (extra >= first && extra <= end) return true;
    if (a > last || end < a) return false;
    const long k = first <= a ? 0 : (first - a - 1) / s + 1;
    // Checked against the last before a + k * s is formed, which then
    // cannot overflow.
    if (k > (last - a) / s) return false;
    return a + k * s <= end;
  }
};

}  // namespace

// The engine of one bulk call. A friend of File: it reads through the
// File's source, index walk and kept block.
class BulkRead {
 public:
  BulkRead(File& f, const Variable& var, std::span<std::uint8_t> out)
      : f_(f), var_(var), out_(out) {}

  Status run(const Hyperslab& slab, Order order);

 private:
  // A part of the index over the records wanted: a stored block, a gap of
  // records not stored (with the previous record the one-value read takes
  // for them), or entries passed over because no record wanted lies there.
  enum class Kind { stored, gap, skipped };
  struct Segment {
    long first = 0;
    long last = 0;
    Kind kind = Kind::gap;
    long prev = -1;
    File::Block block;
  };
  // Output records i0 .. i0 + n - 1: physical records p0 + k * s (s = 0: all
  // p0) of leaf `leaf` (-1: the pad value).
  struct Piece {
    std::uint64_t i0 = 0;
    std::uint64_t n = 0;
    long p0 = 0;
    long s = 0;
    int leaf = -1;
  };
  // Where a leaf's records are read from: a source (the file, or a value
  // file of a multi-file CDF) at `at`, or a decoded block in memory.
  struct Store {
    Source* src = nullptr;
    std::uint64_t at = 0;
    const std::uint8_t* mem = nullptr;
    long first = 0;
  };

  Status walk(const Wanted& w);
  Status load_vxr(std::uint64_t offset, std::vector<std::array<std::int64_t, 3>>& entries,
                  std::uint64_t& next);
  Status add_record_piece(long rec, std::uint64_t i0, std::uint64_t n, bool virt);
  Status add_gap_piece(long prev, std::uint64_t i0, std::uint64_t n);
  int leaf_of(const File::Block& b);
  void add_piece(std::uint64_t i0, std::uint64_t n, long p0, long s, int leaf, bool virt);
  Status read_leaf(int leaf, std::vector<const Piece*>& pieces);
  Status fill(const Store& st, const Piece& p);
  Status read_bytes(const Store& st, long rec, std::uint64_t within, std::span<std::uint8_t> dst);
  Status convert(std::uint8_t* p, std::uint64_t bytes);
  void fill_pad(const Piece& p);

  File& f_;
  const Variable& var_;
  std::span<std::uint8_t> out_;
  Layout g_;
  std::vector<Segment> segs_;
  std::vector<Piece> pieces_;
  std::vector<File::Block> leaves_;  // single-file: the blocks the pieces read
  std::map<std::tuple<std::uint64_t, long, long>, int> leaf_index_;
  std::unique_ptr<Source> var_file_;  // multi-file: the variable's value file
  std::vector<std::uint8_t> stage_;   // stored bytes on their way to the output
  std::vector<std::uint8_t> stream_;  // a compressed block on its way to its decoder
  bool virtual_ = false;
};

Hyperslab Hyperslab::whole(const Variable& var, long first, long count) {
  Hyperslab slab;
  slab.rec_start = first;
  slab.rec_count = count;
  for (long d = 0; d < var.num_dims && d < kMaxDims; ++d) {
    const auto du = static_cast<std::size_t>(d);
    slab.count[du] = var.dim_sizes[du];
    slab.stride[du] = 1;
  }
  return slab;
}

std::int64_t hyperslab_values(const Variable& var, const Hyperslab& slab) {
  if (slab.rec_count < 0) return -1;
  auto n = static_cast<std::int64_t>(slab.rec_count);
  for (long d = 0; d < var.num_dims && d < kMaxDims; ++d) {
    const long c = slab.count[static_cast<std::size_t>(d)];
    if (c < 0 || __builtin_mul_overflow(n, static_cast<std::int64_t>(c), &n)) return -1;
  }
  return n;
}

Status File::read_records(const Variable& var, long first, long count,
                          std::span<std::uint8_t> out) {
  return read_hyperslab(var, Hyperslab::whole(var, first, count), Order::row_major, out);
}

Status File::read_hyperslab(const Variable& var, const Hyperslab& slab, Order order,
                            std::span<std::uint8_t> out) {
  if (var.sparse_arrays) return UNKNOWN_SPARSENESS;
  if (var.value_bytes == 0) return BAD_MALLOC;
  const std::int64_t values = hyperslab_values(var, slab);
  if (values < 0) return BAD_REC_NUM;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(values), var.value_bytes, &bytes) ||
      bytes != out.size())
    return CDF_INTERNAL_ERROR;
  if (slab.rec_start < 0 || slab.rec_stride < 1) return BAD_REC_NUM;
  long last_rec = 0;  // the last record read must be a long
  if (slab.rec_count > 0 &&
      (__builtin_mul_overflow(slab.rec_count - 1, slab.rec_stride, &last_rec) ||
       __builtin_add_overflow(last_rec, slab.rec_start, &last_rec)))
    return BAD_REC_NUM;
  for (long d = 0; d < var.num_dims; ++d) {
    const auto du = static_cast<std::size_t>(d);
    const long start = slab.start[du];
    const long count = slab.count[du];
    const long stride = slab.stride[du];
    if (start < 0 || stride < 1 ||
        (count > 0 &&
         (start >= var.dim_sizes[du] || (var.dim_sizes[du] - 1 - start) / stride < count - 1)))
      return BAD_DIM_INDEX;
  }
  if (values == 0) return CDF_OK;
  src_->new_operation();
  BulkRead bulk(*this, var, out);
  return bulk.run(slab, order);
}

Status BulkRead::run(const Hyperslab& slab, Order order) {
  const Variable& v = var_;
  g_ = make_layout(v, slab, order, f_.info_.row_major);
  const long max_rec = v.max_rec;
  const auto count = static_cast<std::uint64_t>(slab.rec_count);
  const long s = slab.rec_stride;
  const long last_rec = slab.rec_start + (slab.rec_count - 1) * s;

  // The physical records wanted, as File::read maps record numbers: record
  // 0 for all when records do not vary; past the last record written, the
  // pad value, or with sparse records of the previous-record kind the last
  // record written.
  Wanted w;
  std::uint64_t inside = 0;  // output records whose number is at most max_rec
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
  const bool any = w.a <= w.last || w.extra >= 0;
  w.lo = w.a <= w.last ? w.a : w.extra;
  w.hi = std::max(w.a <= w.last ? w.last : -1, w.extra);
  if (w.extra >= 0) w.lo = std::min(w.lo, w.extra);

  const bool multi = !f_.info_.single_file;
  if (any && multi) {
    if (Status st = open_variable_file(f_.path_, v, var_file_); st != CDF_OK) return st;
  } else if (any) {
    if (Status st = walk(w); st != CDF_OK) return st;
  }

  // Pieces, in output order.
  if (!v.record_varies) {
    if (max_rec < 0) {
      add_piece(0, count, 0, 0, -1, true);
    } else if (Status st = add_record_piece(0, 0, count, false); st != CDF_OK) {
      return st;
    }
  } else {
    std::uint64_t i = 0;
    std::size_t k = 0;
    while (i < inside) {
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
        return st;
      }
      i += n;
    }
    if (inside < count) {
      if (w.extra >= 0) {
        if (Status st = add_record_piece(max_rec, inside, count - inside, true); st != CDF_OK)
          return st;
      } else {
        add_piece(inside, count - inside, 0, 0, -1, true);
      }
    }
  }

  // The blocks in increasing order of offset, each with its pieces in
  // record order.
  std::vector<int> order_of(multi ? 1 : leaves_.size());
  for (std::size_t i = 0; i < order_of.size(); ++i) order_of[i] = static_cast<int>(i);
  if (!multi) {
    std::sort(order_of.begin(), order_of.end(), [&](int a, int b) {
      const File::Block& x = leaves_[static_cast<std::size_t>(a)];
      const File::Block& y = leaves_[static_cast<std::size_t>(b)];
      return std::tie(x.offset, x.first) < std::tie(y.offset, y.first);
    });
  }
  std::vector<std::vector<const Piece*>> by_leaf(order_of.size());
  for (const Piece& p : pieces_) {
    if (p.leaf < 0) {
      fill_pad(p);
    } else {
      by_leaf[static_cast<std::size_t>(p.leaf)].push_back(&p);
    }
  }
  for (int leaf : order_of) {
    std::vector<const Piece*>& ps = by_leaf[static_cast<std::size_t>(leaf)];
    if (ps.empty()) continue;
    std::stable_sort(ps.begin(), ps.end(),
                     [](const Piece* a, const Piece* b) { return a->p0 < b->p0; });
    if (Status st = read_leaf(leaf, ps); st != CDF_OK) return st;
  }
  return virtual_ ? VIRTUAL_RECORD_DATA : CDF_OK;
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

// Walks the index over records w.lo .. w.hi and lists, in record order,
// segments that cover them all. The entries are checked as File::locate
// checks them, and only those it would read for some record wanted; a
// subtree or block that holds no record wanted is passed over unread.
Status BulkRead::walk(const Wanted& w) {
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
  if (var_.vxr_head == 0) {
    gap(w.lo, w.hi);
    return CDF_OK;
  }
  std::vector<Level> stack(1);
  stack[0].low = 0;
  stack[0].high = std::numeric_limits<std::int32_t>::max();
  stack[0].pos = w.lo;
  if (Status s = load_vxr(var_.vxr_head, stack[0].entries, stack[0].next_vxr); s != CDF_OK)
    return s;
  while (!stack.empty()) {
    Level& l = stack.back();
    if (l.next == l.entries.size()) {
      if (l.next_vxr != 0) {
        l.next = 0;
        if (Status s = load_vxr(l.next_vxr, l.entries, l.next_vxr); s != CDF_OK) return s;
        continue;
      }
      // The chain ends: the rest of its range is not stored.
      gap(l.pos, std::min(l.high, w.hi));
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
      return f_.corrupt();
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
      return s;
    if (th.type == kVXR) {
      if (stack.size() >= static_cast<std::size_t>(kMaxIndexDepth)) return f_.corrupt();
      Level child;
      child.low = static_cast<long>(first);
      child.high = static_cast<long>(last);
      child.pos = from;
      if (Status s = load_vxr(target, child.entries, child.next_vxr); s != CDF_OK) return s;
      stack.push_back(std::move(child));  // `l` is not used after this
      continue;
    }
    if (th.type != kVVR && th.type != kCVVR) return f_.corrupt();
    if (th.type == kCVVR && !var_.compressed) return f_.corrupt();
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

// Reads every piece of one leaf: a block decoded once, or plain records
// read from their source.
Status BulkRead::read_leaf(int leaf, std::vector<const Piece*>& pieces) {
  const Variable& v = var_;
  Store st;
  if (!f_.info_.single_file) {
    st.src = var_file_.get();
    for (const Piece* p : pieces) {
      if (Status s = fill(st, *p); s != CDF_OK) return s;
    }
    return CDF_OK;
  }
  const File::Block& b = leaves_[static_cast<std::size_t>(leaf)];
  std::uint64_t block_bytes = 0;
  const auto records = static_cast<std::uint64_t>(b.last) - static_cast<std::uint64_t>(b.first) + 1;
  if (__builtin_mul_overflow(records, v.record_bytes, &block_bytes)) return f_.corrupt();
  const std::uint64_t hn = f_.wide_ ? 12 : 8;
  st.first = b.first;
  if (b.header.type == kVVR) {
    // Every record the entry claims must lie inside the VVR.
    if (block_bytes > b.header.size - hn) return f_.corrupt();
    st.src = f_.src_.get();
    st.at = b.offset + hn;
    for (const Piece* p : pieces) {
      if (Status s = fill(st, *p); s != CDF_OK) return s;
    }
    return CDF_OK;
  }

  if (Status s = check_compression(v.compression, v.compression_parm); s != CDF_OK) return s;
  if (block_bytes > kMaxBlockBytes) return BAD_MALLOC;
  const bool kept =
      f_.cached_var_ == &v && f_.cached_offset_ == b.offset && f_.cached_size_ == block_bytes;
  // The stream is read, and its expansion checked, before any block is
  // allocated.
  if (!kept) {
    if (Status s = read_cvvr_stream(*f_.src_, f_.wide_, v, b.offset, b.header, block_bytes, stream_,
                                    f_.corrupt());
        s != CDF_OK)
      return s;
  }
  // The whole block asked for as it is stored: decoded straight into the
  // output.
  const Piece& p = *pieces.front();
  if (!kept && pieces.size() == 1 && g_.identity && (p.s == 1 || records == 1) && p.p0 == b.first &&
      p.n == records) {
    std::uint8_t* dst = out_.data() + p.i0 * g_.out_bytes;
    if (Status s = decompress(v.compression, stream_,
                              std::span(dst, static_cast<std::size_t>(block_bytes)));
        s != CDF_OK)
      return s;
    return convert(dst, block_bytes);
  }
  if (!kept) {
    f_.cached_var_ = nullptr;
    f_.cached_size_ = 0;
    f_.cached_block_ =
        std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(block_bytes));
    if (Status s =
            decompress(v.compression, stream_,
                       std::span(f_.cached_block_.get(), static_cast<std::size_t>(block_bytes)));
        s != CDF_OK)
      return s;
    f_.cached_size_ = block_bytes;
    f_.cached_var_ = &v;
    f_.cached_offset_ = b.offset;
  }
  st.mem = f_.cached_block_.get();
  for (const Piece* q : pieces) {
    if (Status s = fill(st, *q); s != CDF_OK) return s;
  }
  return CDF_OK;
}

// Reads bytes at `within` of physical record `rec` of a store's source.
Status BulkRead::read_bytes(const Store& st, long rec, std::uint64_t within,
                            std::span<std::uint8_t> dst) {
  std::uint64_t at = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(rec - st.first), var_.record_bytes, &at) ||
      __builtin_add_overflow(at, within, &at) || __builtin_add_overflow(at, st.at, &at))
    return CDF_READ_ERROR;
  return st.src->read_at(at, dst);
}

// Fills the output records of one piece from a store, converted.
Status BulkRead::fill(const Store& st, const Piece& p) {
  const Layout& g = g_;
  const std::uint64_t rb = var_.record_bytes;
  std::uint8_t* dst = out_.data() + p.i0 * g.out_bytes;
  const std::uint64_t n = p.s == 0 ? 1 : p.n;  // records read; the rest repeat them
  auto rec_at = [&](std::uint64_t k) { return p.p0 + static_cast<long>(k) * p.s; };

  if (st.mem != nullptr) {
    // A decoded block: every record of the entry lies in it (checked when
    // the block was sized).
    std::uint64_t done = 0;
    while (done < n) {
      const std::uint64_t batch = std::max<std::uint64_t>(1, kChunkBytes / g.out_bytes);
      const std::uint64_t end = std::min(n, done + batch);
      std::uint8_t* from = dst + done * g.out_bytes;
      for (std::uint64_t k = done; k < end; ++k) {
        const std::uint64_t rel = static_cast<std::uint64_t>(rec_at(k) - st.first) * rb;
        gather(g, st.mem + rel + g.base, dst + k * g.out_bytes);
      }
      if (Status s = convert(from, (end - done) * g.out_bytes); s != CDF_OK) return s;
      done = end;
    }
  } else if (g.identity && p.s == 1) {
    // Records stored as asked for, one after the other: read straight into
    // the output, in one read when they are in this host's form, else a
    // chunk at a time, each converted in place while it is in the cache.
    const std::uint64_t vb = var_.value_bytes;
    const std::uint64_t total = n * rb;
    const bool as_is = host_form(var_.data_type, f_.info_.encoding) && var_.data_type != CDF_CHAR &&
                       var_.data_type != CDF_UCHAR;
    const std::uint64_t chunk = as_is ? total : std::max(vb, kChunkBytes - kChunkBytes % vb);
    for (std::uint64_t done = 0; done < total;) {
      const std::uint64_t c = std::min(chunk, total - done);
      std::span<std::uint8_t> to(dst + done, static_cast<std::size_t>(c));
      if (Status s = read_bytes(st, p.p0, done, to); s != CDF_OK) return s;
      if (!as_is) {
        if (Status s = convert(to.data(), c); s != CDF_OK) return s;
      }
      done += c;
    }
  } else if (const bool dense = p.s == 1 && g.span * 2 >= rb;
             g.span <= kMaxBlockBytes && (g.levels > 0 || dense)) {
    // Through the staging buffer: the bytes each record's values span, or
    // for records that lie together and are mostly wanted, several records
    // at once.
    const std::uint64_t per_batch =
        dense && g.span < kBatchBytes ? 1 + (kBatchBytes - g.span) / rb : 1;
    for (std::uint64_t done = 0; done < n;) {
      const std::uint64_t k = std::min(per_batch, n - done);
      const std::uint64_t len = (k - 1) * rb + g.span;
      if (stage_.size() < len) stage_.resize(static_cast<std::size_t>(len));
      if (Status s = read_bytes(st, rec_at(done), g.base,
                                std::span(stage_.data(), static_cast<std::size_t>(len)));
          s != CDF_OK)
        return s;
      for (std::uint64_t j = 0; j < k; ++j)
        gather(g, stage_.data() + j * rb, dst + (done + j) * g.out_bytes);
      if (Status s = convert(dst + done * g.out_bytes, k * g.out_bytes); s != CDF_OK) return s;
      done += k;
    }
  } else {
    // One run per record, or a record too large to stage: each run read
    // from the source straight into the output.
    for (std::uint64_t k = 0; k < n; ++k) {
      std::uint8_t* to = dst + k * g.out_bytes;
      if (Status s = for_each_run(g,
                                  [&](std::uint64_t off) {
                                    const std::span<std::uint8_t> run(
                                        to, static_cast<std::size_t>(g.run));
                                    to += g.run;
                                    return read_bytes(st, rec_at(k), g.base + off, run);
                                  });
          s != CDF_OK)
        return s;
      if (Status s = convert(dst + k * g.out_bytes, g.out_bytes); s != CDF_OK) return s;
    }
  }
  if (p.s == 0) replicate(dst, g.out_bytes, p.n);
  return CDF_OK;
}

// Converts stored values in place, as decode_value converts each.
Status BulkRead::convert(std::uint8_t* p, std::uint64_t bytes) {
  const Variable& v = var_;
  if (Status s =
          to_host(v.data_type, f_.info_.encoding, std::span(p, static_cast<std::size_t>(bytes)));
      s != CDF_OK)
    return s;
  if (v.data_type == CDF_CHAR || v.data_type == CDF_UCHAR) {
    const std::uint64_t vb = v.value_bytes;
    for (std::uint64_t at = 0; at < bytes; at += vb) {
      std::uint8_t* value = p + at;
      auto* nul = static_cast<std::uint8_t*>(std::memchr(value, 0, static_cast<std::size_t>(vb)));
      if (nul != nullptr) std::memset(nul, ' ', static_cast<std::size_t>(value + vb - nul));
    }
  }
  return CDF_OK;
}

void BulkRead::fill_pad(const Piece& p) {
  const std::uint64_t vb = var_.value_bytes;
  std::uint8_t* dst = out_.data() + p.i0 * g_.out_bytes;
  f_.pad_value(var_, std::span(dst, static_cast<std::size_t>(vb)));
  replicate(dst, vb, g_.out_bytes / vb * p.n);
}

}  // namespace cdf
