#include "quorvane/objective/model_norms.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "quorvane/common/stop.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/internal/row_engine.hpp"
#include "quorvane/objective/model_objective.hpp"

namespace quorvane {

namespace {

// The norm components take the rows in blocks of 8192, whose part of m and
// mref stays in the second-level cache from one component to the next.
constexpr std::int64_t norm_block_rows = 8192;

}  // namespace

// Each value is the sum over the rows i, ascending, of (row i of the matrix
// times v)·v(i), as a product vector summed in order would give it; the
// rows' products are summed as they come, and v's elements are formed where
// they are read, so neither a product vector nor the difference is stored.
// The components take the rows in blocks, up to four components at a time,
// each with its own sum.
void model_norm_components(std::span<const double> m, std::span<const double> mref, std::span<double> phi_comp) {
  using namespace model_objective;
  if (static_cast<std::int64_t>(m.size()) != std::int64_t{active_cells::npar}) consistency_stop("size(m) /= npar");
  if (mref.size() < m.size()) consistency_stop("size(mref) < size(m)");
  if (ncomp < 1 || ncomp > wtw_comp.size()) consistency_stop("wtw_comp not built");
  if (phi_comp.size() < static_cast<std::size_t>(ncomp)) consistency_stop("size(phi_comp) < ncomp");

  const auto n = static_cast<std::int64_t>(m.size());
  const detail::Operand difference{m.data(), mref.data(), n};
  const detail::Operand model{m.data(), nullptr, n};
  for (int first = 1; first <= ncomp; first += 4) {
    const int count = std::min(4, ncomp - first + 1);
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    detail::in_row_blocks(n, [&](std::int64_t lo, std::int64_t hi) {
      // Component 1 acts on the difference; the others on it too, or on m.
      for (int k = 0; k < count; ++k)
        sum[k] = detail::add_form(detail::view_of(wtw_comp(first + k)), lo, hi,
                                  ref_in_deriv || first + k == 1 ? difference : model, sum[k]);
    }, norm_block_rows);
    for (int k = 0; k < count; ++k) phi_comp[static_cast<std::size_t>(first - 1 + k)] = sum[k];
  }
  for (std::size_t k = static_cast<std::size_t>(ncomp); k < phi_comp.size(); ++k) phi_comp[k] = 0.0;
}

// The product vector's elements are summed as each row gives them.
double quadratic_form(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                      std::span<const double> x) {
  if (x.size() > std::size_t{2147483647}) consistency_stop("size(x) > 2147483647");
  const auto n = static_cast<std::int64_t>(x.size());
  return detail::add_form({a, ja, ia}, 1, n, {x.data(), nullptr, n}, 0.0);
}

}  // namespace quorvane
