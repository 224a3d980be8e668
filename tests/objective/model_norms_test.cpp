#include "quorvane/objective/model_norms.hpp"

#include <sys/resource.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/model_objective.hpp"
#include "objective/module_reset.hpp"
#include "objective/objective_fixture.hpp"
#include "objective/row_paths.hpp"
#include "objective/sparse_reference.hpp"
#include "quorvane/objective/sum_matrix.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::DenseObjective;
using testing::run_captured;
using testing::RunResult;
using testing::write_file;

// A·x, each row summed in ascending position from 0.
std::vector<double> product(const sparse_matrix& w, const std::vector<double>& x) {
  std::vector<double> y(x.size());
  for (std::size_t r = 0; r < x.size(); ++r) {
    double s = 0;
    for (int k = w.ia(static_cast<int>(r) + 1); k < w.ia(static_cast<int>(r) + 2); ++k)
      s = s + w.a(k) * x[static_cast<std::size_t>(w.ja(k) - 1)];
    y[r] = s;
  }
  return y;
}

double dense_form(const testing::Dense& w, const std::vector<double>& x) {
  double s = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = 0; j < x.size(); ++j) s += x[i] * w[i][j] * x[j];
  return s;
}

class ModelNorms : public testing::ObjectiveTest {
 protected:
  // An objective of 5 by 4 cells with a cross term (dip true) or without.
  void build_objective(bool dip, bool ref_flag) {
    prepare(testing::mesh_5x4, "5 4\n1 1 1 1 1\n1 1 0 1 1\n1 1 1 1 1\n1 1 1 1 1\n");
    set_alphas(0.01, 1.0, 3.0);
    write_file("dip", testing::dipping_background(1.0, 3.0, 25.0));
    RunResult r = build(0, {}, dip ? 1 : 0, ref_flag);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.stopped) << r.out << r.err;
    ASSERT_EQ(model_objective::ncomp, dip ? 4 : 3);
  }
  // The objective of the given mesh, every cell a parameter, with the
  // dipping background of build_objective.
  RunResult build_dipping(const char* mesh, bool ref_flag) {
    prepare(mesh);
    set_alphas(0.01, 1.0, 3.0);
    write_file("dip", testing::dipping_background(1.0, 3.0, 25.0));
    return build(0, {}, 1, ref_flag);
  }
  static DenseObjective dense(bool dip) {
    return testing::uniform_objective({0.01, 1.0, 3.0, dip ? 25.0 * testing::degree : 0.0});
  }
  std::vector<double> random(unsigned seed) const {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::vector<double> v(static_cast<std::size_t>(npar()));
    for (double& x : v) x = u(rng);
    return v;
  }
  void expect_apply_without_reference(bool dip);
  static std::vector<double> minus(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> d(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
    return d;
  }
};

TEST_F(ModelNorms, ApplyWithReferenceUsesTheSumOnTheDifference) {
  build_objective(true, true);
  const DenseObjective w = dense(true);
  const std::vector<double> m = random(1), mref = random(2), d = minus(m, mref);
  std::vector<double> g(m.size(), 99.0);
  apply_wtw(m, mref, g);
  for (std::size_t i = 0; i < g.size(); ++i) {
    double e = 0;
    for (int k = 1; k <= 4; ++k)
      for (std::size_t j = 0; j < d.size(); ++j) e += w.W[k][i][j] * d[j];
    EXPECT_NEAR(g[i], e, 1e-12 * (1 + std::fabs(e))) << i;
  }
  // The sum itself, not the components one by one.
  const sparse_matrix sum = testing::assembled_sum();
  EXPECT_EQ(g, product(sum, d));
  apply_wtw(m, m, g);
  for (double v : g) EXPECT_EQ(v, 0.0);
}

