/*
 * Exercises the active-cell module. read_active_cells builds the global map actidx, numbering
 * parameter cells 1, 2, … and influence cells -1, -2, … in cell order, with 0 for inactive and air
 * cells, and logs the counts. read_active_cell_file only copies a file's values into a caller's
 * array. save_inactive_values copies the model values of cells at 0 or below into m_inactive and
 * m_influence, and set_all_active swaps the map for an all-parameter one and back. Each test reads
 * the mesh with prepare, then resets the globals and builds the map with map; a stop shows as
 * r.stopped with status 0, an unchecked failure as a nonzero status with a stderr diagnostic.
 */
#include "quorvane/objective/active_cells.hpp"

#include <cmath>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/mesh/topography.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::crlf;
using testing::read_file;
using testing::RunResult;
using testing::write_file;

const char* const mesh3x2 = "1\n0 30 3\n1\n0 20 2\n";
const char* const mesh3x3 = "1\n0 30 3\n1\n0 30 3\n";
// Over mesh3x3 (z nodes at elevations 100, 90, 80, 70): column means 90, 100
// and 80, so 1, 0 and 2 air cells.
const char* const topo3 = "6 100\n0 90\n10 90\n10 100\n20 100\n20 80\n30 80\n";
// Over mesh3x3 with topo3: influence cells at (2, 1), (1, 2), (2, 3), the
// inactive cell (2, 2), and the file's 1 in the air cell (3, 2).
const char* const act3 = "3 3 rest is ignored\n1 -1 1\n-1 0\n  1 1 -1\n\n1 ! the last value\n";

// A label right-justified in 33 columns, as the count lines show it.
std::string a33(std::string_view label) { return std::string(33 - label.size(), ' ') + std::string(label); }

// The helpers write inputs under fixed names ("mesh", "topo", "act"); the module's globals outlive
// each run_captured call, so one step's state feeds the next.
class ActiveCells : public testing::TempDirTest {
 protected:
  // Opens the log and reads the mesh and, when topo is given, the topography.
  void prepare(const std::string& mesh, const char* topo = nullptr) {
    write_file("mesh", mesh);
    if (topo) write_file("topo", topo);
    RunResult r = testing::run_captured([&] {
      open_log();
      // The flag says whether a topography was given; without one the name "topo" is still passed
      // but no such file exists.
      read_mesh_and_topography("mesh", "topo", topo != nullptr);
    });
    ASSERT_EQ(r.status, 0);
    ASSERT_FALSE(r.stopped);
  }
  // Builds the map with a fresh log and a fresh module, from a file written
  // with content (none when content is null).
  RunResult map(const std::string& name, const char* content = nullptr) {
    if (content) write_file("act", content);
    // Reset first because a second read_active_cells with the map still allocated fails with
    // "already allocated"; FileErrors relies on this to map once per case.
    active_cells::actidx = {};
    active_cells::npar = active_cells::ninactive = active_cells::ninfluence = active_cells::ncells = 0;
    return testing::run_captured([&] {
      open_log();
      read_active_cells(name);
    });
  }
  static RunResult run(const std::function<void()>& body) { return testing::run_captured(body); }
  // Storage order has the first index fastest, so cell (i, k) of an nx-wide mesh is entry (k - 1)
  // nx + i - 1; on the 3 x 3 mesh, (2, 3) is the eighth entry.
  static std::vector<int> actidx() {
    const auto s = active_cells::actidx.span();
    return std::vector<int>(s.begin(), s.end());
  }
  // Cell (i, k) holds 10 k + i, so (2, 3) is 32; the arguments then overwrite (2, 2) and (1, 2) so
  // a test can plant zeros or negatives there.
  static Array2<double> model3x3(double v22, double v12) {
    Array2<double> m;
    m.allocate(3, 3);
    for (int k = 1; k <= 3; ++k)
      for (int i = 1; i <= 3; ++i) m(i, k) = 10 * k + i;
    m(2, 2) = v22;
    m(1, 2) = v12;
    return m;
  }
};

