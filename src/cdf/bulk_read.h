// The engine of one bulk read (File::read_hyperslab), in its named steps:
//
// - the plan (bulk_plan.cpp): the physical records the call needs, one walk
//   of the variable's index over them, and the output cut into pieces, each
//   read from one stored block (a leaf) or answered by a pad value;
// - fetching and decoding (bulk.cpp): the leaves in increasing order of
//   their offsets, a plain block read from its source, a compressed one's
//   stream fetched and decoded;
// - placing (bulk.cpp, with the copies of bulk_layout.h): each piece's
//   values gathered into the output in its layout and converted to this
//   host's form.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <tuple>
#include <vector>

#include "blocks.h"
#include "bulk_layout.h"
#include "cdf/buffer.h"
#include "cdf/reader.h"
#include "source.h"
#include "thread_pool.h"

namespace cdf {

// What a File keeps from one bulk read to the next: its threads, and for
// the last few variables read the stored block the last walk of each ended
// in, so that a read inside that block finds it without walking the index
// again (the file does not change, and that walk checked every entry a new
// one would check).
struct BulkState {
  std::unique_ptr<ThreadPool> pool;
  static constexpr std::size_t kRemembered = 16;
  struct Remembered {
    const Variable* var = nullptr;
    long first = 0;  // File::Block's fields
    long last = -1;
    std::uint64_t offset = 0;
    RecordHeader header;
  };
  std::array<Remembered, kRemembered> last_block{};
  std::size_t next = 0;  // the entry the next variable takes
};

// The bytes of a file as a Source whose reads inside one run of them, read
// ahead in one read, are served from memory: the CVVRs of a bulk read lie
// one after another in the order they are fetched, and each costs two
// small reads (its header, its stream) when read alone.
class FetchWindow final : public Medium {
 public:
  explicit FetchWindow(Source& file) : file_(file) {}

  std::uint64_t size() const override { return file_.size(); }
  Status copy(std::uint64_t offset, std::span<std::uint8_t> dst) override;
  // Whether bytes [at, end) are held.
  [[nodiscard]] bool holds(std::uint64_t at, std::uint64_t end) const {
    return at >= at_ && end <= at_ + len_ && at <= end;
  }
  // Holds bytes [at, end) of the file from now on; none if they cannot be
  // read (later reads then go to the file, and fail there as they would).
  void fill(std::uint64_t at, std::uint64_t end);

 private:
  Source& file_;
  ReadBuffer bytes_;
  std::uint64_t at_ = 0;
  std::uint64_t len_ = 0;
};

// The physical records the call needs: records a, a + s, ... up to `last`
// (none when a > last), and one more, `extra` (-1: none). `inside` output
// records have a number of at most the variable's max_rec.
struct Wanted {
  long a = 0;
  long s = 1;
  long last = -1;
  long extra = -1;
  long lo = 0;
  long hi = -1;
  std::uint64_t inside = 0;

  [[nodiscard]] bool any(long first, long end) const {
    if (extra >= first && extra <= end) return true;
    if (a > last || end < a) return false;
    const long k = first <= a ? 0 : (first - a - 1) / s + 1;
    // Checked against the last before a + k * s is formed, which then
    // cannot overflow.
    if (k > (last - a) / s) return false;
    return a + k * s <= end;
  }

  // The first output record that reads a physical record wanted of `from`
  // or more: one of a, a + s, ... up to `last`, else the first past them,
  // which read `extra`. (Records a, a + s, ... are output records 0, 1, ...)
  [[nodiscard]] std::uint64_t first_output(long from) const {
    if (a <= last && from <= last)
      return from <= a ? 0 : static_cast<std::uint64_t>((from - a - 1) / s + 1);
    return inside;
  }
};

// A friend of File: it reads through the File's source, index walk and
// kept block.
class BulkRead {
 public:
  // `outside` given: the values are times, converted to Unix nanoseconds
  // (8 bytes each in `out`) as they are placed, and `outside` tells
  // whether one lay outside the result's range (times_to_nat_ns).
  BulkRead(File& f, const Variable& var, std::span<std::uint8_t> out, bool* outside = nullptr)
      : f_(f),
        var_(var),
        out_(out),
        outside_(outside),
        out_value_bytes_(outside != nullptr ? sizeof(std::int64_t) : var.value_bytes) {}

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

