// Bulk reads: record ranges and hyperslabs into the caller's buffer.
//
// A call works in three steps:
//
// 1. The layout of one record's output (bulk_layout.*): where, within a
//    physical record, each value asked for lies (the file's majority, the
//    dimensions that do not vary and are not stored, the strides and the
//    output order), as nested loops over runs of bytes that lie together in
//    the record.
// 2. The plan (bulk_plan.cpp): one walk of the variable's index over the
//    records asked for (none when they all lie in the block the variable's
//    last walk ended in), which lists the stored blocks they lie in and the
//    gaps between them, each gap with the record the one-value read would
//    take as its previous record. The output records are then cut into
//    pieces: a run of records from one block, records that all repeat one
//    physical record, or pad values.
// 3. Fetching, decoding and placing (here): the blocks are read in
//    increasing order of their offsets (which keeps a whole-file-compressed
//    image to one pass), each at most once: records of a plain block with
//    large reads, straight into the output where a record is stored as it is
//    asked for, else through a bounded staging buffer; a compressed block's
//    stream fetched on the caller's thread and decoded, on the File's
//    threads when it has several, straight into the output when the call
//    takes all of it, else into a block of its own that the File then keeps.
//    The values are converted to this host's form in place, a piece of
//    output at a time while it is in the cache.
//
// Records that are not stored are answered as File::read answers them, so
// every value equals the one-value read's. A failure in any step fails the
// first output record it touches, and the call answers the status of the
// first record that fails (BulkRead::fail): the one File::read gives for
// it, whatever order the plan and the blocks met the failures in.
#include <algorithm>
#include <cstring>
#include <new>
#include <tuple>

#include "bulk_read.h"
#include "cdf/time.h"
#include "cdf/values.h"
#include "decompress.h"
#include "thread_pool.h"

namespace cdf {

namespace {

// Values converted in pieces of about this size, while they are in the cache.
constexpr std::uint64_t kChunkBytes = std::uint64_t{1} << 16;
// Times read as Unix nanoseconds from plain blocks: read in pieces of this
// size, each converted while it is in the cache (a piece as large as the
// second-level cache costs fewer calls to read than smaller ones).
constexpr std::uint64_t kTimeChunkBytes = std::uint64_t{1} << 20;
// Records of plain blocks read together into the staging buffer, at most.
constexpr std::uint64_t kBatchBytes = std::uint64_t{1} << 20;
// Compressed blocks handed out to be decoded and not yet taken back: at most
// this many per thread, holding at most this many bytes of streams and of
// blocks decoded whole (or the one block handed out, if larger).
constexpr std::size_t kJobsPerThread = 4;
constexpr std::uint64_t kInFlightBytes = std::uint64_t{64} << 20;
// CVVRs read ahead together: a run of at most this many bytes, in which
// one ends at most kFetchGap bytes before the next begins.
constexpr std::uint64_t kFetchBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t kFetchGap = 4096;

}  // namespace

Status FetchWindow::copy(std::uint64_t offset, std::span<std::uint8_t> dst) {
  if (holds(offset, offset + dst.size())) {
    std::memcpy(dst.data(), bytes_.data() + (offset - at_), dst.size());
    return CDF_OK;
  }
  return file_.read_at(offset, dst);
}

void FetchWindow::fill(std::uint64_t at, std::uint64_t end) {
  len_ = 0;
  const std::uint64_t n = end - at;
  if (bytes_.size() < n) {
    const std::uint64_t grown = std::min<std::uint64_t>(kFetchBytes, 2 * bytes_.size());
    bytes_ = ReadBuffer(static_cast<std::size_t>(std::max(n, grown)));
  }
  if (bytes_.size() < n ||
      file_.read_at(at, std::span(bytes_.data(), static_cast<std::size_t>(n))) != CDF_OK)
    return;
  at_ = at;
  len_ = n;
}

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

namespace {

// A bulk read's arguments checked, in the order the C interface checks
// them, so that both give the same status for the same bad argument: the
// counts, the buffer's size (`out_value_bytes` a value), then the starts and
// strides. A bad count, start or stride of a dimension is a fault of its
// index; a start must be one of the dimension's indices even for a count of
// 0. Then the read, converting times to Unix nanoseconds where `outside` is
// given.
Status checked_read(File& f, const Variable& var, const Hyperslab& slab, Order order,
                    std::span<std::uint8_t> out, std::uint64_t out_value_bytes, bool* outside) {
  if (var.sparse_arrays) return UNKNOWN_SPARSENESS;
  if (var.value_bytes == 0) return BAD_MALLOC;
  if (slab.rec_count < 0) return BAD_REC_NUM;
  for (long d = 0; d < var.num_dims; ++d) {
    if (slab.count[static_cast<std::size_t>(d)] < 0) return BAD_DIM_INDEX;
  }
  const std::int64_t values = hyperslab_values(var, slab);
  std::uint64_t bytes = 0;
  if (values < 0 ||
      __builtin_mul_overflow(static_cast<std::uint64_t>(values), out_value_bytes, &bytes) ||
      bytes != out.size())
    return BUFFER_SIZE_MISMATCH;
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
    if (start < 0 || start >= var.dim_sizes[du] || stride < 1 ||
        (count > 0 && (var.dim_sizes[du] - 1 - start) / stride < count - 1))
      return BAD_DIM_INDEX;
  }
  if (values == 0) return CDF_OK;
  BulkRead bulk(f, var, out, outside);
  return bulk.run(slab, order);
}

}  // namespace

