// HUFF: static Huffman coding with the tree rebuilt from a count table.
//
//   count table  runs of: first, last, (last - first + 1) count bytes;
//                after each run one byte: 0 ends the table, anything else
//                is the next run's first (so only the first run may start
//                at symbol 0)
//   bits         codes of symbols 0-255, then END (256), most significant
//                bit first; zero padding after END
//
// The tree is not stored, so it has to come out exactly as the writer built
// it, ties included: repeatedly join the two lightest nodes (lowest node
// number first among equal counts), the lighter one as child 0.
#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <utility>

#include "decompress/methods.h"

namespace cdf::detail {

namespace {

constexpr int kEnd = 256;
constexpr int kLeaves = 257;
// 257 leaves need at most 256 internal nodes.
constexpr int kMaxNodes = 2 * kLeaves - 1;

struct Tree {
  // Children of internal node kLeaves + i, for bit 0 and bit 1.
  std::array<std::uint16_t, kMaxNodes - kLeaves> child0{};
  std::array<std::uint16_t, kMaxNodes - kLeaves> child1{};
  int root = -1;
};

// Builds the tree from the counts of the leaves. A tree needs at least two
// symbols with a count: with END alone no code could ever be read.
//
// The nodes with a non-zero count wait in a min-heap ordered by count, then
// by node number. Taking the top twice gives the lightest node, lowest
// number on ties, and the lightest of the others, just as scanning all node
// numbers in order would; a joined node is numbered after every node so far.
bool build_tree(std::array<std::uint32_t, kMaxNodes>& count, Tree& tree) {
  using Entry = std::pair<std::uint32_t, std::uint16_t>;  // count, node
  std::array<Entry, kMaxNodes> heap;
  std::size_t n = 0;
  for (int i = 0; i < kLeaves; ++i) {
    if (count[i] != 0) heap[n++] = {count[i], static_cast<std::uint16_t>(i)};
  }
  const auto later = std::greater<Entry>();  // makes the heap a min-heap
  std::make_heap(heap.begin(), heap.begin() + static_cast<std::ptrdiff_t>(n), later);
  auto pop = [&] {
    std::pop_heap(heap.begin(), heap.begin() + static_cast<std::ptrdiff_t>(n), later);
    return heap[--n];
  };
  int next = kLeaves;
  // Each join leaves one node fewer in the heap, so at most 256 joins happen
  // and `next` stays within kMaxNodes.
  while (n >= 2) {
    const Entry a = pop();
    const Entry b = pop();
    tree.child0[next - kLeaves] = a.second;
    tree.child1[next - kLeaves] = b.second;
    heap[n++] = {a.first + b.first, static_cast<std::uint16_t>(next)};
    std::push_heap(heap.begin(), heap.begin() + static_cast<std::ptrdiff_t>(n), later);
    ++next;
  }
  if (next == kLeaves) return false;
  tree.root = next - 1;
  return true;
}

// The node reached from the root by each 8-bit prefix of the code stream,
// and the bits it took: fewer than 8 when a leaf comes first.
struct Step {
  std::uint16_t node;
  std::uint8_t bits;
};

std::array<Step, 256> first_steps(const Tree& tree) {
  std::array<Step, 256> steps;
  for (int v = 0; v < 256; ++v) {
    int node = tree.root;
    int used = 0;
    while (node >= kLeaves && used < 8) {
      const int b = (v >> (7 - used)) & 1;
      node = b ? tree.child1[node - kLeaves] : tree.child0[node - kLeaves];
      ++used;
    }
    steps[v] = {static_cast<std::uint16_t>(node), static_cast<std::uint8_t>(used)};
  }
  return steps;
}

// The decoder reads the count table when it is first asked for output,
// then one code per byte of output; END is read by finish().
class HuffDecoder final : public TotalDecoder {
 public:
  HuffDecoder(std::span<const std::uint8_t> in, std::uint64_t total)
      : TotalDecoder(total), in_(in), bits_(in_) {}
  HuffDecoder(StreamInput& in, std::uint64_t total) : TotalDecoder(total), in_(in), bits_(in_) {}

 private:
  Status decode(std::span<std::uint8_t> out, std::uint64_t) override {
    if (tree_.root < 0) {
      Status st = read_table();
      if (st != CDF_OK) return st;
    }
    for (std::uint8_t& byte : out) {
      int s = 0;
      Status st = symbol(s);
      if (st != CDF_OK) return st;
      if (s == kEnd) return DECOMPRESSION_ERROR;
      byte = static_cast<std::uint8_t>(s);
    }
    return CDF_OK;
  }

  Status end() override {
    if (tree_.root < 0) {
      Status st = read_table();
      if (st != CDF_OK) return st;
    }
    int s = 0;
    Status st = symbol(s);
    if (st != CDF_OK) return st;
    return s == kEnd ? CDF_OK : DECOMPRESSION_ERROR;
  }

  // Reads the count table and builds the tree from it.
  Status read_table() {
    std::array<std::uint32_t, kMaxNodes> count{};
    int first = 0;
    Status st = in_.byte(first);
    if (st != CDF_OK) return st;
    if (first < 0) return DECOMPRESSION_ERROR;
    for (;;) {
      int last = 0;
      if ((st = in_.byte(last)) != CDF_OK) return st;
      if (last < first) return DECOMPRESSION_ERROR;  // also the end of the stream
      for (int s = first; s <= last; ++s) {
        int c = 0;
        if ((st = in_.byte(c)) != CDF_OK) return st;
        if (c < 0) return DECOMPRESSION_ERROR;
        count[s] = static_cast<std::uint32_t>(c);
      }
      if ((st = in_.byte(first)) != CDF_OK) return st;
      if (first < 0) return DECOMPRESSION_ERROR;
      if (first == 0) break;
    }
    count[kEnd] = 1;
    if (!build_tree(count, tree_)) return DECOMPRESSION_ERROR;
    steps_ = first_steps(tree_);
    return CDF_OK;
  }

  // The next symbol, END included. The first 8 bits of a code are looked up
  // at once; bits past the end of the stream read as 0, and a step that
  // would use them means the stream ended early.
  Status symbol(int& s) {
    if (bits_.have() < 8) {
      Status st = bits_.fill();
      if (st != CDF_OK) return st;
    }
    const Step step = steps_[bits_.peek() >> 56];
    if (step.bits > bits_.have()) return DECOMPRESSION_ERROR;
    bits_.skip(step.bits);
    int node = step.node;
    while (node >= kLeaves) {
      Status st = bits_.need(1);
      if (st != CDF_OK) return st;
      const bool b = bits_.peek() >> 63;
      bits_.skip(1);
      node = b ? tree_.child1[node - kLeaves] : tree_.child0[node - kLeaves];
    }
    s = node;
    return CDF_OK;
  }

  ByteInput in_;
  BitInput bits_;  // reads from in_ after the table
  Tree tree_;      // root < 0 until the table is read
  std::array<Step, 256> steps_{};
};

}  // namespace

Status huff_decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  HuffDecoder decoder(in, out.size());
  return decode_whole(decoder, out);
}

Status huff_stream_decoder(StreamInput& in, std::uint64_t total,
                           std::unique_ptr<StreamDecoder>& out) {
  out = std::make_unique<HuffDecoder>(in, total);
  return CDF_OK;
}

}  // namespace cdf::detail
