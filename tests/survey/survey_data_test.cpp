#include "quorvane/survey/survey_data.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace quorvane {
namespace {

TEST(UpdateSpacing, CountedDistances) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double a, b, m, n;
    double max, min, sum;
  };
  const std::vector<Case> cases = {
      {0, 10, 3, 5, 7, 3, 7},    // all four distances: 3, 5, 7, 5
      {2, 2, 6, 6, 4, 4, 4},     // a = b and m = n: |a - m| alone
      {0, 0, 3, 10, 10, 3, 10},  // a = b: |a - m| and |a - n|
      {0, 5, 1, 1, 4, 1, 4},     // m = n: |a - m| and |b - m|
      {7, -3, 7, 7, 10, 0, 10},  // a zero distance counts as the smallest
      // A NaN position gives NaN distances, which pass over the statistics.
      {0, 10, nan, 5, 5, 5, 5},
  };
  for (const Case& c : cases) {
    double mx = 0.0, mn = 1e50, sum = 0.0;
    update_spacing(mx, mn, sum, c.a, c.b, c.m, c.n);
    EXPECT_EQ(mx, c.max) << c.a << " " << c.b << " " << c.m << " " << c.n;
    EXPECT_EQ(mn, c.min) << c.a << " " << c.b << " " << c.m << " " << c.n;
    EXPECT_EQ(sum, c.sum) << c.a << " " << c.b << " " << c.m << " " << c.n;
  }
}

// The statistics as std::fmax and std::fmin give them, on positions that
// include equal, infinite and NaN ones, compared bit for bit.
TEST(UpdateSpacing, EqualsTheLibraryMaxAndMin) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {0.0, -0.0, 1.0, -2.5, 3.0, inf, -inf, nan};
  auto reference = [](double& mx, double& mn, double& sum, double a, double b, double m, double n) {
    const double am = std::abs(a - m), an = std::abs(a - n), bm = std::abs(b - m), bn = std::abs(b - n);
    mx = std::fmax(mx, am);
    mn = std::fmin(mn, am);
    if (m != n) {
      mx = std::fmax(mx, an);
      mn = std::fmin(mn, an);
    }
    if (a != b) {
      mx = std::fmax(mx, bm);
      mn = std::fmin(mn, bm);
      if (m != n) {
        mx = std::fmax(mx, bn);
        mn = std::fmin(mn, bn);
      }
    }
    sum = sum + std::fmax(std::fmax(std::fmax(am, an), bm), bn);
  };
  auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  double mx = 0.0, mn = 1e50, sum = 0.0, rmx = 0.0, rmn = 1e50, rsum = 0.0;
  for (double a : values)
    for (double b : values)
      for (double m : values)
        for (double n : values) {
          update_spacing(mx, mn, sum, a, b, m, n);
          reference(rmx, rmn, rsum, a, b, m, n);
          ASSERT_TRUE(same(mx, rmx) && same(mn, rmn) && same(sum, rsum)) << a << " " << b << " " << m << " " << n;
          // Start again after a NaN sum, so that later sums still compare.
          if (std::isnan(sum)) sum = rsum = 0.0;
          double one_mx = 0.0, one_mn = 1e50, one_sum = 0.0, r_mx = 0.0, r_mn = 1e50, r_sum = 0.0;
          update_spacing(one_mx, one_mn, one_sum, a, b, m, n);
          reference(r_mx, r_mn, r_sum, a, b, m, n);
          ASSERT_TRUE(same(one_mx, r_mx) && same(one_mn, r_mn) && same(one_sum, r_sum))
              << a << " " << b << " " << m << " " << n;
        }
}

TEST(UpdateSpacing, AccumulatesOverData) {
  double mx = 0.0, mn = 1e50, sum = 0.0;
  update_spacing(mx, mn, sum, 0, 10, 3, 5);  // largest 7, smallest 3
  update_spacing(mx, mn, sum, 20, 20, 21, 21);  // 1
  update_spacing(mx, mn, sum, 0, 30, 12, 12);   // 12 and 18
  EXPECT_EQ(mx, 18.0);
  EXPECT_EQ(mn, 1.0);
  EXPECT_EQ(sum, 7.0 + 1.0 + 18.0);
}

TEST(NormalizeDataByStd, DividesInPlaceOnEveryCall) {
  namespace sd = survey_data;
  normalize_data_by_std();  // nothing allocated: nothing happens
  EXPECT_FALSE(sd::dobs.allocated());
  sd::dobs.allocate(3);
  sd::dstd.allocate(3);
  sd::dobs.vector().assign({8.0, -3.0, 1.0});
  sd::dstd.vector().assign({2.0, 0.5, 0.0});
  normalize_data_by_std();
  EXPECT_EQ(sd::dobs.vector(), (std::vector<double>{4.0, -6.0, std::numeric_limits<double>::infinity()}));
  normalize_data_by_std();
  EXPECT_EQ(sd::dobs(1), 2.0);
  EXPECT_EQ(sd::dobs(2), -12.0);
}

}  // namespace
}  // namespace quorvane
