/*
 * Checks how the model objective is assembled from a mesh and its map of active cells. It first
 * tests the pieces one at a time: the x and z difference operators in one-based compressed rows,
 * and the per-cell coefficients from compute_wtws and compute_bx_bz_bxz. It then tests the whole
 * builder, comparing its components wtw_comp(1..ncomp) and their assembled sum against dense
 * references from the shared fixture. Each call runs inside run_captured, which reports the exit
 * status, the captured output and error text, and whether a consistency stop fired. Outputs are
 * pre-filled with sentinel values (-7, 7, 9) so a test can tell which entries a call wrote.
 * Builder state in model_objective persists between builds, so a test that builds twice clears it
 * first.
 */
#include "quorvane/objective/model_objective.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/dipping_zones.hpp"
#include "quorvane/objective/internal/prepared_weights.hpp"
#include "quorvane/objective/model_norms.hpp"
#include "objective/objective_fixture.hpp"
#include "quorvane/objective/sum_matrix.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::crlf;
using testing::Dense;
using testing::DenseObjective;
using testing::read_file;
using testing::run_captured;
using testing::RunResult;
using testing::write_file;
using testing::ZoneValues;

// One difference operator as built: values, columns and row starts.
struct Operator {
  std::vector<double> a;
  // One-based column of each entry.
  std::vector<int> ja;
  // One-based start of each row in a and ja, npar + 1 of them; ia.back() - 1 is the number of
  // entries written.
  std::vector<int> ia;
};

