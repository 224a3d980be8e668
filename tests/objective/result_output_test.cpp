/*
 * Tests the report writers by running each one inside run_captured in a fresh temporary directory
 * and comparing the files it leaves, line by line, in CRLF form. write_iteration_log replaces the
 * named file with a table of every iteration, then the target misfit and the data count.
 * write_beta_summary and write_norm_components3 append to quorvane.log, which open_log must open
 * first. Arrays that are too short, and files that cannot be written, end the run with a message
 * on err.
 */
#include "quorvane/objective/result_output.hpp"

#include <sys/stat.h>

#include <limits>
#include <vector>

#include "quorvane/common/streams.hpp"
#include "quorvane/survey/survey_data.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::crlf;
using testing::read_file;
using testing::run_captured;

class ReportTest : public testing::TempDirTest {};

TEST_F(ReportTest, IterationTableThreeIterations) {
  // The count written on the table's "number of data" line comes from this global.
  survey_data::ndat = 250;
  const std::vector<double> phid = {100.0, 50.0, 20.0, 10.5};
  const std::vector<double> phim = {0.0, 1.5, 2.25, 3.0};
  const std::vector<double> beta = {1e3, 500.0, 250.0, 125.0};
  // Table rows run from 0 to niter, so each array needs niter+1 entries; row 1 here prints
  // 5.0E+01, 1.5E+00 and 5.0E+02.
  auto r = run_captured([&] { write_iteration_log("table", 3, phid, phim, beta, 10.0); });
  EXPECT_EQ(r.status, 0);
  // The table goes only to its file, never to standard output.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file("table"),
            crlf({"    3  iter    data misfit       model norm              beta",
                  "       0       1.00000E+02       0.00000E+00       1.00000E+03",
                  "       1       5.00000E+01       1.50000E+00       5.00000E+02",
                  "       2       2.00000E+01       2.25000E+00       2.50000E+02",
                  "       3       1.05000E+01       3.00000E+00       1.25000E+02",
                  " 1.00000E+01 target misfit", "         250 number of data"}));
}

TEST_F(ReportTest, IterationTableZeroAndNegativeAndReplaced) {
  const std::vector<double> v = {1.0};
  run_captured([&] {
    write_iteration_log("table", 0, v, v, v, 2.0);
    EXPECT_EQ(read_file("table"), crlf({"    0  iter    data misfit       model norm              beta",
                                        "       0       1.00000E+00       1.00000E+00       1.00000E+00",
                                        " 2.00000E+00 target misfit", "           0 number of data"}));
    // With niter = -1 no row is written, so empty arrays are accepted; this call replaces the
    // one-row table written above.
    write_iteration_log("table", -1, {}, {}, {}, 2.0);
  });
  EXPECT_EQ(read_file("table"), crlf({"   -1  iter    data misfit       model norm              beta",
                                      " 2.00000E+00 target misfit", "           0 number of data"}));
}

