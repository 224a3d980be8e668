// An inversion driver in miniature: the road an inversion program takes
// through the library, in the order the library needs, on the files in this
// folder.
//
//   quorvane_driver mesh topography data dc|ip active dipping model weights...
//
// weights is one weighting file, or three weight files (S, X and Z). Where a
// real inversion runs its forward modelling and its solver, this driver takes
// steepest-descent steps on the model norm alone and makes up a data misfit,
// so that every report has numbers to show.
//
// It writes the log quorvane.log, the iteration table iterations.txt and the
// final model result.mod, and ends with exit status 0 after a normal end,
// 1 after an error that the library reported (its message is on the console
// and in the log) or a consistency stop, and 2 after a run-time failure.
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/common/array.hpp"
#include "quorvane/common/format.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/mesh/topography.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/model_alphas.hpp"
#include "quorvane/objective/model_norms.hpp"
#include "quorvane/objective/model_objective.hpp"
#include "quorvane/objective/result_output.hpp"
#include "quorvane/objective/sum_matrix.hpp"
#include "quorvane/survey/survey_data.hpp"

namespace {

using namespace quorvane;

struct Arguments {
  std::string mesh, topography, data, active, dipping, model;
  bool dc_data = true;
  std::vector<std::string> weight_files;
};

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// The sum of the model-norm components of m.
double model_norm(const std::vector<double>& m, const std::vector<double>& mref) {
  double phi[4];
  model_norm_components(m, mref, phi);
  return phi[0] + phi[1] + phi[2] + phi[3];
}

void invert(const Arguments& args) {
  // 1. The log, before any other call: every routine writes to it.
  open_log();

  // 2. The mesh and the ground surface, once per process. Without a
  //    topography file: read_mesh_and_topography(mesh, "", false).
  read_mesh_and_topography(args.mesh, args.topography, true);
  const int nx = mesh_data::nx, nz = mesh_data::nz;

  // 3. The survey data, once per process, at any time before the iteration
  //    table is written.
  read_data(args.data, false, false, args.dc_data);

  // 4. The active-cell map (after the topography: air cells are inactive),
  //    once per process. It must hold no influence cells (-1) when the
  //    objective is built.
  read_active_cells(args.active);

  // 5. The starting model, into an array that this program allocates with
  //    the mesh's counts; read_model may run any number of times. The values
  //    of the cells that are not parameters are kept once.
  Array2<double> model;
  model.allocate(nx, nz);
  read_model(args.model, "starting", model);
  save_inactive_values(model, true);

  // 6. The coefficients of the terms. With a dipping file every zone takes
  //    its own from the file; without one (dip_input 0) the single zone takes
  //    these, so they must be set before the objective is built.
  const double lengths[2] = {20.0, 10.0};
  set_alphas(3, {}, lengths);

  // 7. The objective, once per process: weights (1: one weighting file,
  //    2: three weight files), the dipping file, and the reference model
  //    in the derivative terms.
  const int weight_input = args.weight_files.size() == 1 ? 1 : 2;
  build_model_objective(weight_input, args.weight_files, 1, args.dipping, true);

  // The model over the parameters: -ln of each parameter cell's value, in
  // the numbering of actidx.
  const int npar = active_cells::npar;
  std::vector<double> m(npar), mref(npar, -std::log(0.005)), g(npar), wg(npar), shifted(npar);
  for (int k = 1; k <= nz; ++k)
    for (int i = 1; i <= nx; ++i)
      if (int p = active_cells::actidx(i, k); p > 0) m[p - 1] = -std::log(model(i, k));

  // 8. Iterations. apply_wtw gives g = WTW (m - mref); a step along -g of the
  //    length that minimises the model norm stands in for the solver.
  const int niter = 3;
  std::vector<double> phid(niter + 1), phim(niter + 1), beta(niter + 1);
  const double target_misfit = survey_data::ndat;
  for (int it = 0; it <= niter; ++it) {
    phim[it] = model_norm(m, mref);
    phid[it] = target_misfit * (1.0 + 8.0 / (1 << (2 * it)));
    beta[it] = 10.0 / (1 << it);
    if (it == niter) break;
    apply_wtw(m, mref, g);
    for (int p = 0; p < npar; ++p) shifted[p] = mref[p] + g[p];
    apply_wtw(shifted, mref, wg);  // WTW g
    const double gwg = dot(g, wg);
    const double step = gwg > 0.0 ? dot(g, g) / gwg : 0.0;
    for (int p = 0; p < npar; ++p) m[p] -= step * g[p];
  }

  // 9. The three reports: the norm components of the final model, the beta
  //    summary (on the log) and the iteration table (a file of its own).
  write_norm_components(m, mref);
  const double betas[3] = {beta[niter - 1], beta[niter], beta[niter] / 2.0};
  const double misfits[3] = {phid[niter - 1], phid[niter], target_misfit * 0.9};
  write_beta_summary(beta[niter], target_misfit, phid[niter], phid[niter - 1], phim[niter],
                     (phim[niter - 1] - phim[niter]) / phim[niter - 1], betas, misfits);
  write_iteration_log("iterations.txt", niter, phid, phim, beta, target_misfit);

  // The final model, on the mesh: parameter cells from m, the others as
  // they came.
  for (int k = 1; k <= nz; ++k)
    for (int i = 1; i <= nx; ++i)
      if (int p = active_cells::actidx(i, k); p > 0) model(i, k) = std::exp(-m[p - 1]);
  write_model("result.mod", model);

  // A line of this program's own, through the library's console stream so
  // that it keeps its place among the library's lines.
  write_line(console, " data: " + format_i(survey_data::ndat, 3) + "   parameters: " + format_i(npar, 4) +
                          "   components: " + format_i(model_objective::ncomp, 1));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if ((a.size() != 8 && a.size() != 10) || (a[3] != "dc" && a[3] != "ip")) {
    std::fputs("usage: quorvane_driver mesh topography data dc|ip active dipping model weights...\n", stderr);
    return 2;
  }
  Arguments args{a[0], a[1], a[2], a[4], a[5], a[6], a[3] == "dc",
                 std::vector<std::string>(a.begin() + 7, a.end())};

  // run_guarded returns 0 after a normal end and after a reported error
  // alike, as the quorvane program's exit status must be. Which of the two
  // it was shows in the Termination that ended the run: none after a normal
  // end, since invert() then returns; Kind::stop after an error that the
  // library reported (on the console and in the log); Kind::consistency after
  // a consistency stop (its text goes to standard error); Kind::unchecked
  // after a run-time failure (non-zero status). The library never stops on
  // success, so a driver that returns at its end tells the two apart.
  std::optional<Termination> ended;
  const int status = run_guarded([&] {
    try {
      invert(args);
    } catch (const Termination& t) {
      ended = t;
      throw;  // run_guarded closes the files and writes the text
    }
  });
  if (status != 0) return status;
  if (ended) {
    std::fputs(ended->kind() == Termination::Kind::stop ? "quorvane_driver: stopped on the error reported above\n"
                                                        : "quorvane_driver: stopped on a consistency check\n",
               stderr);
    return 1;
  }
  return 0;
}
