// The builder of the model objective's components and their sum, and the
// product of the objective with a model.

#include "objective/model_objective.hpp"

#include <cstddef>
#include <cstdint>

#include "common/input_lines.hpp"
#include "common/stop.hpp"
#include "common/streams.hpp"
#include "mesh/mesh.hpp"
#include "objective/active_cells.hpp"
#include "objective/dipping_zones.hpp"
#include "objective/model_weights.hpp"
#include "objective/sparse_ops.hpp"

namespace quorvane {

namespace {

// A work matrix: room for the given number of entries and npar + 1 row starts.
void allocate_matrix(sparse_matrix& m, std::int64_t room, int npar) {
  m.a.allocate(room);
  m.ja.allocate(room);
  m.ia.allocate(std::int64_t{npar} + 1);
}

void free_matrix(sparse_matrix& m) {
  m.a.deallocate();
  m.ja.deallocate();
  m.ia.deallocate();
}

// C = A'·diag(w)·A formed in the work matrix product (room for 3 entries a
// row) and stored as comp; A's arrays hold A' afterwards.
void store_normal_product(sparse_matrix& A, std::span<const double> w, sparse_matrix& product, sparse_matrix& comp) {
  csr_normal_product(A.a.span(), A.ja.span(), A.ia.span(), product.a.span(), product.ja.span(), product.ia.span(),
                     w);
  store_sparse(comp, product.a.span(), product.ja.span(), product.ia.span());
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
  // Cells that a smaller weight file leaves unset weigh 1.
  x_weights.fill(1.0);
  z_weights.fill(1.0);
  s_weights.fill(1.0);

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
  Array1<double> Bx;
  Array1<double> Bz;
  Array1<double> Bxz;
  WTWs.allocate(npar);
  Bx.allocate(npar);
  Bz.allocate(npar);
  Bxz.allocate(npar);
  compute_wtws(WTWs.span(), zone, s_weights);
  compute_bx_bz_bxz(Bx.span(), Bz.span(), Bxz.span(), zone, x_weights, z_weights);
  x_weights.deallocate();
  z_weights.deallocate();
  s_weights.deallocate();
  zone.deallocate();

  int components = 3;
  for (const double b : Bxz.vector()) {
    if (!(b == 0.0)) {
      components = 4;
      break;
    }
  }
  wtw_comp.allocate(components);
  ncomp = components;

  // The smallest-model term, a diagonal.
  sparse_matrix& diagonal = wtw_comp(1);
  diagonal.a.allocate(npar);
  diagonal.ja.allocate(npar);
  diagonal.ia.allocate(std::int64_t{npar} + 1);
  for (int k = 1; k <= npar; ++k) {
    diagonal.a(k) = WTWs(k);
    diagonal.ja(k) = k;
    diagonal.ia(k) = k;
  }
  if (npar >= 0) diagonal.ia(std::int64_t{npar} + 1) = npar + 1;
  WTWs.deallocate();

  const std::int64_t room = 2 * std::int64_t{npar};
  sparse_matrix Wx;
  allocate_matrix(Wx, room, npar);
  build_wx(Wx.a.span(), Wx.ja.span(), Wx.ia.span());
  // One work matrix serves the x- and then the z-smoothness product.
  sparse_matrix product;
  allocate_matrix(product, 3 * std::int64_t{npar}, npar);
  // From here on Wx's arrays hold Wx'.
  store_normal_product(Wx, Bx.span(), product, wtw_comp(2));
  Bx.deallocate();

  sparse_matrix Wz;
  allocate_matrix(Wz, room, npar);
  build_wz(Wz.a.span(), Wz.ja.span(), Wz.ia.span());

  // Wx'·diag(Bxz)·Wz, formed before Wz is transposed.
  sparse_matrix cross;
  if (components == 4) {
    allocate_matrix(cross, 5 * std::int64_t{npar}, npar);
    csr_weighted_product(Wx.a.span(), Wx.ja.span(), Wx.ia.span(), Wz.a.span(), Wz.ja.span(), Wz.ia.span(),
                         cross.a.span(), cross.ja.span(), cross.ia.span(), Bxz.span());
  }

  store_normal_product(Wz, Bz.span(), product, wtw_comp(3));
  free_matrix(product);
  Bz.deallocate();
  Bxz.deallocate();
  free_matrix(Wx);
  free_matrix(Wz);

  if (components == 4) {
    // A + A' holds at most every entry of A twice.
    const std::int64_t entries = std::int64_t{cross.ia(std::int64_t{npar} + 1)} - 1;
    sparse_matrix term;
    allocate_matrix(term, 2 * entries, npar);
    add_transpose(cross.a.span(), cross.ja.span(), cross.ia.span(), term.a.span(), term.ja.span(), term.ia.span());
    store_sparse(wtw_comp(4), term.a.span(), term.ja.span(), term.ia.span());
    free_matrix(cross);
    free_matrix(term);
  }

  assemble_wtw();
  check_wtw_diagonal();
}

void apply_wtw(std::span<const double> m, std::span<const double> mref, std::span<double> g) {
  using namespace model_objective;
  const int npar = active_cells::npar;
  const auto n = static_cast<std::size_t>(npar < 0 ? 0 : npar);
  if (m.size() < n) consistency_stop("size(m) < npar");
  if (mref.size() < n) consistency_stop("size(mref) < npar");
  if (g.size() != n) consistency_stop("size(g) /= npar");
  require_objective();

  Array1<double> dm;
  dm.allocate(npar);
  for (std::size_t i = 0; i < n; ++i) dm.data()[i] = m[i] - mref[i];

  if (ref_in_deriv) {
    csr_matvec(WTW.span(), wtw_ja.span(), wtw_ia.span(), dm.span(), g);
  } else {
    const sparse_matrix& w1 = wtw_comp(1);
    csr_matvec(w1.a.span(), w1.ja.span(), w1.ia.span(), dm.span(), g);
    Array1<double> product;
    product.allocate(npar);
    double* y = product.data();
    const std::span<const double> model = m.first(n);
    for (int k = 2; k <= ncomp; ++k) {
      const sparse_matrix& wk = wtw_comp(k);
      csr_matvec(wk.a.span(), wk.ja.span(), wk.ia.span(), model, product.span());
      for (std::size_t i = 0; i < n; ++i) g[i] = g[i] + y[i];
    }
    product.deallocate();
  }
  dm.deallocate();
}

}  // namespace quorvane
