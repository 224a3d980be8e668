// Every way a run of the program ends on bad input, as the user sees it: the
// console, standard error, the log, the exit status, and no model file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/program_support.hpp"

namespace quorvane::testing {
namespace {

// A reported error: the lines go to the console and the same lines to the
// log, after the log's own lines; the run stops with status 0.
struct MessageCase {
  std::string name;
  // Name and content of each file placed in the run's folder before the run.
  Files files;
  // Console lines; they are joined with CR LF ends and also expected as the tail of the log.
  std::vector<std::string> lines;
  bool mesh_read = true;  // whether the log begins with the mesh's line
  // Most cases keep these arguments; cases about missing or oddly named files replace them.
  std::vector<std::string> args = {"mesh", "ctl", "out"};
};

// An unchecked failure: one line on standard error, status 2, the console empty.
struct FailureCase {
  std::string name;
  Files files;
  // The single line expected on standard error, handed to failed for the run to match.
  std::string diagnostic;
  // When true the log must hold exactly the mesh's line; otherwise it must be empty.
  bool mesh_read = true;
  std::vector<std::string> args = {"mesh", "ctl", "out"};
};

using ErrorMessagesTest = ProgramTest;

// Turns each case into a run whose console is the joined lines and whose log is those same lines,
// after the mesh's line when mesh_read is set. For the missing mesh, mesh_read is false, so the
// log is only the blank line and the not-found line.
std::vector<ProgramRun> runs_of(const std::vector<MessageCase>& cases) {
  std::vector<ProgramRun> runs;
  for (const MessageCase& c : cases) {
    std::string out = crlf(c.lines);
    runs.push_back({c.name, c.files, reported(out, (c.mesh_read ? mesh_log() : "") + out), c.args});
  }
  return runs;
}

// Unchecked failures expect no console text; their log holds at most the mesh's line, since the
// failure cuts the run off before anything else is written.
std::vector<ProgramRun> runs_of(const std::vector<FailureCase>& cases) {
  std::vector<ProgramRun> runs;
  for (const FailureCase& c : cases)
    runs.push_back({c.name, c.files, failed(c.diagnostic, c.mesh_read ? mesh_log() : ""), c.args});
  return runs;
}

// Background 1 and no blocks: a control file that passes, so each case fails only through the file
// it changes.
const std::string good_ctl = "VALUE 1\n0\n";

// Puts the mesh and this control file in front of any extra files; more is taken by value, so the
// caller's list is left as it was.
Files with_mesh(const std::string& ctl, Files more = {}) {
  more.insert(more.begin(), {{"mesh", mesh_4x2}, {"ctl", ctl}});
  return more;
}

// Every case here has mesh_read false: no mesh line reaches the log when the mesh itself is bad.
TEST_F(ErrorMessagesTest, MeshFile) {
  const std::string cells = "Error: # of cells in the mesh should be positive.";
  const std::string xnodes = "Error: X nodes should be in increasing order in the mesh.";
  const std::string znodes = "Error: Z nodes should be in increasing order in the mesh.";
  const std::string reading = "Error reading the mesh file: mesh";
  auto mesh = [](const std::string& text) { return Files{{"mesh", text}, {"ctl", good_ctl}}; };
  // Count and order errors add a line naming the mesh file, while a reading error names it inline.
  // A negative or non-integer count is a reading error, not the cells message; with x and z both
  // wrong only the x message appears.
  std::vector<MessageCase> cases = {
      {"missing", {{"ctl", good_ctl}}, {"", " ERROR: mesh file not found: nomesh"}, false, {"nomesh", "ctl", "out"}},
      {"a directory",
       {{"dir/x", ""}, {"ctl", good_ctl}},
       {"", " ERROR: mesh file not found: dir"},
       false,
       {"dir", "ctl", "out"}},
      {"blank name", {{"ctl", good_ctl}}, {"", " ERROR: mesh file not found: "}, false, {"  ", "ctl", "out"}},
      {"name with a leading blank",
       {{"ctl", good_ctl}},
       {"", " ERROR: mesh file not found:  nomesh  x"},
       false,
       {" nomesh  x  ", "ctl", "out"}},
      {"ends early", mesh("1\n0. 100.\n"), {"", reading}, false},
      {"empty", mesh(""), {"", reading}, false},
      {"z part missing", mesh("1\n0. 100. 4\n"), {"", reading}, false},
      {"count with a decimal point", mesh("1\n0. 100. 4.\n1\n0. 50. 2\n"), {"", reading}, false},
      {"comment without a blank", mesh("1!x\n0. 100. 4\n1\n0. 50. 2\n"), {"", reading}, false},
      {"count beyond 32 bits", mesh("1\n0. 100. 4294967300\n1\n0. 50. 2\n"), {"", reading}, false},
      {"negative cell count", mesh("2\n0. 50. -1\n100. 4\n1\n0. 50. 2\n"), {"", reading}, false},
      {"no x segments", mesh("0\n1\n0. 50. 2\n"), {"", cells, "mesh"}, false},
      {"no z cells", mesh("1\n0. 100. 4\n1\n0. 50. 0\n"), {"", cells, "mesh"}, false},
      {"x decreasing", mesh("1\n100. 0. 4\n1\n0. 50. 2\n"), {"", xnodes, "mesh"}, false},
      {"x and z wrong", mesh("2\n0. 50. 2\n50. 1\n1\n0. -50. 2\n"), {"", xnodes, "mesh"}, false},
      {"z decreasing", mesh("1\n0. 100. 4\n2\n0. 50. 2\n40. 1\n"), {"", znodes, "mesh"}, false},
  };
  check_runs(runs_of(cases));
}

TEST_F(ErrorMessagesTest, BackgroundModelFile) {
  // Two blanks before bg.mod: the name keeps the blank that follows FILE in the control line.
  const std::string reading = "Error reading background model file  bg.mod";
  auto bg = [](const std::string& text) { return with_mesh("FILE bg.mod\n0\n", {{"bg.mod", text}}); };
  // The name is the rest of the FILE line, comment included, and FILEVALUE 1 names the file VALUE
  // 1. The counts must equal the mesh's 4 and 2 in that order, and a comment line among the values
  // is a reading error.
  std::vector<MessageCase> cases = {
      {"missing", with_mesh("FILE bg.mod\n0\n"), {"", " ERROR: background file not found:  bg.mod"}},
      {"a directory",
       with_mesh("FILE bg.mod\n0\n", {{"bg.mod/x", ""}}),
       {"", " ERROR: background file not found:  bg.mod"}},
      {"comment after the name",
       with_mesh("FILE bg.mod ! the background\n0\n", {{"bg.mod", "4 2\n8*1\n"}}),
       {"", " ERROR: background file not found:  bg.mod ! the background"}},
      {"no name", with_mesh("FILE\n0\n"), {"", " ERROR: background file not found: "}},
      {"FILE before VALUE", with_mesh("FILEVALUE 1\n0\n"), {"", " ERROR: background file not found: VALUE 1"}},
      {"counts swapped", bg("2 4\n8*1\n"), {"", "Error: inconsistent dimension in  bg.mod"}},
      {"one count wrong", bg("4 3\n12*1\n"), {"", "Error: inconsistent dimension in  bg.mod"}},
      {"bad count", bg("4 x\n8*1\n"), {"", reading}},
      {"too few values", bg("4 2\n1 2 3\n4 5 6 7\n"), {"", reading}},
      {"bad value", bg("4 2\n1 2 3 4 5 6 7 x\n"), {"", reading}},
      {"comment line among the values", bg("4 2\n1 2 3 4\n! row 2\n5 6 7 8\n"), {"", reading}},
  };
  check_runs(runs_of(cases));
}

TEST_F(ErrorMessagesTest, ControlFile) {
  // The keyword message is followed by the control file's name and a blank line.
  const std::vector<std::string> keyword = {"", "ERROR: expecting FILE or VALUE in the input file", "ctl", ""};
  const std::vector<std::string> reading = {"", "Error reading input file: ctl", ""};
  // The keyword must be upper-case in column one; 2147483648 fails as a read while -1 gets its own
  // message; a comment needs a blank before the exclamation mark.
  std::vector<MessageCase> cases = {
      {"missing", {{"mesh", mesh_4x2}}, {"", "Error: input file not found: ctl", ""}},
      {"a directory", {{"mesh", mesh_4x2}, {"ctl/x", ""}}, {"", "Error: input file not found: ctl", ""}},
      {"blank name", {{"mesh", mesh_4x2}}, {"", "Error: input file not found: ", ""}, true, {"mesh", "", "out"}},
      {"name with a leading blank",
       {{"mesh", mesh_4x2}},
       {"", "Error: input file not found:  nofile", ""},
       true,
       {"mesh", " nofile ", "out"}},
      {"lower-case keyword", with_mesh("value 1\n0\n"), keyword},
      {"keyword after a blank", with_mesh(" VALUE 1\n0\n"), keyword},
      {"empty first line", with_mesh("\nVALUE 1\n0\n"), keyword},
      {"no block count", with_mesh("VALUE 1\n"), reading},
      {"only blank lines after the background", with_mesh("VALUE 1\n\n  \n"), reading},
      {"block count with a decimal point", with_mesh("VALUE 1\n2.\n"), reading},
      {"block count not a number", with_mesh("VALUE 1\nfour\n"), reading},
      {"block count beyond 32 bits", with_mesh("VALUE 1\n2147483648\n"), reading},
      {"negative block count", with_mesh("VALUE 1\n-1\n"), {"", "Error: # of blocks should be positive."}},
      {"fewer blocks than counted", with_mesh("VALUE 1\n2\n0 100 0 50 2\n"), reading},
      {"block cut short", with_mesh("VALUE 1\n1\n0 100 0 50\n"), reading},
      {"bad block value", with_mesh("VALUE 1\n1\n0 100 0 5O 2\n"), reading},
      {"comment without a blank", with_mesh("VALUE 1\n1\n0 100 0 50 2!x\n"), reading},
      {"comment line as a block", with_mesh("VALUE 1\n1\n! block 1\n0 100 0 50 2\n"), reading},
  };
  check_runs(runs_of(cases));
}

TEST_F(ErrorMessagesTest, UncheckedFailures) {
  // The same end-of-file diagnostic is expected whether the number after VALUE is absent, empty, a
  // bare repeat, cut off by a slash, past column 200 or on the next line.
  const std::string value_missing = "end of file on stream 3, file 'ctl'";
  // Stream numbers differ by file: 3 for the control file, 1 for the background model, 7 for the
  // output.
  const std::vector<FailureCase> cases = {
      {"empty control file", with_mesh(""), "end of file on stream 3, file 'ctl'"},
      {"no number after VALUE", with_mesh("VALUE\n0\n"), value_missing},
      {"only a comment after VALUE", with_mesh("VALUE ! background\n0\n"), "read error on stream 3, file 'ctl'"},
      {"empty value after VALUE", with_mesh("VALUE , 2\n0\n"), value_missing},
      {"empty repeat after VALUE", with_mesh("VALUE 3* 2\n0\n"), value_missing},
      {"slash after VALUE", with_mesh("VALUE / 2\n0\n"), value_missing},
      {"number beyond column 200", with_mesh("VALUE" + std::string(195, ' ') + "7\n0\n"), value_missing},
      {"number on the next line", with_mesh("VALUE\n7\n0\n"), value_missing},
      {"bad number after VALUE", with_mesh("VALUE 1.0.0\n0\n"), "read error on stream 3, file 'ctl'"},
      {"empty background model file", with_mesh("FILE bg.mod\n0\n", {{"bg.mod", ""}}),
       "end of file on stream 1, file 'bg.mod'"},
      {"output folder missing",
       with_mesh(good_ctl),
       "cannot open for writing: stream 7, file 'nodir/out'",
       true,
       {"mesh", "ctl", "nodir/out"}},
  };
  check_runs(runs_of(cases));
}

TEST_F(ErrorMessagesTest, LogCannotBeOpened) {
  std::string where = folder("run", with_mesh(good_ctl));
  // A directory with the log's name makes the log impossible to open for writing.
  std::filesystem::create_directory(where + "/quorvane.log");
  RunResult r = run_program({"mesh", "ctl", "out"}, where);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, unchecked("cannot open for writing: stream 10, file 'quorvane.log'"));
  // The log fails before any model is written, so out must not appear.
  EXPECT_FALSE(file_exists(where + "/out"));
}

}  // namespace
}  // namespace quorvane::testing
