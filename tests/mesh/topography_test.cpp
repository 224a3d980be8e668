#include "quorvane/mesh/topography.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::crlf;
using testing::read_file;
using testing::RunResult;
using testing::write_file;

// x nodes 0, 25, 50, 75, 100; z nodes 0, 10, 20, 30, 40.
const char* const mesh25 = "1\n0 100 4\n1\n0 40 4\n";
// x nodes 0, 32, 64, 96, 128; z nodes 0, 10, 20, 30, 40.
const char* const mesh32 = "1\n0 128 4\n1\n0 40 4\n";

const std::string mesh_log = crlf({"", "mesh was read from: mesh"});

class Topography : public testing::TempDirTest {
 protected:
  RunResult run(const std::string& mesh, const std::string& topo, bool use_topo = true,
                const std::string& name = "topo") {
    write_file("mesh", mesh);
    if (!topo.empty()) write_file("topo", topo);
    return testing::run_captured([&] {
      open_log();
      read_mesh_and_topography("mesh", name, use_topo);
    });
  }
  // A successful read: nothing on the console, the log line after the mesh's.
  void expect_read(const RunResult& r) {
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file("quorvane.log"), mesh_log + crlf({"topography was read from: topo"}));
    EXPECT_TRUE(topo_data::have_topo);
  }
  // The mesh is read once per process; the table tests then run the
  // topography reader once per case, each with a fresh log and module.
  static void read_mesh_only(const std::string& mesh) {
    write_file("mesh", mesh);
    RunResult r = testing::run_captured([] {
      open_log();
      read_mesh("mesh");
    });
    ASSERT_EQ(r.status, 0);
  }
  static RunResult run_topography_again(const std::string& name) {
    topo_data::ztopo = {};
    topo_data::nair = {};
    topo_data::have_topo = false;
    return testing::run_captured([&] {
      open_log();
      read_topography(true, name, mesh_data::xnode, mesh_data::znode);
    });
  }
  static std::vector<double> ztopo() { return {topo_data::ztopo.data(), topo_data::ztopo.data() + topo_data::ztopo.size()}; }
  static std::vector<int> nair() { return {topo_data::nair.data(), topo_data::nair.data() + topo_data::nair.size()}; }
};

TEST_F(Topography, WithoutFileTheSurfaceIsTheTopOfTheMesh) {
  // No file is opened, so a name that exists nowhere does no harm.
  RunResult r = run("1\n0 100 4\n1\n5 45 4\n", "", false, "no such file");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file("quorvane.log"), mesh_log);
  EXPECT_FALSE(topo_data::have_topo);
  EXPECT_EQ(ztopo(), std::vector<double>(5, 5.0));
  EXPECT_EQ(nair(), std::vector<int>(4, 0));
}

// One point: the surface is flat at its elevation over the whole mesh,
// wherever the point lies. The z nodes lie at elevations 100, 90, .., 60.
TEST_F(Topography, OnePointGivesAFlatSurface) {
  struct Case {
    const char* point;
    double elevation;
    int nair;
  };
  const Case cases[] = {
      {"1000 105", 105, 0},  // above the top node
      {"-500 100", 100, 0},  // exactly at the top node
      {"50 96", 96, 0},
      {"50 95", 95, 0},  // halfway between nodes 1 and 2: the upper one
      {"50 94", 94, 1},
      {"50 85", 85, 1},  // halfway between nodes 2 and 3
      {"50 84", 84, 2},
      {"0 60", 60, 4},   // exactly at the bottom node: the whole column
      {"100 50", 50, 4},  // below the bottom
  };
  read_mesh_only(mesh25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    write_file("topo", std::string("1 100\n") + c.point + "\n");
    RunResult r = run_topography_again("topo");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ztopo(), std::vector<double>(5, 100 - c.elevation));
    EXPECT_EQ(nair(), std::vector<int>(4, c.nair));
  }
}

