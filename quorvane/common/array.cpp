#include "quorvane/common/array.hpp"

#include <unistd.h>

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

}  // namespace quorvane::detail
