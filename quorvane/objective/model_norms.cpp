#include "quorvane/objective/model_norms.hpp"

#include <cstddef>
#include <cstdint>

#include "quorvane/common/stop.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/model_objective.hpp"
#include "quorvane/objective/sparse_ops.hpp"

namespace quorvane {

namespace {

// Adds to sum[k] the quadratic form of w[k] with its vector, for k = 0 ..
// count - 1 (at most 4), rows ascending: the vector first_v for k = 0, rest_v
// for the others. The components are taken together, row by row, each with
// its own sum, so that the vectors are read once for all of them.
template <typename First, typename Rest>
void add_forms(const detail::CsrView* w, int count, std::int64_t n, const First& first_v, const Rest& rest_v,
               double* sum) {
  double s[4] = {sum[0], sum[1], sum[2], sum[3]};
  detail::rows_of_matrices(n, count, [&](std::int64_t i, auto k) {
    if constexpr (k == 0)
      s[k] = s[k] + detail::row_sum(w[k], i, n, first_v) * first_v(i);
    else
      s[k] = s[k] + detail::row_sum(w[k], i, n, rest_v) * rest_v(i);
  });
  for (int k = 0; k < count; ++k) sum[k] = s[k];
}

}  // namespace

// Each value is the sum over the rows i, ascending, of (row i of the matrix
// times v)·v(i), as a product vector summed in order would give it; the rows'
// products are summed as they come, so no product vector is stored, and the
// difference m − mref is formed where it is read, so it is not stored either.
void model_norm_components(std::span<const double> m, std::span<const double> mref, std::span<double> phi_comp) {
  using namespace model_objective;
  if (static_cast<std::int64_t>(m.size()) != std::int64_t{active_cells::npar}) consistency_stop("size(m) /= npar");
  if (mref.size() < m.size()) consistency_stop("size(mref) < size(m)");
  if (ncomp < 1 || ncomp > wtw_comp.size()) consistency_stop("wtw_comp not built");
  if (phi_comp.size() < static_cast<std::size_t>(ncomp)) consistency_stop("size(phi_comp) < ncomp");

  const double* mv = m.data();
  const double* rv = mref.data();
  const auto difference = [mv, rv](std::int64_t col) { return mv[col - 1] - rv[col - 1]; };
  const auto model = [mv](std::int64_t col) { return mv[col - 1]; };
  const auto n = static_cast<std::int64_t>(m.size());
  // Up to four components at a time: all of them in an objective.
  detail::in_groups_of_four(wtw_comp, ncomp, [&](int first, int count, const detail::CsrView* w) {
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    // Component 1 acts on the difference; the others on it too, or on m.
    if (ref_in_deriv)
      add_forms(w, count, n, difference, difference, sum);
    else if (first == 1)
      add_forms(w, count, n, difference, model, sum);
    else
      add_forms(w, count, n, model, model, sum);
    for (int k = 0; k < count; ++k) phi_comp[static_cast<std::size_t>(first - 1 + k)] = sum[k];
  });
  for (std::size_t k = static_cast<std::size_t>(ncomp); k < phi_comp.size(); ++k) phi_comp[k] = 0.0;
}

// The product vector's elements are summed as each row gives them.
double quadratic_form(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                      std::span<const double> x) {
  if (x.size() > std::size_t{2147483647}) consistency_stop("size(x) > 2147483647");
  const detail::CsrView A{a, ja, ia};
  const double* xv = x.data();
  const auto element = [xv](std::int64_t col) { return xv[col - 1]; };
  const auto n = static_cast<std::int64_t>(x.size());
  double sum = 0.0;
  for (std::int64_t i = 1; i <= n; ++i) sum = sum + detail::row_sum(A, i, n, element) * element(i);
  return sum;
}

}  // namespace quorvane
