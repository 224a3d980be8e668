#include "quorvane/common/array.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#define QUORVANE_TEST_POISON 1
#endif

#include "quorvane/common/internal/scratch.hpp"
#include "quorvane/common/internal/test_hooks.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::run_captured;

TEST(Array, AllocatableStates) {
  Array1<double> a;
  EXPECT_FALSE(a.allocated());
  EXPECT_EQ(a.size(), 0);
  ASSERT_TRUE(a.try_allocate(3));
  EXPECT_FALSE(a.try_allocate(3));  // already allocated: a status-checked failure
  a(3) = 1.5;
  EXPECT_EQ(a(3), 1.5);
  Array1<int> from_zero;
  from_zero.allocate_range(0, 2);
  EXPECT_EQ(from_zero.size(), 3);
  from_zero(0) = 7;
  EXPECT_EQ(from_zero.lbound(), 0);
  Array2<int> m;
  m.allocate(2, 3);
  m(2, 1) = 5;
  EXPECT_EQ(m.data()[1], 5);  // first index fastest
  m(1, 2) = 6;
  EXPECT_EQ(m.data()[2], 6);
}

// Allocations hold zeros every time, also where their storage held other
// values before, small and large; elements made later in the same storage
// (the vector shrunk and grown again) are zeros too, not what was there; and
// copies hold the values given.
TEST(Array, AllocationsGiveZerosEveryTime) {
  for (const std::int64_t n : {std::int64_t{5000}, std::int64_t{1} << 18}) {
    SCOPED_TRACE(n);
    Array1<double> a;
    Array2<int> m;
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(a.try_allocate(n));
      ASSERT_TRUE(m.try_allocate(n / 4, 4));
      EXPECT_TRUE(std::all_of(a.data(), a.data() + a.size(), [](double v) { return v == 0.0; }));
      EXPECT_TRUE(std::all_of(m.data(), m.data() + m.size(), [](int v) { return v == 0; }));
      a.fill(-3.5);
      m.fill(7);
      a.vector().resize(10);
      a.vector().resize(static_cast<std::size_t>(n));
      EXPECT_EQ(a(10), -3.5);
      EXPECT_TRUE(std::all_of(a.data() + 10, a.data() + a.size(), [](double v) { return v == 0.0; }));
      a.deallocate();
      m.deallocate();
      // Storage taken for overwriting and left with other values does not
      // show through the next allocation.
      a.allocate_for_overwrite(n);
      a.fill(9.25);
      EXPECT_EQ(a(n), 9.25);
      a.deallocate();
    }
  }
  Array1<int> b;
  b.allocate_copy(std::vector<int>{4, 5, 6});
  EXPECT_EQ(b(1) + b(2) + b(3), 15);
  b.vector().resize(2);
  EXPECT_EQ(b.size(), 2);
}

// Blocks of every size, below and above the size taken from the system on
// its own: aligned for any element, zeroed where asked, holding what is
// written to every byte until released; a vector that grows through them
// keeps its elements; large arrays come value-initialised.
TEST(Array, BlocksOfEverySizeHoldTheirContents) {
  // The size from which blocks are mappings of their own, or where none is,
  // a size of that order.
  const std::size_t large = test_hooks::huge_page_bytes() != 0 ? test_hooks::huge_page_bytes() : std::size_t{2} << 20;
  const std::size_t sizes[] = {0,
                               1,
                               100,
                               (std::size_t{1} << 20) + 8,
                               large - 1,
                               large,
                               large + 1,
                               2 * large - 8,
                               2 * large,
                               (std::size_t{5} << 20) + 3};
  for (const bool zeroed : {false, true})
    for (const std::size_t bytes : sizes) {
      SCOPED_TRACE(::testing::Message() << bytes << " bytes, zeroed " << zeroed);
      auto* p = static_cast<unsigned char*>(detail::allocate_block(bytes, zeroed));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
      if (zeroed) {
        EXPECT_TRUE(std::all_of(p, p + bytes, [](unsigned char c) { return c == 0; }));
      }
      for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
      bool kept = true;
      for (std::size_t i = 0; i < bytes; ++i) kept = kept && p[i] == static_cast<unsigned char>(i * 7 + 1);
      EXPECT_TRUE(kept);
      detail::release_block(p, bytes);
    }
  detail::release_block(nullptr, large);

  std::vector<int, ArrayAllocator<int>> grown;
  for (int i = 0; i < 700000; ++i) grown.push_back(i);  // through small blocks into large ones
  bool in_order = true;
  for (int i = 0; i < 700000; ++i) in_order = in_order && grown[static_cast<std::size_t>(i)] == i;
  EXPECT_TRUE(in_order);

  detail::Scratch<double> scratch = detail::raw_scratch<double>(std::int64_t{1} << 19);
  scratch[(std::size_t{1} << 19) - 1] = 2.5;
  EXPECT_EQ(scratch[(std::size_t{1} << 19) - 1], 2.5);

  Array1<double> a;
  a.allocate(std::int64_t{1} << 20);
  Array2<int> b;
  b.allocate(1024, 2048);
  EXPECT_TRUE(std::all_of(a.data(), a.data() + a.size(), [](double v) { return v == 0.0; }));
  EXPECT_TRUE(std::all_of(b.data(), b.data() + b.size(), [](int v) { return v == 0; }));
}

