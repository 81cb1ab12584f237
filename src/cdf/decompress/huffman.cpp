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

// The node with the smallest non-zero count below `limit`, lowest number on
// ties, other than `skip`; -1 if there is none.
int lightest(const std::array<std::uint32_t, kMaxNodes>& count, int limit, int skip) {
  int best = -1;
  for (int i = 0; i < limit; ++i) {
    if (count[i] == 0 || i == skip) continue;
    if (best < 0 || count[i] < count[best]) best = i;
  }
  return best;
}

// Builds the tree from the counts (consumed). A tree needs at least two
// symbols with a count: with END alone no code could ever be read.
bool build_tree(std::array<std::uint32_t, kMaxNodes>& count, Tree& tree) {
  int next = kLeaves;
  // Each join leaves one counted node fewer, so at most 256 joins happen and
  // `next` stays within kMaxNodes.
  while (next < kMaxNodes) {
    int a = lightest(count, next, -1);
    int b = lightest(count, next, a);
    if (b < 0) break;
    count[next] = count[a] + count[b];
    count[a] = 0;
    count[b] = 0;
    tree.child0[next - kLeaves] = static_cast<std::uint16_t>(a);
    tree.child1[next - kLeaves] = static_cast<std::uint16_t>(b);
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
