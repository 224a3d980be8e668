#include "quorvane/objective/operator_products.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/mesh/topography.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/dipping_zones.hpp"
#include "quorvane/objective/model_objective.hpp"
#include "quorvane/objective/model_weights.hpp"
#include "quorvane/objective/sparse_ops.hpp"
#include "objective/module_reset.hpp"
#include "objective/objective_fixture.hpp"
#include "objective/sparse_random.hpp"
#include "objective/sparse_reference.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::Csr;
using testing::RandomSparse;
using testing::same_bits;

// An operator as the builder's are made: n rows one after the other, each
// one or two distinct ascending columns in 1 .. n. Rows pair a cell with the
// next one or the one before, or two columns anywhere, or hold one column
// (often column 1, as the single zero entries do), so that a column may lie
// in many rows. Values and weights include zeros of both signs, NaN and
// infinities.
Csr random_operator(RandomSparse& rng, int n, double singles = 0.1) {
  Csr A;
  A.ia.push_back(1);
  for (int r = 1; r <= n; ++r) {
    const int shape = rng.chance(singles) ? 0 : rng.uniform(1, 9);
    if (shape == 0 || n == 1) {
      A.ja.push_back(rng.chance(0.7) ? 1 : rng.uniform(1, n));
    } else if (shape <= 4 && r < n) {
      A.ja.push_back(r);
      A.ja.push_back(r + 1);
    } else if (shape <= 6 && r > 1) {
      A.ja.push_back(r - 1);
      A.ja.push_back(r);
    } else {
      const int c1 = rng.uniform(1, n - 1);
      A.ja.push_back(c1);
      A.ja.push_back(rng.uniform(c1 + 1, n));
    }
    A.ia.push_back(static_cast<int>(A.ja.size()) + 1);
  }
  A.entries = static_cast<long long>(A.ja.size());
  A.a = rng.values(A.ja.size());
  // Room after the entries, as the builder's work arrays have.
  A.a.resize(A.a.size() + static_cast<std::size_t>(rng.uniform(0, 2)), 5.0);
  A.ja.resize(A.a.size(), 1);
  return A;
}

detail::Operator operator_of(const Csr& A, int n) { return {A.a, A.ja, A.ia, n}; }

std::vector<double> vec(const Array1<double>& a) { return {a.vector().begin(), a.vector().end()}; }
std::vector<int> vec(const Array1<int>& a) { return {a.vector().begin(), a.vector().end()}; }

void expect_same_record(const sparse_matrix& expected, const sparse_matrix& got) {
  ASSERT_TRUE(same_bits(vec(expected.a), vec(got.a)));
  ASSERT_EQ(vec(expected.ja), vec(got.ja));
  ASSERT_EQ(vec(expected.ia), vec(got.ia));
}

int order_for(RandomSparse& rng, unsigned seed) { return seed % 10 == 0 ? rng.uniform(10, 60) : rng.uniform(1, 8); }

// A'·diag(w)·A by the literal loops, stored as store_sparse stores it.
sparse_matrix literal_normal_product(Csr A, int n, const std::vector<double>& w) {
  const std::size_t cap = static_cast<std::size_t>(n * n) + A.a.size();
  std::vector<double> c(cap);
  std::vector<int> jc(cap), ic(static_cast<std::size_t>(n + 1));
  reference::normal_product(A.a, A.ja, A.ia, c, jc, ic, w);
  sparse_matrix comp;
  store_sparse(comp, c, jc, ic);
  return comp;
}

TEST(OperatorProducts, SmoothnessTermMatchesLiteralLoops) {
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomSparse rng(seed);
    const int n = order_for(rng, seed);
    active_cells::npar = n;
    const Csr A = random_operator(rng, n, seed % 5 == 0 ? 0.8 : 0.1);
    const std::vector<double> w = rng.values(static_cast<std::size_t>(n));
    const sparse_matrix expected = literal_normal_product(A, n, w);

    const detail::Operator op = operator_of(A, n);
    const detail::OperatorColumns columns(op);
    sparse_matrix got;
    detail::store_operator_product(op, columns, w, got);
    ASSERT_NO_FATAL_FAILURE(expect_same_record(expected, got));
  }
}

