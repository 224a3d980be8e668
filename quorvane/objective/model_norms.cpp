#include "quorvane/objective/model_norms.hpp"

#include <cstddef>
#include <cstdint>

#include "quorvane/common/array.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/model_objective.hpp"
#include "quorvane/objective/sparse_ops.hpp"

namespace quorvane {

void model_norm_components(std::span<const double> m, std::span<const double> mref, std::span<double> phi_comp) {
  using namespace model_objective;
  if (static_cast<std::int64_t>(m.size()) != std::int64_t{active_cells::npar}) consistency_stop("size(m) /= npar");
  if (mref.size() < m.size()) consistency_stop("size(mref) < size(m)");
  if (ncomp < 1 || ncomp > wtw_comp.size()) consistency_stop("wtw_comp not built");
  if (phi_comp.size() < static_cast<std::size_t>(ncomp)) consistency_stop("size(phi_comp) < ncomp");

  const std::size_t n = m.size();
  Array1<double> dm;
  dm.allocate(static_cast<std::int64_t>(n));
  for (std::size_t i = 0; i < n; ++i) dm.data()[i] = m[i] - mref[i];

  for (int k = 1; k <= ncomp; ++k) {
    const std::span<const double> v = (ref_in_deriv || k == 1) ? dm.span() : m;
    const sparse_matrix& wk = wtw_comp(k);
    phi_comp[static_cast<std::size_t>(k - 1)] = quadratic_form(wk.a.span(), wk.ja.span(), wk.ia.span(), v);
  }
  for (std::size_t k = static_cast<std::size_t>(ncomp); k < phi_comp.size(); ++k) phi_comp[k] = 0.0;
  dm.deallocate();
}

double quadratic_form(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                      std::span<const double> x) {
  Array1<double> product;
  product.allocate(static_cast<std::int64_t>(x.size()));
  csr_matvec(a, ja, ia, x, product.span());
  const double* y = product.data();
  double sum = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) sum = sum + y[i] * x[i];
  product.deallocate();
  return sum;
}

}  // namespace quorvane