TEST_F(ActiveCells, BlankNameWithoutTopographyMakesEveryCellAParameter) {
  prepare(mesh3x2);
  RunResult r = map("   ");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.out, "");
  // Spelled out to pin the width: the 33-column label plus two five-wide counts joined by " x"
  // make 45 characters.
  const std::string first = "                      # of cells:    3 x    2";
  EXPECT_EQ(first.size(), 45u);
  EXPECT_EQ(read_file("quorvane.log"),
            crlf({first, a33("total # of cells:") + "     6", a33("# of active cells:") + "     6", ""}));
  EXPECT_EQ(actidx(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(active_cells::npar, 6);
  EXPECT_EQ(active_cells::ninactive, 0);
  EXPECT_EQ(active_cells::ninfluence, 0);
  EXPECT_EQ(active_cells::ncells, 6);
}

TEST_F(ActiveCells, BlankNameWithTopographyMakesTheAirCellsInactive) {
  prepare(mesh3x3, topo3);
  ASSERT_EQ(topo_data::nair.vector(), (std::vector<int>{1, 0, 2}));
  RunResult r = map("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file("quorvane.log"),
            crlf({a33("# of cells:") + "    3 x    3", a33("total # of cells:") + "     9",
                  a33("# of active cells:") + "     6", a33("# of inactive cells:") + "     3", ""}));
  // Air cells are the top nair(i) cells of column i, so (1, 1), (3, 1) and (3, 2) get 0 and the
  // other six are numbered in cell order, from 1 at (2, 1) to 6 at (3, 3).
  EXPECT_EQ(actidx(), (std::vector<int>{0, 1, 0, 2, 3, 0, 4, 5, 6}));
  EXPECT_EQ(active_cells::ninactive, 3);
}

TEST_F(ActiveCells, FileWithInfluenceAndAirCells) {
  prepare(mesh3x3, topo3);
  // The value list spans lines, skips the blank line and ignores text after '!' and after the two
  // counts; the log drops the name's trailing blanks. Result: 2 active, 3 influence, and 4
  // inactive, namely 3 air cells plus the file's 0.
  RunResult r = map("act  ", act3);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const std::string influence = a33("# of inactive cells (influence):");
  // The influence label is 32 characters, so a33 pads it with one blank.
  EXPECT_EQ(influence[0], ' ');
  EXPECT_EQ(influence[1], '#');
  EXPECT_EQ(read_file("quorvane.log"),
            crlf({"active cells were read from file: act", a33("# of cells:") + "    3 x    3",
                  a33("total # of cells:") + "     9", a33("# of active cells:") + "     2",
                  influence + "     3", a33("# of inactive cells:") + "     4", ""}));
  // Influence numbers follow cell order; the air cells get none.
  EXPECT_EQ(actidx(), (std::vector<int>{0, -1, 0, -2, 0, 0, 1, -3, 2}));
  EXPECT_EQ(active_cells::npar, 2);
  EXPECT_EQ(active_cells::ninfluence, 3);
  EXPECT_EQ(active_cells::ninactive, 4);
  EXPECT_EQ(active_cells::ncells, 9);
}

TEST_F(ActiveCells, ValuesLeftUnreadStayActive) {
  prepare(mesh3x2);
  // The empty field between the commas and the '/' that ends the list leave (2, 1) and the second
  // row unread; unread cells stay active, so only the two 0 values become inactive.
  RunResult r = map("act", "3 2\n0, ,0 /\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(actidx(), (std::vector<int>{0, 1, 0, 2, 3, 4}));
  EXPECT_EQ(active_cells::ninactive, 2);
}

TEST_F(ActiveCells, CountsOfAHundredThousandShowAsAsterisks) {
  // With 100000 cells along x, the five-wide dimension count overflows to asterisks while the
  // six-wide totals still fit.
  prepare("1\n0 100000 100000\n1\n0 1 1\n");
  RunResult r = map("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file("quorvane.log"),
            crlf({a33("# of cells:") + "***** x    1", a33("total # of cells:") + "100000",
                  a33("# of active cells:") + "100000", ""}));
}

TEST_F(ActiveCells, FileErrors) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    std::vector<std::string> lines;
  };
  const std::vector<std::string> read_error = {"", "Error reading active cell file act"};
  const std::vector<std::string> dimension = {"", "Error: inconsistent dimension in act"};
  const std::vector<std::string> values = {"", "Error: values in the active cell file should be -1, 0 or 1.", "act"};
  // Names keep leading blanks in messages but lose trailing ones. The counts must be integers
  // equal to the mesh's 3 x 2 in that order. The six values must be integers on value lines, each
  // -1, 0 or 1.
  const Case cases[] = {
      {"missing  ", nullptr, {"", " ERROR: active cells file not found: missing"}},
      {"act", "3 x\n", read_error},
      {"act", "3 2.0\n1 1 1 1 1 1\n", read_error},
      {"act", "3 2\n1 1 1\n1 1\n", read_error},        // too few values
      {"act", "3 2\n1 1 1.0\n1 1 1\n", read_error},    // a real value
      {"act", "3 2\n! no\n1 1 1 1 1 1\n", read_error},  // a comment line among the values
      {" act ", "3 2\n1 1 1\n1 1 x\n", {"", "Error reading active cell file  act"}},
      {"act", "2 3\n1 1 1 1 1 1\n", dimension},
      {"act", "/\n1 1 1 1 1 1\n", dimension},  // counts left unread
      {"act", "3 2\n1 2 1\n1 1 1\n", values},
      {"act", "3 2\n1 1 1\n1 1 -2\n", values},
  };
  prepare(mesh3x2);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + (c.content ? c.content : "no file"));
    RunResult r = map(c.name, c.content);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, crlf(c.lines));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file("quorvane.log"), crlf(c.lines));
    EXPECT_FALSE(active_cells::actidx.allocated());
  }
}