// The resident memory of the process, in bytes.
std::int64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Filled arrays cost the memory they hold: within 1.05 times their bytes,
// which is what the same std::vector costs at least, at every size, those
// just above and below a whole number of huge pages included.
TEST(Array, FilledArraysCostWhatTheyHold) {
  if (test_hooks::address_sanitizer) GTEST_SKIP() << "the sanitizer's shadow memory grows with every array";
  if (resident_bytes() == 0) GTEST_SKIP() << "no resident memory figure on this system";
  const std::size_t huge = test_hooks::huge_page_bytes() != 0 ? test_hooks::huge_page_bytes() : std::size_t{2} << 20;
  const struct {
    std::size_t bytes;
    int count;
  } cases[] = {{(std::size_t{1} << 20) + 8, 200}, {huge - 8, 40},          {huge + 8, 40},
               {3 * huge / 2, 30},                {5 * huge + 3 * 8, 8}, {(std::size_t{64} << 10) + 8, 200},
               {huge / 21 * 20 + 8, 40},          {huge / 21 * 20 - 8, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " arrays of " << c.bytes << " bytes");
    const std::int64_t n = static_cast<std::int64_t>(c.bytes / sizeof(double));
    std::vector<Array1<double>> arrays(static_cast<std::size_t>(c.count));
    const std::int64_t before = resident_bytes();
    for (Array1<double>& a : arrays) {
      a.allocate(n);
      a.fill(1.5);
    }
    const double grown = static_cast<double>(resident_bytes() - before);
    const double held = static_cast<double>(n) * sizeof(double) * c.count;
    EXPECT_LE(grown, 1.05 * held);
  }
}

// Where the system has transparent huge pages, blocks use its size of them;
// a build without the hint takes every block from the heap.
TEST(Array, HugePagesAsTheSystemHasThem) {
  if (test_hooks::huge_page_hint_turned_off()) {
    EXPECT_EQ(test_hooks::huge_page_bytes(), 0u);
    EXPECT_EQ(test_hooks::large_block_bytes(), std::numeric_limits<std::size_t>::max());
    return;
  }
  std::string enabled;
  std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), enabled);
  std::size_t size = 0;
  std::ifstream("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size") >> size;
  if (enabled.empty() || enabled.find("[never]") != std::string::npos || size == 0) {
    EXPECT_EQ(test_hooks::huge_page_bytes(), 0u);
  } else {
    EXPECT_EQ(test_hooks::huge_page_bytes(), size);
    EXPECT_EQ(test_hooks::large_block_bytes(), size);
  }
}