// Every column's rows, ascending, with the positions of their entries in it,
// and the most rows of a column, as a plain
// pass over the rows gives them: the entries are counted in two halves at
// once and a column's cursor is kept while the entries stay in it, so
// columns met in both halves, odd and tiny orders, runs of one column and
// many rows in column 1 are the cases that matter.
TEST(OperatorProducts, ColumnGroupsHoldEachColumnsRowsAscending) {
  RandomSparse rng(11);
  for (unsigned seed = 0; seed < 300; ++seed) {
    const int n = seed < 6 ? static_cast<int>(seed) + 1 : order_for(rng, seed);
    const Csr A = random_operator(rng, n, seed % 3 == 0 ? 0.6 : 0.1);
    std::vector<std::vector<std::pair<int, int>>> expected(static_cast<std::size_t>(n) + 1);
    for (int h = 1; h <= n; ++h)
      for (int k = A.ia[static_cast<std::size_t>(h - 1)]; k < A.ia[static_cast<std::size_t>(h)]; ++k)
        expected[static_cast<std::size_t>(A.ja[static_cast<std::size_t>(k - 1)])].emplace_back(h, k);
    const detail::OperatorColumns columns(operator_of(A, n));
    std::size_t most = 0;
    for (int i = 1; i <= n; ++i) {
      std::vector<std::pair<int, int>> got;
      for (const detail::ColumnEntry& e : columns.rows_of(i)) got.emplace_back(e.row(), e.position(operator_of(A, n)));
      ASSERT_EQ(got, expected[static_cast<std::size_t>(i)]) << "seed " << seed << ", column " << i;
      most = std::max(most, got.size());
    }
    ASSERT_EQ(static_cast<std::size_t>(columns.most()), most) << "seed " << seed;
  }
}

TEST(OperatorProducts, ColumnGroupsServeAnotherOperatorOfTheSameOrder) {
  RandomSparse rng(7);
  const int n = 40;
  active_cells::npar = n;
  const Csr A = random_operator(rng, n);
  const Csr B = random_operator(rng, n);
  const std::vector<double> w = rng.values(static_cast<std::size_t>(n));
  detail::OperatorColumns columns(operator_of(A, n));
  columns.group(operator_of(B, n));
  sparse_matrix got;
  detail::store_operator_product(operator_of(B, n), columns, w, got);
  expect_same_record(literal_normal_product(B, n, w), got);
}

// X = Ax'·diag(w)·Az and X + X' by the literal loops, X's entry count.
struct LiteralCross {
  sparse_matrix term;
  long long x_entries = 0;
};

LiteralCross literal_cross_term(const Csr& Ax, const Csr& Az, int n, const std::vector<double>& w) {
  const std::size_t cap = static_cast<std::size_t>(n * n) + 1;
  std::vector<double> at(Ax.a.size());
  std::vector<int> jat(Ax.a.size()), iat(static_cast<std::size_t>(n + 1));
  reference::transpose<const double, const int>(std::span<const double>(Ax.a), std::span<const int>(Ax.ja),
                                                std::span<const int>(Ax.ia), at, jat, iat);
  std::vector<double> c(cap);
  std::vector<int> jc(cap), ic(static_cast<std::size_t>(n + 1));
  reference::weighted_product(at, jat, iat, Az.a, Az.ja, Az.ia, c, jc, ic, w);
  LiteralCross out;
  out.x_entries = ic[static_cast<std::size_t>(n)] - 1;
  std::vector<double> b(2 * cap);
  std::vector<int> jb(2 * cap), ib(static_cast<std::size_t>(n + 1));
  reference::add_transpose(n, c, jc, ic, b, jb, ib);
  store_sparse(out.term, b, jb, ib);
  return out;
}

