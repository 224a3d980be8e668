// The builder of the model objective's components and their sum, and the
// product of the objective with a model.

#include "quorvane/objective/model_objective.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "quorvane/common/input_lines.hpp"
#include "quorvane/common/internal/scratch.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/dipping_zones.hpp"
#include "quorvane/objective/internal/prepared_weights.hpp"
#include "quorvane/objective/internal/row_engine.hpp"
#include "quorvane/objective/internal/stencil_objective.hpp"
#include "quorvane/objective/model_weights.hpp"
#include "quorvane/objective/sparse_ops.hpp"

namespace quorvane {

namespace {

void require_objective() {
  using namespace model_objective;
  if (ncomp < 1 || ncomp > wtw_comp.size()) consistency_stop("wtw_comp not built");
}

}  // namespace

void build_model_objective(int weight_input, std::span<const std::string> weight_files, int dip_input,
                           std::string_view dip_file, bool ref_flag) {
  using namespace model_objective;
  const int nx = mesh_data::nx;
  const int nz = mesh_data::nz;

  ref_in_deriv = ref_flag;
  to_log({ref_flag ? "reference model will be used in the derivative terms."
                   : "reference model will not be used in the derivative terms."});

  Array2<double> x_weights;
  Array2<double> z_weights;
  Array2<double> s_weights;
  Array2<int> zone;
  if (!x_weights.try_allocate(nx, nz)) out_of_memory();
  if (!z_weights.try_allocate(nx, nz)) out_of_memory();
  if (!s_weights.try_allocate(nx, nz)) out_of_memory();
  if (!zone.try_allocate(nx, nz)) out_of_memory();
  // Without a file every weight is 1.0: the coefficients are formed without
  // reading the weight sets, which then only lend their storage.
  const bool unit_weights = weight_input == 0;
  if (!unit_weights) detail::prepare_weights(weight_input, weight_files, s_weights, x_weights, z_weights);

  int nzone = 0;
  read_dipping_file(dip_input, dip_file, zone, nzone);

  const int npar = active_cells::npar;
  Array1<double> WTWs;
  WTWs.allocate(npar);
  // Bx, Bz and Bxz take the storage of x_weights, z_weights and s_weights
  // (the last no longer needed), as compute_bx_bz_bxz allows.
  const auto coefficients = static_cast<std::size_t>(std::clamp<std::int64_t>(npar, 0, x_weights.size()));
  const std::span<double> Bx = x_weights.span().first(coefficients);
  const std::span<double> Bz = z_weights.span().first(coefficients);
  const std::span<double> Bxz = s_weights.span().first(coefficients);
  bool cross_formed = true;
  if (unit_weights) {
    cross_formed = detail::compute_unit_weight_coefficients(WTWs.span(), Bx, Bz, Bxz, zone);
  } else {
    compute_wtws(WTWs.span(), zone, s_weights);
    compute_bx_bz_bxz(Bx, Bz, Bxz, zone, x_weights, z_weights);
  }
  zone.deallocate();

  // Without a cross term formed, every Bxz is zero.
  int components = 3;
  for (const double b : cross_formed ? Bxz : std::span<double>()) {
    if (!(b == 0.0)) {
      components = 4;
      break;
    }
  }
  wtw_comp.allocate(components);
  ncomp = components;

  // The smallest-model term, a diagonal: its values are WTWs itself.
  sparse_matrix& diagonal = wtw_comp(1);
  diagonal.a = std::move(WTWs);
  diagonal.ja.allocate(npar);
  diagonal.ia.allocate(std::int64_t{npar} + 1);
  int* const ja = diagonal.ja.data();
  int* const ia = diagonal.ia.data();
  for (int k = 1; k <= npar; ++k) {
    ja[k - 1] = k;
    ia[k - 1] = k;
  }
  if (npar >= 0) ia[npar] = npar + 1;

  // Without a cross term Bxz is not read again: its storage goes before the
  // components are formed.
  if (components == 3) s_weights.deallocate();
  // The weights' storage is read no more than the coefficients in it: the
  // pass may give its pages back behind it.
  detail::build_objective_from_stencil(Bx, Bz, components == 3 ? std::span<const double>() : Bxz, true);
  x_weights.deallocate();
  z_weights.deallocate();
  if (components == 4) s_weights.deallocate();
}

void apply_wtw(std::span<const double> m, std::span<const double> mref, std::span<double> g) {
  using namespace model_objective;
  const int npar = active_cells::npar;
  const auto n = static_cast<std::size_t>(npar < 0 ? 0 : npar);
  if (m.size() < n) consistency_stop("size(m) < npar");
  if (mref.size() < n) consistency_stop("size(mref) < npar");
  if (g.size() != n) consistency_stop("size(g) /= npar");
  require_objective();

  // g written in place over m or mref would change the values that later
  // rows read: the products then read copies, as if the difference had been
  // formed before any element of g.
  if (detail::shares_storage(g, m.first(n)) || detail::shares_storage(g, mref.first(n))) {
    const std::vector<double> m_copy(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<double> mref_copy(mref.begin(), mref.begin() + static_cast<std::ptrdiff_t>(n));
    apply_wtw(m_copy, mref_copy, g);
    return;
  }

  // Each element is formed where it is read: m(col) − mref(col) for the
  // difference, and the terms of g(i) added to it in component order, so the
  // routine stores neither the difference nor a product vector.
  const auto rows = static_cast<std::int64_t>(n);
  const detail::Operand difference{m.data(), mref.data(), rows};
  double* gv = g.data();
  if (ref_in_deriv) {
    const detail::CsrView sum{WTW.span(), wtw_ja.span(), wtw_ia.span()};
    detail::in_row_blocks(rows, [&](std::int64_t first, std::int64_t last) {
      detail::row_sums(sum, first, last, difference, gv + (first - 1));
    });
    return;
  }
  // The terms of the components added to g(i) in component order, the rows
  // in blocks, each component over a block in turn.
  const detail::Operand model{m.data(), nullptr, rows};
  double term[detail::block_rows];
  detail::in_row_blocks(rows, [&](std::int64_t first, std::int64_t last) {
    detail::row_sums(detail::view_of(wtw_comp(1)), first, last, difference, gv + (first - 1));
    for (int k = 2; k <= ncomp; ++k) {
      detail::row_sums(detail::view_of(wtw_comp(k)), first, last, model, term);
      for (std::int64_t i = first; i <= last; ++i) gv[i - 1] = gv[i - 1] + term[i - first];
    }
  });
}

}  // namespace quorvane
