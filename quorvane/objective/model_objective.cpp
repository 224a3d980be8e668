// The builder of the model objective's components and their sum, and the
// product of the objective with a model.

#include "quorvane/objective/model_objective.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

#include "quorvane/common/input_lines.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/dipping_zones.hpp"
#include "quorvane/objective/model_weights.hpp"
#include "quorvane/objective/sparse_ops.hpp"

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

  void free() {
    a_.reset();
    ja_.reset();
    ia_.reset();
    room_ = rows_ = 0;
  }

 private:
  std::size_t room_;
  std::size_t rows_;
  std::unique_ptr<double[]> a_;
  std::unique_ptr<int[]> ja_;
  std::unique_ptr<int[]> ia_;
};

// C = A'·diag(w)·A formed in the work matrix product (room for 3 entries a
// row) and stored as comp; A's arrays hold A' afterwards.
void store_normal_product(WorkMatrix& A, std::span<const double> w, WorkMatrix& product, sparse_matrix& comp) {
  csr_normal_product(A.a(), A.ja(), A.ia(), product.a(), product.ja(), product.ia(), w);
  store_sparse(comp, product.a(), product.ja(), product.ia());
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
  WorkMatrix Wx(room, npar);
  build_wx(Wx.a(), Wx.ja(), Wx.ia());
  // One work matrix serves the x- and then the z-smoothness product.
  WorkMatrix product(3 * std::int64_t{npar}, npar);
  // From here on Wx's arrays hold Wx'.
  store_normal_product(Wx, Bx.span(), product, wtw_comp(2));
  Bx.deallocate();

  WorkMatrix Wz(room, npar);
  build_wz(Wz.a(), Wz.ja(), Wz.ia());

  // Wx'·diag(Bxz)·Wz, formed before Wz is transposed.
  WorkMatrix cross(components == 4 ? 5 * std::int64_t{npar} : 0, components == 4 ? npar : -1);
  if (components == 4)
    csr_weighted_product(Wx.a(), Wx.ja(), Wx.ia(), Wz.a(), Wz.ja(), Wz.ia(), cross.a(), cross.ja(), cross.ia(),
                         Bxz.span());

  store_normal_product(Wz, Bz.span(), product, wtw_comp(3));
  product.free();
  Bz.deallocate();
  Bxz.deallocate();
  Wx.free();
  Wz.free();

  if (components == 4) {
    // A + A' holds at most every entry of A twice.
    const std::int64_t entries = std::int64_t{cross.ia()[static_cast<std::size_t>(npar)]} - 1;
    WorkMatrix term(2 * entries, npar);
    add_transpose(cross.a(), cross.ja(), cross.ia(), term.a(), term.ja(), term.ia());
    store_sparse(wtw_comp(4), term.a(), term.ja(), term.ia());
    cross.free();
    term.free();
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
