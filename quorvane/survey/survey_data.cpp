#include "quorvane/survey/survey_data.hpp"

#include <cmath>

namespace quorvane {

namespace {
// std::fmax and std::fmin, written out so that they inline: a NaN operand
// gives the other operand, otherwise the larger (smaller) of the two. The
// operands here are absolute values and statistics built from them, never a
// negative zero, so which of two equal operands is returned cannot show.
inline double larger(double x, double y) {
  if (std::isnan(x)) return y;
  if (std::isnan(y)) return x;
  return x > y ? x : y;
}
inline double smaller(double x, double y) {
  if (std::isnan(x)) return y;
  if (std::isnan(y)) return x;
  return x < y ? x : y;
}
}  // namespace

// NaN positions give NaN distances; fmax and fmin pass over them, so one bad
// position does not wipe out the statistics of every other datum.
void update_spacing(double& max_sp, double& min_sp, double& sum_sp, double a, double b, double m,
                    double n) {
  const double am = std::abs(a - m);
  const double an = std::abs(a - n);
  const double bm = std::abs(b - m);
  const double bn = std::abs(b - n);
  // A distance left out equals one that counts.
  max_sp = larger(max_sp, am);
  min_sp = smaller(min_sp, am);
  if (m != n) {
    max_sp = larger(max_sp, an);
    min_sp = smaller(min_sp, an);
  }
  if (a != b) {
    max_sp = larger(max_sp, bm);
    min_sp = smaller(min_sp, bm);
    if (m != n) {
      max_sp = larger(max_sp, bn);
      min_sp = smaller(min_sp, bn);
    }
  }
  sum_sp = sum_sp + larger(larger(larger(am, an), bm), bn);
}

void normalize_data_by_std() {
  using namespace survey_data;
  for (int i = 1; i <= dobs.size(); ++i) dobs(i) = dobs(i) / dstd(i);
}

}  // namespace quorvane