TEST(OperatorProducts, CrossTermMatchesLiteralLoops) {
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomSparse rng(seed);
    const int n = order_for(rng, seed);
    active_cells::npar = n;
    // Many single entries in one operator or the other give result rows of
    // many columns.
    const Csr Ax = random_operator(rng, n, seed % 5 == 1 ? 0.8 : 0.1);
    const Csr Az = random_operator(rng, n, seed % 5 == 2 ? 0.8 : 0.1);
    std::vector<double> w = rng.values(static_cast<std::size_t>(n));
    if (rng.chance(0.2)) std::fill(w.begin(), w.end(), 0.0);
    const LiteralCross expected = literal_cross_term(Ax, Az, n, w);

    const detail::Operator x = operator_of(Ax, n);
    const detail::Operator z = operator_of(Az, n);
    const detail::OperatorColumns x_columns(x), z_columns(z);
    sparse_matrix got;
    detail::store_operator_cross_term(x, x_columns, z, z_columns, w, 5 * n, got);
    ASSERT_NO_FATAL_FAILURE(expect_same_record(expected.term, got));

    // One entry of X too many for the room: the stop of the one-sided product.
    if (expected.x_entries >= 1) {
      sparse_matrix short_of_room;
      const testing::RunResult r = testing::run_captured([&] {
        detail::store_operator_cross_term(x, x_columns, z, z_columns, w, expected.x_entries - 1, short_of_room);
      });
      ASSERT_EQ(r.err, "p > size(c)\r\n");
    }
  }
}

// The whole build against the same steps taken with the general kernels and
// the general sum on random meshes, maps, weights and dipping backgrounds:
// every component, the sum and the log the same to the last bit.
class BuildAgainstGeneralKernels : public testing::ObjectiveTest {
 protected:
  struct Objective {
    std::vector<sparse_matrix> comps;
    std::vector<double> WTW;
    std::vector<int> wtw_ja, wtw_ia;
    std::string log;
  };

  static Objective take_objective() {
    using namespace model_objective;
    Objective o;
    for (int k = 1; k <= ncomp; ++k) o.comps.push_back(std::move(wtw_comp(k)));
    o.WTW.assign(WTW.vector().begin(), WTW.vector().end());
    o.wtw_ja.assign(wtw_ja.vector().begin(), wtw_ja.vector().end());
    o.wtw_ia.assign(wtw_ia.vector().begin(), wtw_ia.vector().end());
    testing::reset_objective();
    flush(log_unit);
    o.log = testing::read_file("quorvane.log");
    return o;
  }

  // The builder's steps with csr_normal_product, csr_weighted_product,
  // add_transpose, store_sparse, assemble_wtw and check_wtw_diagonal.
  static void general_build(int weight_input, const std::vector<std::string>& files) {
    using namespace model_objective;
    const int nx = mesh_data::nx, nz = mesh_data::nz, npar = active_cells::npar;
    const auto n = static_cast<std::size_t>(npar);
    Array2<double> xw, zw, sw;
    Array2<int> zone;
    xw.allocate(nx, nz);
    zw.allocate(nx, nz);
    sw.allocate(nx, nz);
    zone.allocate(nx, nz);
    xw.fill(1.0);
    zw.fill(1.0);
    sw.fill(1.0);
    get_weights(weight_input, files, sw, xw, zw);
    if (weight_input != 0) {
      for (int k = 1; k <= nz; ++k) xw(nx, k) = xw(nx - 1, k);
      for (int i = 1; i <= nx; ++i) zw(i, nz) = zw(i, nz - 1);
    }
    int nzone = 0;
    read_dipping_file(1, "dip", zone, nzone);
    std::vector<double> WTWs(n), Bx(n), Bz(n), Bxz(n);
    compute_wtws(WTWs, zone, sw);
    compute_bx_bz_bxz(Bx, Bz, Bxz, zone, xw, zw);
    const bool cross = std::any_of(Bxz.begin(), Bxz.end(), [](double b) { return !(b == 0.0); });
    ncomp = cross ? 4 : 3;
    wtw_comp.allocate(ncomp);
    std::vector<int> diag_cols(n), diag_starts(n + 1);
    for (int k = 1; k <= npar + 1; ++k) diag_starts[static_cast<std::size_t>(k - 1)] = k;
    for (int k = 1; k <= npar; ++k) diag_cols[static_cast<std::size_t>(k - 1)] = k;
    wtw_comp(1) = testing::sparse_of(WTWs, diag_cols, diag_starts);
    std::vector<double> wx(2 * n), wz(2 * n), p(3 * n), c(5 * n);
    std::vector<int> jwx(2 * n), iwx(n + 1), jwz(2 * n), iwz(n + 1), jp(3 * n), ip(n + 1), jc(5 * n), ic(n + 1);
    build_wx(wx, jwx, iwx);
    csr_normal_product(wx, jwx, iwx, p, jp, ip, Bx);
    store_sparse(wtw_comp(2), p, jp, ip);
    build_wz(wz, jwz, iwz);
    if (cross) csr_weighted_product(wx, jwx, iwx, wz, jwz, iwz, c, jc, ic, Bxz);
    csr_normal_product(wz, jwz, iwz, p, jp, ip, Bz);
    store_sparse(wtw_comp(3), p, jp, ip);
    if (cross) {
      const std::size_t room = 2 * static_cast<std::size_t>(ic[n] - 1);
      std::vector<double> b(room);
      std::vector<int> jb(room), ib(n + 1);
      add_transpose(c, jc, ic, b, jb, ib);
      store_sparse(wtw_comp(4), b, jb, ib);
    }
    assemble_wtw();
    check_wtw_diagonal();
  }
};

