// The files in examples/: the sample control file is the one the program
// prints, and both control files run on the example mesh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/program_support.hpp"

namespace quorvane::testing {
namespace {

class ExamplesTest : public ProgramTest {
 protected:
  // A copy of examples/, so that the runs leave the source tree alone.
  std::string copy_examples() {
    std::string where = folder("examples", {});
    for (const auto& entry : std::filesystem::directory_iterator(QUORVANE_EXAMPLES))
      if (entry.is_regular_file())
        std::filesystem::copy_file(entry.path(), where + "/" + entry.path().filename().string());
    return where;
  }
};

// A model line of the 14 cells: the fields given, in runs of equal values.
std::string row(const std::vector<std::pair<int, std::string>>& runs) {
  std::string s;
  for (const auto& [count, field] : runs) s += repeat(field, count);
  return s;
}

TEST_F(ExamplesTest, SampleControlFileIsThePrintedSample) {
  std::string printed = run_program({"-inp"}, dir_).out;
  std::string sample = read_file(std::string(QUORVANE_EXAMPLES) + "/quorvane.inp");
  ASSERT_FALSE(sample.empty());
  EXPECT_NE(printed.find("Sample quorvane input file:\r\n\r\n" + sample + "\r\n"), std::string::npos);
}

TEST_F(ExamplesTest, RunFromValue) {
  std::string where = copy_examples();
  RunResult r = run_program({"mesh.txt", "quorvane.inp", "out"}, where);
  // x nodes -100 -75 -50 -40 ... 50 75 100, z nodes 0 10 ... 50 75 100.
  // Block 1 (x 20..80, z 20..60) covers cells 10..13 by 3..5; block 2
  // (x -80..-10, z 10..40) cells 2..6 by 2..4.
  const std::string bg = "  1.00000E-03", b1 = "  1.00000E-01", b2 = "  1.00000E-04";
  const std::string plain = row({{14, bg}});
  expect_run(
      r, where,
      wrote(crlf({"", "mesh was read from: mesh.txt"}), crlf({"   14    7", plain, row({{1, bg}, {5, b2}, {8, bg}}),
                                                              row({{1, bg}, {5, b2}, {3, bg}, {4, b1}, {1, bg}}),
                                                              row({{1, bg}, {5, b2}, {3, bg}, {4, b1}, {1, bg}}),
                                                              row({{9, bg}, {4, b1}, {1, bg}}), plain, plain})));
}

TEST_F(ExamplesTest, RunFromModelFile) {
  std::string where = copy_examples();
  RunResult r = run_program({"mesh.txt", "from_file.inp", "out"}, where);
  // The block x -30..30, z 0..35 covers cells 5..10 by 1..4 (35 lies halfway
  // between the nodes 30 and 40 and snaps to 40).
  const std::string block = "  5.00000E-02";
  std::vector<std::string> lines = {"   14    7"};
  const char* layers[] = {"  2.00000E-03", "  2.00000E-03", "  5.00000E-03", "  5.00000E-03",
                          "  1.00000E-02", "  1.00000E-02", "  2.00000E-02"};
  for (int k = 0; k < 7; ++k)
    lines.push_back(k < 4 ? row({{4, layers[k]}, {6, block}, {4, layers[k]}}) : row({{14, layers[k]}}));
  expect_run(
      r, where,
      wrote(crlf({"", "mesh was read from: mesh.txt", "background was read from file:  background.mod"}), crlf(lines)));
}

// The README's command that takes the control file out of the sample text.
TEST_F(ExamplesTest, ReadmeCommandExtractsTheSampleControlFile) {
  std::string where = copy_examples();
  const std::string command = std::string("cd '") + where + "' && '" + QUORVANE_EXE +
                              "' -inp | sed -e '1,/^Sample quorvane input file:/d' -e '/^\\r*$/d' > sample.inp";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(where + "/sample.inp"), read_file(where + "/quorvane.inp"));
  RunResult r = run_program({"mesh.txt", "sample.inp", "out"}, where);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(file_exists(where + "/out"));
}

// The pitfalls of the formats that the README lists, as the program meets them.
TEST_F(ExamplesTest, ReadmeFormatPitfalls) {
  const std::string ok_ctl = "VALUE 1\n0\n";
  const std::string zeros = model_4x2("0000", "0000");
  Expected tiny = wrote(mesh_log(), crlf({"    4    2", repeat("  1.00000E-48", 4), repeat("  1.00000E-48", 4)}));
  check_runs({
      {"comment line in the mesh", {{"mesh", "1\n! x segments\n0. 100. 4\n1\n0. 50. 2\n"}, {"ctl", ok_ctl}},
       reported(crlf({"", "Error reading the mesh file: mesh"}), crlf({"", "Error reading the mesh file: mesh"}))},
      {"comment line in the control file", {{"mesh", mesh_4x2}, {"ctl", "VALUE 1\n! blocks\n0\n"}},
       reported(crlf({"", "Error reading input file: ctl", ""}), mesh_log() + crlf({"", "Error reading input file: ctl", ""}))},
      {"comment line in a model file", {{"mesh", mesh_4x2}, {"ctl", "FILEbg\n0\n"}, {"bg", "4 2\n! values\n8*1\n"}},
       reported(crlf({"", "Error reading background model file bg"}),
                mesh_log() + crlf({"", "Error reading background model file bg"}))},
      {"count with a point", {{"mesh", mesh_4x2}, {"ctl", "VALUE 1\n1.\n0 100 0 50 2\n"}},
       reported(crlf({"", "Error reading input file: ctl", ""}), mesh_log() + crlf({"", "Error reading input file: ctl", ""}))},
      {"decimal comma", {{"mesh", mesh_4x2}, {"ctl", "VALUE 0,001\n0\n"}}, wrote(mesh_log(), zeros)},
      {"byte-order mark", {{"mesh", mesh_4x2}, {"ctl", "\xEF\xBB\xBF" + ok_ctl}},
       reported(crlf({"", "ERROR: expecting FILE or VALUE in the input file", "ctl", ""}),
                mesh_log() + crlf({"", "ERROR: expecting FILE or VALUE in the input file", "ctl", ""}))},
      {"sign after digits", {{"mesh", mesh_4x2}, {"ctl", "VALUE 100-50\n0\n"}}, tiny},
  });
}

// The example driver on the example files: every file it writes, its console
// and standard error and its exit status are those kept in examples/expected/
// under the case's name.
struct DriverCase {
  std::string name;
  std::vector<std::string> args;
  int status;
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

class DriverTest : public ExamplesTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(DriverTest, WritesTheExpectedFiles) {
  const DriverCase& c = GetParam();
  std::string where = copy_examples();
  RunResult r = run_executable(QUORVANE_DRIVER, c.args, where);
  const std::string expected = std::string(QUORVANE_EXAMPLES) + "/expected/" + c.name;
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, read_file(expected + "/console.txt"));
  EXPECT_EQ(r.err, read_file(expected + "/stderr.txt"));
  for (const char* file : {"quorvane.log", "iterations.txt", "result.mod"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(file_exists(where + "/" + file), file_exists(expected + "/" + file));
    if (file_exists(expected + "/" + file)) {
      EXPECT_EQ(read_file(where + "/" + file), read_file(expected + "/" + file));
    }
  }
}

std::vector<std::string> driver_args(const std::string& data, const std::string& kind, const std::string& dipping,
                                     const std::vector<std::string>& weights) {
  std::vector<std::string> a = {"mesh.txt", "topography.txt", data, kind, "active.txt", dipping, "background.mod"};
  a.insert(a.end(), weights.begin(), weights.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, DriverTest,
    ::testing::Values(
        DriverCase{"general_dc", driver_args("data_general.txt", "dc", "dipping.txt", {"weighting.txt"}), 0},
        DriverCase{"common_current_ip",
                   driver_args("data_common.txt", "ip", "dipping.txt", {"s_weights.txt", "x_weights.txt", "z_weights.txt"}),
                   0},
        DriverCase{"missing_dipping_file", driver_args("data_general.txt", "dc", "nosuch.txt", {"weighting.txt"}), 1}),
    [](const ::testing::TestParamInfo<DriverCase>& info) { return info.param.name; });

// The weighting file and the three weight files give the objective the same
// weights (the builder gives the last column of the X weights and the last
// row of the Z weights the values of their neighbours), so both runs end with
// the same model.
TEST(DriverExpected, BothWeightSourcesGiveTheSameModel) {
  const std::string expected = std::string(QUORVANE_EXAMPLES) + "/expected/";
  std::string general = read_file(expected + "general_dc/result.mod");
  ASSERT_FALSE(general.empty());
  EXPECT_EQ(general, read_file(expected + "common_current_ip/result.mod"));
}

}  // namespace
}  // namespace quorvane::testing
