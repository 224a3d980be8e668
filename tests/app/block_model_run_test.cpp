// Runs of the program that build a model: the background from a value or a
// model file, snapping and clipping of blocks, overlapping blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program_support.hpp"

namespace quorvane::testing {
namespace {

using BlockModelRunTest = ProgramTest;

// A run on the 4 by 2 mesh: the control file's text after a common head,
// and the digit patterns of the model's two rows.
struct RunCase {
  std::string name;
  std::string control;
  std::string row1, row2;
};

std::vector<ProgramRun> runs_of(const std::vector<RunCase>& cases, const std::string& head) {
  std::vector<ProgramRun> runs;
  for (const RunCase& c : cases)
    runs.push_back(
        {c.name, {{"mesh", mesh_4x2}, {"ctl", head + c.control + "\n"}}, wrote(mesh_log(), model_4x2(c.row1, c.row2))});
  return runs;
}

TEST_F(BlockModelRunTest, BackgroundValue) {
  const std::string long_value = "VALUE" + std::string(194, ' ') + "7";  // the 7 in column 200
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"VALUE 7.5 ! background\n0\n", repeat("  7.50000E+00", 4)},
      {"VALUE7.5\n0\n", repeat("  7.50000E+00", 4)},          // no blank needed
      {"VALUE -2.5D-3, 9\n0\n", repeat(" -2.50000E-03", 4)},  // one value taken
      {"VALUE 1*4\n0\n", repeat("  4.00000E+00", 4)},
      {"VALUE nan\n0\n", repeat("          NaN", 4)},
      {"VALUE -Infinity\n0\n", repeat("    -Infinity", 4)},
      // A denormal is written as its value, not flushed to zero.
      {"VALUE 1e-310\n0\n", repeat("  1.00000-310", 4)},
      {"VALUE -4.94066e-324\n0\n", repeat(" -4.94066-324", 4)},
      {long_value + "\n0\n", repeat("  7.00000E+00", 4)},
  };
  std::vector<ProgramRun> runs;
  for (const auto& [control, row] : cases)
    runs.push_back(
        {control, {{"mesh", mesh_4x2}, {"ctl", control}}, wrote(mesh_log(), crlf({"    4    2", row, row}))});
  check_runs(runs);
}

TEST_F(BlockModelRunTest, BackgroundFromModelFile) {
  // Values over any number of lines; values on the counts' line and after the
  // last one needed are ignored.
  const std::string bg = "4 2  99 99\n1.5 -2.25\n 3e-7, 123456789\n\n0 nan inf -1d300 5 6\n";
  const std::string rows = crlf({"    4    2", "  1.50000E+00 -2.25000E+00  3.00000E-07  1.23457E+08",
                                 "  0.00000E+00          NaN     Infinity -1.00000+300"});
  // With or without a blank after the keyword the same file opens; the name
  // handed on keeps the blank.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"FILE bg.mod\n0\n", "background was read from file:  bg.mod"},
      {"FILEbg.mod\n0\n", "background was read from file: bg.mod"},
      {"FILE   bg.mod   \r\n0\r\n", "background was read from file:    bg.mod"},
      // The line is cut to 200 characters, so a comment past them is not part of the name.
      {"FILE bg.mod" + std::string(189, ' ') + "! the background\n0\n", "background was read from file:  bg.mod"},
  };
  std::vector<ProgramRun> runs;
  for (const auto& [control, logline] : cases)
    runs.push_back(
        {control, {{"mesh", mesh_4x2}, {"ctl", control}, {"bg.mod", bg}}, wrote(mesh_log() + crlf({logline}), rows)});
  check_runs(runs);
}

TEST_F(BlockModelRunTest, BlocksSnapToTheNearestNodesAndAreClipped) {
  // x nodes 0 25 50 75 100, z nodes 0 25 50; background 0, block value 1.
  const std::vector<RunCase> cases = {
      {"on nodes", "25 75 0 25 1", "0110", "0000"},
      {"bounds swapped", "75 25 25 0 1", "0110", "0000"},
      {"halfway snaps to the higher node", "12.5 62.5 0 50 1", "0110", "0110"},
      {"just below halfway", "12.4 62.4 0 50 1", "1100", "1100"},
      {"z halfway", "0 100 12.5 37.5 1", "0000", "1111"},
      {"narrower than a cell", "30 35 0 50 1", "0000", "0000"},
      {"no height", "0 100 12.5 12.5 1", "0000", "0000"},
      {"left of the mesh", "-50 -10 0 50 1", "0000", "0000"},
      {"right of the mesh", "150 200 0 50 1", "0000", "0000"},
      {"below the mesh", "0 100 60 80 1", "0000", "0000"},
      {"beyond the mesh on every side", "-1e9 1e9 -5 1e9 1", "1111", "1111"},
      {"infinite bounds", "-Inf Infinity -INF inf 1", "1111", "1111"},
      {"NaN first bound", "NaN 100 0 50 1", "0001", "0001"},
      {"NaN second bound", "0 nan 0 50 1", "1110", "1110"},
      {"continued over lines", "0\n\n100\n 0 , 25\n1 ! comment", "1111", "0000"},
  };
  check_runs(runs_of(cases, "VALUE 0\n1\n"));
}

TEST_F(BlockModelRunTest, LaterBlocksOverwriteEarlierOnes) {
  const std::vector<RunCase> cases = {
      {"overlap", "3\n0 75 0 50 1\n25 100 0 25 2\n50 50 0 50 9\n", "1222", "1110"},
      // The values after a block's fifth on its line are ignored: the second
      // block is the next line.
      {"two blocks on one line", "2\n0 25 0 25 1   75 100 25 50 2\n50 100 25 50 3\n", "1000", "0033"},
      // An empty value keeps what the block before gave.
      {"empty values", "2\n0 50 0 25 2\n,,25 50 3\n", "2200", "3300"},
      {"no blocks", "0\n", "0000", "0000"},
      {"nothing read after the last block", "1\n0 100 0 50 4\nnot a block\n", "4444", "4444"},
  };
  check_runs(runs_of(cases, "VALUE 0\n"));
}

TEST_F(BlockModelRunTest, OutputFileIsReplaced) {
  check_runs({{"replaced",
               {{"mesh", mesh_4x2}, {"ctl", "VALUE 3\n0\n"}, {"out", std::string(5000, 'x')}},
               wrote(mesh_log(), model_4x2("3333", "3333"))}});
}

}  // namespace
}  // namespace quorvane::testing