Status File::read_hyperslab(const Variable& var, const Hyperslab& slab, Order order,
                            std::span<std::uint8_t> out) {
  return checked_read(*this, var, slab, order, out, var.value_bytes, nullptr);
}

Status File::read_unix_ns(const Variable& var, const Hyperslab& slab, Order order,
                          std::span<std::int64_t> out, bool& outside) {
  outside = false;
  const long t = var.data_type;
  if ((t != CDF_EPOCH && t != CDF_EPOCH16 && t != CDF_TIME_TT2000) || var.num_elems != 1)
    return BAD_DATA_TYPE;
  const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(out.data()),
                                      out.size() * sizeof(std::int64_t));
  return checked_read(*this, var, slab, order, bytes, sizeof(std::int64_t), &outside);
}

Status File::set_threads(int n) {
  if (n < 0 || n > kMaxThreads) return BAD_CALL_ARGUMENT;
  threads_ = n;
  return CDF_OK;
}

int File::threads() const { return threads_ != 0 ? threads_ : usable_cores(); }

Status BulkRead::run(const Hyperslab& slab, Order order) {
  f_.src_->new_operation();
  g_ = make_layout(var_, slab, order, f_.info_.row_major);
  const Wanted w = plan_records(slab);
  if (Status st = plan_pieces(slab, w); st != CDF_OK) return st;
  read_leaves();
  if (outside_ != nullptr) *outside_ = beyond_.load(std::memory_order_relaxed);
  if (fail_at_ != kNone) return fail_;
  return virtual_ ? VIRTUAL_RECORD_DATA : CDF_OK;
}

// The blocks in increasing order of offset, each with its pieces in record
// order; the pad pieces first. Compressed blocks are decoded, and their
// values placed, on the File's threads while the next streams are fetched.
// A failure fails the first output record it touches (fail); a block whose
// records all come after a record that fails already is not read.
void BulkRead::read_leaves() {
  const bool multi = !f_.info_.single_file;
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
  start_pool();
  // In a decoded image, its intervals the blocks lie in decoded ahead on the
  // File's threads; done before this call returns.
  struct AheadGuard {
    Source* src = nullptr;
    ~AheadGuard() {
      if (src != nullptr) src->end_read_ahead();
    }
  } ahead;
  if (start_read_ahead(order_of, by_leaf)) ahead.src = f_.src_.get();
  for (std::size_t k = 0; k < order_of.size(); ++k) {
    const int leaf = order_of[k];
    std::vector<const Piece*>& ps = by_leaf[static_cast<std::size_t>(leaf)];
    if (ps.empty()) continue;
    std::uint64_t first = kNone;
    for (const Piece* p : ps) first = std::min(first, p->i0);
    if (first >= fail_at_) continue;
    std::stable_sort(ps.begin(), ps.end(),
                     [](const Piece* a, const Piece* b) { return a->p0 < b->p0; });
    read_leaf(order_of, k, by_leaf, first);
    while (!jobs_.empty() && (jobs_.size() >= max_jobs_ || held_ > kInFlightBytes)) collect_front();
  }
  while (!jobs_.empty()) collect_front();
}

