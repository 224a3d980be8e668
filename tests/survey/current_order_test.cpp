#include "quorvane/survey/internal/current_order.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "literal_sort.hpp"

namespace quorvane {
namespace {

using testing::literal_current_order;

std::vector<int> fast_order(const std::vector<double>& xa, const std::vector<double>& xb) {
  std::vector<int> isort(xa.size(), -1);
  sort_by_current_electrodes(xa, xb, isort);
  return isort;
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(CurrentOrder, WorkedOrders) {
  struct Case {
    std::vector<double> xa, xb;
    std::vector<int> isort;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{4}, {1}, {1}},
      // Already in order: no exchange.
      {{0, 0, 1, 2}, {5, 10, 2, 0}, {1, 2, 3, 4}},
      // xa 1, 1, 0 with one xb: the 0 first, the two others in reverse file order.
      {{1, 1, 0}, {3, 3, 3}, {3, 2, 1}},
      // Equal xa, xb 7, 5, 5: file data 2, 3, 1.
      {{2, 2, 2}, {7, 5, 5}, {2, 3, 1}},
      // A NaN key never takes part in an exchange and stays where it stands.
      {{3, nan, 1, 2}, {0, 0, 0, 0}, {3, 2, 4, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(literal_current_order(c.xa, c.xb), c.isort);
    EXPECT_EQ(fast_order(c.xa, c.xb), c.isort);
  }
}

// Keys of many shapes, in sizes below and above the plain-loop threshold and
// large enough for the tree and for the switches between tree and scan.
enum class Shape {
  random, few_keys, sorted, reversed, nan_mixed, signed_zero_inf, nearly_sorted, sawtooth, reversed_then_sorted,
  sorted_with_nans, sorted_then_disorder
};

std::vector<double> make_keys(Shape shape, std::size_t n, std::mt19937_64& rng) {
  std::vector<double> k(n);
  std::uniform_real_distribution<double> u(-100.0, 100.0);
  std::uniform_int_distribution<int> small(0, 3);
  for (std::size_t p = 0; p < n; ++p) {
    switch (shape) {
      case Shape::random: k[p] = u(rng); break;
      case Shape::few_keys: k[p] = small(rng); break;
      case Shape::sorted: k[p] = static_cast<double>(p / 3); break;
      case Shape::reversed: k[p] = static_cast<double>(n - p / 2); break;
      case Shape::nan_mixed: k[p] = small(rng) == 0 ? nan : small(rng); break;
      case Shape::signed_zero_inf: {
        const double pick[] = {0.0, -0.0, inf, -inf, 1.0};
        k[p] = pick[std::uniform_int_distribution<int>(0, 4)(rng)];
        break;
      }
      case Shape::nearly_sorted: k[p] = static_cast<double>(p) + (small(rng) == 0 ? u(rng) : 0.0); break;
      case Shape::sawtooth: k[p] = static_cast<double>(p % 17); break;
      // Scanned passes first, then passes cheap enough for the tree again.
      case Shape::reversed_then_sorted: k[p] = p < n / 2 ? static_cast<double>(n / 2 - p) : static_cast<double>(p); break;
      // In order but for NaNs, which never exchange: no pass exchanges.
      case Shape::sorted_with_nans: k[p] = small(rng) == 0 ? nan : static_cast<double>(p / 4); break;
      // In order up to the last tenth: the first exchange comes late.
      case Shape::sorted_then_disorder: k[p] = p < n - n / 10 ? static_cast<double>(p / 2) : u(rng) + static_cast<double>(n / 3); break;
    }
  }
  return k;
}

TEST(CurrentOrder, EqualsThePlainLoopsOnRandomInputs) {
  std::mt19937_64 rng(20240611);
  const Shape shapes[] = {Shape::random,    Shape::few_keys,        Shape::sorted,
                          Shape::reversed,  Shape::nan_mixed,       Shape::signed_zero_inf,
                          Shape::nearly_sorted, Shape::sawtooth, Shape::reversed_then_sorted,
                          Shape::sorted_with_nans, Shape::sorted_then_disorder};
  const std::size_t sizes[] = {2, 3, 7, 47, 48, 49, 64, 65, 200, 1000, 3000};
  int checked = 0;
  for (Shape sa : shapes)
    for (Shape sb : shapes)
      for (std::size_t n : sizes) {
        if (n >= 1000 && sb != Shape::few_keys && sb != Shape::random) continue;
        std::vector<double> xa = make_keys(sa, n, rng);
        std::vector<double> xb = make_keys(sb, n, rng);
        ASSERT_EQ(fast_order(xa, xb), literal_current_order(xa, xb))
            << "shapes " << static_cast<int>(sa) << "/" << static_cast<int>(sb) << " n " << n;
        ++checked;
      }
  EXPECT_GT(checked, 500);
}

// One range through the single-key sort, compared exchange for exchange on
// the keys as well as on the permutation.
TEST(CurrentOrder, ExchangeSortMovesKeysWithThePermutation) {
  std::mt19937_64 rng(7);
  for (Shape s : {Shape::random, Shape::nan_mixed, Shape::reversed, Shape::few_keys, Shape::sorted_with_nans,
                  Shape::sorted_then_disorder}) {
    std::vector<double> keys = make_keys(s, 501, rng);
    std::vector<double> plain = keys;
    std::vector<int> perm(keys.size()), plain_perm(keys.size());
    for (std::size_t p = 0; p < keys.size(); ++p) perm[p] = plain_perm[p] = static_cast<int>(p);
    for (std::size_t i = 0; i + 1 < plain.size(); ++i)
      for (std::size_t j = i + 1; j < plain.size(); ++j)
        if (plain[i] > plain[j]) {
          std::swap(plain[i], plain[j]);
          std::swap(plain_perm[i], plain_perm[j]);
        }
    exchange_sort(keys, perm);
    EXPECT_EQ(perm, plain_perm);
    for (std::size_t p = 0; p < keys.size(); ++p)
      EXPECT_EQ(std::signbit(keys[p]), std::signbit(plain[p]));
  }
}

}  // namespace
}  // namespace quorvane