TEST_F(ActiveCells, EndOfFileInTheCountsIsAnUncheckedFailure) {
  prepare(mesh3x2);
  // A lone count runs into the end of the file: the run ends with a nonzero status and an
  // end-of-file diagnostic before anything is logged.
  RunResult r = map("act", "3\n");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("end of file"), std::string::npos) << r.err;
  EXPECT_EQ(read_file("quorvane.log"), "");
}

TEST_F(ActiveCells, NoParameterCellEndsTheRunAfterTheCounts) {
  prepare(mesh3x2);
  // With no 1 in the file, the counts (0 active, 1 influence, 5 inactive) are logged first. The
  // stop message then follows without the trailing blank line that ends a successful map.
  RunResult r = map("act", "3 2\n0 0 0\n-1 0 0\n");
  const std::vector<std::string> msg = {"", "Error: all cells are inactive."};
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.out, crlf(msg));
  EXPECT_EQ(read_file("quorvane.log"),
            crlf({"active cells were read from file: act", a33("# of cells:") + "    3 x    2",
                  a33("total # of cells:") + "     6", a33("# of active cells:") + "     0",
                  a33("# of inactive cells (influence):") + "     1", a33("# of inactive cells:") + "     5"}) +
                crlf(msg));
}

TEST_F(ActiveCells, SecondMapIsAnUncheckedFailure) {
  prepare(mesh3x2);
  RunResult r = run([] {
    open_log();
    read_active_cells("");
    read_active_cells("");
  });
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("already allocated"), std::string::npos) << r.err;
}

TEST_F(ActiveCells, MapBeforeTheTopographyIsAnUncheckedFailure) {
  write_file("mesh", mesh3x2);
  RunResult r = run([] {
    open_log();
    read_mesh("mesh");
    // read_mesh alone leaves the topography unread, and even a blank name needs it.
    read_active_cells("");
  });
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("topography"), std::string::npos) << r.err;
}

