/*
 * Tests set_alphas, which sets model_alphas::a_s, a_x and a_z from the mesh's smallest cells (mode
 * 0), from given coefficients (mode 2) or from given length scales (mode 3), and logs both forms;
 * other modes do nothing. Each test writes a mesh file, runs the call captured with a fresh log,
 * and compares the log text and the module values exactly. The mesh is read only while
 * mesh_data::xnode is unallocated, so later runs in a process reuse it and their log lacks the
 * mesh line. Too few inputs stop with a message on standard error.
 */
#include "quorvane/objective/model_alphas.hpp"

#include <cmath>
#include <limits>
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
using testing::run_captured;
using testing::write_file;

class ModelAlphas : public testing::TempDirTest {
 protected:
  // Runs set_alphas with a fresh log, after reading the mesh when this process
  // has not read one yet; returns what the call wrote to the log.
  std::string run(const std::string& mesh, int mode, std::vector<double> alpha, std::vector<double> lengths) {
    // Decided before the run, so that the expected log head matches whether this call reads the
    // mesh.
    const bool first = !mesh_data::xnode.allocated();
    write_file("mesh", mesh);
    auto r = run_captured([&] {
      open_log();
      if (first) read_mesh("mesh");
      set_alphas(mode, alpha, lengths);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string head = first ? crlf({"", "mesh was read from: mesh"}) : "";
    const std::string log = read_file("quorvane.log");
    EXPECT_EQ(log.substr(0, head.size()), head);
    // The min keeps substr in range when the log is shorter than the expected head.
    return log.substr(std::min(head.size(), log.size()));
  }
};

// One x segment 0..4 of 4 cells (dx 1), one z segment 0..1 of 2 cells (dz 0.5).
const std::string mesh_dx1_dz05 = "1\n0 4 4\n1\n0 1 2\n";

TEST_F(ModelAlphas, DefaultLengthsTakeTheLargerSmallestCellSize) {
  // Mode 0: L = 4 × max(smallest dx, smallest dz) = 4 × max(1, 0.5) = 4, then a_s = 1/L² = 1/16
  // with a_x = a_z = 1.
  EXPECT_EQ(run(mesh_dx1_dz05, 0, {}, {}),
            crlf({"", "using default length scales (Lx, Lz): ( 4.00000E+00, 4.00000E+00)",
                  "corresponding alpha (a_s, a_x, a_z): ( 6.25000E-02, 1.0000E+00, 1.0000E+00)", ""}));
  // Exact equality holds because 1/16 is exactly representable.
  EXPECT_EQ(model_alphas::a_s, 1.0 / 16.0);
  EXPECT_EQ(model_alphas::a_x, 1.0);
  EXPECT_EQ(model_alphas::a_z, 1.0);
}

TEST_F(ModelAlphas, DefaultLengthsUseTheSmallestOfEachDirection) {
  // x widths 5, 5, 2 (smallest 2), z thicknesses 5, 5 (smallest 5): L = 4 * 5.
  EXPECT_EQ(run("2\n0 10 2\n12 1\n1\n0 10 2\n", 0, {}, {}),
            crlf({"", "using default length scales (Lx, Lz): ( 2.00000E+01, 2.00000E+01)",
                  "corresponding alpha (a_s, a_x, a_z): ( 2.50000E-03, 1.0000E+00, 1.0000E+00)", ""}));
  EXPECT_EQ(model_alphas::a_s, 1.0 / 400.0);
}

// Given lengths with the coefficients and the two log fragments they should give.
struct LengthCase {
  double lx, lz;
  double as, ax, az;
  const char* used;
  const char* corresponding;
};

TEST_F(ModelAlphas, LengthScalesGiven) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Mode 3 divides by the larger square: for (10, 5), a_s = 1/10² = 0.01, a_x = 10²/10² = 1, a_z =
  // 5²/10² = 0.25; signs vanish in the squares, and (0, 0) gives 1/0 and 0/0.
  const LengthCase cases[] = {
      {10, 5, 0.01, 1, 0.25, "( 1.00000E+01, 5.00000E+00)", "( 1.00000E-02, 1.0000E+00, 2.5000E-01)"},
      {5, 10, 0.01, 0.25, 1, "( 5.00000E+00, 1.00000E+01)", "( 1.00000E-02, 2.5000E-01, 1.0000E+00)"},
      {-10, 5, 0.01, 1, 0.25, "(-1.00000E+01, 5.00000E+00)", "( 1.00000E-02, 1.0000E+00, 2.5000E-01)"},
      {0, 0, inf, nan, nan, "( 0.00000E+00, 0.00000E+00)", "(    Infinity,        NaN,        NaN)"},
      // The smaller square underflows to 0: its coefficient is 0.
      {1e-200, 1e-100, 1.0 / (1e-100 * 1e-100), 0, 1, "( 1.00000-200, 1.00000-100)",
       "( 1.00000+200, 0.0000E+00, 1.0000E+00)"},
  };
  for (const auto& c : cases) {
    // The trace shows which case failed, since the loop runs all cases in one test.
    SCOPED_TRACE(c.used);
    // Each case in a directory of its own; module data carries over, and is replaced.
    std::string log = run(mesh_dx1_dz05, 3, {99, 99, 99}, {c.lx, c.lz});
    EXPECT_EQ(log, crlf({"", std::string("using length scales (Lx, Lz): ") + c.used,
                         std::string("corresponding alpha (a_s, a_x, a_z): ") + c.corresponding, ""}));
    // NaN never equals itself, so an expected NaN is checked with isnan.
    auto same = [](double got, double want) {
      if (std::isnan(want)) return std::isnan(got);
      return got == want;
    };
    EXPECT_TRUE(same(model_alphas::a_s, c.as)) << model_alphas::a_s;
    EXPECT_TRUE(same(model_alphas::a_x, c.ax)) << model_alphas::a_x;
    EXPECT_TRUE(same(model_alphas::a_z, c.az)) << model_alphas::a_z;
    // A fresh directory per case; run still skips reading the mesh because xnode stays allocated.
    TearDown();
    SetUp();
  }
}

TEST_F(ModelAlphas, CoefficientsGiven) {
  struct Case {
    double as, ax, az;
    const char* used;
    const char* corresponding;
  };
  // Mode 2 inverts mode 3 as L = sqrt(a/a_s): 1/0.01 gives 10 and 0.25/0.01 gives 5; a negative
  // ratio gives NaN, and -9/-1 gives 3.
  const Case cases[] = {
      {0.01, 1, 0.25, "( 1.00000E-02, 1.0000E+00, 2.5000E-01)", "( 1.00000E+01, 5.00000E+00)"},
      {0, 1, 0, "( 0.00000E+00, 1.0000E+00, 0.0000E+00)", "(    Infinity,         NaN)"},
      {-1, 4, -9, "(-1.00000E+00, 4.0000E+00,-9.0000E+00)", "(         NaN, 3.00000E+00)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.used);
    std::string log = run(mesh_dx1_dz05, 2, {c.as, c.ax, c.az}, {});
    EXPECT_EQ(log, crlf({"", std::string("using alpha (a_s, a_x, a_z): ") + c.used,
                         std::string("corresponding length scales (Lx, Lz): ") + c.corresponding, ""}));
    EXPECT_EQ(model_alphas::a_s, c.as);
    EXPECT_EQ(model_alphas::a_x, c.ax);
    EXPECT_EQ(model_alphas::a_z, c.az);
    TearDown();
    SetUp();
  }
}

// Round trip: lengths (-30, 70) give a_s = 1/4900 and a_x = 900/4900; passing those back gives
// (30, 70), the sign lost in the square.
TEST_F(ModelAlphas, CoefficientsOfLengthScalesGiveTheirLengthsBack) {
  write_file("mesh", mesh_dx1_dz05);
  auto r = run_captured([] {
    open_log();
    read_mesh("mesh");
    const double lengths[] = {-30, 70};
    set_alphas(3, {}, lengths);
    const double alpha[] = {model_alphas::a_s, model_alphas::a_x, model_alphas::a_z};
    set_alphas(2, alpha, {});
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file("quorvane.log"),
            crlf({"", "mesh was read from: mesh", "", "using length scales (Lx, Lz): (-3.00000E+01, 7.00000E+01)",
                  "corresponding alpha (a_s, a_x, a_z): ( 2.04082E-04, 1.8367E-01, 1.0000E+00)", "",
                  "", "using alpha (a_s, a_x, a_z): ( 2.04082E-04, 1.8367E-01, 1.0000E+00)",
                  "corresponding length scales (Lx, Lz): ( 3.00000E+01, 7.00000E+01)", ""}));
}

TEST_F(ModelAlphas, OtherModesChangeAndWriteNothing) {
  for (int mode : {1, 4, -1}) {
    SCOPED_TRACE(mode);
    // Zeroed first, so any write by the call would show as a changed value.
    model_alphas::a_s = 0.0;
    model_alphas::a_x = 0.0;
    model_alphas::a_z = 0.0;
    EXPECT_EQ(run(mesh_dx1_dz05, mode, {1, 2, 3}, {4, 5}), "");
    EXPECT_EQ(model_alphas::a_s, 0.0);
    EXPECT_EQ(model_alphas::a_x, 0.0);
    EXPECT_EQ(model_alphas::a_z, 0.0);
    // Fresh directory for the next mode, as in the other looped tests.
    TearDown();
    SetUp();
  }
}

// The README's table of the modes, on the example mesh (smallest cell 10 by
// 10), called in turn as a driver would.
TEST_F(ModelAlphas, ModesOfTheReadmeOnTheExampleMesh) {
  // The example mesh's smallest cell is 10 by 10, so mode 0 gives L = 40 and a_s = 1/1600.
  const std::string mesh = read_file(std::string(QUORVANE_EXAMPLES) + "/mesh.txt");
  ASSERT_FALSE(mesh.empty());
  EXPECT_EQ(run(mesh, 0, {}, {}),
            crlf({"", "using default length scales (Lx, Lz): ( 4.00000E+01, 4.00000E+01)",
                  "corresponding alpha (a_s, a_x, a_z): ( 6.25000E-04, 1.0000E+00, 1.0000E+00)", ""}));
  EXPECT_EQ(run(mesh, 2, {0.01, 1, 0.25}, {}),
            crlf({"", "using alpha (a_s, a_x, a_z): ( 1.00000E-02, 1.0000E+00, 2.5000E-01)",
                  "corresponding length scales (Lx, Lz): ( 1.00000E+01, 5.00000E+00)", ""}));
  EXPECT_EQ(run(mesh, 3, {}, {20, 10}),
            crlf({"", "using length scales (Lx, Lz): ( 2.00000E+01, 1.00000E+01)",
                  "corresponding alpha (a_s, a_x, a_z): ( 2.50000E-03, 1.0000E+00, 2.5000E-01)", ""}));
  // Mode 1 writes nothing and leaves the values of the mode 3 call above, checked below.
  EXPECT_EQ(run(mesh, 1, {1, 2, 3}, {4, 5}), "");
  EXPECT_EQ(model_alphas::a_s, 1.0 / 400.0);
  EXPECT_EQ(model_alphas::a_x, 1.0);
  EXPECT_EQ(model_alphas::a_z, 0.25);
}

TEST_F(ModelAlphas, TooFewValuesAreAConsistencyStop) {
  write_file("mesh", mesh_dx1_dz05);
  auto r = run_captured([] {
    open_log();
    read_mesh("mesh");
    const double two[] = {1, 2};
    set_alphas(2, two, two);
  });
  // The stop is seen on standard error, not in the status.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "size(alpha) < 3\r\n");
  // open_log starts the log afresh, so the empty log below shows that the lengths check stops
  // before anything is logged.
  r = run_captured([] {
    open_log();
    const double one[] = {1};
    set_alphas(3, {}, one);
  });
  EXPECT_EQ(r.err, "size(lengths) < 2\r\n");
  EXPECT_EQ(read_file("quorvane.log"), "");
}

}  // namespace
}  // namespace quorvane