TEST_F(BuildAgainstGeneralKernels, EveryComponentTheSumAndTheLog) {
  std::mt19937 rng(2024);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int with_cross_term = 0, with_warnings = 0;
  for (int trial = 1; trial <= 70; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // The last trials: a single cell column or row, whose operators hold
    // single entries in every row (outside what the weighting file covers).
    const bool strip = trial > 60;
    const int nx = strip ? (trial % 2 == 0 ? 1 : uniform(20, 40)) : uniform(2, 9);
    const int nz = strip ? (nx == 1 ? uniform(20, 40) : 1) : uniform(2, 7);
    // Uneven cells: two segments each way (one for a single cell).
    auto axis = [&](int n, int scale) {
      if (n == 1) return std::string("1\n0 ") + std::to_string(uniform(1, 5)) + " 1\n";
      const int first = uniform(1, n - 1), end = first * uniform(1, 3);
      return "2\n0 " + std::to_string(end) + " " + std::to_string(first) + "\n" +
             std::to_string(end + scale * (n - first)) + " " + std::to_string(n - first) + "\n";
    };
    testing::write_file("mesh", axis(nx, 2) + axis(nz, 3));
    // A map with inactive cells now and then.
    std::string act = std::to_string(nx) + " " + std::to_string(nz) + "\n";
    for (int c = 0; c < nx * nz; ++c) act += uniform(0, 4) == 0 ? "0 " : "1 ";
    testing::write_file("act", act);
    testing::reset_mesh_and_map();
    const testing::RunResult read = testing::run_captured([] {
      open_log();
      read_mesh_and_topography("mesh", "", false);
      read_active_cells("act");
    });
    ASSERT_FALSE(read.stopped) << read.out << read.err;
    // Random weights; a background that dips, or not, and a region.
    std::string weights = std::to_string(nx) + " " + std::to_string(nz) + "\n";
    auto add_weights = [&](int count) {
      for (int c = 0; c < count; ++c) weights += std::to_string(uniform(1, 9) * 0.25) + " ";
      weights += "\n";
    };
    add_weights(nx * nz);
    add_weights((nx - 1) * nz);
    add_weights(nx * (nz - 1));
    testing::write_file("weights", weights);
    const int weight_input = strip ? 0 : uniform(0, 1);
    const std::vector<std::string> files{"weights"};
    const int dip = !strip && uniform(0, 2) == 0 ? 0 : uniform(-80, 80);
    testing::write_file("dip", "0.01 1.0 " + std::to_string(uniform(1, 4) * 0.5) + " " + std::to_string(dip) +
                                   "\n1\n0.02 2 1 45 4\n0 0\n5 0\n5 5\n0 5\n");

    testing::RunResult r = build(weight_input, files, 1, true);
    ASSERT_FALSE(r.stopped) << r.err;
    const Objective built = take_objective();

    r = testing::run_captured([&] {
      open_log();
      general_build(weight_input, files);
    });
    ASSERT_FALSE(r.stopped) << r.err;
    const Objective general = take_objective();

    ASSERT_EQ(built.comps.size(), general.comps.size());
    for (std::size_t k = 0; k < built.comps.size(); ++k) {
      SCOPED_TRACE("component " + std::to_string(k + 1));
      ASSERT_NO_FATAL_FAILURE(expect_same_record(general.comps[k], built.comps[k]));
    }
    ASSERT_TRUE(same_bits(general.WTW, built.WTW));
    ASSERT_EQ(general.wtw_ja, built.wtw_ja);
    ASSERT_EQ(general.wtw_ia, built.wtw_ia);
    const std::string first_line = "reference model will be used in the derivative terms.\r\n";
    ASSERT_EQ(built.log, first_line + general.log);
    with_cross_term += built.comps.size() == 4;
    with_warnings += built.log.find("Warning") != std::string::npos;
  }
  EXPECT_GT(with_cross_term, 10);
  EXPECT_GT(with_warnings, 10);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

class BuilderSum : public testing::TempDirTest {};

// A row of the builder's sum with an eleventh column stops as the general
// sum does, with the rows before it in place and nothing logged.
TEST_F(BuilderSum, AnEleventhColumnStopsWithTheRowsBefore) {
  using namespace model_objective;
  active_cells::npar = 12;
  ncomp = 2;
  wtw_comp.allocate(2);
  std::vector<int> cols(12), starts(13);
  for (int k = 1; k <= 12; ++k) cols[static_cast<std::size_t>(k - 1)] = k;
  for (int k = 1; k <= 13; ++k) starts[static_cast<std::size_t>(k - 1)] = k;
  wtw_comp(1) = testing::sparse_of(std::vector<double>(12, 1.0), cols, starts);
  // Row 1 empty, row 2 holds columns 3 .. 12 besides its diagonal.
  std::vector<int> ia(13, 11);
  ia[0] = 1;
  ia[1] = 1;
  std::vector<int> ja;
  for (int c = 3; c <= 12; ++c) ja.push_back(c);
  wtw_comp(2) = testing::sparse_of(std::vector<double>(10, 2.0), ja, ia);
  const testing::RunResult r = testing::run_captured([] {
    open_log();
    detail::assemble_and_check_builder_wtw();
  });
  EXPECT_EQ(r.err, "icnt > size(row)\r\n");
  EXPECT_EQ(WTW.vector(), (std::vector<double>{1.0}));
  EXPECT_EQ(wtw_ja.vector(), (std::vector<int>{1}));
  EXPECT_EQ(testing::read_file("quorvane.log"), "");
}

// The builder's sum against assemble_wtw and check_wtw_diagonal on random
// components: rows of ascending runs, as the builder's are, or of columns in
// any order and some twice, and now and then a row of more than ten columns;
// for some seeds rows that mostly repeat the offsets of the row before.
// The same sum and the same log (past a thousand warnings on the largest
// orders); at a stop the same message, the rows before it, nothing logged.
TEST_F(BuilderSum, MatchesTheGeneralSumAndCheck) {
  using namespace model_objective;
  int stops = 0, long_logs = 0;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomSparse rng(seed);
    const int npar = seed % 40 == 0 ? rng.uniform(1500, 3000) : rng.uniform(1, 40);
    const int components = rng.uniform(2, 4);
    const int longest = seed % 7 == 0 ? 9 : 3;  // three a row: never more than ten columns
    std::vector<Csr> comps(static_cast<std::size_t>(components));
    comps[0].a = rng.values(static_cast<std::size_t>(npar));
    for (int k = 1; k <= npar; ++k) comps[0].ja.push_back(k);
    for (int k = 1; k <= npar + 1; ++k) comps[0].ia.push_back(k);
    // Every third seed, the rows of each component mostly repeat the
    // offsets (column − row) of the row before, as a mesh's rows do, now
    // and then with one offset moved.
    const bool repeating = seed % 3 == 0;
    for (int k = 1; k < components; ++k) {
      Csr& c = comps[static_cast<std::size_t>(k)];
      c.ia.push_back(1);
      std::vector<int> offsets;
      for (int h = 1; h <= npar; ++h) {
        const int length = rng.uniform(0, longest);
        const std::size_t row_start = c.ja.size();
        if (repeating && h > 1 && rng.chance(0.85)) {
          std::vector<int> next = offsets;
          if (!next.empty() && rng.chance(0.1)) next[static_cast<std::size_t>(rng.uniform(0, static_cast<int>(next.size()) - 1))] += rng.chance(0.5) ? 1 : -1;
          for (const int o : next)
            if (h + o >= 1 && h + o <= npar) c.ja.push_back(h + o);
        } else if (rng.chance(0.8)) {
          // One or two ascending runs of distinct columns about the diagonal.
          const int runs = rng.uniform(1, 2);
          for (int run = 0; run < runs; ++run) {
            int col = std::max(1, h - rng.uniform(0, 5));
            for (int e = 0; e < length && col <= npar; ++e, col += rng.uniform(1, 3)) c.ja.push_back(col);
          }
        } else {
          for (int e = 0; e < length; ++e) c.ja.push_back(rng.uniform(1, npar));
        }
        offsets.clear();
        for (std::size_t e = row_start; e < c.ja.size(); ++e) offsets.push_back(c.ja[e] - h);
        c.ia.push_back(static_cast<int>(c.ja.size()) + 1);
      }
      c.a = rng.values(c.ja.size());
    }

    struct Sum {
      std::vector<double> v;
      std::vector<int> ja, ia;
      testing::RunResult run;
      std::string log;
    };
    auto sum = [&](bool builder) {
      testing::reset_objective();
      active_cells::npar = npar;
      ncomp = components;
      wtw_comp.allocate(components);
      for (int k = 1; k <= components; ++k) {
        const Csr& c = comps[static_cast<std::size_t>(k - 1)];
        wtw_comp(k) = testing::sparse_of(c.a, c.ja, c.ia);
      }
      Sum out;
      out.run = testing::run_captured([&] {
        open_log();
        if (builder) {
          detail::assemble_and_check_builder_wtw();
        } else {
          assemble_wtw();
          check_wtw_diagonal();
        }
      });
      out.v.assign(WTW.vector().begin(), WTW.vector().end());
      out.ja.assign(wtw_ja.vector().begin(), wtw_ja.vector().end());
      out.ia.assign(wtw_ia.vector().begin(), wtw_ia.vector().end());
      out.log = testing::read_file("quorvane.log");
      return out;
    };
    const Sum general = sum(false);
    const Sum built = sum(true);

    ASSERT_EQ(built.run.err, general.run.err);
    ASSERT_EQ(built.log, general.log);
    if (general.run.stopped) {
      ASSERT_EQ(general.run.err, "icnt > size(row)\r\n");
      ASSERT_EQ(built.log, "");
      // The rows before the stop, as the general sum has them.
      ASSERT_LE(built.v.size(), general.v.size());
      ASSERT_TRUE(same_bits(built.v, std::vector<double>(general.v.begin(), general.v.begin() + built.v.size())));
      ASSERT_EQ(built.ja, std::vector<int>(general.ja.begin(), general.ja.begin() + built.ja.size()));
      ++stops;
    } else {
      ASSERT_FALSE(built.run.stopped);
      ASSERT_TRUE(same_bits(built.v, general.v));
      ASSERT_EQ(built.ja, general.ja);
      long_logs += std::count(general.log.begin(), general.log.end(), '\n') > 1024;
    }
    ASSERT_EQ(built.ia, general.ia);
  }
  EXPECT_GT(stops, 5);
  EXPECT_GT(long_logs, 3);
}

class BuildObjectiveMap : public testing::ObjectiveTest {};

// A map whose numbers a caller has changed stops before the products.
TEST_F(BuildObjectiveMap, CellsNumberedOutOfOrderStop) {
  prepare(testing::mesh_3x2);
  set_alphas(0.01, 1.0, 1.0);
  std::swap(active_cells::actidx(1, 1), active_cells::actidx(3, 2));
  const testing::RunResult r = build(0, {}, 0, true);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.err, "actidx not numbered in cell order\r\n");
  EXPECT_EQ(model_objective::ncomp, 3);
  EXPECT_FALSE(model_objective::wtw_comp(2).a.allocated());
}

}  // namespace
}  // namespace quorvane
