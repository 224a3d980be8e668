#include "quorvane/common/array.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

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

void advise_huge_pages(void* p, std::size_t bytes) noexcept {
  constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (start + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t last = (start + bytes) & ~(huge_page - 1);
  if (p == nullptr || bytes < 2 * huge_page || last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint: its failure changes nothing
}

}  // namespace quorvane::detail
