// Read-only access to CDF files.
//
// `File::open` reads and checks the descriptor records and both variable
// chains; afterwards variables are found by name and single values are read
// by record number and dimension indices. Every offset, size and count taken
// from the file is checked before use, so a damaged or crafted file gives an
// error status, never a read outside the file or an unbounded allocation.
//
// Memory: an open File holds the descriptors of at most kMaxVariables
// variables of each kind (a few hundred bytes each, plus stored pad values,
// which lie inside the file) and one decompressed variable block
// (kMaxBlockBytes); a value is at most kMaxValueBytes. Larger claims are
// refused with BAD_MALLOC before anything is allocated, and a compressed
// size that cannot expand to the claimed size is refused as a decompression
// error. The image of a whole-file-compressed CDF is kept in memory whole,
// decoded once at open, when its size is within OpenOptions::image_memory
// (256 MiB by default); any other, of any size, is decoded
// as it is read, holding some 35 MiB at most: a 1 MiB piece of the image
// (the last 8 decoded, with checkpoints), up to 16 MiB of its records kept
// on the way, and for GZIP the decoder's checkpoints (some 54 KB each, in
// all at most 1 % of the image and 8 MiB, and up to 32 more, 1.7 MiB, in
// images over some 1.2 GiB). A file with an MD5 checksum is
// read whole at open to verify it, and kept in memory if it is 8 MiB or less.
// Attributes are read only when asked for; one call to `entries` holds at
// most 256 MiB of values, each entry's at most kMaxValueBytes. A bulk read
// holds, beside the caller's buffer, the index entries of the records it
// reads, one compressed block's stream, and a staging buffer of at most
// 1 MiB of records or one record's values (at most kMaxBlockBytes; a record
// larger than that is read piece by piece). On several threads (see
// set_threads) it holds, instead of the one stream, the compressed blocks
// handed out to be decoded and not yet done: at most 4 per thread, with
// their streams and, for a block only partly read, its decoded block, 64 MiB
// in all at most beyond the last one handed out (itself at most
// kMaxBlockBytes decoded and its stream); and the File keeps n - 1 threads
// (their stacks) from its first such read until it is closed. A bulk read
// of a GZIP image decoded as it is read whose blocks span several intervals
// between checkpoints (below) decodes those intervals ahead on the File's
// threads, each into a buffer of its own: at most 2 per thread and 64 MiB of
// them (but 2 at least: 128 MiB at most, in images over some 9 GiB, whose
// intervals are wider than 64 MiB, none), and one decoder's state (some 350
// KB) per thread; all freed when the read returns.
//
// A file shorter than its own structure (the GDR's end of structure, or the
// end of a whole-file-compressed file's stream, where the CCR's CPRoffset
// and RecordSize agree to put the CPR) is a partial copy and fails to open
// with CDF_TRUNCATED. A whole-file GZIP image is decoded whole at open,
// which checks the stream's CRC-32 and ISIZE before any value is answered,
// and keeps the descriptor and index records on the way. RLE, Huffman and
// adaptive Huffman streams carry no check; they are decoded as they are
// read, and a stream that fails fails every read that needs its bytes from
// the point of failure on, and no other (an image within the memory budget
// is decoded into memory at open all the same, up to any such failure,
// which does not fail the open). The CCR's and CPR's record types
// and sizes and the CCR's uSize are not needed to read the image, and
// damage to them does not refuse it: where the CCR's RecordSize or uSize
// disagrees with CPRoffset or the image's own end of structure, the stream
// is decoded whole at open and must end exactly where the image does.
//
// What reads cost in a whole-file-compressed CDF, beyond the open: none for
// an image kept in memory (see OpenOptions). Otherwise reading
// a variable's records in increasing order costs one decoding pass at most,
// up to its last block (index lookups are served from the kept records),
// and so does each further variable read in order after it. In a GZIP image
// of more than some 6 MB, the open keeps checkpoints of the decoder at every
// few MiB (6 MiB from 16 MiB to some 900 MiB of image, wider beyond: 34 MiB
// at 5 GiB), and a read behind the decoder goes on from the nearest one: a
// read at random decodes at most one such interval, and records read in
// decreasing order decode the image about once (about twice in images over
// some 1.2 GiB). In smaller
// GZIP images and in RLE and Huffman ones, records read in decreasing order
// cost a pass up to the record for every 1 MiB piece of the image stepped
// back into, and records read at random a pass for nearly every read,
// unless they lie in a small value record kept whole. Memory stays as
// stated above whatever the order. A bulk read reads the blocks it needs in
// increasing order of their offsets, so it costs one pass at most, plus one
// when its index lies after its blocks. A bulk read of records that all lie
// in the block the last bulk read of that variable ended in (of the last 16
// variables so read) walks no index, and when that block is the one kept
// decoded, reads nothing from the file; nor does a one-value read of a
// record in the block the last read of that variable (bulk or not) found.
//
// Threads: distinct File objects share nothing that changes; they may be
// opened and read on different threads at the same time (the library's only
// state outside a File is one GZIP decompressor per thread, its own
// threads' included). A File's own threads only decode blocks of the bulk
// read in progress, and are done with them when it returns. One File is
// NOT safe to use from several threads at once: every read changes its
// state (the kept block, the read windows of its source, the decoder of a
// whole-file-compressed image, its scratch buffers), so calls on a File
// shared between threads must be serialised by the caller, with one lock
// held around each call. Only `info`, `variables`, `find` and `pad_value`
// change nothing, and may run on several threads at once while no other call
// on that File runs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cdf/status.h"