// The File's pool of `threads` - 1 workers, started at its first use.
ThreadPool& BulkRead::file_pool(int threads) {
  std::unique_ptr<ThreadPool>& pool = state().pool;
  if (pool == nullptr || pool->workers() + 1 != threads)
    pool = std::make_unique<ThreadPool>(threads - 1);
  return *pool;
}

// Takes the File's pool when the File reads on several threads and the call
// decodes several blocks.
void BulkRead::start_pool() {
  if (!var_.compressed || leaves_.size() < 2) return;
  const int threads = f_.threads();
  if (threads < 2) return;
  pool_ = &file_pool(threads);
  max_jobs_ = kJobsPerThread * static_cast<std::size_t>(pool_->workers() + 1);
}

// Has the image of a whole-file-compressed CDF decode ahead, on the File's
// threads, the bytes the blocks' pieces will read (`order`: the leaves in
// the order they are read), where they span several of its intervals.
bool BulkRead::start_read_ahead(const std::vector<int>& order,
                                const std::vector<std::vector<const Piece*>>& by_leaf) {
  if (!f_.info_.whole_file_compressed || !f_.info_.single_file) return false;
  const int threads = f_.threads();
  if (threads < 2) return false;
  const std::uint64_t hn = f_.wide_ ? 12 : 8;
  const std::uint64_t rb = var_.record_bytes;
  std::vector<ByteRange> ranges;
  for (int leaf : order) {
    const std::vector<const Piece*>& ps = by_leaf[static_cast<std::size_t>(leaf)];
    if (ps.empty()) continue;
    const File::Block& b = leaves_[static_cast<std::size_t>(leaf)];
    ByteRange r{b.offset, 0};
    if (__builtin_add_overflow(b.offset, b.header.size, &r.end)) return false;
    if (b.header.type == kVVR) {
      // The records the pieces read, from the first to the last.
      long lo = b.last;
      long hi = b.first;
      for (const Piece* p : ps) {
        lo = std::min(lo, p->p0);
        hi = std::max(hi, p->p0 + (p->s == 0 ? 0 : static_cast<long>(p->n - 1) * p->s));
      }
      std::uint64_t from = 0;
      std::uint64_t to = 0;
      if (lo < b.first || hi < lo ||
          __builtin_mul_overflow(static_cast<std::uint64_t>(lo - b.first), rb, &from) ||
          __builtin_mul_overflow(static_cast<std::uint64_t>(hi - b.first + 1), rb, &to) ||
          __builtin_add_overflow(to, b.offset + hn, &to))
        return false;
      r = {b.offset + hn + from, std::min(r.end, to)};
    }
    ranges.push_back(r);
  }
  if (!f_.src_->can_read_ahead(ranges)) return false;
  f_.src_->read_ahead(ranges, file_pool(threads), threads);
  return true;
}

// The source the stream of the CVVR of leaf order[k] is read from: for a
// file read with pread, a window that holds it with the run of CVVRs lying
// one after another from it on, up to kFetchBytes, read in one read unless
// the window holds it already; else (in memory, a decoded image, or a
// CVVR larger than that) the File's source.
Source& BulkRead::stream_source(const std::vector<int>& order, std::size_t k,
                                const std::vector<std::vector<const Piece*>>& by_leaf) {
  auto span_of = [&](std::size_t i, std::uint64_t& end) {
    const File::Block& b = leaves_[static_cast<std::size_t>(order[i])];
    return b.header.type == kCVVR && !__builtin_add_overflow(b.offset, b.header.size, &end);
  };
  std::uint64_t end = 0;
  if (!f_.src_->reads_file() || !span_of(k, end)) return *f_.src_;
  const std::uint64_t start = leaves_[static_cast<std::size_t>(order[k])].offset;
  if (end - start > kFetchBytes) return *f_.src_;
  if (window_ == nullptr) {
    auto window = std::make_unique<FetchWindow>(*f_.src_);
    window_ = window.get();
    windowed_ = std::make_unique<Source>(std::move(window));
  }
  if (window_->holds(start, end)) return *windowed_;
  for (std::size_t i = k + 1; i < order.size(); ++i) {
    if (by_leaf[static_cast<std::size_t>(order[i])].empty()) continue;
    const std::uint64_t at = leaves_[static_cast<std::size_t>(order[i])].offset;
    std::uint64_t next_end = 0;
    if (!span_of(i, next_end) || at < end || at - end > kFetchGap || next_end - start > kFetchBytes)
      break;
    end = next_end;
  }
  window_->fill(start, end);
  return *windowed_;
}