TEST_F(ActiveCells, CellFileFillsTheLeadingBlockOfALargerArray) {
  prepare(mesh3x2);
  // The file's rows 1, 0, -1 and -1, 0, 1 land in the leading 3 x 2 block of a 5 x 4 array
  // pre-filled with 7.
  write_file("act", "3 2\n1 0 -1\n-1 0 1\n");
  Array2<int> iarr;
  iarr.allocate(5, 4);
  iarr.fill(7);
  // Any number of times; the elements outside the block are not tested.
  RunResult r = run([&] {
    open_log();
    read_active_cell_file("act", iarr);
    read_active_cell_file("act", iarr);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file("quorvane.log"),
            crlf({"active cells were read from file: act", "active cells were read from file: act"}));
  const std::vector<int> expected = {1, 0, -1, 7, 7,  //
                                     -1, 0, 1, 7, 7,  //
                                     7, 7, 7, 7, 7,   //
                                     7, 7, 7, 7, 7};
  const auto s = iarr.span();
  EXPECT_EQ(std::vector<int>(s.begin(), s.end()), expected);
  EXPECT_FALSE(active_cells::actidx.allocated());
  EXPECT_EQ(active_cells::npar, 0);
  EXPECT_EQ(active_cells::ncells, 0);
}

TEST_F(ActiveCells, CellFileRefusesAnArraySmallerThanTheMesh) {
  prepare(mesh3x2);
  write_file("act", "3 2\n1 1 1\n1 1 1\n");
  Array2<int> iarr;
  // A 3 x 1 array cannot hold the 3 x 2 mesh: the size check writes to stderr, with status 0 and
  // nothing logged.
  iarr.allocate(3, 1);
  RunResult r = run([&] {
    open_log();
    read_active_cell_file("act", iarr);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "iarr smaller than (nx, nz)\r\n");
  EXPECT_EQ(read_file("quorvane.log"), "");
}

TEST_F(ActiveCells, CellFileWithABlankNameIsNotFound) {
  prepare(mesh3x2);
  Array2<int> iarr;
  iarr.allocate(3, 2);
  RunResult r = run([&] {
    open_log();
    // For read_active_cells a blank name means no file; here it is looked up and reported as not
    // found under an empty name.
    read_active_cell_file("  ", iarr);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, crlf({"", " ERROR: active cells file not found: "}));
}

// save_inactive_values over the map of act3: the cells with actidx 0 are, in
// cell order, (1, 1) air, (3, 1) air, (2, 2) below the surface, (3, 2) air;
// the influence cells (2, 1), (1, 2), (2, 3). Model values are 10 k + i.
TEST_F(ActiveCells, SaveInactiveValues) {
  prepare(mesh3x3, topo3);
  ASSERT_EQ(map("act", act3).status, 0);
  // Air cells are saved as 0, not their model values, while (2, 2), made inactive by the file,
  // keeps 22. m_influence(j) holds the cell numbered -j: 12, 21, 32.
  const Array2<double> m = model3x3(22, 21);
  RunResult r = run([&] { save_inactive_values(m, false); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(active_cells::m_inactive.vector(), (std::vector<double>{0, 0, 22, 0}));
  EXPECT_EQ(active_cells::m_influence.vector(), (std::vector<double>{12, 21, 32}));
}

TEST_F(ActiveCells, SaveInactiveValuesAsNegativeLogarithms) {
  prepare(mesh3x3, topo3);
  ASSERT_EQ(map("act", act3).status, 0);
  // A kept 0 becomes +infinity, a negative value a NaN.
  const Array2<double> m = model3x3(0, -1);
  RunResult r = run([&] { save_inactive_values(m, true); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // In logarithm mode air cells get -log(1e-8), about 18.42, instead of the 0 of the plain mode.
  const double air = -std::log(1e-8);
  EXPECT_NEAR(air, 8 * std::log(10.0), 1e-12);
  const auto& in = active_cells::m_inactive.vector();
  ASSERT_EQ(in.size(), 4u);
  EXPECT_EQ(in[0], air);
  EXPECT_EQ(in[1], air);
  EXPECT_TRUE(std::isinf(in[2]) && in[2] > 0);
  EXPECT_EQ(in[3], air);
  const auto& inf = active_cells::m_influence.vector();
  ASSERT_EQ(inf.size(), 3u);
  EXPECT_EQ(inf[0], -std::log(12.0));
  EXPECT_TRUE(std::isnan(inf[1]));
  EXPECT_EQ(inf[2], -std::log(32.0));
}

TEST_F(ActiveCells, SaveWithOnlyInfluenceCells) {
  prepare(mesh3x2);
  // Influence cells (1, 1), (3, 1) and (2, 2) are numbered -1, -2, -3; the rest are parameters, so
  // no cell has actidx 0.
  ASSERT_EQ(map("act", "3 2\n-1 1 -1\n1 -1 1\n").status, 0);
  Array2<double> m;
  m.allocate(3, 2);
  for (int k = 1; k <= 2; ++k)
    for (int i = 1; i <= 3; ++i) m(i, k) = 10 * k + i;
  RunResult r = run([&] { save_inactive_values(m, false); });
  EXPECT_EQ(r.status, 0);
  // m_inactive is allocated even when empty. With neither kind of cell, as in the next test,
  // neither array is allocated.
  EXPECT_TRUE(active_cells::m_inactive.allocated());
  EXPECT_EQ(active_cells::m_inactive.size(), 0);
  // The cell numbered -3 keeps its value in m_influence(3).
  EXPECT_EQ(active_cells::m_influence.vector(), (std::vector<double>{11, 13, 22}));
}

TEST_F(ActiveCells, SaveWithNothingToKeepAllocatesNothing) {
  prepare(mesh3x2);
  // A blank name without topography makes every cell a parameter. With nothing to keep, repeated
  // saves do not fail as a second save after act3 does.
  ASSERT_EQ(map("").status, 0);
  Array2<double> m;
  m.allocate(3, 2);
  RunResult r = run([&] {
    save_inactive_values(m, true);
    save_inactive_values(m, false);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(active_cells::m_inactive.allocated());
  EXPECT_FALSE(active_cells::m_influence.allocated());
}

TEST_F(ActiveCells, SecondSaveIsAnUncheckedFailure) {
  prepare(mesh3x3, topo3);
  ASSERT_EQ(map("act", act3).status, 0);
  const Array2<double> m = model3x3(22, 21);
  RunResult r = run([&] {
    save_inactive_values(m, false);
    save_inactive_values(m, false);
  });
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("already allocated"), std::string::npos) << r.err;
}

TEST_F(ActiveCells, SaveWhileEveryCellIsActiveKeepsTheMapsValues) {
  prepare(mesh3x3, topo3);
  ASSERT_EQ(map("act", act3).status, 0);
  const Array2<double> m = model3x3(22, 21);
  RunResult r = run([&] {
    // With the all-active map in place, saving gives the same values as with the file's map.
    set_all_active(true);
    save_inactive_values(m, false);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(active_cells::m_inactive.vector(), (std::vector<double>{0, 0, 22, 0}));
  EXPECT_EQ(active_cells::m_influence.vector(), (std::vector<double>{12, 21, 32}));
}

TEST_F(ActiveCells, AllActiveSwitchOnAndOffTwice) {
  prepare(mesh3x3, topo3);
  ASSERT_EQ(map("act", act3).status, 0);
  const std::vector<int> the_map = actidx();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // Switching on numbers all nine cells as parameters and keeps the file's map and npar in
    // actidx_save and npar_save.
    RunResult on = run([] { set_all_active(true); });
    EXPECT_EQ(on.status, 0);
    EXPECT_EQ(actidx(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(active_cells::npar, 9);
    EXPECT_EQ(active_cells::npar_save, 2);
    const auto s = active_cells::actidx_save.span();
    EXPECT_EQ(std::vector<int>(s.begin(), s.end()), the_map);

    // Switching off restores the map and npar, releases actidx_save and zeroes npar_save, leaving
    // the counts as the file set them; the second round shows the pair can repeat.
    RunResult off = run([] { set_all_active(false); });
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(actidx(), the_map);
    EXPECT_EQ(active_cells::npar, 2);
    EXPECT_EQ(active_cells::npar_save, 0);
    EXPECT_FALSE(active_cells::actidx_save.allocated());
    EXPECT_EQ(active_cells::ninactive, 4);
    EXPECT_EQ(active_cells::ninfluence, 3);
    EXPECT_EQ(active_cells::ncells, 9);
  }
}

// Switching out of turn ends the run as an unchecked failure.
struct SwitchMisuse {
  const char* name;
  // Whether a blank-name map is built before the calls.
  bool build_map;
  // Arguments of the successive set_all_active calls.
  std::vector<bool> calls;
  const char* diagnostic;
};
// Lets gtest print a case by its name alone.
void PrintTo(const SwitchMisuse& c, std::ostream* os) { *os << c.name; }

class AllActiveSwitchMisuse : public ActiveCells, public ::testing::WithParamInterface<SwitchMisuse> {};

TEST_P(AllActiveSwitchMisuse, EndsTheRunWithADiagnostic) {
  const SwitchMisuse& c = GetParam();
  prepare(mesh3x2);
  if (c.build_map) {
    ASSERT_EQ(map("").status, 0);
  }
  RunResult r = run([&] {
    for (bool on : c.calls) set_all_active(on);
  });
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(c.diagnostic), std::string::npos) << r.err;
}

// On before any map fails as not built. Off without a prior on, or a second off, releases an
// unallocated save array; on twice allocates it again. The last argument turns the name field into
// test names.
INSTANTIATE_TEST_SUITE_P(
    ActiveCells, AllActiveSwitchMisuse,
    ::testing::Values(SwitchMisuse{"OnBeforeTheMap", false, {true}, "the active-cell map has not been built"},
                      SwitchMisuse{"OffBeforeOn", true, {false}, "releasing an array that is not allocated"},
                      SwitchMisuse{"OnTwice", true, {true, true}, "allocating an array that is already allocated"},
                      SwitchMisuse{"OffTwice", true, {true, false, false}, "releasing an array that is not allocated"}),
    [](const ::testing::TestParamInfo<SwitchMisuse>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