namespace cdf {

inline constexpr std::uint64_t kMaxBlockBytes = std::uint64_t{1} << 28;
inline constexpr std::uint64_t kMaxValueBytes = std::uint64_t{1} << 24;
inline constexpr long kMaxVariables = 1L << 18;
inline constexpr int kMaxDims = 10;

enum class VarKind { r, z };

// What the descriptor of one variable says, checked at open.
struct Variable {
  VarKind kind = VarKind::z;
  long num = 0;  // number within its kind, 0-based
  std::string name;
  long data_type = 0;
  long num_elems = 0;  // elements per value
  long num_dims = 0;
  std::array<long, kMaxDims> dim_sizes{};
  std::array<bool, kMaxDims> dim_varys{};
  long max_rec = -1;           // highest record written, -1 if none
  bool record_varies = true;   // false: record 0 serves every record number
  long sparse_records = 0;     // 0 none, 1 pad, 2 previous record
  bool sparse_arrays = false;  // never readable
  bool compressed = false;
  long compression = 0;  // method and parameter from the variable's CPR
  long compression_parm = 0;
  long blocking_factor = 0;
  std::uint64_t value_bytes = 0;   // element size x num_elems
  std::uint64_t record_bytes = 0;  // bytes of one stored (physical) record
  std::uint64_t vxr_head = 0;      // first index record, 0 if none
  std::vector<std::uint8_t> pad;   // stored pad value in host form; empty if none is stored
};

struct FileInfo {
  long version = 0;
  long release = 0;
  long increment = 0;
  long encoding = 0;
  bool row_major = true;
  bool single_file = true;
  bool whole_file_compressed = false;
  bool checksum_verified = false;  // an MD5 checksum was present and matched
  bool checksum_md5 = false;       // the CDR flags name an MD5 checksum
  long compression = 0;            // whole-file compression method, 0 if none
  long r_num_dims = 0;
  std::array<long, kMaxDims> r_dim_sizes{};
  long r_max_rec = -1;  // highest record over all rVariables, from the GDR
  long z_max_rec = -1;  // highest record over all zVariables
};

// An attribute, as its ADR describes it. Scopes 3 and 4 ("assumed" in old
// files) read as 1 and 2.
enum class AttrScope { global = 1, variable = 2 };

struct Attribute {
  long num = 0;  // attribute number, 0-based
  std::string name;
  AttrScope scope = AttrScope::global;
  long gr_entries = 0;        // global entries, or rEntries of a variable attribute
  long z_entries = 0;         // zEntries
  std::uint64_t gr_head = 0;  // first AgrEDR, 0 if none
  std::uint64_t z_head = 0;   // first AzEDR, 0 if none
};

// One entry of an attribute: a global entry (kind g, num its entry number)
// or a variable's entry (kind r or z, num the variable's number).
enum class EntryKind { g, r, z };

struct AttrEntry {
  EntryKind kind = EntryKind::g;
  long num = 0;
  long data_type = 0;
  long num_elems = 0;
  // num_elems elements in this host's representation, converted as
  // variable values are; characters exactly as stored, NULs included.
  std::vector<std::uint8_t> value;
};

// A hyperslab of a variable: a run of records and, per dimension, a run of
// indices, each given by its start, its count and its stride (the step from
// one index read to the next, at least 1). Dimensions past the variable's
// num_dims are ignored. `whole` gives every value of records
// [first, first + count).
struct Hyperslab {
  long rec_start = 0;
  long rec_count = 0;
  long rec_stride = 1;
  std::array<long, kMaxDims> start{};
  std::array<long, kMaxDims> count{};
  std::array<long, kMaxDims> stride{};