// Builds Wx (x true) or Wz with the builder's room of two entries a row.
Operator build_operator(bool x) {
  const int npar = active_cells::npar;
  // Room for 2·npar entries and npar + 1 row starts, all -7 so unwritten slots stand out; for 6
  // parameters that is 12 entries and 7 starts.
  Operator w{std::vector<double>(static_cast<std::size_t>(2 * npar), -7.0),
             std::vector<int>(static_cast<std::size_t>(2 * npar), -7),
             std::vector<int>(static_cast<std::size_t>(npar + 1), -7)};
  // A stop or error here fails the calling test, but the operator is still returned, so its checks
  // report too.
  RunResult r = run_captured([&] {
    if (x)
      build_wx(w.a, w.ja, w.ia);
    else
      build_wz(w.a, w.ja, w.ia);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(r.stopped);
  return w;
}

// The rows of an operator as (first column, second column, d), or
// (column, 0, value) for a single entry.
struct Row {
  int first;
  int second;
  // Magnitude only: a pair row stores -d in its first column and +d in its second.
  double d;
};

// Compares the row starts first and aborts the helper if they differ, since every later offset
// comes from them. Each one-based start ia[r] becomes the zero-based offset lo. A row with second
// == 0 must hold a single zero entry in column first. Any other row must hold -d in column first,
// then +d in column second. Rows beyond rows.size() are not checked.
void expect_rows(const Operator& w, const std::vector<Row>& rows, const std::vector<int>& ia) {
  ASSERT_EQ(w.ia, ia);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto lo = static_cast<std::size_t>(ia[r] - 1);
    const int len = ia[r + 1] - ia[r];
    if (rows[r].second == 0) {
      ASSERT_EQ(len, 1) << "row " << r + 1;
      EXPECT_EQ(w.ja[lo], rows[r].first) << "row " << r + 1;
      EXPECT_EQ(w.a[lo], 0.0) << "row " << r + 1;
    } else {
      ASSERT_EQ(len, 2) << "row " << r + 1;
      EXPECT_EQ(w.ja[lo], rows[r].first) << "row " << r + 1;
      EXPECT_EQ(w.ja[lo + 1], rows[r].second) << "row " << r + 1;
      EXPECT_DOUBLE_EQ(w.a[lo], -rows[r].d) << "row " << r + 1;
      EXPECT_DOUBLE_EQ(w.a[lo + 1], rows[r].d) << "row " << r + 1;
    }
  }
}

class DifferenceOperators : public testing::ObjectiveTest {};

TEST_F(DifferenceOperators, ThreeByTwoCellsEveryCellAParameter) {
  prepare(testing::mesh_3x2);
  ASSERT_EQ(npar(), 6);
  const double r2 = std::sqrt(2.0) / 2, r3 = std::sqrt(3.0) / 3, r6 = std::sqrt(6.0) / 2;
  // Every cell is active, so every row has two entries; a cell in the last column (rows 3 and 6)
  // takes the backward pair with its left neighbour, so row 3 repeats row 2.
  expect_rows(build_operator(true),
              {{1, 2, r2}, {2, 3, r3}, {2, 3, r3}, {4, 5, r6}, {5, 6, 1.0}, {5, 6, 1.0}},
              {1, 3, 5, 7, 9, 11, 13});
  // The bottom row has no row below, so rows 4 to 6 repeat the pairs of rows 1 to 3.
  const double s2 = std::sqrt(2.0);
  expect_rows(build_operator(false), {{1, 4, 1.0}, {2, 5, 1.0}, {3, 6, s2}, {1, 4, 1.0}, {2, 5, 1.0}, {3, 6, s2}},
              {1, 3, 5, 7, 9, 11, 13});
}

// With one zone and no dip, Bx and Bz come out as the zone's alpha times the cell's weight. For
// example, parameter 2, cell (2, 1), gives 3·2 = 6, and parameter 4, cell (1, 2), gives 5·20 =
// 100. Bxz, pre-filled with 9, is zeroed.
TEST_F(DifferenceOperators, CoefficientsOfOneZoneWithoutDip) {
  prepare(testing::mesh_3x2);
  set_alphas(0.01, 3.0, 5.0);
  Array2<int> zone;
  Array2<double> sw, xw, zw;
  std::vector<double> WTWs(6), Bx(6), Bz(6), Bxz(6, 9.0);
  RunResult r = run_captured([&] {
    zone.allocate(3, 2);
    sw.allocate(3, 2);
    xw.allocate(3, 2);
    zw.allocate(3, 2);
    sw.fill(1.0);
    for (int k = 1; k <= 2; ++k)
      for (int i = 1; i <= 3; ++i) {
        xw(i, k) = i;
        zw(i, k) = 10 * k;
      }
    int nzone = 0;
    // Dip code 0 reads no file; the coefficients checked below show the single zone carrying the
    // alphas set above.
    read_dipping_file(0, "", zone, nzone);
    compute_wtws(WTWs, zone, sw);
    // This call also frees the zone arrays read above, as the last checks show, so any later
    // coefficient pass must read the dipping file again.
    compute_bx_bz_bxz(Bx, Bz, Bxz, zone, xw, zw);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.stopped) << r.out << r.err;
  EXPECT_EQ(WTWs, (std::vector<double>{0.02, 0.02, 0.04, 0.06, 0.06, 0.12}));
  EXPECT_EQ(Bx, (std::vector<double>{3, 6, 9, 3, 6, 9}));
  EXPECT_EQ(Bz, (std::vector<double>{50, 50, 50, 100, 100, 100}));
  for (double b : Bxz) EXPECT_EQ(b, 0.0);
  // The zone arrays are gone.
  EXPECT_FALSE(dipping_zones::zone_as.allocated());
  EXPECT_FALSE(dipping_zones::zone_dip.allocated());
}

// Without weight files the builder forms the coefficients in one pass that
// reads no weights; they must be those of the two passes over weights of
// 1.0, and Bxz is skipped only where the two passes give zeros throughout.
TEST_F(DifferenceOperators, UnitWeightCoefficientsAreThoseOfTheTwoPasses) {
  struct Case {
    // Background ax, az and dip, and whether the unit-weight pass is expected to report a cross
    // term.
    double ax, az, dip;
    bool cross;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Only the dip-free case reports no cross term. An infinite ax must still give identical bits on
  // both paths.
  const Case cases[] = {{1.0, 3.0, 0.0, false}, {2.0, 2.0, 30.0, true}, {1.0, 3.0, -40.0, true},
                        {inf, 1.0, 0.0, true}, {5.0, 0.5, 90.0, true}};
  // The map's three zeros leave 17 parameters, and the holes give cells with inactive neighbours.
  prepare(testing::mesh_5x4, "5 4\n1 1 1 1 1\n1 0 1 1 1\n1 1 1 1 1\n1 1 0 0 1\n");
  for (const Case& c : cases) {
    write_file("dip", testing::dipping_background(c.ax, c.az, c.dip));
    const std::size_t n = static_cast<std::size_t>(npar());
    // uBxz starts at 7, so a pass that reports no cross term can be seen to leave it untouched.
    std::vector<double> WTWs(n), Bx(n), Bz(n), Bxz(n), uWTWs(n), uBx(n), uBz(n), uBxz(n, 7.0);
    bool cross = false;
    RunResult r = run_captured([&] {
      open_log();
      Array2<int> zone;
      Array2<double> ones;
      zone.allocate(5, 4);
      ones.allocate(5, 4);
      ones.fill(1.0);
      int nzone = 0;
      read_dipping_file(1, "dip", zone, nzone);
      compute_wtws(WTWs, zone, ones);
      compute_bx_bz_bxz(Bx, Bz, Bxz, zone, ones, ones);
      // Read again, because the two-pass call above freed the zone arrays.
      read_dipping_file(1, "dip", zone, nzone);
      cross = detail::compute_unit_weight_coefficients(uWTWs, uBx, uBz, uBxz, zone);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.stopped) << r.out << r.err;
    EXPECT_EQ(cross, c.cross) << c.dip;
    for (std::size_t j = 0; j < n; ++j) {
      // Compared as raw bits, so the unit pass must reproduce the two-pass values exactly; even
      // -0.0 against 0.0 would fail.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(uWTWs[j]), std::bit_cast<std::uint64_t>(WTWs[j])) << j;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(uBx[j]), std::bit_cast<std::uint64_t>(Bx[j])) << j;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(uBz[j]), std::bit_cast<std::uint64_t>(Bz[j])) << j;
      if (cross) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(uBxz[j]), std::bit_cast<std::uint64_t>(Bxz[j])) << j;
      } else {
        // Without a cross term the unit pass writes no Bxz, while the two-pass result is zero
        // throughout.
        EXPECT_EQ(uBxz[j], 7.0) << j;
        EXPECT_EQ(Bxz[j], 0.0) << j;
      }
    }
  }
}

TEST_F(DifferenceOperators, InactiveCellsTakeTheOtherNeighbourOrAZeroEntry) {
  // actidx rows (1, 0, 2) and (3, 4, 5).
  prepare(testing::mesh_3x2, "3 2\n1 0 1\n1 1 1\n");
  ASSERT_EQ(npar(), 5);
  const double r6 = std::sqrt(6.0) / 2;
  // Parameter 1 has an inactive right neighbour and no left one; parameter 2 has an inactive left
  // one and no right one. Each gets a single zero entry, placed in column 1. Parameter 3 pairs
  // forward with 4, and parameter 5 backward with 4.
  expect_rows(build_operator(true), {{1, 0, 0}, {1, 0, 0}, {3, 4, r6}, {4, 5, 1.0}, {4, 5, 1.0}},
              {1, 2, 3, 5, 7, 9});
  // The cell above the inactive cell has no z neighbour: a zero entry.
  const double s2 = std::sqrt(2.0);
  // Parameters 3 and 5, in the bottom row, take the backward pairs of 1 and 2. Parameter 4's row
  // is one entry long, so its starts run from 7 to 8.
  expect_rows(build_operator(false), {{1, 3, 1.0}, {2, 5, s2}, {1, 3, 1.0}, {1, 0, 0}, {2, 5, s2}},
              {1, 3, 5, 7, 8, 10});
}

TEST_F(DifferenceOperators, SingleRowTakesTheBackwardPairAndHasNoZDifferences) {
  // Two active cells share one row, so both Wx rows use the pair (1, 2), the second taking it
  // backward. With a single row, every Wz row is a lone zero entry in column 1.
  prepare("1\n0 30 3\n1\n0 10 1\n", "3 1\n1 1 0\n");
  ASSERT_EQ(npar(), 2);
  // d = sqrt(t·h)/h, where t is the cell's extent across the difference and h the distance between
  // the two cell centres. Squared, it gives the t·h·(dm/h)² term of the quadratic-form test below;
  // here t = h = 10, so d = 1.
  const double d = std::sqrt(10.0 * 10.0) / 10.0;
  expect_rows(build_operator(true), {{1, 2, d}, {1, 2, d}}, {1, 3, 5});
  expect_rows(build_operator(false), {{1, 0, 0}, {1, 0, 0}}, {1, 2, 3});
}

TEST_F(DifferenceOperators, SingleColumnHasNoXDifferences) {
  prepare("1\n0 5 1\n2\n0 2 1\n8 2\n");
  ASSERT_EQ(npar(), 3);
  expect_rows(build_operator(true), {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {1, 2, 3, 4});
  // Across the z pairs t = 5 and the centre distances are 2.5 and 3. The bottom parameter repeats
  // the backward pair (2, 3).
  const double d12 = std::sqrt(5.0 * 2.5) / 2.5, d23 = std::sqrt(5.0 * 3.0) / 3.0;
  expect_rows(build_operator(false), {{1, 2, d12}, {2, 3, d23}, {2, 3, d23}}, {1, 3, 5, 7});
}

// Rows of one entry leave room: arrays of just the operator's entries take
// it whole, one entry fewer stops before anything is written.
TEST_F(DifferenceOperators, ArraysOfJustTheEntriesSuffice) {
  prepare(testing::mesh_3x2, "3 2\n1 0 1\n1 1 1\n");
  ASSERT_EQ(npar(), 5);
  const Operator full = build_operator(true);
  ASSERT_EQ(full.ia.back(), 9);  // 8 entries in room for 10
  for (const std::size_t room : {std::size_t{8}, std::size_t{7}}) {
    std::vector<double> a(room, -7.0);
    std::vector<int> ja(room, -7), ia(6, -7);
    // ia gets all npar + 1 = 6 starts in both runs; only a and ja are shortened.
    const RunResult r = run_captured([&] { build_wx(a, ja, ia); });
    if (room == 8) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(a, std::vector<double>(full.a.begin(), full.a.begin() + 8));
      EXPECT_EQ(ja, std::vector<int>(full.ja.begin(), full.ja.begin() + 8));
      EXPECT_EQ(ia, full.ia);
    } else {
      // The size check comes before any write, so a and ia keep their -7s.
      EXPECT_EQ(r.err, "ndx > size(Wx)\r\n");
      EXPECT_EQ(a, std::vector<double>(room, -7.0));
      EXPECT_EQ(ia, std::vector<int>(6, -7));
    }
  }
}

// Each output one entry too small makes the routine stop with a message naming that array. After
// all four cases a, ja and ia still hold -7, so no case writes past its arrays before stopping.
TEST_F(DifferenceOperators, ConsistencyStopsWriteNothingPastTheArrays) {
  prepare(testing::mesh_3x2);
  set_alphas(0.01, 1.0, 1.0);
  struct Case {
    const char* name;
    std::function<void()> body;
    const char* err;
  };
  std::vector<double> a(11, -7.0);
  std::vector<int> ja(11, -7), ia(7, -7);
  std::vector<double> five(5, -7.0), six(6, -7.0);
  Array2<int> zone;
  Array2<double> w;
  // Each coefficient case starts from fresh zone and weight arrays and a fresh zone read, first
  // freeing any zone arrays an earlier case left behind.
  auto zones = [&] {
    if (dipping_zones::zone_as.allocated()) free_zone_arrays();
    zone = {};
    w = {};
    zone.allocate(3, 2);
    w.allocate(3, 2);
    w.fill(1.0);
    int nzone = 0;
    read_dipping_file(0, "", zone, nzone);
  };
  // Six parameters need 12 entries in Wx and Wz and 6 coefficients, so 11 and 5 are each one
  // short.
  const std::vector<Case> cases = {
      {"Wx of 12 entries in 11", [&] { build_wx(a, ja, ia); }, "ndx > size(Wx)\r\n"},
      {"Wz of 12 entries in 11", [&] { build_wz(a, ja, ia); }, "ndz > size(Wz)\r\n"},
      {"WTWs of 5",
       [&] {
         zones();
         compute_wtws(five, zone, w);
       },
       "icount > size(WTWs)\r\n"},
      {"Bx of 5",
       [&] {
         zones();
         // six is passed as both Bz and Bxz; only Bx is short.
         compute_bx_bz_bxz(five, six, six, zone, w, w);
       },
       "icount > size(Bx)\r\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_captured(c.body);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_TRUE(r.stopped) << c.name;
  }
  EXPECT_EQ(a, std::vector<double>(11, -7.0));
  EXPECT_EQ(ja, std::vector<int>(11, -7));
  EXPECT_EQ(ia, std::vector<int>(7, -7));
  EXPECT_EQ(six[5], -7.0);  // entries 1 .. 5 of Bz and Bxz may be written
}

TEST_F(DifferenceOperators, InfluenceCellsAreTakenAndStop) {
  // One influence cell: 5 parameters, 6 cells taken.
  prepare(testing::mesh_3x2, "3 2\n1 1 1\n1 -1 1\n");
  // The -1 cell is walked by the builders but is not a parameter, so after 6 cells the row count
  // differs from npar = 5 and both builders stop.
  ASSERT_EQ(npar(), 5);
  std::vector<double> a(12, -7.0);
  std::vector<int> ja(12, -7), ia(6, -7);
  for (bool x : {true, false}) {
    RunResult r = run_captured([&] {
      if (x)
        build_wx(a, ja, ia);
      else
        build_wz(a, ja, ia);
    });
    EXPECT_EQ(r.err, "irow /= npar\r\n");
  }
  // Neither builder wrote an entry or a row start before stopping.
  EXPECT_EQ(a, std::vector<double>(12, -7.0));
  EXPECT_EQ(ia, std::vector<int>(6, -7));
}

// ---- the builder

class BuildObjective : public testing::ObjectiveTest {
 protected:
  // Checks what the builder left in model_objective. Component 1 must be exactly the diagonal
  // WTWs, one entry per row in its own column. Every component 1..ncomp must densely match
  // expected.W[k], and the assembled sum must match the sum of the expected components. The
  // reference total comes from the expected matrices rather than the built ones, so a wrong
  // component cannot be masked in the total.
  static void expect_components(const DenseObjective& expected) {
    using namespace model_objective;
    const int n = expected.npar;
    // Component 1: the diagonal written directly.
    const sparse_matrix& w1 = wtw_comp(1);
    EXPECT_EQ(w1.a.vector(), expected.WTWs);
    // One-based diagonal layout: row k holds column k and starts at k. For n = 3 that is ja {1, 2,
    // 3} and ia {1, 2, 3, 4}.
    std::vector<int> cols(static_cast<std::size_t>(n)), starts(static_cast<std::size_t>(n + 1));
    for (int k = 1; k <= n + 1; ++k) {
      if (k <= n) cols[static_cast<std::size_t>(k - 1)] = k;
      starts[static_cast<std::size_t>(k - 1)] = k;
    }
    EXPECT_EQ(w1.ja.vector(), cols);
    EXPECT_EQ(w1.ia.vector(), starts);
    Dense sum = testing::dense_zero(n);
    for (int k = 1; k <= ncomp; ++k) {
      const Dense got = testing::densify(wtw_comp(k), n);
      testing::expect_near_dense(got, expected.W[k], "component " + std::to_string(k));
      for (std::size_t r = 0; r < sum.size(); ++r)
        for (std::size_t c = 0; c < sum.size(); ++c) sum[r][c] += expected.W[k][r][c];
    }
    // The stored components keep no spare room.
    for (int k = 2; k <= ncomp; ++k) EXPECT_EQ(wtw_comp(k).a.size(), wtw_comp(k).ia(n + 1) - 1);
    const sparse_matrix total = testing::assembled_sum();
    testing::expect_near_dense(testing::densify(total, n), sum, "WTW");
  }
};

TEST_F(BuildObjective, WithoutDipGivesThreeComponents) {
  prepare(testing::mesh_3x2);
  set_alphas(0.01, 1.5, 0.5);
  // build takes the weight code and names, the dip code and the reference flag; here unit weights,
  // no dipping file, and the reference model used in the derivative terms.
  RunResult r = build(0, {}, 0, true);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.stopped) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file("quorvane.log"), crlf({"reference model will be used in the derivative terms."}));
  EXPECT_TRUE(model_objective::ref_in_deriv);
  ASSERT_EQ(model_objective::ncomp, 3);
  ASSERT_EQ(model_objective::wtw_comp.size(), 3);
  // Values are as, ax, az and dip; without a dipping file the single zone carries the alphas set
  // above.
  expect_components(testing::uniform_objective({0.01, 1.5, 0.5, 0.0}));
}

// Each component is checked as a quadratic form against sums written straight from the mesh, over
// 20 random models. The seed is fixed, so any failure repeats.
TEST_F(BuildObjective, QuadraticFormsAreWeightedSquaredDifferences) {
  prepare(testing::mesh_5x4, "5 4\n1 1 1 1 1\n1 1 0 1 1\n1 1 1 1 0\n0 1 1 1 1\n");
  const double as = 0.02, ax = 1.5, az = 0.25;
  set_alphas(as, ax, az);
  RunResult r = build(0, {}, 0, false);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.stopped) << r.out << r.err;
  EXPECT_FALSE(model_objective::ref_in_deriv);
  ASSERT_EQ(model_objective::ncomp, 3);

  using namespace mesh_data;
  const auto& act = active_cells::actidx;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<double> x(static_cast<std::size_t>(npar()));
    for (double& v : x) v = u(rng);
    auto at = [&](int p) { return x[static_cast<std::size_t>(p - 1)]; };
    // Each cell's difference with its neighbour along each axis: t·h·(dm/h)²,
    // weighted by the cell's coefficient.
    double phi_s = 0, phi_x = 0, phi_z = 0;
    for (int k = 1; k <= nz; ++k)
      for (int i = 1; i <= nx; ++i) {
        const int p = act(i, k);
        // Inactive cells have no parameter and add nothing.
        if (p == 0) continue;
        phi_s += as * dx(i) * dz(k) * at(p) * at(p);
        // Forward difference when the right neighbour is active, else backward when the left one
        // is, else no x term; this mirrors the operator's single zero entry.
        if (i < nx && act(i + 1, k) != 0) {
          const double h = (dx(i) + dx(i + 1)) / 2, g = (at(act(i + 1, k)) - at(p)) / h;
          phi_x += ax * dz(k) * h * g * g;
        } else if (i > 1 && act(i - 1, k) != 0) {
          const double h = (dx(i - 1) + dx(i)) / 2, g = (at(p) - at(act(i - 1, k))) / h;
          phi_x += ax * dz(k) * h * g * g;
        }
        if (k < nz && act(i, k + 1) != 0) {
          const double h = (dz(k) + dz(k + 1)) / 2, g = (at(act(i, k + 1)) - at(p)) / h;
          phi_z += az * dx(i) * h * g * g;
        } else if (k > 1 && act(i, k - 1) != 0) {
          const double h = (dz(k - 1) + dz(k)) / 2, g = (at(p) - at(act(i, k - 1))) / h;
          phi_z += az * dx(i) * h * g * g;
        }
      }
    // Index 0 is padding, so expected[k] lines up with the one-based component k.
    const double expected[] = {0, phi_s, phi_x, phi_z};
    for (int k = 1; k <= 3; ++k) {
      const sparse_matrix& w = model_objective::wtw_comp(k);
      // Tolerance is relative: 1e-11 of the expected value.
      EXPECT_NEAR(quadratic_form(w.a.span(), w.ja.span(), w.ia.span(), x), expected[k], 1e-11 * expected[k])
          << "component " << k;
    }
  }
}

