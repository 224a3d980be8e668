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
#include "quorvane/objective/internal/row_engine.hpp"
#include "quorvane/objective/model_weights.hpp"
#include "quorvane/objective/operator_products.hpp"

namespace quorvane {

namespace {

// A work matrix: room for the given number of entries and npar + 1 row
// starts. Its arrays start uninitialised: the routine that fills a work
// matrix writes its row starts and every entry they address, and nothing
// reads it elsewhere.
class WorkMatrix {
 public:
  WorkMatrix(std::int64_t room, int npar)
      : room_(static_cast<std::size_t>(room < 0 ? 0 : room)),
        rows_(static_cast<std::size_t>(npar < 0 ? 0 : std::int64_t{npar} + 1)),
        a_(detail::raw_scratch<double>(room)),
        ja_(detail::raw_scratch<int>(room)),
        ia_(detail::raw_scratch<int>(std::int64_t{npar} + 1)) {}

  std::span<double> a() { return {a_.get(), room_}; }
  std::span<int> ja() { return {ja_.get(), room_}; }
  std::span<int> ia() { return {ia_.get(), rows_}; }

 private:
  std::size_t room_;
  std::size_t rows_;
  detail::Scratch<double> a_;
  detail::Scratch<int> ja_;
  detail::Scratch<int> ia_;
};

// The operators are well formed only when the map numbers its cells 1 ..
// npar in cell order, as the map's reader does; a map altered otherwise
// stops here, before the products.
void require_cells_numbered_in_order() {
  const Array2<int>& act = active_cells::actidx;
  const int* cell = act.data();
  int n = 0;
  for (std::int64_t c = 0; c < act.size(); ++c)
    if (cell[c] != 0 && cell[c] != ++n) consistency_stop("actidx not numbered in cell order");
}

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
  // Cells that a smaller weight file leaves unset weigh 1 (without a file
  // get_weights gives every cell 1 itself).
  if (weight_input != 0) {
    x_weights.fill(1.0);
    z_weights.fill(1.0);
    s_weights.fill(1.0);
  }

  get_weights(weight_input, weight_files, s_weights, x_weights, z_weights);
  if (weight_input != 0) {
    // The files give nx - 1 x weights a row and nz - 1 z weights a column:
    // the last column and row take their neighbours' values.
    if (nx > 1)
      for (int k = 1; k <= nz; ++k) x_weights(nx, k) = x_weights(nx - 1, k);
    if (nz > 1)
      for (int i = 1; i <= nx; ++i) z_weights(i, nz) = z_weights(i, nz - 1);
  }

  int nzone = 0;
  read_dipping_file(dip_input, dip_file, zone, nzone);

  const int npar = active_cells::npar;
  Array1<double> WTWs;
  WTWs.allocate(npar);
  compute_wtws(WTWs.span(), zone, s_weights);
  // Bx, Bz and Bxz take the storage of x_weights, z_weights and s_weights
  // (the last no longer needed): each cell's coefficients are written after
  // its weights are read, at an entry no later than the cell's own.
  const auto coefficients = static_cast<std::size_t>(std::clamp<std::int64_t>(npar, 0, x_weights.size()));
  const std::span<double> Bx = x_weights.span().first(coefficients);
  const std::span<double> Bz = z_weights.span().first(coefficients);
  const std::span<double> Bxz = s_weights.span().first(coefficients);
  compute_bx_bz_bxz(Bx, Bz, Bxz, zone, x_weights, z_weights);
  zone.deallocate();

  int components = 3;
  for (const double b : Bxz) {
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
  for (int k = 1; k <= npar; ++k) {
    diagonal.ja(k) = k;
    diagonal.ia(k) = k;
  }
  if (npar >= 0) diagonal.ia(std::int64_t{npar} + 1) = npar + 1;

  // The difference operators go straight to the products made for them;
  // each product is formed in its component. Without a cross term Wz and
  // its column groups take the memory of Wx's.
  {
    const std::int64_t room = 2 * std::int64_t{npar};
    WorkMatrix Wx(room, npar);
    build_wx(Wx.a(), Wx.ja(), Wx.ia());
    require_cells_numbered_in_order();
    const detail::Operator x_operator{Wx.a(), Wx.ja(), Wx.ia(), npar};
    detail::OperatorColumns x_columns(x_operator);
    detail::store_operator_product(x_operator, x_columns, Bx, wtw_comp(2));

    if (components == 3) {
      build_wz(Wx.a(), Wx.ja(), Wx.ia());
      const detail::Operator& z_operator = x_operator;  // the same arrays, now holding Wz
      detail::OperatorColumns& z_columns = x_columns;
      z_columns.group(z_operator);
      detail::store_operator_product(z_operator, z_columns, Bz, wtw_comp(3));
    } else {
      WorkMatrix Wz(room, npar);
      build_wz(Wz.a(), Wz.ja(), Wz.ia());
      const detail::Operator z_operator{Wz.a(), Wz.ja(), Wz.ia(), npar};
      const detail::OperatorColumns z_columns(z_operator);
      // The cross term, formed aside and stored after the z-smoothness term;
      // the one-sided product Wx'·diag(Bxz)·Wz has room for 5 entries a row.
      sparse_matrix cross;
      detail::store_operator_cross_term(x_operator, x_columns, z_operator, z_columns, Bxz,
                                        5 * std::int64_t{npar}, cross);
      detail::store_operator_product(z_operator, z_columns, Bz, wtw_comp(3));
      wtw_comp(4) = std::move(cross);
    }
  }
  x_weights.deallocate();
  z_weights.deallocate();
  s_weights.deallocate();

  detail::assemble_and_check_builder_wtw();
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