// g = W_1·(m − mref) + W_2·m + ..., the terms added element by element in
// component order.
void ModelNorms::expect_apply_without_reference(bool dip) {
  build_objective(dip, false);
  const std::vector<double> m = random(3), mref = random(4);
  for (const std::vector<double>& r : {mref, m}) {
    std::vector<double> expected = product(model_objective::wtw_comp(1), minus(m, r));
    for (int k = 2; k <= model_objective::ncomp; ++k) {
      const std::vector<double> y = product(model_objective::wtw_comp(k), m);
      for (std::size_t i = 0; i < y.size(); ++i) expected[i] = expected[i] + y[i];
    }
    std::vector<double> g(m.size(), 99.0);
    apply_wtw(m, r, g);
    EXPECT_EQ(g, expected);
  }
}

// g may be the very array of m or of mref: the result is the one into a
// separate g, with and without the reference in the derivative terms.
TEST_F(ModelNorms, ApplyInPlaceOverTheModelOrTheReference) {
  build_objective(true, true);
  const std::vector<double> m = random(7), mref = random(8);
  for (bool ref : {true, false}) {
    SCOPED_TRACE(ref);
    model_objective::ref_in_deriv = ref;
    std::vector<double> expected(m.size());
    apply_wtw(m, mref, expected);
    std::vector<double> over_m = m, over_mref = mref;
    apply_wtw(over_m, mref, over_m);
    apply_wtw(m, over_mref, over_mref);
    EXPECT_EQ(over_m, expected);
    EXPECT_EQ(over_mref, expected);
  }
}

TEST_F(ModelNorms, ApplyWithoutReferenceThreeComponents) { expect_apply_without_reference(false); }
TEST_F(ModelNorms, ApplyWithoutReferenceFourComponents) { expect_apply_without_reference(true); }

TEST_F(ModelNorms, ComponentsWithAndWithoutReference) {
  build_objective(true, true);
  const DenseObjective w = dense(true);
  const std::vector<double> m = random(5), mref = random(6), d = minus(m, mref);
  std::vector<double> phi(5, 99.0);
  for (bool ref : {true, false}) {
    SCOPED_TRACE(ref);
    model_objective::ref_in_deriv = ref;
    model_norm_components(m, mref, phi);
    for (int k = 1; k <= 4; ++k) {
      const double e = dense_form(w.W[k], ref || k == 1 ? d : m);
      EXPECT_NEAR(phi[static_cast<std::size_t>(k - 1)], e, 1e-11 * (1 + std::fabs(e))) << k;
      EXPECT_NE(phi[static_cast<std::size_t>(k - 1)], 0.0) << k;
    }
    EXPECT_EQ(phi[4], 0.0);
    // With m equal to mref only the derivative terms on m remain.
    model_norm_components(m, m, phi);
    EXPECT_EQ(phi[0], 0.0);
    for (int k = 2; k <= 4; ++k)
      if (ref)
        EXPECT_EQ(phi[static_cast<std::size_t>(k - 1)], 0.0) << k;
      else
        EXPECT_NEAR(phi[static_cast<std::size_t>(k - 1)], dense_form(w.W[k], m), 1e-10) << k;
  }
}

// Each value as the plain loops give it, bit for bit: the difference, each
// component's product vector, and the sum of its elements times v's.
TEST_F(ModelNorms, ComponentsMatchLiteralLoops) {
  for (const bool dip : {false, true})
    for (const bool ref : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "dip " << dip << ", ref_in_deriv " << ref);
      testing::reset_mesh_and_map();
      build_objective(dip, ref);
      const std::vector<double> m = random(9), mref = random(10), d = minus(m, mref);
      std::vector<double> phi(4, 99.0);
      model_norm_components(m, mref, phi);
      for (int k = 1; k <= model_objective::ncomp; ++k) {
        const sparse_matrix& w = model_objective::wtw_comp(k);
        const double expected = reference::quadratic_form(w.a.span(), w.ja.span(), w.ia.span(), ref || k == 1 ? d : m);
        EXPECT_EQ(phi[static_cast<std::size_t>(k - 1)], expected) << k;
      }
    }
}

