// Reports of an inversion: the iteration table, the beta summary and the
// model-norm components. The model writer, write_model(), is in mesh/mesh.hpp.
// No report keeps state, and each may be written any number of times; the
// log writers need the log open and add to what it holds.
#pragma once

#include <span>
#include <string_view>

namespace quorvane {

// Writes the iteration table to filename (stream 7), replacing it: a header
// with niter, one line per iteration 0 .. niter with phid, phim and beta
// (element 0 is iteration 0), then the target misfit and the number of data.
// Each array must hold at least niter + 1 elements. Needs read_data (for
// ndat); each call replaces the whole table.
void write_iteration_log(std::string_view filename, int niter, std::span<const double> phid,
                         std::span<const double> phim, std::span<const double> beta, double target_misfit);

// Writes the beta summary to the log and flushes it: the chosen beta, the
// target and achieved misfits, the model norm, the relative misfit change
// (prev_misfit - achieved_misfit) / prev_misfit and the model norm change.
void write_beta_summary(double chosen_beta, double target_misfit, double achieved_misfit, double prev_misfit,
                        double model_norm, double model_norm_change);
// The same, preceded by the table of betas and their misfits; misfits holds
// at least as many elements as betas.
void write_beta_summary(double chosen_beta, double target_misfit, double achieved_misfit, double prev_misfit,
                        double model_norm, double model_norm_change, std::span<const double> betas,
                        std::span<const double> misfits);

// Evaluates the model-norm components of m against mref and writes one log
// line per component of the objective, then an empty line. Needs
// build_model_objective; m holds npar values, mref at least as many.
void write_norm_components(std::span<const double> m, std::span<const double> mref);

// Writes the components 1, 2 and 3 (Ws, Wx, Wz) given as phi[1], phi[2],
// phi[3] (phi[0] is not written), then an empty line. phi holds four values.
// model_norm_components leaves Ws in phi_comp[0]: pass it on as
// {0, phi_comp[0], phi_comp[1], phi_comp[2]}.
void write_norm_components3(std::span<const double> phi);

}  // namespace quorvane