// Under AddressSanitizer a block taken from the system on its own has the
// room after its end poisoned, up to the end of its mapping.
TEST(Array, RoomBeyondALargeBlockIsPoisoned) {
#if defined(QUORVANE_TEST_POISON)
  if (test_hooks::huge_page_bytes() == 0) GTEST_SKIP() << "every block comes from the heap";
  for (const std::size_t bytes : {test_hooks::huge_page_bytes(), test_hooks::huge_page_bytes() + 13}) {
    SCOPED_TRACE(bytes);
    auto* p = static_cast<char*>(detail::allocate_block(bytes, true));
    EXPECT_FALSE(__asan_region_is_poisoned(p, bytes));
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t end = (bytes + page - 1) / page * page;
    for (std::size_t at = bytes; at < end; ++at) ASSERT_TRUE(__asan_address_is_poisoned(p + at)) << at;
    detail::release_block(p, bytes);
  }
#else
  GTEST_SKIP() << "a build without AddressSanitizer";
#endif
}

// The arrays' vectors have a public allocator whose instances are
// interchangeable; a moved-from array is not allocated, and the array moved
// to holds what it held.
TEST(Array, MovesAndTheAllocator) {
  static_assert(std::is_same_v<Array1<double>::vector_type, std::vector<double, ArrayAllocator<double>>>);
  static_assert(std::allocator_traits<ArrayAllocator<int>>::is_always_equal::value);
  Array1<int> a;
  a.allocate_range(0, 2);
  a(2) = 7;
  Array1<int> b(std::move(a));
  EXPECT_FALSE(a.allocated());
  EXPECT_EQ(a.size(), 0);
  EXPECT_EQ(a.lbound(), 1);
  ASSERT_TRUE(b.allocated());
  EXPECT_EQ(b.lbound(), 0);
  EXPECT_EQ(b(2), 7);
  a.allocate(1);  // a moved-from array may be allocated again
  a = std::move(b);
  EXPECT_FALSE(b.allocated());
  EXPECT_EQ(a(2), 7);

  Array2<double> m;
  m.allocate(2, 3);
  m(2, 3) = 1.5;
  Array2<double> n(std::move(m));
  EXPECT_FALSE(m.allocated());
  EXPECT_EQ(m.extent(1), 0);
  EXPECT_EQ(n(2, 3), 1.5);
  m = std::move(n);
  EXPECT_FALSE(n.allocated());
  EXPECT_EQ(m.extent(2), 3);
  EXPECT_EQ(m(2, 3), 1.5);
}

TEST(Array, MisuseEndsTheRunAsUncheckedFailure) {
  struct {
    const char* expect;
    void (*body)();
  } cases[] = {
      {"quorvane: run-time failure: allocating an array that is already allocated\r\n",
       [] {
         Array1<int> a;
         a.allocate(1);
         a.allocate(1);
       }},
      {"quorvane: run-time failure: allocating an array that is already allocated\r\n",
       [] {
         Array1<int> a;
         a.allocate(1);
         a.allocate_for_overwrite(1);
       }},
      {"quorvane: run-time failure: releasing an array that is not allocated\r\n",
       [] {
         Array2<double> a;
         a.deallocate();
       }},
      {"quorvane: run-time failure: index 4 outside the array bounds 1:3\r\n",
       [] {
         Array1<double> a;
         a.allocate(3);
         a(4) = 0;
       }},
      {"quorvane: run-time failure: index 0 outside the array bounds 1:2\r\n",
       [] {
         Array2<double> a;
         a.allocate(2, 2);
         a(0, 1) = 0;
       }},
      {"quorvane: run-time failure: allocation failed: not enough memory\r\n",
       [] {
         // One column more than the memory an array may take.
         Array2<double> a;
         a.allocate(1000, detail::max_array_bytes() / 8 / 1000 + 1);
       }},
  };
  for (const auto& c : cases) {
    auto r = run_captured(c.body);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, c.expect);
  }
}

TEST(Array, HugeStatusCheckedAllocationFailsCleanly) {
  Array1<double> a;
  EXPECT_FALSE(a.try_allocate(detail::max_array_bytes() / 8 + 1));
  EXPECT_FALSE(a.allocated());
  Array2<double> b;
  EXPECT_FALSE(b.try_allocate(std::int64_t{3000000000}, 1));
}

}  // namespace
}  // namespace quorvane