// On a mesh whose rows of cells are long enough for the products to take
// many rows at once, the products and the norms are those of the plain loops
// bit for bit, whichever way the products take the rows.
TEST_F(ModelNorms, ALargerObjectiveMatchesLiteralLoopsEitherWay) {
  ASSERT_EQ(build_dipping("1\n0 45 45\n1\n0 23 23\n", true).status, 0);
  ASSERT_EQ(model_objective::ncomp, 4);
  const std::vector<double> m = random(13), mref = random(14), d = minus(m, mref);
  const sparse_matrix sum = testing::assembled_sum();
  testing::on_each_row_path([&] {
    for (const bool ref : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "ref_in_deriv " << ref);
      model_objective::ref_in_deriv = ref;
      std::vector<double> expected = ref ? product(sum, d) : product(model_objective::wtw_comp(1), d);
      for (int k = 2; !ref && k <= model_objective::ncomp; ++k) {
        const std::vector<double> y = product(model_objective::wtw_comp(k), m);
        for (std::size_t i = 0; i < y.size(); ++i) expected[i] = expected[i] + y[i];
      }
      std::vector<double> g(m.size(), 99.0);
      apply_wtw(m, mref, g);
      EXPECT_EQ(g, expected);
      std::vector<double> phi(4, 99.0);
      model_norm_components(m, mref, phi);
      for (int k = 1; k <= 4; ++k) {
        const sparse_matrix& w = model_objective::wtw_comp(k);
        EXPECT_EQ(phi[static_cast<std::size_t>(k - 1)],
                  reference::quadratic_form(w.a.span(), w.ja.span(), w.ia.span(), ref || k == 1 ? d : m))
            << k;
      }
      EXPECT_EQ(quadratic_form(sum.a.span(), sum.ja.span(), sum.ia.span(), d),
                reference::quadratic_form(sum.a.span(), sum.ja.span(), sum.ia.span(), d));
    }
  });
  model_objective::ref_in_deriv = true;
}

// After the first call, calls with arrays of the sizes they had take no fresh
// memory: the objective's vectors here are of the size that arrays take from
// the system on their own.
TEST_F(ModelNorms, RepeatedCallsTakeNoFreshMemory) {
  ASSERT_EQ(build_dipping("1\n0 400 400\n1\n0 400 400\n", true).status, 0);
  const std::vector<double> m = random(11), mref = random(12), d = minus(m, mref);
  std::vector<double> g(m.size());
  double phi[4];
  const sparse_matrix sum = testing::assembled_sum();
  const auto minor_faults = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
  };
  const struct {
    const char* name;
    std::function<void()> call;
  } calls[] = {
      {"apply_wtw", [&] { apply_wtw(m, mref, g); }},
      {"apply_wtw without the reference",
       [&] {
         model_objective::ref_in_deriv = false;
         apply_wtw(m, mref, g);
         model_objective::ref_in_deriv = true;
       }},
      {"model_norm_components", [&] { model_norm_components(m, mref, phi); }},
      {"quadratic_form", [&] { phi[0] = quadratic_form(sum.a.span(), sum.ja.span(), sum.ia.span(), d); }},
  };
  for (const auto& c : calls) {
    c.call();
    const long before = minor_faults();
    constexpr int repeats = 20;
    for (int r = 0; r < repeats; ++r) c.call();
    EXPECT_LT(minor_faults() - before, repeats) << c.name;
  }
}