// A dipping background: every Bxz is non-zero. From 6 by 6 cells on the cross
// term needs more than 6 entries a parameter.
struct DippingCase {
  const char* name;
  const char* mesh;
  int npar;
  // Exact number of entries stored in component 4.
  int cross_entries;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const DippingCase& c, std::ostream* os) { *os << c.name; }

class DippingBackground : public BuildObjective, public ::testing::WithParamInterface<DippingCase> {};

TEST_P(DippingBackground, BuildsTheCrossTerm) {
  const DippingCase c = GetParam();
  prepare(c.mesh);
  ASSERT_EQ(npar(), c.npar);
  write_file("dip", testing::dipping_background(1.0, 3.0, 30.0));
  // Dip code 1 reads the file "dip"; a 30 degree dip with ax ≠ az adds component 4, the cross
  // term.
  RunResult r = build(0, {}, 1, true);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.stopped) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(model_objective::ncomp, 4);
  const sparse_matrix& w4 = model_objective::wtw_comp(4);
  EXPECT_EQ(w4.a.size(), c.cross_entries);
  // A + A' is symmetric to the last bit.
  const Dense d4 = testing::densify(w4, c.npar);
  for (std::size_t i = 0; i < d4.size(); ++i)
    for (std::size_t j = 0; j < d4.size(); ++j) EXPECT_EQ(d4[i][j], d4[j][i]);
  expect_components(testing::uniform_objective({0.01, 1.0, 3.0, 30.0 * testing::degree}));
  const std::string head = crlf({"reference model will be used in the derivative terms.",
                                 "dipping information was read from: dip", ""});
  // Only the head of the log is fixed; later lines are not checked.
  EXPECT_EQ(read_file("quorvane.log").substr(0, head.size()), head);
}

