#include "cdf/buffer.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace cdf {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Before the bytes handed out: how they were allocated and how much, so
// that free_read_buffer needs only the pointer. One cache line, so that
// the bytes stay aligned for any type.
constexpr std::size_t kHeader = 64;
constexpr std::uint64_t kMapped = 0x6364667265616D70;  // "cdfreamp"
constexpr std::uint64_t kHeap = 0x6364667265616870;    // "cdfreahp"

struct Header {
  std::uint64_t kind;
  std::uint64_t length;  // mapped: the length of the mapping; heap: unused
  void* base;            // mapped: the start of the mapping
};

// The mapping freed last, kept for the next allocation it fits: a process
// that opens many compressed files in turn (an archive indexed, a series
// read through) then maps, zeroes and unmaps no memory for each; a 4 MiB
// image costs some 0.3 ms of that on a virtual machine, 5 % of decoding
// it. Kept only if at most kKeptBytes, and taken only by an allocation
// that needs at least half of it, so little memory lies idle.
constexpr std::size_t kKeptBytes = std::size_t{64} << 20;
std::atomic<std::uint8_t*> kept{nullptr};  // its start, where its Header is

void unmap(std::uint8_t* start) {
  Header h;
  std::memcpy(&h, start, sizeof h);
  munmap(h.base, h.length);
}

// The kept mapping if it holds `want` bytes and is worth using for them,
// else null (and it is unmapped).
std::uint8_t* take_kept(std::size_t want) {
  std::uint8_t* start = kept.exchange(nullptr);
  if (start == nullptr) return nullptr;
  Header h;
  std::memcpy(&h, start, sizeof h);
  if (h.length >= want && h.length / 2 <= want) return start;
  unmap(start);
  return nullptr;
}

}  // namespace

std::uint8_t* allocate_read_buffer(std::size_t bytes) {
  if (bytes == 0 || bytes > (std::size_t{1} << 62)) return nullptr;
  Header h{};
  std::uint8_t* start = nullptr;
  if (bytes + kHeader < kHugePage) {
    start = static_cast<std::uint8_t*>(std::malloc(bytes + kHeader));
    if (start == nullptr) return nullptr;
    h.kind = kHeap;
  } else {
    // A mapping of whole huge pages, on a huge page boundary: the header
    // at its start, the bytes right after it.
    const std::size_t want = (kHeader + bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (std::uint8_t* reused = take_kept(want)) return reused + kHeader;
    void* m =
        mmap(nullptr, want + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    auto* base = static_cast<std::uint8_t*>(m);
    const std::size_t lead =
        (kHugePage - reinterpret_cast<std::uintptr_t>(base) % kHugePage) % kHugePage;
    if (lead != 0) munmap(base, lead);
    if (kHugePage - lead != 0) munmap(base + lead + want, kHugePage - lead);
    base += lead;
    (void)madvise(base, want, MADV_HUGEPAGE);  // refused where the kernel has none
    h.kind = kMapped;
    h.length = want;
    h.base = base;
    start = base;
  }
  std::memcpy(start, &h, sizeof h);
  return start + kHeader;
}

void free_read_buffer(std::uint8_t* p) {
  if (p == nullptr) return;
  std::uint8_t* start = p - kHeader;
  Header h;
  std::memcpy(&h, start, sizeof h);
  if (h.kind == kMapped) {
    if (h.length > kKeptBytes) {
      munmap(h.base, h.length);
    } else if (std::uint8_t* old = kept.exchange(start)) {
      unmap(old);
    }
  } else {
    std::free(start);
  }
}

}  // namespace cdf