// A fault in a component's arrays stops the run with the kernel's message
// before anything outside an array is read, in the first block of rows and in
// a later one (the mesh has more cells than a block has rows), for the norms
// and for the product term by term.
TEST_F(ModelNorms, AFaultInAComponentStops) {
  ASSERT_EQ(build_dipping("1\n0 60 60\n1\n0 40 40\n", false).status, 0);
  ASSERT_EQ(model_objective::ncomp, 4);
  const std::vector<double> m = random(13), mref = random(14);
  std::vector<double> g(m.size());
  double phi[4];
  const int n = npar();
  ASSERT_GT(n, 2048);
  struct Fault {
    int component;
    int row;
    bool row_start;  // ia(row + 1) set past the entries, else the row's first column set to value
    int value;
    const char* err;
  };
  const Fault faults[] = {
      {4, 10, false, n + 1, "ja(k) > size(x)\r\n"},
      {2, 2300, false, 0, "ja(k) < 1\r\n"},
      {3, n - 1, false, -7, "ja(k) < 1\r\n"},
      {4, 2100, true, 0, "ia(i+1)-1 > size(a)\r\n"},
      {1, 2049, true, 0, "ia(i+1)-1 > size(a)\r\n"},
  };
  for (const Fault& f : faults) {
    sparse_matrix& w = model_objective::wtw_comp(f.component);
    int& target = f.row_start ? w.ia(f.row + 1) : w.ja(w.ia(f.row));
    const int kept = target;
    target = f.row_start ? static_cast<int>(w.a.size()) + 5 : f.value;
    for (const auto& [name, call] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
             {"model_norm_components", [&] { model_norm_components(m, mref, phi); }},
             {"apply_wtw", [&] { apply_wtw(m, mref, g); }}}) {
      const RunResult r = run_captured(call);
      EXPECT_EQ(r.err, f.err) << name << ", component " << f.component << ", row " << f.row;
    }
    target = kept;
  }
  // Restored, both run through.
  EXPECT_EQ(run_captured([&] { model_norm_components(m, mref, phi); }).err, "");
  EXPECT_EQ(run_captured([&] { apply_wtw(m, mref, g); }).err, "");
}

TEST_F(ModelNorms, ThreeComponentsLeaveTheFourthZero) {
  build_objective(false, false);
  const std::vector<double> m = random(7), mref = random(8);
  std::vector<double> phi(4, 99.0);
  model_norm_components(m, mref, phi);
  EXPECT_EQ(phi[3], 0.0);
  for (int k = 0; k < 3; ++k) EXPECT_GT(phi[static_cast<std::size_t>(k)], 0.0);
}

TEST(QuadraticForm, SmallMatrixAndEmptyVector) {
  // [2 1; 0 3] with the columns of row 1 out of order.
  const std::vector<double> a{1, 2, 3};
  const std::vector<int> ja{2, 1, 2}, ia{1, 3, 4};
  EXPECT_EQ(quadratic_form(a, ja, ia, std::vector<double>{1, 2}), 16.0);
  EXPECT_EQ(quadratic_form({}, {}, std::vector<int>{1}, {}), 0.0);
}

TEST_F(ModelNorms, LengthsAndTheObjectiveAreChecked) {
  active_cells::npar = 3;
  std::vector<double> three(3), two(2), four(4);
  struct Case {
    const char* name;
    std::function<void()> body;
    const char* err;
  };
  const std::vector<Case> before = {
      {"apply before the build", [&] { apply_wtw(three, three, three); }, "wtw_comp not built\r\n"},
      {"norms before the build", [&] { model_norm_components(three, three, four); }, "wtw_comp not built\r\n"},
  };
  for (const Case& c : before) EXPECT_EQ(run_captured(c.body).err, c.err) << c.name;
  active_cells::npar = 0;  // as the map's reader finds it

  build_objective(true, true);
  std::vector<double> n(static_cast<std::size_t>(npar())), short_v(n.size() - 1), long_v(n.size() + 1);
  const std::vector<Case> after = {
      {"short m", [&] { apply_wtw(short_v, n, n); }, "size(m) < npar\r\n"},
      {"short mref", [&] { apply_wtw(n, short_v, n); }, "size(mref) < npar\r\n"},
      {"long g", [&] { apply_wtw(n, n, long_v); }, "size(g) /= npar\r\n"},
      {"long m", [&] { model_norm_components(long_v, long_v, four); }, "size(m) /= npar\r\n"},
      {"short mref", [&] { model_norm_components(n, short_v, four); }, "size(mref) < size(m)\r\n"},
      {"short phi", [&] { model_norm_components(n, n, three); }, "size(phi_comp) < ncomp\r\n"},
  };
  for (const Case& c : after) {
    RunResult r = run_captured(c.body);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
  // Longer m and mref are fine for the product.
  std::vector<double> g(n.size());
  EXPECT_EQ(run_captured([&] { apply_wtw(long_v, long_v, g); }).err, "");
}

}  // namespace
}  // namespace quorvane