// Test names take each case's name, so an instance reads …/Cells6x6.
INSTANTIATE_TEST_SUITE_P(Meshes, DippingBackground,
                         ::testing::Values(DippingCase{"Cells5x4", testing::mesh_5x4, 20, 118},
                                           DippingCase{"Cells6x6", testing::mesh_6x6, 36, 224},
                                           DippingCase{"Cells10x10", testing::mesh_10x10, 100, 656}),
                         [](const ::testing::TestParamInfo<DippingCase>& info) { return info.param.name; });

TEST_F(BuildObjective, RegionsWithTheirOwnDipsAndInactiveCells) {
  prepare(testing::mesh_5x4, "5 4\n1 1 1 1 1\n1 0 1 1 1\n1 1 1 1 1\n1 1 0 0 1\n");
  // Background without dip; one region over the right half with dip -40.
  write_file("dip", "0.01 1 1 0\n1\n0.05 2 0.5 -40 4\n12 0\n30 0\n30 20\n12 20\n");
  RunResult r = build(0, {}, 1, false);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.stopped) << r.out << r.err;
  ASSERT_EQ(model_objective::ncomp, 4);
  std::vector<ZoneValues> zones;
  // Expected zones follow the cell centres: a cell whose centre lies right of x = 12 takes the
  // region's values with dip -40 degrees, every other cell the background's. All weights are 1.
  for (int k = 1; k <= mesh_data::nz; ++k)
    for (int i = 1; i <= mesh_data::nx; ++i)
      zones.push_back(mesh_data::xc(i) > 12 ? ZoneValues{0.05, 2, 0.5, -40 * testing::degree}
                                             : ZoneValues{0.01, 1, 1, 0});
  const std::vector<double> ones(zones.size(), 1.0);
  expect_components(DenseObjective(ones, ones, ones, zones));
}

