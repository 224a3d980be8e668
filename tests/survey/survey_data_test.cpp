#include "survey/survey_data.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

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
  sd::dobs.vector() = {8.0, -3.0, 1.0};
  sd::dstd.vector() = {2.0, 0.5, 0.0};
  normalize_data_by_std();
  EXPECT_EQ(sd::dobs.vector(), (std::vector<double>{4.0, -6.0, std::numeric_limits<double>::infinity()}));
  normalize_data_by_std();
  EXPECT_EQ(sd::dobs(1), 2.0);
  EXPECT_EQ(sd::dobs(2), -12.0);
}

}  // namespace
}  // namespace quorvane
