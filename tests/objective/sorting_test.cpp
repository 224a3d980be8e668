/*
 * Tests index_sort, which fills the first n places of idx with 1-based positions of keys in
 * ascending key order. The keys themselves are left unchanged. Equal keys come out in heap-sort
 * order, not in their input order. n ≤ 0 leaves idx as it was, and arrays shorter than n stop the
 * run with a message.
 */
#include "quorvane/objective/sorting.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace quorvane {
namespace {

std::vector<int> sorted_index(const std::vector<int>& keys) {
  std::vector<int> idx(keys.size(), 0);
  index_sort(keys, static_cast<int>(keys.size()), idx);
  return idx;
}

TEST(IndexSort, EqualKeysComeOutInTheHeapSortsOrder) {
  struct Case {
    std::vector<int> keys;
    std::vector<int> idx;
  };
  // {5, 5} gives {2, 1}, so equal keys are not kept in input order.
  const std::vector<Case> cases = {
      {{7}, {1}},
      {{5, 5}, {2, 1}},
      {{3, 3, 3}, {2, 3, 1}},
      {{4, 1, 3, 1}, {2, 4, 3, 1}},
      {{1, 2}, {1, 2}},
      {{2, 1}, {2, 1}},
      {{-2147483647 - 1, 2147483647, 0, -1}, {1, 4, 3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    EXPECT_EQ(sorted_index(c.keys), c.idx);
  }
}

TEST(IndexSort, GivesASortingPermutationAndLeavesTheKeys) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 500; ++trial) {
    const int n = std::uniform_int_distribution<int>(1, 60)(rng);
    const int spread = std::uniform_int_distribution<int>(1, 100)(rng);
    // Keys run two past n, so only the first n may be sorted.
    std::vector<int> keys(static_cast<std::size_t>(n) + 2);
    for (int& k : keys) k = std::uniform_int_distribution<int>(-spread, spread)(rng);
    const std::vector<int> before = keys;
    // The -9 fill shows whether anything is written past place n.
    std::vector<int> idx(static_cast<std::size_t>(n) + 3, -9);
    index_sort(keys, n, idx);
    EXPECT_EQ(keys, before);
    std::vector<int> perm(idx.begin(), idx.begin() + n);
    // The indices are 1-based, hence the - 1.
    for (int j = 1; j < n; ++j) ASSERT_LE(keys[perm[j - 1] - 1], keys[perm[j] - 1]);
    std::sort(perm.begin(), perm.end());
    for (int j = 0; j < n; ++j) ASSERT_EQ(perm[j], j + 1);
    EXPECT_EQ(idx[n], -9);  // nothing written after n
  }
}

TEST(IndexSort, NoKeysLeaveTheIndexAlone) {
  const std::vector<int> keys = {3, 1};
  std::vector<int> idx = {8, 9};
  index_sort(keys, 0, idx);
  // A negative n is treated like zero.
  index_sort(keys, -4, idx);
  EXPECT_EQ(idx, (std::vector<int>{8, 9}));
}

TEST(IndexSort, ShortArraysStop) {
  const std::vector<int> keys = {3, 1};
  std::vector<int> idx(3);
  testing::RunResult r = testing::run_captured([&] { index_sort(keys, 3, idx); });
  EXPECT_EQ(r.err, "n > size(keys)\r\n");
  r = testing::run_captured([&] { index_sort(keys, 2, std::span<int>(idx).first(1)); });
  EXPECT_EQ(r.err, "n > size(idx)\r\n");
  // A stop still leaves status 0.
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace quorvane