// The table replaces its file whole, keeping its permission bits, and a
// table that cannot be written is an unchecked failure.
TEST_F(ReportTest, IterationTableReplacedWholeOrFailing) {
  const std::vector<double> v = {1.0};
  testing::write_file("table", "old table");
  ::chmod("table", 0604);
  // The old file's text goes, but its mode 0604 stays.
  auto r = run_captured([&] { write_iteration_log("table", -1, v, v, v, 2.0); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file("table"), crlf({"   -1  iter    data misfit       model norm              beta",
                                      " 2.00000E+00 target misfit", "           0 number of data"}));
  struct stat st {};
  ASSERT_EQ(::stat("table", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  // Any temporary file used for the replacement must not be left behind.
  EXPECT_TRUE(testing::hidden_files(".").empty());

  // Writing to /dev/full fails, which ends the run with status 2 and names stream 7.
  r = run_captured([&] { write_iteration_log("/dev/full", 0, v, v, v, 2.0); });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quorvane: run-time failure: write error on stream 7, file '/dev/full'\r\n");
}

TEST_F(ReportTest, IterationTableArraysTooShortStop) {
  const std::vector<double> v = {1.0, 2.0};
  // niter = 2 needs three entries, but the arrays hold two, so the run stops before the file is
  // created.
  auto r = run_captured([&] { write_iteration_log("table", 2, v, v, v, 2.0); });
  EXPECT_EQ(r.err, "size(phid) < niter+1\r\n");
  EXPECT_FALSE(testing::file_exists("table"));
}

// Builds the summary block with blank lines around it. Only the misfit change varies from call to
// call, so it is passed in.
const std::vector<std::string> six_lines(const std::string& change) {
  return {"",
          "      chosen beta =  1.00000E+02",
          "    target misfit =  1.00000E+01",
          "  achieved misfit =  1.50000E+01",
          "       model norm =  3.00000E+00",
          "    misfit change =" + change,
          "model norm change = -5.00000E-01",
          ""};
}

TEST_F(ReportTest, BetaSummaryWithoutAndWithTable) {
  run_captured([] {
    open_log();
    // The misfit change is (previous - achieved) / previous, so (20 - 15) / 20 = 0.25. The model
    // norm change is printed as given.
    write_beta_summary(100.0, 10.0, 15.0, 20.0, 3.0, -0.5);
    // The log is flushed: the file holds the lines before the run ends.
    EXPECT_EQ(read_file("quorvane.log"), crlf(six_lines("  2.50000E-01")));
    const std::vector<double> betas = {1e3, 1e2};
    const std::vector<double> misfits = {50.0, 15.0, 99.0};
    // With a beta table, the two rows come before the summary. Rows follow betas, so the third
    // misfit, 99, is not printed.
    write_beta_summary(100.0, 10.0, 15.0, 20.0, 3.0, -0.5, betas, misfits);
  });
  std::vector<std::string> expect = six_lines("  2.50000E-01");
  std::vector<std::string> second = {"  beta vs. misfit:", "     beta         misfit", "  1.00000E+03  5.00000E+01",
                                     "  1.00000E+02  1.50000E+01"};
  for (auto& l : six_lines("  2.50000E-01")) second.push_back(l);
  EXPECT_EQ(read_file("quorvane.log"), crlf(expect) + crlf(second));
}

TEST_F(ReportTest, BetaSummaryEmptyTableAndZeroPreviousMisfit) {
  run_captured([] {
    open_log();
    // An empty table still prints its two headings and a blank line. A previous misfit of 0 gives
    // (0 - 15) / 0 = -Infinity.
    write_beta_summary(100.0, 10.0, 15.0, 0.0, 3.0, -0.5, {}, {});
    // With both misfits at 0 the change is 0 / 0, which prints as NaN.
    write_beta_summary(100.0, 10.0, 0.0, 0.0, 3.0, -0.5);
  });
  std::vector<std::string> expect = {"  beta vs. misfit:", "     beta         misfit", ""};
  for (auto& l : six_lines("    -Infinity")) expect.push_back(l);
  std::vector<std::string> nan_block = six_lines("          NaN");
  nan_block[3] = "  achieved misfit =  0.00000E+00";
  for (auto& l : nan_block) expect.push_back(l);
  EXPECT_EQ(read_file("quorvane.log"), crlf(expect));
}

TEST_F(ReportTest, NormComponentsOfThreeGiven) {
  const std::vector<double> phi = {9.0, 1.0, 2.0, 3.0};
  run_captured([&] {
    open_log();
    // Only phi[1] to phi[3] are printed; phi[0] = 9 is skipped.
    write_norm_components3(phi);
  });
  EXPECT_EQ(read_file("quorvane.log"), crlf({"     norm comp Ws =  1.00000E+00", "     norm comp Wx =  2.00000E+00",
                                             "     norm comp Wz =  3.00000E+00", ""}));
}

}  // namespace
}  // namespace quorvane
