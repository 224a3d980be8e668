// The warnings that the objective's build logs for rows of the sum that are
// not diagonally dominant, on the example files, as the README describes
// them: where they fire, and that the sum is positive definite all the same.
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/mesh/topography.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/model_alphas.hpp"
#include "quorvane/objective/model_objective.hpp"
#include "quorvane/objective/sum_matrix.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

const std::string examples = QUORVANE_EXAMPLES;
const std::string dominance = " Warning: not diag-dominant: i,sum_j{aij},aii";
// Written free-form: a blank, then the text with its own leading blank.
const std::string no_diagonal = "  warning: no diagonal element in row : ";

struct Warnings {
  std::set<std::pair<int, int>> not_dominant;  // cells (i, k) of the rows
  int no_diagonal = 0;
};

// Builds the example objective (set_alphas in mode 3 unless with_alphas is
// false) and collects the warnings of the log.
Warnings build(bool with_alphas, int dip_input) {
  testing::RunResult r = testing::run_captured([&] {
    open_log();
    read_mesh_and_topography(examples + "/mesh.txt", examples + "/topography.txt", true);
    read_active_cells(examples + "/active.txt");
    const double lengths[2] = {20.0, 10.0};
    if (with_alphas) set_alphas(3, {}, lengths);
    const std::string weights[1] = {examples + "/weighting.txt"};
    build_model_objective(1, weights, dip_input, examples + "/dipping.txt", true);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.out, "");
  std::vector<std::pair<int, int>> cell(active_cells::npar + 1);
  for (int k = 1; k <= mesh_data::nz; ++k)
    for (int i = 1; i <= mesh_data::nx; ++i)
      if (int p = active_cells::actidx(i, k); p > 0) cell[p] = {i, k};
  Warnings w;
  const std::string log = testing::read_file("quorvane.log");
  for (std::size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = log.substr(at, end - at);
    if (line.rfind(dominance, 0) == 0) w.not_dominant.insert(cell.at(std::stoi(line.substr(dominance.size(), 5))));
    if (line.rfind(no_diagonal, 0) == 0) ++w.no_diagonal;
  }
  return w;
}

// Whether the sum, as a dense matrix, is symmetric and has a Cholesky factor.
bool symmetric_positive_definite() {
  using namespace model_objective;
  const int n = active_cells::npar;
  std::vector<double> a(static_cast<std::size_t>(n) * n, 0.0);
  auto at = [&](int r, int c) -> double& { return a[static_cast<std::size_t>(r) * n + c]; };
  for (int r = 1; r <= n; ++r)
    for (int l = wtw_ia(r); l < wtw_ia(r + 1); ++l) at(r - 1, wtw_ja(l) - 1) += WTW(l);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < r; ++c)
      if (at(r, c) != at(c, r)) return false;
  for (int j = 0; j < n; ++j) {
    double d = at(j, j);
    for (int k = 0; k < j; ++k) d -= at(j, k) * at(j, k);
    if (!(d > 0.0)) return false;
    at(j, j) = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      double s = at(i, j);
      for (int k = 0; k < j; ++k) s -= at(i, k) * at(j, k);
      at(i, j) = s / at(j, j);
    }
  }
  return true;
}

class BuildWarnings : public testing::TempDirTest {};

// The 30 degree region (columns 4 to 11 of rows 2 to 5, a_x 1 and a_z 0.1)
// adds a cross term; with a_s 0.01 on cells of 10 by 10 its rows fall short.
TEST_F(BuildWarnings, RowsInsideTheDippingRegion) {
  Warnings w = build(true, 1);
  std::set<std::pair<int, int>> expected;
  for (int k = 3; k <= 5; ++k)
    for (int i = 5; i <= 11; ++i) expected.insert({i, k});
  EXPECT_EQ(w.not_dominant, expected);
  EXPECT_EQ(w.no_diagonal, 0);
  EXPECT_EQ(model_objective::ncomp, 4);
  EXPECT_TRUE(symmetric_positive_definite());
}

TEST_F(BuildWarnings, NoneWithoutADip) {
  Warnings w = build(true, 0);
  EXPECT_TRUE(w.not_dominant.empty());
  EXPECT_EQ(w.no_diagonal, 0);
  EXPECT_EQ(model_objective::ncomp, 3);
  EXPECT_TRUE(symmetric_positive_definite());
}

// Without set_alphas every coefficient is 0: every row has both warnings.
TEST_F(BuildWarnings, EveryRowWithoutCoefficients) {
  Warnings w = build(false, 0);
  EXPECT_EQ(static_cast<int>(w.not_dominant.size()), active_cells::npar);
  EXPECT_EQ(w.no_diagonal, active_cells::npar);
}

}  // namespace
}  // namespace quorvane
