// The mathematics of the model objective as the library's guide states it,
// on the example files, for both values of the reference flag and with and
// without a cross term: the components are symmetric, apply_wtw gives
// WTW (m - mref) or W1 (m - mref) + sum W_k m, model_norm_components gives
// v_k' W_k v_k, the gradient of their sum is 2 g, and quadratic_form of the
// sum is the model norm only when the reference model is in every term.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/mesh/topography.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/model_alphas.hpp"
#include "quorvane/objective/model_norms.hpp"
#include "quorvane/objective/model_objective.hpp"
#include "quorvane/objective/sum_matrix.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using Dense = std::vector<std::vector<double>>;

std::string example(const std::string& name) { return std::string(QUORVANE_EXAMPLES) + "/" + name; }

Dense densify(const sparse_matrix& w, int n) {
  Dense d(n, std::vector<double>(n, 0.0));
  for (int r = 1; r <= n; ++r)
    for (int q = w.ia(r); q < w.ia(r + 1); ++q) d[r - 1][w.ja(q) - 1] += w.a(q);
  return d;
}

std::vector<double> times(const Dense& d, const std::vector<double>& v) {
  std::vector<double> y(v.size(), 0.0);
  for (std::size_t r = 0; r < v.size(); ++r)
    for (std::size_t c = 0; c < v.size(); ++c) y[r] += d[r][c] * v[c];
  return y;
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

double norm_of(const std::vector<double>& m, const std::vector<double>& mref) {
  double phi[4];
  model_norm_components(m, mref, phi);
  return phi[0] + phi[1] + phi[2] + phi[3];
}

struct MathCase {
  const char* name;
  bool ref_flag;
  bool dipping;  // the example's dipping file (a cross term), else one zone of set_alphas
};
void PrintTo(const MathCase& c, std::ostream* os) { *os << c.name; }

class ObjectiveMath : public testing::TempDirTest, public ::testing::WithParamInterface<MathCase> {};

TEST_P(ObjectiveMath, AsTheGuideStatesIt) {
  const MathCase c = GetParam();
  const testing::RunResult r = testing::run_captured([&] {
    open_log();
    read_mesh_and_topography(example("mesh.txt"), example("topography.txt"), true);
    read_active_cells(example("active.txt"));
    const double alpha[3] = {0.02, 1.0, 0.3};
    set_alphas(2, alpha, {});
    const std::vector<std::string> weights = {example("weighting.txt")};
    build_model_objective(1, weights, c.dipping ? 1 : 0, c.dipping ? example("dipping.txt") : "", c.ref_flag);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.stopped) << r.out << r.err;
  using model_objective::ncomp;
  using model_objective::wtw_comp;
  ASSERT_EQ(model_objective::ref_in_deriv, c.ref_flag);
  ASSERT_EQ(ncomp, c.dipping ? 4 : 3);
  const int n = active_cells::npar;
  ASSERT_EQ(n, 64);

  std::vector<Dense> w;
  for (int k = 1; k <= ncomp; ++k) w.push_back(densify(wtw_comp(k), n));
  for (const Dense& d : w)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) ASSERT_EQ(d[i][j], d[j][i]);

  // W1 is diag(dz dx S a_s): the example's S weights are 1, a_s 0.02 or the
  // zones' 0.01, so the first parameter cell (column 2, row 1, 25 by 10)
  // has 250 a_s.
  EXPECT_NEAR(w[0][0][0], 250.0 * (c.dipping ? 0.01 : 0.02), 1e-12);

  std::vector<double> m(n), mref(n), diff(n);
  for (int p = 0; p < n; ++p) {
    m[p] = 1.0 + std::sin(0.37 * p) + 0.01 * p;
    mref[p] = 0.3 * std::cos(0.91 * p);
    diff[p] = m[p] - mref[p];
  }

  // g, against the components applied one by one.
  std::vector<double> g(n), expected(n, 0.0);
  apply_wtw(m, mref, g);
  for (int k = 0; k < ncomp; ++k) {
    const std::vector<double> wv = times(w[k], k == 0 || c.ref_flag ? diff : m);
    for (int p = 0; p < n; ++p) expected[p] += wv[p];
  }
  for (int p = 0; p < n; ++p) EXPECT_NEAR(g[p], expected[p], 1e-10 * (1.0 + std::abs(expected[p]))) << p;

  // The components, and the elements after ncomp.
  double phi[6] = {-1, -1, -1, -1, -1, -1};
  model_norm_components(m, mref, phi);
  double total = 0.0;
  for (int k = 0; k < ncomp; ++k) {
    const std::vector<double>& v = k == 0 || c.ref_flag ? diff : m;
    const double q = dot(v, times(w[k], v));
    EXPECT_NEAR(phi[k], q, 1e-10 * std::abs(q)) << "component " << k + 1;
    const sparse_matrix& comp = wtw_comp(k + 1);
    EXPECT_NEAR(quadratic_form(comp.a.span(), comp.ja.span(), comp.ia.span(), v), q, 1e-10 * std::abs(q));
    total += phi[k];
  }
  for (int k = ncomp; k < 6; ++k) EXPECT_EQ(phi[k], 0.0);

  // The quadratic form of the sum: the norm with the reference in every
  // term, something else without.
  const double of_sum = quadratic_form(model_objective::WTW.span(), model_objective::wtw_ja.span(),
                                       model_objective::wtw_ia.span(), diff);
  if (c.ref_flag)
    EXPECT_NEAR(of_sum, total, 1e-10 * total);
  else
    EXPECT_GT(std::abs(of_sum - total), 1e-3 * total);

  // The gradient of the norm is 2 g: central differences of a quadratic are
  // exact to rounding, along each of a few parameters and a mixed direction.
  const double h = 1e-3;
  std::vector<double> plus(m), minus(m);
  for (int p : {0, 17, 40, 63}) {
    plus[p] += h;
    minus[p] -= h;
    const double slope = (norm_of(plus, mref) - norm_of(minus, mref)) / (2.0 * h);
    EXPECT_NEAR(slope, 2.0 * g[p], 1e-6 * (1.0 + std::abs(g[p]))) << p;
    plus[p] = minus[p] = m[p];
  }
  // And g is not the gradient: the difference quotient is twice it.
  std::vector<double> d(n);
  for (int p = 0; p < n; ++p) d[p] = std::cos(2.1 * p + 0.4);
  for (int p = 0; p < n; ++p) {
    plus[p] = m[p] + h * d[p];
    minus[p] = m[p] - h * d[p];
  }
  const double slope = (norm_of(plus, mref) - norm_of(minus, mref)) / (2.0 * h);
  EXPECT_NEAR(slope / dot(g, d), 2.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Flags, ObjectiveMath,
                         ::testing::Values(MathCase{"ReferenceInEveryTerm", true, false},
                                           MathCase{"ReferenceInSmallestModelOnly", false, false},
                                           MathCase{"CrossTermReferenceInEveryTerm", true, true},
                                           MathCase{"CrossTermReferenceInSmallestModelOnly", false, true}),
                         [](const ::testing::TestParamInfo<MathCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane
