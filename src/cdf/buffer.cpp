#include "cdf/buffer.h"

#include <sys/mman.h>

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
    munmap(h.base, h.length);
  } else {
    std::free(start);
  }
}

}  // namespace cdf
