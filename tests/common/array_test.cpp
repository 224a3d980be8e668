#include "quorvane/common/array.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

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
  const std::size_t sizes[] = {0,
                               1,
                               100,
                               detail::large_block - 1,
                               detail::large_block,
                               detail::large_block + 1,
                               (std::size_t{2} << 20) - 8,
                               std::size_t{2} << 20,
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
  detail::release_block(nullptr, detail::large_block);

  std::vector<int, detail::ArrayAllocator<int>> grown;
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