  [[nodiscard]] static Hyperslab whole(const Variable& var, long first, long count);
};

// How the values of one record are laid out in a bulk read's output. In both,
// records follow one another, record by record (the record is the slowest
// index). Row major: the last dimension varies fastest, as C and numpy lay
// arrays out. Column major: the first dimension varies fastest, as Fortran,
// Julia and IDL do. The file's own majority plays no part.
enum class Order { row_major, column_major };

// Values a hyperslab holds (records x the count of every dimension), or -1
// when that does not fit in 64 bits or a count is negative.
[[nodiscard]] std::int64_t hyperslab_values(const Variable& var, const Hyperslab& slab);

// `name` without a final ".cdf", ".CDF" or ".Cdf" (only these three forms):
// the name File::open tries the extensions on, and the one tools report.
[[nodiscard]] std::string_view cdf_base_name(std::string_view name);

// Settings read when a File is opened.
struct OpenOptions {
  // The most memory a whole-file-compressed CDF's decoded image may take to
  // be kept in memory whole: an image of at most this many bytes (as the
  // compressed file's header states its size) is decoded at open straight
  // into one buffer, and every read is then served from it, so that open
  // is the only pass over the stream. A larger image is decoded as it is
  // read, in the bounded memory stated above.
  std::uint64_t image_memory = std::uint64_t{256} << 20;
};

// What decoding an image as it is read holds at most (see above): a budget
// of this much keeps an image in memory only where that takes no more than
// streaming it would.
inline constexpr std::uint64_t kStreamedImageBytes = std::uint64_t{35} << 20;

class Source;
struct BulkState;
struct RecordHeader;

class File {
 public:
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens a CDF by name for reading. A name ending in ".cdf", ".CDF" or
  // ".Cdf" is that file; any other name N is tried as N.cdf, N.CDF, N.Cdf and
  // then N itself. Only regular files open.
  [[nodiscard]] static Status open(std::string_view name, std::unique_ptr<File>& out,
                                   const OpenOptions& options = {});

  // Opens a CDF from bytes in memory (copied). A multi-file CDF opened this
  // way has no variable files: reading its values gives VAR_OPEN_ERROR.
  [[nodiscard]] static Status open_memory(std::span<const std::uint8_t> bytes,
                                          std::unique_ptr<File>& out,
                                          const OpenOptions& options = {});

  [[nodiscard]] const FileInfo& info() const { return info_; }
  [[nodiscard]] std::span<const Variable> variables(VarKind kind) const {
    return kind == VarKind::r ? r_vars_ : z_vars_;
  }

  // The variable of that kind whose name equals `name` (case-sensitive,
  // trailing blanks ignored on both sides), or nullptr.
  [[nodiscard]] const Variable* find(std::string_view name, VarKind kind) const;

  // Reads the value at `record` and dimension `indices` (one per dimension
  // of the variable; fewer means the rest are 0) into `value`, which must be
  // var.value_bytes long (else BUFFER_SIZE_MISMATCH), converted to this
  // host's representation. A record
  // that is not stored is answered as the standard library answers it: the
  // pad value or the previous record with VIRTUAL_RECORD_DATA, or
  // NO_SUCH_RECORD for a gap in a plain variable that is not sparse.
  [[nodiscard]] Status read(const Variable& var, long record, std::span<const long> indices,
                            std::span<std::uint8_t> value);

  // Bulk reads. Every value of the records or hyperslab asked for goes into
  // `out`, in this host's representation, exactly as `read` answers it value
  // by value: virtual records as the pad value or the previous record,
  // records and dimensions that do not vary repeated. `out` must be exactly
  // the values' size (values x var.value_bytes), else BUFFER_SIZE_MISMATCH.
  // The status is CDF_OK, VIRTUAL_RECORD_DATA when any value came from a
  // record that is not stored, or an error, which fails the whole call: a
  // buffer is never reported good when only part of it was filled. The
  // error is the one `read` answers for the first value, in output order,
  // that it cannot read, whatever order the blocks are read in.
  // Each stored block is decoded at most once per call.
  //
  // `read_records`: records first .. first + count - 1, each record's values
  // in row-major order of the dimensions, whatever the file's majority.
  [[nodiscard]] Status read_records(const Variable& var, long first, long count,
                                    std::span<std::uint8_t> out);
  // `read_hyperslab`: the values `slab` selects, laid out in `order`.
  // BAD_REC_NUM or BAD_DIM_INDEX for a start, count or stride outside the
  // variable (a record past the last written one is virtual, not an error;
  // a dimension's start must be one of its indices even for a count of 0).
  [[nodiscard]] Status read_hyperslab(const Variable& var, const Hyperslab& slab, Order order,
                                      std::span<std::uint8_t> out);
  // `read_unix_ns`: the same values of a time variable (CDF_EPOCH,
  // CDF_EPOCH16 or CDF_TIME_TT2000, one element a value) as nanoseconds
  // since 1970, one int64 each, as `times_to_nat_ns` (time.h) gives them:
  // fill and pad values and valid times outside the int64 range are
  // UNIX_NS_MISSING, and `outside` tells whether there was such a valid
  // time. Each value is converted as it is placed, while it is in the
  // cache, with no second pass over the output. BAD_DATA_TYPE for any other
  // variable; otherwise the statuses of read_hyperslab, `out` holding one
  // int64 per value.
  [[nodiscard]] Status read_unix_ns(const Variable& var, const Hyperslab& slab, Order order,
                                    std::span<std::int64_t> out, bool& outside);

