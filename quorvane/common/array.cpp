#include "quorvane/common/array.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

namespace quorvane::detail {

std::int64_t max_array_bytes() {
#ifdef QUORVANE_MAX_ARRAY_BYTES
  // A build that runs under a memory limit of its own (the fuzz targets).
  return QUORVANE_MAX_ARRAY_BYTES;
#endif
  static const std::int64_t limit = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return std::int64_t{1} << 32;
    return static_cast<std::int64_t>(pages) / 2 * static_cast<std::int64_t>(page);
  }();
  return limit;
}

namespace {

// Under AddressSanitizer every block comes from the heap, which it watches.
constexpr bool blocks_from_the_system = !address_sanitizer;

constexpr std::size_t huge_page = std::size_t{1} << 21;

bool is_large(std::size_t bytes) { return blocks_from_the_system && bytes >= large_block; }

// The length of a large block's mapping: whole huge pages.
std::size_t mapped_length(std::size_t bytes) { return (bytes + huge_page - 1) & ~(huge_page - 1); }

}  // namespace

void* allocate_block(std::size_t bytes, bool zeroed) {
  if (!is_large(bytes)) {
    if (bytes == 0) bytes = 1;
    if (void* p = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes)) return p;
    throw std::bad_alloc();
  }
  if (bytes > std::numeric_limits<std::size_t>::max() - 2 * huge_page) throw std::bad_alloc();
  // One huge page more than the block needs, so that a 2 MiB boundary lies
  // in the first; what lies before it and after the block goes back.
  const std::size_t length = mapped_length(bytes);
  void* const mapped = ::mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t start = (base + huge_page - 1) & ~(huge_page - 1);
  if (start > base) ::munmap(mapped, start - base);
  if (const std::size_t after = base + huge_page - start; after > 0)
    ::munmap(reinterpret_cast<void*>(start + length), after);
  void* const p = reinterpret_cast<void*>(start);
  ::madvise(p, length, MADV_HUGEPAGE);  // a hint: its failure changes nothing
  return p;
}

void release_block(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (!is_large(bytes)) {
    std::free(p);
    return;
  }
  ::munmap(p, mapped_length(bytes));
}

}  // namespace quorvane::detail