TEST_F(BuildObjective, NoCrossTermWhereDipsAreZeroOrCoefficientsEqual) {
  prepare(testing::mesh_5x4);
  const std::vector<std::string> dips{testing::dipping_background(1.0, 3.0, 0.0),
                                      testing::dipping_background(2.0, 2.0, 30.0)};
  for (const std::string& dip : dips) {
    // Clears the builder's arrays so the next build does not find them already allocated (see
    // SecondBuildEndsAtTheComponents).
    model_objective::wtw_comp = {};
    model_objective::WTW = {};
    model_objective::wtw_ja = {};
    model_objective::wtw_ia = {};
    write_file("dip", dip);
    RunResult r = build(0, {}, 1, true);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.stopped) << r.out << r.err;
    // Neither a zero dip nor equal ax and az adds component 4.
    EXPECT_EQ(model_objective::ncomp, 3);
    EXPECT_EQ(model_objective::wtw_comp.size(), 3);
  }
}

TEST_F(BuildObjective, WeightingFileGivesTheLastColumnAndRowTheirNeighboursValues) {
  prepare(testing::mesh_3x2);
  set_alphas(0.01, 1.0, 2.0);
  // S weights, then X (2 a row) and Z (3, one row).
  write_file("weights", "3 2\n1 2 3\n4 5 6\n7 8\n9 10\n11 12 13\n");
  RunResult r = build(1, {"weights"}, 0, true);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.stopped) << r.out << r.err;
  EXPECT_EQ(read_file("quorvane.log"), crlf({"reference model will be used in the derivative terms.",
                                             "weights were read from: weights"}));
  ASSERT_EQ(model_objective::ncomp, 3);
  // X has nx - 1 = 2 values per row, and Z has nz - 1 = 1 row. The builder copies each row's last
  // X weight into the last column, giving {7, 8, 8, 9, 10, 10}, and repeats the Z row in the last
  // row.
  const std::vector<double> sw{1, 2, 3, 4, 5, 6}, xw{7, 8, 8, 9, 10, 10}, zw{11, 12, 13, 11, 12, 13};
  expect_components(DenseObjective(sw, xw, zw, std::vector<ZoneValues>(6, ZoneValues{0.01, 1.0, 2.0, 0.0})));
}

