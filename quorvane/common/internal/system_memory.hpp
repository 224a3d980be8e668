// What the arrays take from the system. It is read once, before the start-up
// code of the rest of the process runs, and stays the same to the end of the
// process, so that every block is released as it was taken.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::detail {

struct SystemMemory {
  std::int64_t max_array_bytes = 0;  // the most one array may take: half the physical memory
  std::size_t base_page = 0;         // the system's page; 0 in a build without the huge-page hint
  std::size_t huge_page = 0;         // the transparent huge page; 0 when there is none or it is off
};

extern const SystemMemory system_memory;

}  // namespace quorvane::detail
