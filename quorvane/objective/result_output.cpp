/*
 * Formats the inversion's reports: the iteration table goes to its own file on stream table_unit,
 * opened for replacement and closed within one call, while the beta summaries and the model-norm
 * components go to the log. Each public writer first checks its array lengths through
 * require_length, which ends the run with a consistency stop naming the shortfall before anything
 * is written. Both beta summaries end in the same beta_block, and both norm writers label their
 * lines with norm_label.
 */
#include "quorvane/objective/result_output.hpp"

#include <array>
#include <string>

#include "quorvane/common/format.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/objective/model_norms.hpp"
#include "quorvane/objective/sum_matrix.hpp"
#include "quorvane/survey/survey_data.hpp"

namespace quorvane {

namespace {

constexpr int table_unit = 7;

// "norm comp " and the component's three-character name.
std::string norm_label(int k) {
  // Indexed by k - 1, so k runs 1 .. 4; norm_label(4) gives "norm comp Wxz".
  static constexpr std::array<std::string_view, 4> names = {"Ws ", "Wx ", "Wz ", "Wxz"};
  return "norm comp " + std::string(names[static_cast<std::size_t>(k - 1)]);
}

void require_length(std::span<const double> v, long long n, std::string_view what) {
  if (static_cast<long long>(v.size()) < n) consistency_stop(std::string(what));
}

void beta_block(double chosen_beta, double target_misfit, double achieved_misfit, double prev_misfit,
                double model_norm, double model_norm_change) {
  // Relative change against the previous misfit: prev 200 and achieved 150 give 0.25, and a rise
  // in misfit gives a negative value.
  const double misfit_change = (prev_misfit - achieved_misfit) / prev_misfit;
  to_log({"", Line().a("      chosen beta =", 19).e(chosen_beta, 13, 5),
          Line().a("    target misfit =", 19).e(target_misfit, 13, 5),
          Line().a("  achieved misfit =", 19).e(achieved_misfit, 13, 5),
          Line().a("       model norm =", 19).e(model_norm, 13, 5),
          Line().a("    misfit change =", 19).e(misfit_change, 13, 5),
          Line().a("model norm change =", 19).e(model_norm_change, 13, 5), ""});
  flush(log_unit);
}

}  // namespace

void write_iteration_log(std::string_view filename, int niter, std::span<const double> phid,
                         std::span<const double> phim, std::span<const double> beta, double target_misfit) {
  // Formed in long long so that niter + 1 cannot overflow int; the loop below reads elements 0 ..
  // niter, which is niter + 1 of each array.
  const long long rows = static_cast<long long>(niter) + 1;
  require_length(phid, rows, "size(phid) < niter+1");
  require_length(phim, rows, "size(phim) < niter+1");
  require_length(beta, rows, "size(beta) < niter+1");
  open_replacement(table_unit, filename);
  write_line(table_unit,
             Line().i(niter, 5).t(8).a("iter", 4).t(16).a("data misfit", 11).t(34).a("model norm", 10).t(52).a("beta", 10));
  for (int i = 0; i <= niter; ++i) {
    const auto n = static_cast<std::size_t>(i);
    write_line(table_unit, Line().i(i, 8).tr(4).e(phid[n], 14, 5).tr(4).e(phim[n], 14, 5).tr(4).e(beta[n], 14, 5));
  }
  write_line(table_unit, Line().e(target_misfit, 12, 5).a(" target misfit"));
  // ndat is read at the time of writing, so the data must already be read.
  write_line(table_unit, Line().i(survey_data::ndat, 12).a(" number of data"));
  close(table_unit);
}

void write_beta_summary(double chosen_beta, double target_misfit, double achieved_misfit, double prev_misfit,
                        double model_norm, double model_norm_change) {
  beta_block(chosen_beta, target_misfit, achieved_misfit, prev_misfit, model_norm, model_norm_change);
}

void write_beta_summary(double chosen_beta, double target_misfit, double achieved_misfit, double prev_misfit,
                        double model_norm, double model_norm_change, std::span<const double> betas,
                        std::span<const double> misfits) {
  // The loop below reads misfits[i] for every index of betas, hence this length check.
  require_length(misfits, static_cast<long long>(betas.size()), "size(misfits) < size(betas)");
  to_log({"  beta vs. misfit:", FreeLine().text("    beta     ").text("    misfit")});
  // One pair a line; a write of no pairs gives one empty line.
  if (betas.empty()) to_log({""});
  for (std::size_t i = 0; i < betas.size(); ++i) to_log({Line().e(betas[i], 13, 5).e(misfits[i], 13, 5)});
  beta_block(chosen_beta, target_misfit, achieved_misfit, prev_misfit, model_norm, model_norm_change);
}

void write_norm_components(std::span<const double> m, std::span<const double> mref) {
  std::array<double, 4> phi_comp{};
  model_norm_components(m, mref, phi_comp);
  // ncomp is at most 4 here: model_norm_components checked it against phi_comp.
  for (int k = 1; k <= model_objective::ncomp; ++k)
    to_log({Line().a(norm_label(k), 17).a(" =", 2).e(phi_comp[static_cast<std::size_t>(k - 1)], 13, 5)});
  to_log({""});
}

void write_norm_components3(std::span<const double> phi) {
  require_length(phi, 4, "size(phi) < 4");
  for (int k = 1; k <= 3; ++k)
    to_log({Line().a(norm_label(k), 18).a("=", 1).e(phi[static_cast<std::size_t>(k)], 13, 5)});
  to_log({""});
}

}  // namespace quorvane
