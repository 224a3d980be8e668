// The program's command line: the usage and sample texts, and which arguments
// start a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program_support.hpp"

namespace quorvane::testing {
namespace {

// The usage text expected for every argument list that neither starts a run nor asks for the
// sample; crlf gives its lines CR LF ends, and the empty first and last entries are the blank
// lines around it.
const std::string usage_text =
    crlf({"", "Usage: quorvane mesh quorvane.inp outmodel", "For a sample input file type : quorvane -inp", ""});

// The sample's four control lines, kept apart so the same vector builds the expected console text
// and is compared with the file cut from that text in SampleTextSavedFromTheConsoleIsAControlFile.
const std::vector<std::string> sample_control = {
    "VALUE 0.001             ! background",
    "2                       ! number of blocks",
    "20. 80.   20. 60. 0.1   ! x1 x2  z1 z2  value (block 1)",
    "-80. -10  10 40  0.0001 ! x1 x2  z1 z2  value (block 2)",
};

std::string sample_text() {
  // The five header lines; the next test skips exactly five CR LF ends to reach the first control
  // line.
  std::vector<std::string> lines = {"", "Usage: quorvane mesh quorvane.inp outmodel", "",
                                    "Sample quorvane input file:", ""};
  lines.insert(lines.end(), sample_control.begin(), sample_control.end());
  lines.push_back("");
  return crlf(lines);
}

using CommandLineTest = ProgramTest;

TEST_F(CommandLineTest, UsageOrSampleTextWithoutLog) {
  struct Case {
    std::vector<std::string> args;
    bool sample;
  };
  const std::vector<Case> cases = {
      {{}, false},       {{"mesh", "ctl"}, false}, {{"mesh", "ctl", "out", "more"}, false},
      {{"-inp"}, true},  {{"-inputs"}, true},  // only the first four characters count
      {{"-INP"}, false},                       // case counts
      {{"-in"}, false},                        // shorter than four characters
      {{""}, false},     {{"-inp", "ctl"}, false},
  };
  // n numbers the cases, giving each its own folder and trace label, so one case's files never
  // meet another's.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    std::string where = folder("case" + std::to_string(n++), {});
    RunResult r = run_program(c.args, where);
    Expected e;
    e.out = c.sample ? sample_text() : usage_text;
    // Neither text may create a log, unlike a run, whose log is checked by expect_run.
    e.log_made = false;
    expect_run(r, where, e);
  }
}

TEST_F(CommandLineTest, SampleTextSavedFromTheConsoleIsAControlFile) {
  std::string where = folder("run", {{"mesh", mesh_4x2}});
  std::string printed = run_program({"-inp"}, where).out;
  // Keep the four control lines: drop the five header lines and the last one.
  std::string::size_type start = 0;
  // Each find moves start just past the next CR LF, so after five passes it sits on the first
  // control line.
  for (int n = 0; n < 5; ++n) start = printed.find("\r\n", start) + 2;
  // end leaves out the last two characters, the CR LF of the closing blank line.
  std::string::size_type end = printed.size() - 2;
  write_file(where + "/quorvane.inp", printed.substr(start, end - start));
  // ASSERT, not EXPECT: the run below only means something if the saved file is the sample.
  ASSERT_EQ(read_file(where + "/quorvane.inp"), crlf(sample_control));

  RunResult r = run_program({"mesh", "quorvane.inp", "out"}, where);
  // Block 1 snaps to x nodes 2..4 and z nodes 2..3; block 2 lies left of the
  // mesh and paints nothing.
  expect_run(r, where,
             wrote(mesh_log(), crlf({"    4    2", repeat("  1.00000E-03", 4),
                                     "  1.00000E-03" + repeat("  1.00000E-01", 2) + "  1.00000E-03"})));
}

TEST_F(CommandLineTest, ThreeArgumentsBeginningWithInpAreARun) {
  // The mesh file is named -inp, so three arguments beginning with -inp are still a run, and the
  // log names -inp as the mesh.
  std::string where = folder("run", {{"-inp", mesh_4x2}, {"ctl", "VALUE 2\n0\n"}});
  RunResult r = run_program({"-inp", "ctl", "out"}, where);
  expect_run(r, where, wrote(crlf({"", "mesh was read from: -inp"}), model_4x2("2222", "2222")));
}

TEST_F(CommandLineTest, ArgumentsAreCutTo200Characters) {
  // The name is exactly 200 characters; with extra appended the file is still found. The blanks
  // around " ctl  " still reach the file ctl.
  const std::string name(200, 'm');
  std::string where = folder("run", {{name, mesh_4x2}, {"ctl", "VALUE 2\n0\n"}});
  RunResult r = run_program({name + "extra", " ctl  ", "out"}, where);
  expect_run(r, where, wrote(crlf({"", "mesh was read from: " + name}), model_4x2("2222", "2222")));
}

}  // namespace
}  // namespace quorvane::testing
