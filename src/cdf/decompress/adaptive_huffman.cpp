// AHUFF: adaptive Huffman coding. There is no header: decoder and writer
// start from the same tiny tree and change it the same way after every
// symbol, so the decoder has to repeat the writer's model step for step.
//
//   symbols  0-255 bytes, 256 END, 257 ESCAPE (followed by 8 literal bits,
//            the first occurrence of a byte)
//   bits     most significant first; zero padding after END
//
// The model is an array of at most 515 nodes (258 leaves, 257 internal),
// node 0 the root, kept in order of non-increasing weight. An internal node
// holds its first child c: bit 0 leads to c, bit 1 to c + 1. Before a
// symbol's weights are raised, a root weight of 32768 halves every weight
// and rebuilds the tree; only streams longer than 32 KiB get there.
#include <array>

#include "decompress/methods.h"

namespace cdf::detail {

namespace {

constexpr int kEnd = 256;
constexpr int kEscape = 257;
constexpr int kSymbols = 258;
constexpr int kMaxNodes = 2 * kSymbols - 1;
constexpr int kRoot = 0;
constexpr int kNone = -1;
constexpr std::uint32_t kRebuildWeight = 32768;

struct Node {
  std::uint32_t weight = 0;
  int parent = kNone;
  bool leaf = false;
  int value = 0;  // a leaf's symbol, or an internal node's first child
};

class Model {
 public:
  Model() {
    leaf_.fill(kNone);
    node_[kRoot] = {2, kNone, false, 1};
    node_[1] = {1, kRoot, true, kEnd};
    node_[2] = {1, kRoot, true, kEscape};
    leaf_[kEnd] = 1;
    leaf_[kEscape] = 2;
  }

  int used() const { return next_free_; }
  const Node& node(int n) const { return node_[n]; }
  bool present(int symbol) const { return leaf_[symbol] != kNone; }

  // Adds a leaf of weight 0 for `symbol` by splitting the last (lightest)
  // node, a leaf, into that leaf and the new one.
  bool insert(int symbol) {
    if (present(symbol) || next_free_ + 2 > kMaxNodes) return false;
    int last = next_free_ - 1;
    if (!node_[last].leaf) return false;
    int copy = next_free_;
    int fresh = next_free_ + 1;
    node_[copy] = {node_[last].weight, last, true, node_[last].value};
    node_[fresh] = {0, last, true, symbol};
    node_[last].leaf = false;
    node_[last].value = copy;
    leaf_[node_[copy].value] = copy;
    leaf_[symbol] = fresh;
    next_free_ += 2;
    return true;
  }

  // Counts one more `symbol`: raises the weights from its leaf up to the
  // root, first moving each node ahead of the lighter nodes before it so
  // that weights stay in order. Moving swaps whole subtrees; the parent
  // links stay with the positions.
  bool update(int symbol) {
    if (node_[kRoot].weight >= kRebuildWeight) rebuild();
    int n = leaf_[symbol];
    if (n == kNone) return false;
    // Parents come before their children, so the climb takes at most one
    // step per node; the bound only guards against a broken model.
    for (int steps = 0; steps < kMaxNodes; ++steps) {
      std::uint32_t w = ++node_[n].weight;
      if (n == kRoot) return true;
      int t = n;
      while (t - 1 > kRoot && node_[t - 1].weight < w) --t;
      if (t != n) {
        swap_contents(t, n);
        n = t;
      }
      n = node_[n].parent;
      if (n < kRoot || n >= next_free_) return false;
    }
    return false;
  }

 private:
  // Points leaf_[] or the children's parent links at position n, after
  // content has moved there.
  void relink(int n) {
    if (node_[n].leaf) {
      leaf_[node_[n].value] = n;
    } else {
      node_[node_[n].value].parent = n;
      node_[node_[n].value + 1].parent = n;
    }
  }

  void swap_contents(int a, int b) {
    std::swap(node_[a].weight, node_[b].weight);
    std::swap(node_[a].leaf, node_[b].leaf);
    std::swap(node_[a].value, node_[b].value);
    relink(a);
    relink(b);
  }