TEST_F(BuildObjective, WeightFilesLeaveUnsetCellsAtOne) {
  // A single row of cells: there is no row to copy into the last one.
  prepare("1\n0 30 3\n1\n0 10 1\n");
  set_alphas(0.01, 1.0, 2.0);
  write_file("s", "2 1\n5 7\n");
  write_file("x", "2 1\n4 6\n");
  // Weight code 2 takes three names; the blank third leaves the Z weights at 1.
  RunResult r = build(2, {"s", "x", " "}, 0, true);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.stopped) << r.out << r.err;
  EXPECT_EQ(read_file("quorvane.log"), crlf({"reference model will be used in the derivative terms.",
                                             "S weights were read from: s", "X weights were read from: x"}));
  // s gives only 2 of the 3 cells, so cell 3 stays at 1. x's last value, 6, is copied into the
  // last column. With one row there is nothing to copy into Z, which stays at 1.
  const std::vector<double> sw{5, 7, 1}, xw{4, 6, 6}, zw{1, 1, 1};
  expect_components(DenseObjective(sw, xw, zw, std::vector<ZoneValues>(3, ZoneValues{0.01, 1.0, 2.0, 0.0})));
}

TEST_F(BuildObjective, InfluenceCellStopsInTheSmallestModelCoefficients) {
  prepare(testing::mesh_3x2, "3 2\n1 1 1\n1 -1 1\n");
  set_alphas(0.01, 1.0, 1.0);
  // The -1 cell makes compute_wtws count more cells than WTWs holds. The stop comes after the log
  // line and before any component is allocated.
  RunResult r = build(0, {}, 0, false);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.err, "icount > size(WTWs)\r\n");
  EXPECT_EQ(read_file("quorvane.log"), crlf({"reference model will not be used in the derivative terms."}));
  EXPECT_FALSE(model_objective::wtw_comp.allocated());
}

