#include "quorvane/common/array.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "quorvane/common/internal/system_memory.hpp"
#include "quorvane/common/internal/test_hooks.hpp"

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif
// Large blocks are mappings of their own only where the system can be told
// to back them with huge pages, and the build has not turned the hint off.
#if defined(MADV_HUGEPAGE) && !defined(QUORVANE_NO_HUGE_PAGE_HINT)
#define QUORVANE_HUGE_PAGE_HINT 1
#else
#define QUORVANE_HUGE_PAGE_HINT 0
#endif

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace quorvane::detail {

namespace {

#if QUORVANE_HUGE_PAGE_HINT
// The first line of a small system file, empty when it cannot be read.
std::string first_line(const char* path) {
  std::string line;
  if (std::FILE* f = std::fopen(path, "r")) {
    char buf[256];
    if (std::fgets(buf, sizeof buf, f)) line = buf;
    std::fclose(f);
  }
  return line;
}
#endif

SystemMemory read_system_memory() {
  SystemMemory sizes;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_bytes = ::sysconf(_SC_PAGESIZE);
  sizes.max_array_bytes = pages <= 0 || page_bytes <= 0
                              ? std::int64_t{1} << 32
                              : static_cast<std::int64_t>(pages) / 2 * static_cast<std::int64_t>(page_bytes);
#if QUORVANE_HUGE_PAGE_HINT
  if (page_bytes <= 0) return sizes;
  sizes.base_page = static_cast<std::size_t>(page_bytes);
  if (first_line("/sys/kernel/mm/transparent_hugepage/enabled").find("[never]") != std::string::npos) return sizes;
  const std::string size = first_line("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
  char* end = nullptr;
  const unsigned long long huge = std::strtoull(size.c_str(), &end, 10);
  // A power of two, a whole number of base pages, and not absurdly large.
  if (end != size.c_str() && huge > sizes.base_page && (huge & (huge - 1)) == 0 && huge % sizes.base_page == 0 &&
      huge <= (std::size_t{1} << 30))
    sizes.huge_page = static_cast<std::size_t>(huge);
#endif
  return sizes;
}

}  // namespace

// Before every other object of the process that may take an array.
[[gnu::init_priority(101)]] const SystemMemory system_memory = read_system_memory();

std::int64_t max_array_bytes() {
#ifdef QUORVANE_MAX_ARRAY_BYTES
  // A build that runs under a memory limit of its own (the fuzz targets).
  return QUORVANE_MAX_ARRAY_BYTES;
#endif
  return system_memory.max_array_bytes;
}

namespace {

// Whether rounding a block up to whole huge pages costs at most a twentieth
// of its bytes: a filled block then costs at most 1.05 times what it holds.
bool rounds_to_huge_pages(std::size_t bytes) {
  const std::size_t huge = system_memory.huge_page;
  if (huge == 0 || bytes == 0) return false;
  const std::size_t over = (huge - bytes % huge) % huge;
  return over <= bytes / 20;
}

// A block gets a mapping of its own when it holds at least one whole huge
// page, or is a little smaller than one.
bool is_large(std::size_t bytes) {
  return system_memory.huge_page != 0 && (bytes >= system_memory.huge_page || rounds_to_huge_pages(bytes));
}

// The length of a large block's mapping: whole huge pages where they cost at
// most a twentieth more than the block, so that all of it is filled with
// huge pages; else whole base pages, so that it costs the memory it holds
// and no more.
std::size_t mapped_length(std::size_t bytes) {
  const std::size_t page = rounds_to_huge_pages(bytes) ? system_memory.huge_page : system_memory.base_page;
  return (bytes + page - 1) & ~(page - 1);
}

#if QUORVANE_HUGE_PAGE_HINT
// A mapping of the given length on a huge-page boundary, marked for huge
// pages before any of it is touched. Only the whole huge pages within it can
// be huge pages; the part of a last huge page that it holds stays in base
// pages.
void* map_block(std::size_t length) {
  const std::size_t huge = system_memory.huge_page;
  // Room for a boundary in the first huge page; what lies before it and
  // after the block goes back.
  const std::size_t room = length + huge - system_memory.base_page;
  void* const mapped = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t start = (base + huge - 1) & ~(std::uintptr_t{huge} - 1);
  if (start > base) ::munmap(mapped, start - base);
  if (const std::size_t after = base + room - (start + length); after > 0)
    ::munmap(reinterpret_cast<void*>(start + length), after);
  void* const p = reinterpret_cast<void*>(start);
  ::madvise(p, length, MADV_HUGEPAGE);  // a hint: its failure changes nothing
  return p;
}
void unmap_block(void* p, std::size_t length) { ::munmap(p, length); }
#else
void* map_block(std::size_t) { return nullptr; }
void unmap_block(void*, std::size_t) {}
#endif

}  // namespace

// Where the system has transparent huge pages and the build keeps the hint,
// a block that holds at least one huge page, or a little less, is a mapping
// of its own on a huge-page boundary, marked for huge pages before any of it
// is touched. Filling it then takes one page fault per huge page instead of
// one per base page; on some systems those faults are most of the cost of a
// first use. Such a block comes zeroed and goes back to the system when it is
// released. Under AddressSanitizer the room between its end and the end of
// its mapping is poisoned. Every other block comes from the C heap.
void* allocate_block(std::size_t bytes, bool zeroed) {
  if (!is_large(bytes)) {
    if (bytes == 0) bytes = 1;
    if (void* p = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes)) return p;
    throw std::bad_alloc();
  }
  if (bytes > std::numeric_limits<std::size_t>::max() - 2 * system_memory.huge_page) throw std::bad_alloc();
  const std::size_t length = mapped_length(bytes);
  void* const p = map_block(length);  // fresh mappings come zeroed
  if (p == nullptr) throw std::bad_alloc();
  // The room between the block's end and the mapping's is no element's.
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + bytes, length - bytes);
  return p;
}

void release_block(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (!is_large(bytes)) {
    std::free(p);
    return;
  }
  const std::size_t length = mapped_length(bytes);
  ASAN_UNPOISON_MEMORY_REGION(p, length);
  unmap_block(p, length);
}

}  // namespace quorvane::detail

namespace quorvane::test_hooks {

std::size_t huge_page_bytes() { return detail::system_memory.huge_page; }

std::size_t large_block_bytes() {
  return detail::system_memory.huge_page != 0 ? detail::system_memory.huge_page : std::numeric_limits<std::size_t>::max();
}

bool huge_page_hint_turned_off() {
#if defined(QUORVANE_NO_HUGE_PAGE_HINT)
  return true;
#else
  return false;
#endif
}

}  // namespace quorvane::test_hooks
