// The topography file of examples/, as the README describes it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/mesh/topography.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

class TopographyExample : public testing::TempDirTest {};

TEST_F(TopographyExample, ColumnsRightOfMinus20HaveOneAirCell) {
  const std::string examples = QUORVANE_EXAMPLES;
  testing::RunResult r = testing::run_captured([&] {
    open_log();
    read_mesh_and_topography(examples + "/mesh.txt", examples + "/topography.txt", true);
  });
  ASSERT_EQ(r.status, 0);
  ASSERT_FALSE(r.stopped);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(topo_data::have_topo);
  // Depth of the surface = 100 - elevation: 5 at x = -120 (outside the mesh),
  // 2 at x = -40, 12 at x = 20, interpolated at the nodes in between.
  EXPECT_EQ(topo_data::ztopo(1), 4.25);   // x = -100
  EXPECT_EQ(topo_data::ztopo(4), 2.0);    // x = -40
  EXPECT_EQ(topo_data::ztopo(10), 12.0);  // x = 20
  // Columns 1 to 5 (x -100 to -20) have their mean surface nearer depth 0,
  // columns 6 to 14 (x -20 to 100) nearer depth 10: one cell above the
  // surface. Column 14's mean, depth 15, lies halfway and goes to the upper node.
  EXPECT_EQ(topo_data::nair.vector(), (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

}  // namespace
}  // namespace quorvane