  // Halves every leaf weight (rounding up, so END and ESCAPE keep 1) and
  // builds the internal nodes again from the bottom: the leaves move to the
  // end of the array in their order, then each pair of nodes from the end
  // gets a parent, placed after every node heavier than it.
  void rebuild() {
    int j = next_free_ - 1;
    for (int i = next_free_ - 1; i >= kRoot; --i) {
      if (!node_[i].leaf) continue;
      node_[j] = node_[i];
      node_[j].weight = (node_[j].weight + 1) / 2;
      --j;
    }
    // With m internal nodes there are m + 1 leaves and next_free_ = 2m + 1,
    // so i runs from 2m - 1 down to 1 while j runs from m - 1 down to 0.
    // The children i and i + 1 lie beyond every position that moves.
    for (int i = next_free_ - 2; j >= kRoot; i -= 2, --j) {
      std::uint32_t w = node_[i].weight + node_[i + 1].weight;
      int k = j;
      while (k + 1 < next_free_ && node_[k + 1].weight > w) ++k;
      for (int m = j; m < k; ++m) node_[m] = node_[m + 1];
      node_[k] = {w, kNone, false, i};
    }
    node_[kRoot].parent = kNone;
    for (int n = kRoot; n < next_free_; ++n) relink(n);
  }

  std::array<Node, kMaxNodes> node_{};
  std::array<int, kSymbols> leaf_{};
  int next_free_ = 3;
};

// One symbol per byte of output; END is read by finish(). The model is the
// whole state besides the input, so output can stop after any symbol.
class AhuffDecoder final : public TotalDecoder {
 public:
  AhuffDecoder(std::span<const std::uint8_t> in, std::uint64_t total)
      : TotalDecoder(total), in_(in), bits_(in_) {}
  AhuffDecoder(StreamInput& in, std::uint64_t total) : TotalDecoder(total), in_(in), bits_(in_) {}

 private:
  Status decode(std::span<std::uint8_t> out, std::uint64_t) override {
    for (std::uint8_t& byte : out) {
      int s = 0;
      Status st = symbol(s);
      if (st != CDF_OK) return st;
      if (s == kEnd) return DECOMPRESSION_ERROR;
      byte = static_cast<std::uint8_t>(s);
      if (!model_.update(s)) return DECOMPRESSION_ERROR;
    }
    return CDF_OK;
  }

  Status end() override {
    int s = 0;
    Status st = symbol(s);
    if (st != CDF_OK) return st;
    return s == kEnd ? CDF_OK : DECOMPRESSION_ERROR;
  }

  // Walks the tree to the next symbol, END included; an escaped byte is
  // inserted into the model.
  Status symbol(int& s) {
    int n = kRoot;
    while (!model_.node(n).leaf) {
      Status st = bits_.need(1);
      if (st != CDF_OK) return st;
      const int b = static_cast<int>(bits_.peek() >> 63);
      bits_.skip(1);
      n = model_.node(n).value + b;
      if (n >= model_.used()) return DECOMPRESSION_ERROR;
    }
    s = model_.node(n).value;
    if (s != kEscape) return CDF_OK;
    Status st = bits_.need(8);
    if (st != CDF_OK) return st;
    s = static_cast<int>(bits_.peek() >> 56);
    bits_.skip(8);
    // A byte already in the tree has its own code; escaping it again would
    // give it two leaves.
    return model_.insert(s) ? CDF_OK : DECOMPRESSION_ERROR;
  }

  ByteInput in_;
  BitInput bits_;
  Model model_;
};

}  // namespace

Status ahuff_decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  AhuffDecoder decoder(in, out.size());
  return decode_whole(decoder, out);
}

Status ahuff_stream_decoder(StreamInput& in, std::uint64_t total,
                            std::unique_ptr<StreamDecoder>& out) {
  out = std::make_unique<AhuffDecoder>(in, total);
  return CDF_OK;
}

}  // namespace cdf::detail