// Fills each piece from a store, in order, up to the first that fails.
Status BulkRead::fill_all(const Store& st, const std::vector<const Piece*>& pieces) {
  for (const Piece* p : pieces) {
    if (Status s = fill(st, *p); s != CDF_OK) {
      fail(p->i0, s);
      return s;
    }
  }
  return CDF_OK;
}

// Reads every piece of leaf order[k] (by_leaf: the pieces of each leaf),
// whose first output record is `first`: plain records read from their
// source, or a compressed block's stream fetched and handed out to be
// decoded. A failure of the block fails all its records, one of a piece
// that piece's.
void BulkRead::read_leaf(const std::vector<int>& order, std::size_t k,
                         const std::vector<std::vector<const Piece*>>& by_leaf,
                         std::uint64_t first) {
  const int leaf = order[k];
  const std::vector<const Piece*>& pieces = by_leaf[static_cast<std::size_t>(leaf)];
  const Variable& v = var_;
  Store st;
  if (!f_.info_.single_file) {
    st.src = var_file_.get();
    (void)fill_all(st, pieces);
    return;
  }
  const File::Block& b = leaves_[static_cast<std::size_t>(leaf)];
  std::uint64_t block_bytes = 0;
  const auto records = static_cast<std::uint64_t>(b.last) - static_cast<std::uint64_t>(b.first) + 1;
  if (__builtin_mul_overflow(records, v.record_bytes, &block_bytes))
    return fail(first, f_.corrupt());
  const std::uint64_t hn = f_.wide_ ? 12 : 8;
  st.first = b.first;
  if (b.header.type == kVVR) {
    // Every record the entry claims must lie inside the VVR.
    if (block_bytes > b.header.size - hn) return fail(first, f_.corrupt());
    st.src = f_.src_.get();
    st.at = b.offset + hn;
    (void)fill_all(st, pieces);
    return;
  }

  if (Status s = check_compression(v.compression, v.compression_parm); s != CDF_OK)
    return fail(first, s);
  if (block_bytes > kMaxBlockBytes) return fail(first, BAD_MALLOC);
  if (f_.cached_var_ == &v && f_.cached_offset_ == b.offset && f_.cached_size_ == block_bytes) {
    st.mem = f_.cached_block_.get();
    (void)fill_all(st, pieces);
    return;
  }
  Job& j = jobs_.emplace_back();
  j.block = &b;
  j.pieces = &pieces;
  j.bytes = block_bytes;
  j.first = first;
  if (!spare_streams_.empty()) {
    j.stream = std::move(spare_streams_.back());
    spare_streams_.pop_back();
  }
  // The stream is read, and its expansion checked, before any block is
  // allocated.
  if (Status s = read_cvvr_stream(stream_source(order, k, by_leaf), f_.wide_, v, b.offset, b.header,
                                  block_bytes, j.stream, f_.corrupt());
      s != CDF_OK) {
    spare_streams_.push_back(std::move(j.stream));
    jobs_.pop_back();
    return fail(first, s);
  }
  // The whole block asked for as it is stored: decoded straight into the
  // output; else into a block of its own, which the File keeps afterwards.
  const Piece& p = *pieces.front();
  if (pieces.size() == 1 && g_.identity && (p.s == 1 || records == 1) && p.p0 == b.first &&
      p.n == records && out_value_bytes_ == v.value_bytes) {
    j.whole = out_.data() + p.i0 * g_.out_bytes;
  }
  j.held = j.stream.size() + (j.whole == nullptr ? block_bytes : 0);
  held_ += j.held;
  if (pool_ == nullptr) {
    decode(j);
  } else {
    pool_->submit([this, &j] { decode(j); });
  }
}

