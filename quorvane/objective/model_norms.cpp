#include "quorvane/objective/model_norms.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorvane/common/stop.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/model_objective.hpp"
#include "quorvane/objective/sparse_ops.hpp"

namespace quorvane {

namespace {

// Adds the quadratic form of w with its vector over rows first .. last to
// sum, rows ascending: the sum that one pass over all rows gives, taken in
// parts. The matrix and the vector are read through copies of their
// views, which the sum's updates cannot change, so that they stay in
// registers over the rows.
template <detail::Fetch fetch, detail::Runs runs, typename V>
double add_form(const detail::CsrView& w, std::int64_t first, std::int64_t last, std::int64_t n, const V& v,
                double sum) {
  const detail::CsrView matrix = w;
  const V vector = v;
  double total = sum;
  detail::row_sums<fetch, runs>(matrix, first, last, n, vector,
                                [&total, vector](std::int64_t i, double s) { total = total + s * vector(i); });
  return total;
}

// The difference m − mref of a call, in storage that the calling thread keeps
// from one call to the next: an inversion calls with arrays of one size in
// every iteration, so after the first call no fresh memory is touched.
// Each entry of each component then reads one element, not one of m and one
// of mref and their difference.
std::span<double> difference_storage(std::size_t n) {
  thread_local std::vector<double> storage;
  if (storage.size() < n) storage.resize(n);
  return {storage.data(), n};
}

// The norm components take each matrix row by row, fetching ahead: with
// four matrices in turn, two rows at a time is the slower way (the vector
// lanes, where the processor has them, take runs all the same). The blocks
// hold 8192 rows, whose part of the difference stays in the second-level
// cache from one component to the next.
constexpr auto ahead = detail::Fetch::ahead;
constexpr auto single = detail::Runs::single;
constexpr std::int64_t norm_block_rows = 8192;

}  // namespace

// Each value is the sum over the rows i, ascending, of (row i of the matrix
// times v)·v(i), as a product vector summed in order would give it; the rows'
// products are summed as they come, so no product vector is stored. The
// components take the rows in blocks, each component with its own sum.
void model_norm_components(std::span<const double> m, std::span<const double> mref, std::span<double> phi_comp) {
  using namespace model_objective;
  if (static_cast<std::int64_t>(m.size()) != std::int64_t{active_cells::npar}) consistency_stop("size(m) /= npar");
  if (mref.size() < m.size()) consistency_stop("size(mref) < size(m)");
  if (ncomp < 1 || ncomp > wtw_comp.size()) consistency_stop("wtw_comp not built");
  if (phi_comp.size() < static_cast<std::size_t>(ncomp)) consistency_stop("size(phi_comp) < ncomp");

  const std::span<double> d = difference_storage(m.size());
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = m[i] - mref[i];
  const detail::Elements difference{d.data()};
  const detail::Elements model{m.data()};
  const auto n = static_cast<std::int64_t>(m.size());
  detail::in_groups_of_four(wtw_comp, ncomp, [&](int first, int count, const detail::CsrView* w) {
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    detail::in_row_blocks(n, [&](std::int64_t lo, std::int64_t hi) {
      // Component 1 acts on the difference; the others on it too, or on m.
      for (int k = 0; k < count; ++k)
        sum[k] = ref_in_deriv || first + k == 1 ? add_form<ahead, single>(w[k], lo, hi, n, difference, sum[k])
                                                : add_form<ahead, single>(w[k], lo, hi, n, model, sum[k]);
    }, norm_block_rows);
    for (int k = 0; k < count; ++k) phi_comp[static_cast<std::size_t>(first - 1 + k)] = sum[k];
  });
  for (std::size_t k = static_cast<std::size_t>(ncomp); k < phi_comp.size(); ++k) phi_comp[k] = 0.0;
}

// The product vector's elements are summed as each row gives them.
double quadratic_form(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                      std::span<const double> x) {
  if (x.size() > std::size_t{2147483647}) consistency_stop("size(x) > 2147483647");
  const detail::CsrView A{a, ja, ia};
  const detail::Elements element{x.data()};
  const auto n = static_cast<std::int64_t>(x.size());
  double sum = 0.0;
  detail::in_row_blocks(n, [&](std::int64_t first, std::int64_t last) {
    sum = add_form<detail::Fetch::ahead, detail::Runs::paired>(A, first, last, n, element, sum);
  });
  return sum;
}

}  // namespace quorvane