// Profiles over the mesh of 32-wide columns; the z nodes lie at elevations
// 100, 90, .., 60. Comments may follow the values of each read.
TEST_F(Topography, Profiles) {
  struct Case {
    const char* what;
    const char* file;
    std::vector<double> ztopo;
    std::vector<int> nair;
  };
  const Case cases[] = {
      // Column means 92, 84, 84, 92; the point at x = 64 lies on a node.
      {"sloping, through points on nodes", "3 100 ! count, zref\n0 96 ! first\n64 80\n128 96\n",
       {4, 12, 20, 12, 4}, {1, 2, 2, 1}},
      // 90 up to x = 40, down to 70 at x = 60, then 70: column 2 means 81.25.
      {"shorter than the mesh", "2 100\n40 90\n60 70\n", {10, 10, 30, 30, 30}, {1, 2, 3, 3}},
      // Column 2 holds 8 at 90 and 24 at 70: mean 75, halfway between nodes 3 and 4.
      {"step inside a column", "4 100\n0 90\n40 90\n40 70\n128 70\n", {10, 10, 30, 30, 30},
       {1, 2, 3, 3}},
      // The node at the step takes the elevation of the segment to its left.
      {"step on a node", "4 100\n0 90\n64 90\n64 70\n128 70\n", {10, 10, 10, 30, 30},
       {1, 1, 3, 3}},
      // At the first node the step is passed: the segment to its right holds.
      {"step on the first node", "3 100\n0 96\n0 50\n128 50\n", {50, 50, 50, 50, 50},
       {4, 4, 4, 4}},
  };
  read_mesh_only(mesh32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("topo", c.file);
    RunResult r = run_topography_again("topo");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file("quorvane.log"), crlf({"topography was read from: topo"}));
    EXPECT_TRUE(topo_data::have_topo);
    EXPECT_EQ(ztopo(), c.ztopo);
    EXPECT_EQ(nair(), c.nair);
  }
}

TEST_F(Topography, InfiniteValuesStayInsideTheProfile) {
  // An infinite x or elevation is a number: it spoils the values, not the walk.
  RunResult r = run(mesh25, "2 100\n-inf 90\ninf 70\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(topo_data::nair.size(), 4);
}

TEST_F(Topography, NamesAreTrimmedForTheOpenAndShownWithoutTrailingBlanks) {
  RunResult r = run(mesh25, "1 100\n0 90\n", true, "topo   ");
  expect_read(r);
}

TEST_F(Topography, MissingFile) {
  RunResult r = run(mesh25, "", true, "nofile");
  const std::string msg = crlf({"", " ERROR: topography file not found: nofile"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.out, msg);
  EXPECT_EQ(read_file("quorvane.log"), mesh_log + msg);
}

TEST_F(Topography, ReadErrors) {
  const char* const files[] = {
      "",                          // no count
      "2.0 100\n0 90\n1 90\n",      // a count with a decimal point
      "0 100\n",                   // no point
      "-2 100\n0 90\n",            // a negative count
      "2147483646 100\n0 90\n",    // no room for the padding points
      "2147483645 100\n0 90\n",    // a count far beyond the points held
      "1 nan\n0 90\n",             // a reference elevation that is not a number
      "1 /\n0 90\n",               // a reference elevation left unread
      "2 100\n0 90\n",             // the file ends early
      "2 100\n0 90\n10 abc\n",     // a malformed elevation
      "2 100\n0 90\nNaN 80\n",     // an x that is not a number
      "2 100\n0 90\n10 nan\n",     // an elevation that is not a number
      "2 100\n0 90\n, 80\n",       // an empty x
      "2 100\n0 90\n10 /\n",       // an elevation left unread
      "3 100\n0 90\nxyz\n-1 80\n",  // a malformed line before a point out of order
  };
  const std::string msg = crlf({"", "Error reading the topography file: topo"});
  read_mesh_only(mesh25);
  for (const char* f : files) {
    SCOPED_TRACE(f);
    write_file("topo", f);
    RunResult r = run_topography_again("topo  ");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, msg);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file("quorvane.log"), msg);
  }
}

TEST_F(Topography, PointsOutOfOrder) {
  const std::string msg = crlf({"", "Error: X locations in topography file should be in increasing order."});
  // Checked as each point is read: the malformed lines after it are not reached.
  RunResult r = run(mesh25, "4 100\n0 90\n10 90\n9.5 80\nxyz\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.out, msg);
  EXPECT_EQ(read_file("quorvane.log"), mesh_log + msg);
}

TEST_F(Topography, SecondRunIsAnUncheckedFailure) {
  write_file("mesh", mesh25);
  RunResult r = testing::run_captured([] {
    open_log();
    read_mesh_and_topography("mesh", "", false);
    read_topography(false, "", mesh_data::xnode, mesh_data::znode);
  });
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("already allocated"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quorvane