TEST_F(BuildObjective, BadWeightInputStopsAfterTheLogLine) {
  prepare(testing::mesh_3x2);
  // Weight code 3 is outside the codes 0, 1 and 2 used elsewhere. ref_in_deriv and its log line
  // are set before the weights are read, so both survive the stop.
  RunResult r = build(3, {}, 0, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.err, "bad weight_input\r\n");
  EXPECT_EQ(read_file("quorvane.log"), crlf({"reference model will be used in the derivative terms."}));
  EXPECT_TRUE(model_objective::ref_in_deriv);
}

TEST_F(BuildObjective, MapWithoutParametersBuildsAnEmptyObjective) {
  // The map's reader refuses such a map; a caller may still make one.
  prepare(testing::mesh_3x2);
  active_cells::actidx.fill(0);
  active_cells::npar = 0;
  write_file("dip", testing::dipping_background(1.0, 3.0, 30.0));
  // Even with a dipping file, zero parameters give only three components. Each is an empty matrix
  // whose ia holds just the start 1.
  RunResult r = build(0, {}, 1, true);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.stopped) << r.out << r.err;
  ASSERT_EQ(model_objective::ncomp, 3);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(model_objective::wtw_comp(k).ia.vector(), std::vector<int>{1});
  EXPECT_EQ(model_objective::wtw_ia.vector(), std::vector<int>{1});
  std::vector<double> none;
  std::vector<double> phi(4, 9.0);
  // Applying WTW to an empty model and taking its norms writes no error. phi, pre-filled with 9,
  // comes back as 4 zeros.
  r = run_captured([&] {
    apply_wtw(none, none, none);
    model_norm_components(none, none, phi);
  });
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(phi, std::vector<double>(4, 0.0));
}

TEST_F(BuildObjective, SecondBuildEndsAtTheComponents) {
  prepare(testing::mesh_3x2);
  set_alphas(0.01, 1.0, 1.0);
  ASSERT_EQ(build(0, {}, 0, true).status, 0);
  const auto first = model_objective::WTW.vector();
  // The second build fails with a nonzero status rather than a consistency stop, because the
  // components are already allocated. Its log line replaces the first build's, yet ncomp and the
  // assembled WTW keep the first build's values.
  RunResult r = build(0, {}, 0, false);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("already allocated"), std::string::npos) << r.err;
  EXPECT_EQ(read_file("quorvane.log"), crlf({"reference model will not be used in the derivative terms."}));
  EXPECT_EQ(model_objective::ncomp, 3);
  EXPECT_EQ(model_objective::WTW.vector(), first);
}

}  // namespace
}  // namespace quorvane