// Decodes one block and places its values: on any thread, touching only the
// job, the caller's output where its pieces go, and what does not change.
void BulkRead::decode(Job& j) {
  const Variable& v = var_;
  const auto size = static_cast<std::size_t>(j.bytes);
  Status s = CDF_OK;
  j.failed_at = j.first;
  if (j.whole != nullptr) {
    s = decompress(v.compression, j.stream, std::span(j.whole, size));
    if (s == CDF_OK)
      s = place(j.whole, j.first * (g_.out_bytes / v.value_bytes), size / v.value_bytes);
  } else {
    j.decoded.reset(new (std::nothrow) std::uint8_t[size]);
    if (j.decoded == nullptr) {
      s = BAD_MALLOC;
    } else {
      s = decompress(v.compression, j.stream, std::span(j.decoded.get(), size));
    }
    Store st;
    st.mem = j.decoded.get();
    st.first = j.block->first;
    for (const Piece* q : *j.pieces) {
      if (s != CDF_OK) break;
      j.failed_at = q->i0;
      s = fill(st, *q);
    }
  }
  j.status = s;
  j.done.store(true, std::memory_order_release);
}

// Waits for the oldest block handed out and takes it back: its failure, its
// stream for the next block, and a block decoded into a buffer of its own
// (only partly taken) as the File's kept block.
void BulkRead::collect_front() {
  Job& j = jobs_.front();
  if (pool_ != nullptr) pool_->help_until([&j] { return j.done.load(std::memory_order_acquire); });
  const Status s = j.status;
  if (s != CDF_OK) fail(j.failed_at, s);
  if (s == CDF_OK && j.decoded != nullptr) {
    f_.cached_block_ = std::move(j.decoded);
    f_.cached_size_ = j.bytes;
    f_.cached_var_ = &var_;
    f_.cached_offset_ = j.block->offset;
  }
  held_ -= j.held;
  spare_streams_.push_back(std::move(j.stream));
  jobs_.pop_front();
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

// Fills the output records of one piece from a store, converted. The
// stored values land in the output itself where a value takes as many
// bytes there as stored, else (times narrowed to nanoseconds) in a buffer of
// this call's, a chunk at a time, on their way to it.
Status BulkRead::fill(const Store& st, const Piece& p) {
  const Layout& g = g_;
  const std::uint64_t rb = var_.record_bytes;
  const std::uint64_t vb = var_.value_bytes;
  const std::uint64_t first = p.i0 * (g.out_bytes / vb);  // the piece's first output value
  const std::uint64_t n = p.s == 0 ? 1 : p.n;             // records read; the rest repeat them
  auto rec_at = [&](std::uint64_t k) { return p.p0 + static_cast<long>(k) * p.s; };
  std::vector<std::uint8_t> narrow;
  // Where the stored bytes [at, at + bytes) of the piece's output land.
  auto land = [&](std::uint64_t at, std::uint64_t bytes) {
    if (out_value_bytes_ == vb) return out_value(first) + at;
    if (narrow.size() < bytes) narrow.resize(static_cast<std::size_t>(bytes));
    return narrow.data();
  };
  // Converts those bytes once they are there.
  auto landed = [&](std::uint8_t* stored, std::uint64_t at, std::uint64_t bytes) {
    return place(stored, first + at / vb, bytes / vb);
  };

  if (st.mem != nullptr) {
    // A decoded block: every record of the entry lies in it (checked when
    // the block was sized).
    const std::uint64_t batch = std::max<std::uint64_t>(1, kChunkBytes / g.out_bytes);
    for (std::uint64_t done = 0; done < n;) {
      const std::uint64_t end = std::min(n, done + batch);
      const std::uint64_t bytes = (end - done) * g.out_bytes;
      std::uint8_t* to = land(done * g.out_bytes, bytes);
      for (std::uint64_t k = done; k < end; ++k) {
        const std::uint64_t rel = static_cast<std::uint64_t>(rec_at(k) - st.first) * rb;
        gather(g, st.mem + rel + g.base, to + (k - done) * g.out_bytes);
      }
      if (Status s = landed(to, done * g.out_bytes, bytes); s != CDF_OK) return s;
      done = end;
    }
  } else if (g.identity && p.s == 1) {
    // Records stored as asked for, one after the other: read straight into
    // the output, in one read when they are in this host's form, else a
    // chunk at a time, each converted while it is in the cache.
    const std::uint64_t total = n * rb;
    const bool as_is = outside_ == nullptr && host_form(var_.data_type, f_.info_.encoding) &&
                       var_.data_type != CDF_CHAR && var_.data_type != CDF_UCHAR;
    const std::uint64_t chunk_bytes = outside_ != nullptr ? kTimeChunkBytes : kChunkBytes;
    const std::uint64_t chunk = as_is ? total : std::max(vb, chunk_bytes - chunk_bytes % vb);
    for (std::uint64_t done = 0; done < total;) {
      const std::uint64_t c = std::min(chunk, total - done);
      std::span<std::uint8_t> to(land(done, c), static_cast<std::size_t>(c));
      if (Status s = read_bytes(st, p.p0, done, to); s != CDF_OK) return s;
      if (!as_is) {
        if (Status s = landed(to.data(), done, c); s != CDF_OK) return s;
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
      std::uint8_t* to = land(done * g.out_bytes, k * g.out_bytes);
      for (std::uint64_t j = 0; j < k; ++j) gather(g, stage_.data() + j * rb, to + j * g.out_bytes);
      if (Status s = landed(to, done * g.out_bytes, k * g.out_bytes); s != CDF_OK) return s;
      done += k;
    }
  } else {
    // One run per record, or a record too large to stage: each run read
    // from the source straight into the output.
    for (std::uint64_t k = 0; k < n; ++k) {
      std::uint8_t* const record = land(k * g.out_bytes, g.out_bytes);
      std::uint8_t* to = record;
      if (Status s = for_each_run(g,
                                  [&](std::uint64_t off) {
                                    const std::span<std::uint8_t> run(
                                        to, static_cast<std::size_t>(g.run));
                                    to += g.run;
                                    return read_bytes(st, rec_at(k), g.base + off, run);
                                  });
          s != CDF_OK)
        return s;
      if (Status s = landed(record, k * g.out_bytes, g.out_bytes); s != CDF_OK) return s;
    }
  }
  const std::uint64_t per_record = g.out_bytes / vb * out_value_bytes_;
  if (p.s == 0) replicate(out_value(first), per_record, p.n);
  return CDF_OK;
}

// Converts `count` stored values at `stored` (output values first, first +
// 1, ...) to this host's form, as decode_value converts each; in a read of
// times, on to Unix nanoseconds at their place in the output. A chunk at a
// time, so that each step finds the values in the cache.
Status BulkRead::place(std::uint8_t* stored, std::uint64_t first, std::uint64_t count) {
  const Variable& v = var_;
  const std::uint64_t vb = v.value_bytes;
  const std::uint64_t per_chunk = std::max<std::uint64_t>(1, kChunkBytes / vb);
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t m = std::min(per_chunk, count - done);
    std::uint8_t* p = stored + done * vb;
    const auto bytes = static_cast<std::size_t>(m * vb);
    if (Status s = to_host(v.data_type, f_.info_.encoding, std::span(p, bytes)); s != CDF_OK)
      return s;
    if (outside_ != nullptr) {
      auto* to = reinterpret_cast<std::int64_t*>(out_value(first + done));
      if (times_to_nat_ns(v.data_type, p, to, static_cast<std::size_t>(m)))
        beyond_.store(true, std::memory_order_relaxed);
    } else if (v.data_type == CDF_CHAR || v.data_type == CDF_UCHAR) {
      for (std::uint8_t* value = p; value < p + bytes; value += vb) {
        auto* nul = static_cast<std::uint8_t*>(std::memchr(value, 0, static_cast<std::size_t>(vb)));
        if (nul != nullptr) std::memset(nul, ' ', static_cast<std::size_t>(value + vb - nul));
      }
    }
    done += m;
  }
  return CDF_OK;
}

// A pad piece: the pad value (as a time in a read of times) repeated.
void BulkRead::fill_pad(const Piece& p) {
  const std::uint64_t vb = var_.value_bytes;
  const std::uint64_t per_record = g_.out_bytes / vb;
  std::uint8_t* dst = out_value(p.i0 * per_record);
  if (outside_ == nullptr) {
    f_.pad_value(var_, std::span(dst, static_cast<std::size_t>(vb)));
  } else {
    std::vector<std::uint8_t> pad(static_cast<std::size_t>(vb));
    f_.pad_value(var_, pad);
    if (times_to_nat_ns(var_.data_type, pad.data(), reinterpret_cast<std::int64_t*>(dst), 1))
      beyond_.store(true, std::memory_order_relaxed);
  }
  replicate(dst, out_value_bytes_, per_record * p.n);
}

}  // namespace cdf
