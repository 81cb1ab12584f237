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
#include <array>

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

// Builds the tree from the counts (consumed). A tree needs at least two
// symbols with a count: with END alone no code could ever be read.
//
// Only nodes with a non-zero count take part, so they are kept in a list in
// ascending node order: scanning it finds the lightest node with the lowest
// number on ties, as a scan over all node numbers would, in time that grows
// with the symbols present rather than with the 513 possible nodes. A new
// node has the highest number yet and goes to the end of the list.
bool build_tree(std::array<std::uint32_t, kMaxNodes>& count, Tree& tree) {
  std::array<std::uint16_t, kMaxNodes> live;
  std::size_t n = 0;
  for (int i = 0; i < kLeaves; ++i) {
    if (count[i] != 0) live[n++] = static_cast<std::uint16_t>(i);
  }
  int next = kLeaves;
  // Each join leaves one counted node fewer, so at most 256 joins happen and
  // `next` stays within kMaxNodes.
  while (n >= 2) {
    std::size_t a = 0;
    for (std::size_t i = 1; i < n; ++i) {
      if (count[live[i]] < count[live[a]]) a = i;
    }
    std::size_t b = a == 0 ? 1 : 0;
    for (std::size_t i = b + 1; i < n; ++i) {
      if (i != a && count[live[i]] < count[live[b]]) b = i;
    }
    const int na = live[a];
    const int nb = live[b];
    count[next] = count[na] + count[nb];
    count[na] = 0;
    count[nb] = 0;
    tree.child0[next - kLeaves] = static_cast<std::uint16_t>(na);
    tree.child1[next - kLeaves] = static_cast<std::uint16_t>(nb);
    // Drop a and b, keeping the order, and append the new node.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i != a && i != b) live[kept++] = live[i];
    }
    live[kept++] = static_cast<std::uint16_t>(next);
    n = kept;
    ++next;
  }
  if (next == kLeaves) return false;
  tree.root = next - 1;
  return true;
}

}  // namespace

Status huff_decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  std::array<std::uint32_t, kMaxNodes> count{};
  std::size_t table_size = read_counts(in, count);
  if (table_size == 0) return DECOMPRESSION_ERROR;
  count[kEnd] = 1;
  Tree tree;
  if (!build_tree(count, tree)) return DECOMPRESSION_ERROR;

  BitReader bits(in, table_size);
  std::size_t o = 0;
  for (;;) {
    int node = tree.root;
    while (node >= kLeaves) {
      int b = bits.bit();
      if (b < 0) return DECOMPRESSION_ERROR;
      node = b ? tree.child1[node - kLeaves] : tree.child0[node - kLeaves];
    }
    if (node == kEnd) return o == out.size() ? CDF_OK : DECOMPRESSION_ERROR;
    if (o == out.size()) return DECOMPRESSION_ERROR;
    out[o++] = static_cast<std::uint8_t>(node);
  }
}

}  // namespace cdf::detail
