/*
 * Runs read_mesh, read_model, write_model and the Line formatter through run_captured, writing
 * input files into each test's temporary directory and checking the mesh_data globals, the console
 * output and quorvane.log. A mesh file gives a count of x segments, the first with start, end and
 * cell count and later ones with only end and count, then the same for z. Errors shown here are
 * reported on the console and in the log with status 0, except an empty model file, which ends the
 * run with a failure on stderr.
 */
#include "quorvane/mesh/mesh.hpp"

#include <vector>

#include "quorvane/common/format.hpp"
#include "quorvane/common/streams.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::crlf;
using testing::read_file;
using testing::run_captured;
using testing::write_file;

class MeshTest : public testing::TempDirTest {};

std::vector<double> values(const Array1<double>& a) { return {a.vector().begin(), a.vector().end()}; }

TEST_F(MeshTest, OneSegmentEachWay) {
  // One x segment from 0 to 100 in 4 cells and one z segment from 0 to 50 in 2; the text after !
  // on the line is not read.
  write_file("mesh", "1\n0 100 4 ! x\n1\n0 50 2\n");
  auto r = run_captured([] {
    open_log();
    read_mesh("mesh  ");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  using namespace mesh_data;
  // Node counts are one more than cell counts: 4 by 2 cells give 5 by 3 nodes, and nnode below is
  // 5 times 3.
  EXPECT_EQ(nnx, 5);
  EXPECT_EQ(nnz, 3);
  EXPECT_EQ(nx, 4);
  EXPECT_EQ(nz, 2);
  EXPECT_EQ(values(xnode), (std::vector<double>{0, 25, 50, 75, 100}));
  EXPECT_EQ(values(dx), (std::vector<double>{25, 25, 25, 25}));
  EXPECT_EQ(values(znode), (std::vector<double>{0, 25, 50}));
  EXPECT_EQ(values(xc), (std::vector<double>{12.5, 37.5, 62.5, 87.5}));
  EXPECT_EQ(values(zc), (std::vector<double>{12.5, 37.5}));
  // xmid is the middle of the x nodes, (0 + 100) / 2, and ztop is the first z node.
  EXPECT_EQ(xmid, 50);
  EXPECT_EQ(ztop, 0);
  EXPECT_EQ(nnode, 15);
  EXPECT_EQ(nnz_plus_1, 4);
  EXPECT_EQ(read_file("quorvane.log"), crlf({"", "mesh was read from: mesh"}));
}

TEST_F(MeshTest, EmptySegmentAddsNothingAndNodesAccumulate) {
  // The third segment's width is computed from the end as read (20), not from
  // the accumulated node; widths of 0.1 accumulate with rounding.
  write_file("mesh", "3\n0 10 2\n20 0\n30 2\n1\n0 0.3 3\n");
  run_captured([] {
    open_log();
    read_mesh("mesh");
  });
  using namespace mesh_data;
  // The empty second segment adds no node, and the third adds (30 - 20) / 2 = 5 twice to the last
  // node 10, so the nodes stop at 20, not 30.
  EXPECT_EQ(values(xnode), (std::vector<double>{0, 5, 10, 15, 20}));
  double w = 0.3 / 3.0;
  // Compared exactly, so the expected nodes are built by the same repeated addition of the width.
  EXPECT_EQ(values(znode), (std::vector<double>{0, w, w + w, w + w + w}));
}

struct MeshErrorCase {
  const char* name;
  const char* content;
  const char* message;  // the line after the empty line
  bool with_name;       // the file name on a line of its own
};
void PrintTo(const MeshErrorCase& c, std::ostream* os) { *os << c.name; }

// Each case runs as a test of its own: the mesh is read once per process.
class MeshErrorTest : public testing::TempDirTest, public ::testing::WithParamInterface<MeshErrorCase> {};

// The errors leave the status at 0 and nothing on stderr, and the console and the log get the same
// lines.
TEST_P(MeshErrorTest, MessageOnConsoleAndLog) {
  const MeshErrorCase& c = GetParam();
  write_file("mesh", c.content);
  auto r = run_captured([] {
    open_log();
    read_mesh("mesh");
  });
  std::vector<std::string> lines = {"", c.message};
  if (c.with_name) lines.push_back("mesh");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, crlf(lines));
  EXPECT_EQ(read_file("quorvane.log"), crlf(lines));
}

const char* const read_err = "Error reading the mesh file: mesh";
const char* const cells = "Error: # of cells in the mesh should be positive.";
const char* const xerr = "Error: X nodes should be in increasing order in the mesh.";
const char* const zerr = "Error: Z nodes should be in increasing order in the mesh.";

// XBeforeZ has both axes reversed and reports only the x error; a nan end fails the order check
// rather than the read, while a count of 4.0 or a negative count is a read error.
INSTANTIATE_TEST_SUITE_P(Cases, MeshErrorTest,
                         ::testing::Values(MeshErrorCase{"EndsEarly", "1\n0 100 4\n1\n0 50\n", read_err, false},
                                           MeshErrorCase{"CountWithPoint", "1\n0 100 4.0\n1\n0 50 2\n", read_err, false},
                                           MeshErrorCase{"NegativeCount", "2\n0 10 2\n20 -1\n1\n0 50 2\n", read_err, false},
                                           MeshErrorCase{"NoXSegment", "0\n1\n0 50 2\n", cells, true},
                                           MeshErrorCase{"CountsSumToZero", "1\n0 100 0\n1\n0 50 2\n", cells, true},
                                           MeshErrorCase{"XBeforeZ", "1\n100 0 4\n1\n50 0 2\n", xerr, true},
                                           MeshErrorCase{"ZDecreasing", "1\n0 100 4\n1\n50 0 2\n", zerr, true},
                                           MeshErrorCase{"XNotANumber", "1\n0 nan 4\n1\n0 50 2\n", xerr, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The console line starts with a blank and the name loses its trailing blanks; the log gets the
// same text.
TEST_F(MeshTest, MissingFile) {
  auto r = run_captured([] {
    open_log();
    read_mesh("nofile   ");
  });
  EXPECT_EQ(r.out, crlf({"", " ERROR: mesh file not found: nofile"}));
  EXPECT_EQ(read_file("quorvane.log"), r.out);
}

TEST_F(MeshTest, NodeTotalBeyondIntegerRangeIsOutOfMemory) {
  // 100000 cells each way give 100001 squared, about 1.0e10 nodes, more than 2147483647, the
  // largest 32-bit int.
  write_file("mesh", "1\n0 1 100000\n1\n0 1 100000\n");
  auto r = run_captured([] {
    open_log();
    read_mesh("mesh");
  });
  EXPECT_EQ(r.status, 0);
  // The overflow is reported as lack of memory, with an empty line after it, and the status stays
  // 0.
  EXPECT_EQ(r.out, crlf({"", "ERROR: Not enough memory, program terminated!", ""}));
}

// Reads the mesh and the model file "m" as the background.
void read_background_m() {
  open_log();
  read_mesh("mesh");
  // The 3 by 2 array matches the ModelFileTest mesh of 3 x cells and 2 z cells.
  Array2<double> m;
  m.allocate(3, 2);
  read_model("m", "background", m);
}

class ModelFileTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // 3 x cells and 2 z cells of width 1, so every model file here must hold 3 by 2 values.
    write_file("mesh", "1\n0 3 3\n1\n0 2 2\n");
  }
};

TEST_F(ModelFileTest, WriteLayoutAndReadBack) {
  auto r = run_captured([] {
    open_log();
    read_mesh("mesh");
    Array2<double> m;
    m.allocate(3, 2);
    const double v[] = {1.0, -2.5, 1234567.0, 1e-120, 0.0, -0.001};
    // m(i, k) has x index i and z index k; v lists one z row after the other, as the file is
    // written.
    for (int k = 1; k <= 2; ++k)
      for (int i = 1; i <= 3; ++i) m(i, k) = v[(k - 1) * 3 + (i - 1)];
    write_model("out.mod", m);
    Array2<double> back;
    back.allocate(3, 2);
    read_model("out.mod", "background", back);
    EXPECT_EQ(back(3, 1), 1234570.0);  // six significant digits
    // The written text 1.00000-120 reads back as 1e-120.
    EXPECT_EQ(back(1, 2), 1e-120);
    EXPECT_EQ(back(3, 2), -0.001);
  });
  EXPECT_EQ(r.status, 0);
  // The counts take five columns each, then each z row is one line in E format with six
  // significant digits; 1e-120 has a three-digit exponent and is written without its E.
  EXPECT_EQ(read_file("out.mod"), crlf({"    3    2", "  1.00000E+00 -2.50000E+00  1.23457E+06",
                                        "  1.00000-120  0.00000E+00 -1.00000E-03"}));
  EXPECT_EQ(read_file("quorvane.log"), crlf({"", "mesh was read from: mesh", "background was read from file: out.mod"}));
}

TEST_F(ModelFileTest, ReadLayoutFreedom) {
  // Values on the counts' line are ignored; values run over lines; extra
  // values after the last needed one are not read.
  write_file("m", "3 2 9 9\n1 2\n3 4 5\n6 7 8\n");
  run_captured([] {
    open_log();
    read_mesh("mesh");
    Array2<double> m;
    m.allocate(3, 2);
    // The label loses its trailing blank and the name keeps its leading one, as the log line
    // shows; the values read are 1 to 6.
    read_model(" m ", "start ", m);
    EXPECT_EQ(m(1, 1), 1);
    EXPECT_EQ(m(3, 2), 6);
  });
  EXPECT_EQ(read_file("quorvane.log"), crlf({"", "mesh was read from: mesh", "start was read from file:  m"}));
}

struct ModelErrorCase {
  const char* name;
  const char* content;
  const char* message;
};
void PrintTo(const ModelErrorCase& c, std::ostream* os) { *os << c.name; }

class ModelErrorTest : public ModelFileTest, public ::testing::WithParamInterface<ModelErrorCase> {};

// The log has the mesh line before the error's empty line and message.
TEST_P(ModelErrorTest, MessageOnConsoleThenLog) {
  write_file("m", GetParam().content);
  auto r = run_captured(read_background_m);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, crlf({"", GetParam().message}));
  EXPECT_EQ(read_file("quorvane.log"), crlf({"", "mesh was read from: mesh", "", GetParam().message}));
}

// Counts 2 3 against the mesh's 3 2 give the dimension message, which names the file; short,
// non-integer or non-numeric data give the read message, which names the label.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelErrorTest,
    ::testing::Values(ModelErrorCase{"Swapped", "2 3\n1 2 3 4 5 6\n", "Error: inconsistent dimension in m"},
                      ModelErrorCase{"TooFew", "3 2\n1 2 3 4 5\n", "Error reading background model file m"},
                      ModelErrorCase{"CountWithPoint", "3 2.0\n1 2 3 4 5 6\n", "Error reading background model file m"},
                      ModelErrorCase{"Word", "3 2\n1 2 3 x 5 6\n", "Error reading background model file m"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelFileTest, EmptyFileIsAnUncheckedFailure) {
  write_file("m", "");
  auto r = run_captured(read_background_m);
  // The run ends with a nonzero status and a failure on stderr, and the log keeps only the mesh
  // line.
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "quorvane: run-time failure: end of file on stream 1, file 'm'\r\n");
  EXPECT_EQ(read_file("quorvane.log"), crlf({"", "mesh was read from: mesh"}));
}

TEST_F(ModelFileTest, MissingModelFileUsesTheLabel) {
  auto r = run_captured([] {
    open_log();
    read_mesh("mesh");
    Array2<double> m;
    m.allocate(3, 2);
    read_model(" none ", "background", m);
  });
  // The message names the label, and the name keeps its leading blank.
  EXPECT_EQ(r.out, crlf({"", " ERROR: background file not found:  none"}));
}

TEST_F(ModelFileTest, WideCountsRunTogetherOrOverflow) {
  // Each count is right-aligned in five columns with no separator, so 10000 runs into the 3 before
  // it, and 100000, needing six, is printed as five asterisks.
  EXPECT_EQ(Line().i(3, 5).i(10000, 5).str(), "    310000");
  EXPECT_EQ(Line().i(100000, 5).i(2, 5).str(), "*****    2");
}

}  // namespace
}  // namespace quorvane