  // The plan.
  [[nodiscard]] Wanted plan_records(const Hyperslab& slab) const;
  Status plan_pieces(const Hyperslab& slab, const Wanted& w);
  BulkState& state();
  Status walk(const Wanted& w);
  Status walk_index(const Wanted& w);
  Status load_vxr(std::uint64_t offset, std::vector<std::array<std::int64_t, 3>>& entries,
                  std::uint64_t& next);
  Status add_record_piece(long rec, std::uint64_t i0, std::uint64_t n, bool virt);
  Status add_gap_piece(long prev, std::uint64_t i0, std::uint64_t n);
  int leaf_of(const File::Block& b);
  void add_piece(std::uint64_t i0, std::uint64_t n, long p0, long s, int leaf, bool virt);
  // A compressed block handed out to be decoded and placed, and taken back
  // in the order handed out.
  struct Job {
    const File::Block* block = nullptr;
    const std::vector<const Piece*>* pieces = nullptr;
    std::vector<std::uint8_t> stream;
    std::uint64_t bytes = 0;                  // decoded size
    std::uint64_t held = 0;                   // bytes it holds until taken back
    std::uint64_t first = 0;                  // the first output record of its pieces
    std::uint64_t failed_at = 0;              // the first output record its failure fails
    std::uint8_t* whole = nullptr;            // its place in the output when taken whole
    std::unique_ptr<std::uint8_t[]> decoded;  // else its own decoded block
    Status status = CDF_OK;
    std::atomic<bool> done{false};
  };

  // Fetching and decoding, leaf by leaf.
  void read_leaves();
  void start_pool();
  ThreadPool& file_pool(int threads);
  bool start_read_ahead(const std::vector<int>& order,
                        const std::vector<std::vector<const Piece*>>& by_leaf);
  void read_leaf(const std::vector<int>& order, std::size_t k,
                 const std::vector<std::vector<const Piece*>>& by_leaf, std::uint64_t first);
  Source& stream_source(const std::vector<int>& order, std::size_t k,
                        const std::vector<std::vector<const Piece*>>& by_leaf);
  Status fill_all(const Store& st, const std::vector<const Piece*>& pieces);
  void decode(Job& j);
  void collect_front();
  // Placing.
  Status fill(const Store& st, const Piece& p);
  Status read_bytes(const Store& st, long rec, std::uint64_t within, std::span<std::uint8_t> dst);
  Status place(std::uint8_t* stored, std::uint64_t first, std::uint64_t count);
  void fill_pad(const Piece& p);
  [[nodiscard]] std::uint8_t* out_value(std::uint64_t i) const {
    return out_.data() + i * out_value_bytes_;
  }

  File& f_;
  const Variable& var_;
  std::span<std::uint8_t> out_;
  bool* outside_;                    // a read of times: where to tell of one outside the range
  std::uint64_t out_value_bytes_;    // bytes of one value in `out_`
  std::atomic<bool> beyond_{false};  // a time outside the range was met, on any thread
  Layout g_;
  std::vector<Segment> segs_;
  std::vector<Piece> pieces_;
  std::vector<File::Block> leaves_;  // single-file: the blocks the pieces read
  std::map<std::tuple<std::uint64_t, long, long>, int> leaf_index_;
  std::unique_ptr<Source> var_file_;  // multi-file: the variable's value file
  std::vector<std::uint8_t> stage_;   // stored bytes on their way to the output
  bool virtual_ = false;
  // The first output record whose value cannot be read, and why. The call
  // answers that record's status, as reading the values one by one in
  // output order would, whatever order the plan and the blocks meet their
  // failures in.
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::uint64_t fail_at_ = kNone;
  Status fail_ = CDF_OK;
  void fail(std::uint64_t at, Status s) {
    if (at < fail_at_) {
      fail_at_ = at;
      fail_ = s;
    }
  }
  // Blocks being decoded: on the File's pool, or (none) on this thread as
  // they are handed out.
  ThreadPool* pool_ = nullptr;
  std::deque<Job> jobs_;
  std::size_t max_jobs_ = 1;
  std::uint64_t held_ = 0;
  std::vector<std::vector<std::uint8_t>> spare_streams_;
  // Compressed blocks' streams read ahead in runs from a file (stream_source),
  // made at the first such stream.
  FetchWindow* window_ = nullptr;
  std::unique_ptr<Source> windowed_;
};

}  // namespace cdf
