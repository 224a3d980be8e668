#include <filesystem>

#include "app/program_support.hpp"

namespace quorvane::testing {
namespace {

class HugeMeshTest : public TempDirTest {};

// A mesh of two thousand million cells reads (its node arrays are small), but
// the model it needs cannot be had: the unchecked allocation ends the run with
// its diagnostic and a non-zero status, never by the system ending the process.
TEST_F(HugeMeshTest, ModelOfTwoThousandMillionCellsIsAnAllocationFailure) {
  write_file("mesh", "1\n0 50000 50000\n1\n0 40000 40000\n");
  write_file("ctl", "VALUE 1\n0\n");
  RunResult r = run_program({"mesh", "ctl", "out"}, dir_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, unchecked("allocation failed: not enough memory"));
  EXPECT_EQ(read_file("quorvane.log"), mesh_log());
  EXPECT_FALSE(std::filesystem::exists("out"));
}

}  // namespace
}  // namespace quorvane::testing
