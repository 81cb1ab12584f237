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

// Reads the count table from the start of `in`. Returns the number of bytes
// it took, or 0 if it runs past the input or is malformed.
std::size_t read_counts(std::span<const std::uint8_t> in,
                        std::array<std::uint32_t, kMaxNodes>& count) {
  std::size_t pos = 0;
  if (pos == in.size()) return 0;
  int first = in[pos++];
  for (;;) {
    if (pos == in.size()) return 0;
    int last = in[pos++];
    if (last < first) return 0;
    auto n = static_cast<std::size_t>(last - first + 1);
    if (n > in.size() - pos) return 0;
    for (int s = first; s <= last; ++s) count[s] = in[pos++];
    if (pos == in.size()) return 0;
    first = in[pos++];
    if (first == 0) return pos;
  }
}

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

}  // namespace

Status huff_decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  std::array<std::uint32_t, kMaxNodes> count{};
  std::size_t table_size = read_counts(in, count);
  if (table_size == 0) return DECOMPRESSION_ERROR;
  count[kEnd] = 1;
  Tree tree;
  if (!build_tree(count, tree)) return DECOMPRESSION_ERROR;
  const std::array<Step, 256> steps = first_steps(tree);

  // Bit position in the stream, most significant bit of each byte first.
  // The first 8 bits of a code are looked up at once; bits past the end
  // read as 0, and a step that would use them means the stream ended early.
  const std::uint64_t end_bit = static_cast<std::uint64_t>(in.size()) * 8;
  std::uint64_t pos = static_cast<std::uint64_t>(table_size) * 8;
  std::size_t o = 0;
  for (;;) {
    const std::size_t at = static_cast<std::size_t>(pos >> 3);
    const unsigned pair = (at < in.size() ? in[at] << 8 : 0) |
                          (at + 1 < in.size() ? in[at + 1] : 0);
    const Step step = steps[(pair >> (8 - (pos & 7))) & 0xFF];
    if (step.bits > end_bit - pos) return DECOMPRESSION_ERROR;
    pos += step.bits;
    int node = step.node;
    while (node >= kLeaves) {
      if (pos == end_bit) return DECOMPRESSION_ERROR;
      const int b = (in[static_cast<std::size_t>(pos >> 3)] >> (7 - (pos & 7))) & 1;
      ++pos;
      node = b ? tree.child1[node - kLeaves] : tree.child0[node - kLeaves];
    }
    if (node == kEnd) return o == out.size() ? CDF_OK : DECOMPRESSION_ERROR;
    if (o == out.size()) return DECOMPRESSION_ERROR;
    out[o++] = static_cast<std::uint8_t>(node);
  }
}

}  // namespace cdf::detail