  // Threads a bulk read decodes compressed blocks on (GZIP, RLE, HUFF and
  // AHUFF variables): `n` from 1 to kMaxThreads, or 0 for the default, the
  // processors this process may run on (sched_getaffinity). With 1 every
  // block is decoded on the caller's thread, and no thread is started;
  // with more, a read that needs several compressed blocks fetches their
  // streams in order on the caller's thread and decodes them, each straight
  // into its place in the output, on a pool of n - 1 threads the File
  // starts at its first such read, and on the caller's. The same threads
  // decode ahead the intervals of a whole-file GZIP image decoded as it is
  // read (beyond the memory budget) that a bulk read's blocks span, from
  // the checkpoints its open kept. Values and statuses are the same
  // whatever `n`. BAD_CALL_ARGUMENT for any other `n`.
  [[nodiscard]] Status set_threads(int n);
  [[nodiscard]] int threads() const;
  static constexpr int kMaxThreads = 1024;

  // The variable's pad value in host form: the one its descriptor stores,
  // or the default of its data type. `value` is var.value_bytes long.
  void pad_value(const Variable& var, std::span<std::uint8_t> value) const;

  // Attributes are read when asked for, never at open. `attributes` lists
  // every attribute in attribute-number order. `entries` gives the entries
  // of one attribute: of a global attribute its global entries, of a
  // variable attribute its rEntries and then its zEntries, each by number.
  // A damaged attribute record gives an error status for that call only.
  [[nodiscard]] Status attributes(std::vector<Attribute>& out);
  [[nodiscard]] Status entries(const Attribute& attr, std::vector<AttrEntry>& out);

 private:
  File();
  [[nodiscard]] Status load();
  [[nodiscard]] Status load_variables(VarKind kind, std::uint64_t head, long count);
  struct Block;
  [[nodiscard]] Status locate(const Variable& var, long rec, Block& block, long& prev);
  // The stored block the last index walk of `var` ended in (of the last
  // few variables walked), when it holds records first .. last: a walk to
  // any of them would find it, having checked what that one checked.
  [[nodiscard]] bool recall_block(const Variable& var, long first, long last, Block& block) const;
  void remember_block(const Variable& var, const Block& block);
  [[nodiscard]] Status read_block(const Variable& var, const Block& block, long rec,
                                  std::uint64_t offset, std::span<std::uint8_t> value);
  [[nodiscard]] Status read_multi_file(const Variable& var, long rec, std::uint64_t offset,
                                       std::span<std::uint8_t> value);
  [[nodiscard]] Status corrupt() const;
  [[nodiscard]] Status read_record(std::uint64_t offset, std::int32_t type, std::uint64_t min_size,
                                   std::uint64_t want, RecordHeader& h);

  friend class BulkRead;             // the bulk reads' engine (bulk.cpp)
  int threads_ = 0;                  // as set_threads takes it; 0: the default
  std::shared_ptr<BulkState> bulk_;  // made by the first bulk read

  std::unique_ptr<Source> src_;
  std::string path_;  // file opened, empty when opened from memory
  OpenOptions options_;
  bool wide_ = true;  // 64-bit offsets and sizes
  FileInfo info_;
  std::vector<Variable> r_vars_;
  std::vector<Variable> z_vars_;
  std::vector<std::uint8_t> scratch_;  // the record being decoded, reused to spare allocations
  std::int64_t adr_head_ = 0;          // ADRhead and NumAttr from the GDR, as stored
  long num_attr_ = 0;
  [[nodiscard]] Status list_attributes(std::vector<Attribute>& out);
  [[nodiscard]] Status chain_step(std::uint64_t offset, std::int32_t type, std::uint64_t fixed,
                                  std::uint64_t& walked, RecordHeader& h);
  [[nodiscard]] Status read_entries(EntryKind kind, std::uint64_t head, long count,
                                    std::vector<AttrEntry>& out);

  // The last decompressed variable block, so neighbouring reads reuse it.
  const Variable* cached_var_ = nullptr;
  std::uint64_t cached_offset_ = 0;
  std::unique_ptr<std::uint8_t[]> cached_block_;
  std::uint64_t cached_size_ = 0;
};

}  // namespace cdf
