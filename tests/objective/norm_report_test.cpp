#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/streams.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/model_norms.hpp"
#include "quorvane/objective/model_objective.hpp"
#include "quorvane/objective/result_output.hpp"
#include "quorvane/objective/sum_matrix.hpp"
#include "objective/objective_fixture.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::crlf;
using testing::read_file;
using testing::RunResult;
using testing::sparse_of;

// Two parameters: W1 = diag(1, 2), W2 = 1.5·[1 -1; -1 1], W3 = diag(0.5, 0.5)
// and, with a cross term, W4 = [0 -0.25; -0.25 0]. Derivative terms act on m.
void set_objective(int ncomp) {
  using namespace model_objective;
  active_cells::npar = 2;
  model_objective::ncomp = ncomp;
  wtw_comp.allocate(ncomp);
  wtw_comp(1) = sparse_of({1, 2}, {1, 2}, {1, 2, 3});
  wtw_comp(2) = sparse_of({1.5, -1.5, -1.5, 1.5}, {1, 2, 1, 2}, {1, 3, 5});
  wtw_comp(3) = sparse_of({0.5, 0.5}, {1, 2}, {1, 2, 3});
  if (ncomp == 4)
    wtw_comp(4) = sparse_of({-0.25, -0.25}, {2, 1}, {1, 2, 3});
  ref_in_deriv = false;
}

class NormReport : public testing::TempDirTest {
 protected:
  static std::string report() {
    const std::vector<double> m{3, 1}, mref{1, 0};
    RunResult r = testing::run_captured([&] {
      open_log();
      write_norm_components(m, mref);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    return read_file("quorvane.log");
  }
};

// m - mref = (2, 1): Ws 4 + 2; m'(W_k m): Wx 1.5·4, Wz 0.5·10, Wxz -0.5·3.
TEST_F(NormReport, ThreeComponents) {
  set_objective(3);
  EXPECT_EQ(report(), crlf({"    norm comp Ws  =  6.00000E+00", "    norm comp Wx  =  6.00000E+00",
                            "    norm comp Wz  =  5.00000E+00", ""}));
}

TEST_F(NormReport, FourComponents) {
  set_objective(4);
  EXPECT_EQ(report(), crlf({"    norm comp Ws  =  6.00000E+00", "    norm comp Wx  =  6.00000E+00",
                            "    norm comp Wz  =  5.00000E+00", "    norm comp Wxz = -1.50000E+00", ""}));
}

// write_norm_components3 writes phi[1..3] as Ws, Wx, Wz: the README's call
// moves model_norm_components' result up by one and logs the right values
// under the right names; passing the result as it stands shifts every name.
TEST_F(NormReport, ComponentsPassedOnToTheThreeComponentReport) {
  set_objective(4);
  const std::vector<double> m{3, 1}, mref{1, 0};
  RunResult r = testing::run_captured([&] {
    open_log();
    double phi[4];
    model_norm_components(m, mref, phi);  // phi[0] Ws, phi[1] Wx, phi[2] Wz, phi[3] Wxz
    const double report[4] = {0.0, phi[0], phi[1], phi[2]};
    write_norm_components3(report);  // logs Ws = phi[0], Wx = phi[1], Wz = phi[2]
    write_norm_components3(phi);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file("quorvane.log"),
            crlf({"     norm comp Ws =  6.00000E+00", "     norm comp Wx =  6.00000E+00",
                  "     norm comp Wz =  5.00000E+00", "", "     norm comp Ws =  6.00000E+00",
                  "     norm comp Wx =  5.00000E+00", "     norm comp Wz = -1.50000E+00", ""}));
}

}  // namespace
}  // namespace quorvane
