// The active-cell, dipping, weighting and weight files of examples/, on the
// example mesh, as the README describes them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/mesh/topography.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/dipping_zones.hpp"
#include "quorvane/objective/model_weights.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

const std::string examples = QUORVANE_EXAMPLES;

class InputExamples : public testing::TempDirTest {
 protected:
  // Runs body after opening the log and reading the example mesh and
  // topography; it must end without a stop and without a console line.
  static void run(const std::function<void()>& body) {
    testing::RunResult r = testing::run_captured([&] {
      open_log();
      read_mesh_and_topography(examples + "/mesh.txt", examples + "/topography.txt", true);
      body();
    });
    ASSERT_EQ(r.status, 0);
    ASSERT_FALSE(r.stopped);
    EXPECT_EQ(r.out, "");
  }
  // One row of a cell array, (1, k) .. (nx, k).
  template <typename T>
  static std::vector<T> row(const Array2<T>& a, int k) {
    std::vector<T> r;
    for (int i = 1; i <= a.extent(1); ++i) r.push_back(a(i, k));
    return r;
  }
  static Array2<double> unset() {
    Array2<double> a;
    a.allocate(14, 7);
    a.fill(-1.0);
    return a;
  }
};

TEST_F(InputExamples, ActiveCellsBesideAndBelowTheSurface) {
  run([] { read_active_cells(examples + "/active.txt"); });
  using namespace active_cells;
  // The file's 0 in the side columns and the bottom row, and the air cells
  // of columns 6 to 13 in the top row.
  EXPECT_EQ(npar, 64);
  EXPECT_EQ(ninactive, 34);
  EXPECT_EQ(ninfluence, 0);
  EXPECT_EQ(row(actidx, 1), (std::vector<int>{0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(row(actidx, 2), (std::vector<int>{0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0}));
  EXPECT_EQ(actidx(13, 6), 64);
  EXPECT_EQ(row(actidx, 7), std::vector<int>(14, 0));
}

TEST_F(InputExamples, DippingRegionTakesTheCentresInside) {
  Array2<int> zone;
  int nzone = 0;
  run([&] {
    zone.allocate(14, 7);
    read_dipping_file(1, examples + "/dipping.txt", zone, nzone);
  });
  using namespace dipping_zones;
  EXPECT_EQ(nzone, 2);
  EXPECT_EQ(zone_as.vector(), (std::vector<double>{0.01, 0.01}));
  EXPECT_EQ(zone_ax.vector(), (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(zone_az.vector(), (std::vector<double>{1.0, 0.1}));
  EXPECT_EQ(zone_dip(1), 0.0);
  EXPECT_EQ(zone_dip(2), 30.0 * 0.0174532925199433);  // degrees to radians
  // Cell centres x -35 .. 35 (columns 4 to 11) at depths 15 .. 45 (rows 2 to 5).
  const std::vector<int> outside(14, 1), inside = {1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1};
  for (int k = 1; k <= 7; ++k) EXPECT_EQ(row(zone, k), k >= 2 && k <= 5 ? inside : outside) << "row " << k;
}

TEST_F(InputExamples, WeightingFileFillsAllButTheLastColumnAndRow) {
  Array2<double> s = unset(), x = unset(), z = unset();
  run([&] { read_weighting_file(examples + "/weighting.txt", s, x, z); });
  std::vector<double> x_row(13, 1.0), z_row2(14, 2.0), z_row1(14, 1.0);
  x_row.push_back(-1.0);
  for (int k = 1; k <= 7; ++k) {
    EXPECT_EQ(row(s, k), std::vector<double>(14, 1.0));
    EXPECT_EQ(row(x, k), x_row);
    EXPECT_EQ(row(z, k), k <= 2 ? z_row2 : k <= 6 ? z_row1 : std::vector<double>(14, -1.0));
  }
}

TEST_F(InputExamples, WeightFilesFillTheirLeadingBlocks) {
  Array2<double> s = unset(), x = unset(), z = unset();
  const std::vector<std::string> names = {examples + "/s_weights.txt", examples + "/x_weights.txt",
                                          examples + "/z_weights.txt"};
  run([&] { read_three_weight_files(names, s, x, z); });
  std::vector<double> x_row(13, 1.0);
  x_row.push_back(-1.0);
  for (int k = 1; k <= 7; ++k) {
    EXPECT_EQ(row(s, k), std::vector<double>(14, 1.0));
    EXPECT_EQ(row(x, k), x_row);
    EXPECT_EQ(row(z, k), std::vector<double>(14, k <= 2 ? 2.0 : -1.0));
  }
}

}  // namespace
}  // namespace quorvane
