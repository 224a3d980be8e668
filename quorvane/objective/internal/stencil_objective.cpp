#include "quorvane/objective/internal/stencil_objective.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "quorvane/common/array.hpp"
#include "quorvane/common/input_lines.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/internal/sum_rows.hpp"
#include "quorvane/objective/sum_matrix.hpp"

namespace quorvane::detail {

namespace {

constexpr std::int64_t int_max = std::numeric_limits<int>::max();

// A parameter cell: its number h and its place (offset c, indices i, k).
struct Cell {
  int h;
  int i;
  int k;
  std::size_t c;
};

// One row of Wx or Wz: a pair (−d, +d) in two ascending columns, or the
// single zero entry in column 1.
struct OperatorRow {
  int n;
  int col[2];
  double val[2];
};

// A row h of an operator that holds a given column, at entry e of the row.
struct Holder {
  Cell cell;
  int e;
};

// The mesh and the map as the operators read them.
class Stencil {
 public:
  Stencil()
      : nx(mesh_data::nx),
        nz(mesh_data::nz),
        act(active_cells::actidx.data()),
        dx(mesh_data::dx.data()),
        dz(mesh_data::dz.data()) {
    hx.resize(static_cast<std::size_t>(std::max(nx - 1, 0)));
    hz.resize(static_cast<std::size_t>(std::max(nz - 1, 0)));
    for (int j = 1; j < nx; ++j) hx[j - 1] = (dx[j - 1] + dx[j]) * 0.5;
    for (int j = 1; j < nz; ++j) hz[j - 1] = (dz[j - 1] + dz[j]) * 0.5;
  }

  bool right(const Cell& q) const { return q.i < nx && act[q.c + 1] != 0; }
  bool left(const Cell& q) const { return q.i > 1 && act[q.c - 1] != 0; }
  bool below(const Cell& q) const { return q.k < nz && act[q.c + stride()] != 0; }
  bool above(const Cell& q) const { return q.k > 1 && act[q.c - stride()] != 0; }

  Cell right_of(const Cell& q) const { return {act[q.c + 1], q.i + 1, q.k, q.c + 1}; }
  Cell left_of(const Cell& q) const { return {act[q.c - 1], q.i - 1, q.k, q.c - 1}; }
  Cell below_of(const Cell& q) const { return {act[q.c + stride()], q.i, q.k + 1, q.c + stride()}; }
  Cell above_of(const Cell& q) const { return {act[q.c - stride()], q.i, q.k - 1, q.c - stride()}; }

  // The row of Wx of cell q: the pair with its right neighbour, else with
  // its left one, else the zero entry; d = sqrt(dz(k)·h)/h.
  OperatorRow wx(const Cell& q) const {
    if (right(q)) return pair(q.h, act[q.c + 1], dz[q.k - 1], hx[q.i - 1]);
    if (left(q)) return pair(act[q.c - 1], q.h, dz[q.k - 1], hx[q.i - 2]);
    return {1, {1, 0}, {0.0, 0.0}};
  }
  // The row of Wz: the pair with the cell below, else with the cell above,
  // else the zero entry; d = sqrt(dx(i)·h)/h.
  OperatorRow wz(const Cell& q) const {
    if (below(q)) return pair(q.h, act[q.c + stride()], dx[q.i - 1], hz[q.k - 1]);
    if (above(q)) return pair(act[q.c - stride()], q.h, dx[q.i - 1], hz[q.k - 2]);
    return {1, {1, 0}, {0.0, 0.0}};
  }

  std::size_t stride() const { return static_cast<std::size_t>(nx); }

  // The value d of a pair across cells of size t whose centres lie h apart.
  static double difference(double t, double h) { return std::sqrt(t * h) / h; }

  const int nx;
  const int nz;
  const int* const act;
  const double* const dx;
  const double* const dz;
  std::vector<double> hx;
  std::vector<double> hz;

 private:
  static OperatorRow pair(int first, int second, double t, double h) {
    const double d = difference(t, h);
    return {2, {first, second}, {-d, d}};
  }
};

// Sums of terms by column: each column's sum starts at 0 and takes its
// terms one at a time in the order they came; the sums come out in
// ascending column.
class ColumnSums {
 public:
  void clear() {
    cols_.clear();
    terms_.clear();
  }
  void add(int col, double term) {
    cols_.push_back(col);
    terms_.push_back(term);
  }
  template <typename Emit>
  void emit(Emit out) {
    const std::size_t n = cols_.size();
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    const auto before = [&](std::size_t x, std::size_t y) { return cols_[x] < cols_[y]; };
    if (n <= 16) {
      for (std::size_t q = 1; q < n; ++q)
        for (std::size_t r = q; r > 0 && before(order_[r], order_[r - 1]); --r) std::swap(order_[r], order_[r - 1]);
    } else {
      std::stable_sort(order_.begin(), order_.end(), before);
    }
    for (std::size_t q = 0; q < n;) {
      const int col = cols_[order_[q]];
      double s = 0.0;
      for (; q < n && cols_[order_[q]] == col; ++q) s = s + terms_[order_[q]];
      out(col, s);
    }
  }

 private:
  std::vector<int> cols_;
  std::vector<double> terms_;
  std::vector<std::size_t> order_;
};

// The entries of one row of a component, in order.
struct RowEntries {
  std::vector<int> col;
  std::vector<double> val;
  void clear() {
    col.clear();
    val.clear();
  }
  void put(int c, double v) {
    col.push_back(c);
    val.push_back(v);
  }
};

// The arrays of a component record as they are filled: room for bound
// entries (without values, so that only what is written is touched) and
// n + 1 row starts. finish() cuts the value and column arrays to the count
// written.
class RecordWriter {
 public:
  RecordWriter() = default;
  RecordWriter(sparse_matrix& comp, std::int64_t bound, int n) : comp_(&comp) {
    // Row starts up to bound + 1 must be integers.
    if (bound > int_max - 1) array_state_failure("allocation failed: not enough memory");
    comp.a.allocate_for_overwrite(bound);
    comp.ja.allocate_for_overwrite(bound);
    comp.ia.allocate_for_overwrite(std::int64_t{n} + 1);
    a_ = comp.a.data();
    ja_ = comp.ja.data();
    ia_ = comp.ia.data();
  }

  void start_row(int r) { ia_[r - 1] = static_cast<int>(count_) + 1; }
  void put(int col, double value) {
    a_[count_] = value;
    ja_[count_] = col;
    ++count_;
  }
  void put(const RowEntries& row) {
    for (std::size_t q = 0; q < row.col.size(); ++q) put(row.col[q], row.val[q]);
  }
  void finish(int n) {
    ia_[n] = static_cast<int>(count_) + 1;
    comp_->a.vector().resize(count_);
    comp_->ja.vector().resize(count_);
  }
  std::size_t count() const { return count_; }

 private:
  sparse_matrix* comp_ = nullptr;
  double* a_ = nullptr;
  int* ja_ = nullptr;
  int* ia_ = nullptr;
  std::size_t count_ = 0;
};

// The builder's pass: the rows of every component and of the sum, row by
// row.
class Builder {
 public:
  Builder(std::span<const double> Bx, std::span<const double> Bz, std::span<const double> Bxz)
      : Bx_(Bx.data()), Bz_(Bz.data()), Bxz_(Bxz.data()) {}

  void run();

 private:
  void take_cells();
  void x_holders(const Cell& q, std::vector<Holder>& out) const;
  void z_holders(const Cell& q, std::vector<Holder>& out) const;
  void row(const Cell& q);
  bool regular(std::size_t c, int i, int k) const;
  void regular_row(const Cell& q, const double* fx_above, const double* fx_here, const double* fz_above,
                   const double* fz_here);
  void put_sum(int r, const int* cols, const double* vals, int count);
  void sum_row(int r);

  Stencil mesh_;
  const double* Bx_;
  const double* Bz_;
  const double* Bxz_;
  bool cross_ = false;
  int npar_ = 0;
  std::int64_t regular_cells_ = 0;

  // The cells whose row of Wx (Wz) is the single entry in column 1.
  std::vector<Cell> x_singles_;
  std::vector<Cell> z_singles_;

  std::vector<Holder> hx_;
  std::vector<Holder> hz_;
  ColumnSums sums_;
  RowEntries c2_, c3_, c4_, xrow_, xcol_;

  RecordWriter out2_, out3_, out4_;
  std::int64_t x_entries_ = 0;

  double* wtw_ = nullptr;
  int* wtw_ja_ = nullptr;
  int* wtw_ia_ = nullptr;
  std::int64_t ipt_ = 0;
  bool sum_stopped_ = false;
  std::vector<bool> taken_;
  struct Warning {
    int row;
    double s;
    double d;
  };
  std::vector<Warning> warnings_;
};

void Builder::take_cells() {
  const Stencil& m = mesh_;
  std::int64_t taken = 0;
  bool in_order = true;
  std::size_t c = 0;
  for (int k = 1; k <= m.nz; ++k) {
    for (int i = 1; i <= m.nx; ++i, ++c) {
      const int p = m.act[c];
      if (p == 0) continue;
      ++taken;
      if (p != taken) in_order = false;
      regular_cells_ += regular(c, i, k);
      const Cell q{p, i, k, c};
      if (!m.right(q) && !m.left(q)) x_singles_.push_back(q);
      if (!m.below(q) && !m.above(q)) z_singles_.push_back(q);
    }
  }
  if (taken != npar_) consistency_stop("irow /= npar");
  if (!in_order) consistency_stop("actidx not numbered in cell order");
}

// The rows of Wx that hold column q.h, ascending: the left neighbour's pair,
// the cell's own pair, the right neighbour's backward pair, and for column 1
// the single entries.
void Builder::x_holders(const Cell& q, std::vector<Holder>& out) const {
  const Stencil& m = mesh_;
  out.clear();
  if (m.left(q)) out.push_back({m.left_of(q), 1});
  if (m.right(q)) {
    out.push_back({q, 0});
    const Cell r = m.right_of(q);
    if (!m.right(r)) out.push_back({r, 0});
  } else if (m.left(q)) {
    out.push_back({q, 1});
  }
  if (q.h == 1 && !x_singles_.empty()) {
    for (const Cell& s : x_singles_) out.push_back({s, 0});
    std::sort(out.begin(), out.end(), [](const Holder& x, const Holder& y) { return x.cell.h < y.cell.h; });
  }
}

// The rows of Wz that hold column q.h, in the same way along z.
void Builder::z_holders(const Cell& q, std::vector<Holder>& out) const {
  const Stencil& m = mesh_;
  out.clear();
  if (m.above(q)) out.push_back({m.above_of(q), 1});
  if (m.below(q)) {
    out.push_back({q, 0});
    const Cell b = m.below_of(q);
    if (!m.below(b)) out.push_back({b, 0});
  } else if (m.above(q)) {
    out.push_back({q, 1});
  }
  if (q.h == 1 && !z_singles_.empty()) {
    for (const Cell& s : z_singles_) out.push_back({s, 0});
    std::sort(out.begin(), out.end(), [](const Holder& x, const Holder& y) { return x.cell.h < y.cell.h; });
  }
}

void Builder::row(const Cell& q) {
  const Stencil& m = mesh_;
  const int r = q.h;
  x_holders(q, hx_);
  z_holders(q, hz_);

  // Row r of Wx'·diag(Bx)·Wx: entry (r, j) sums (Wx(h,j)·Bx(h))·Wx(h,r) over
  // the rows h that hold both, ascending h; every such entry is stored.
  const auto smoothness = [&](const std::vector<Holder>& holders, auto op, const double* w, RowEntries& out) {
    sums_.clear();
    for (const Holder& hd : holders) {
      const OperatorRow o = op(hd.cell);
      const double wh = w[hd.cell.h - 1];
      for (int e = 0; e < o.n; ++e) sums_.add(o.col[e], (o.val[e] * wh) * o.val[hd.e]);
    }
    out.clear();
    sums_.emit([&](int col, double s) { out.put(col, s); });
  };
  const auto wx = [&](const Cell& c) { return m.wx(c); };
  const auto wz = [&](const Cell& c) { return m.wz(c); };
  smoothness(hx_, wx, Bx_, c2_);
  smoothness(hz_, wz, Bz_, c3_);

  if (cross_) {
    // X = Wx'·diag(Bxz)·Wz. Row r: X(r, j) sums (Wx(h,r)·Bxz(h))·Wz(h,j)
    // over the rows h of Wx holding r, ascending; only non-zero sums are
    // entries.
    sums_.clear();
    for (const Holder& hd : hx_) {
      const double f = m.wx(hd.cell).val[hd.e] * Bxz_[hd.cell.h - 1];
      const OperatorRow z = m.wz(hd.cell);
      for (int e = 0; e < z.n; ++e) sums_.add(z.col[e], f * z.val[e]);
    }
    xrow_.clear();
    sums_.emit([&](int col, double s) {
      if (s != 0.0) xrow_.put(col, s);
    });
    // Column r: X(s, r), the same terms over the rows h of Wz holding r.
    sums_.clear();
    for (const Holder& hd : hz_) {
      const double g = m.wz(hd.cell).val[hd.e];
      const OperatorRow x = m.wx(hd.cell);
      const double wh = Bxz_[hd.cell.h - 1];
      for (int e = 0; e < x.n; ++e) sums_.add(x.col[e], (x.val[e] * wh) * g);
    }
    xcol_.clear();
    sums_.emit([&](int col, double s) {
      if (s != 0.0) xcol_.put(col, s);
    });
    x_entries_ += static_cast<std::int64_t>(xrow_.col.size());
    // Row r of X + X': row r of X in its order, each entry with X(c, r)
    // added where column r has row c, then the rest of column r, ascending.
    c4_.clear();
    std::size_t t = 0;
    std::vector<bool>& taken = taken_;
    taken.assign(xcol_.col.size(), false);
    for (std::size_t p = 0; p < xrow_.col.size(); ++p) {
      const int c = xrow_.col[p];
      double v = xrow_.val[p];
      while (t < xcol_.col.size() && xcol_.col[t] < c) ++t;
      if (t < xcol_.col.size() && xcol_.col[t] == c) {
        v = v + xcol_.val[t];
        taken[t] = true;
      }
      c4_.put(c, v);
    }
    for (std::size_t s = 0; s < xcol_.col.size(); ++s)
      if (!taken[s]) c4_.put(xcol_.col[s], xcol_.val[s]);
  }

  out2_.start_row(r);
  out2_.put(c2_);
  out3_.start_row(r);
  out3_.put(c3_);
  if (cross_) {
    out4_.start_row(r);
    out4_.put(c4_);
  }
  sum_row(r);
}

// Row r of the sum: the diagonal of component 1, then the entries of
// components 2, 3 and 4 in their order, each added to the slot of its
// column or opening a new one; the slots in ascending column. Then the
// row's diagonal check.
void Builder::sum_row(int r) {
  if (sum_stopped_) return;
  int cols[sum_row_slots];
  double vals[sum_row_slots];
  int icnt = 1;
  cols[0] = r;
  vals[0] = model_objective::wtw_comp(1).a.data()[r - 1];
  const auto merge = [&](const RowEntries& row) {
    for (std::size_t l = 0; l < row.col.size(); ++l) {
      const int c = row.col[l];
      int s = 0;
      while (s < icnt && cols[s] != c) ++s;
      if (s < icnt) {
        vals[s] = vals[s] + row.val[l];
        continue;
      }
      if (icnt == sum_row_slots) return false;
      cols[icnt] = c;
      vals[icnt] = row.val[l];
      ++icnt;
    }
    return true;
  };
  if (!merge(c2_) || !merge(c3_) || (cross_ && !merge(c4_))) {
    sum_stopped_ = true;
    return;
  }
  for (int q = 1; q < icnt; ++q) {  // distinct columns, by insertion
    const int col = cols[q];
    const double val = vals[q];
    int t = q;
    for (; t > 0 && cols[t - 1] > col; --t) {
      cols[t] = cols[t - 1];
      vals[t] = vals[t - 1];
    }
    cols[t] = col;
    vals[t] = val;
  }
  put_sum(r, cols, vals, icnt);
}

// Writes row r of the sum, its columns ascending, and checks its diagonal:
// d the magnitude of the diagonal entry, s the sum of the others' in
// ascending column.
void Builder::put_sum(int r, const int* cols, const double* vals, int count) {
  wtw_ia_[r - 1] = static_cast<int>(ipt_ + 1);
  double d = 0.0;
  double s = 0.0;
  for (int q = 0; q < count; ++q) {
    wtw_[ipt_ + q] = vals[q];
    wtw_ja_[ipt_ + q] = cols[q];
    if (cols[q] == r) {
      d = std::fabs(vals[q]);
    } else {
      s = s + std::fabs(vals[q]);
    }
  }
  ipt_ += count;
  if (d == 0.0 || d <= s) warnings_.push_back({r, s, d});
}

// Whether the rows of cell (i, k) take the shape of a cell inside a block
// of parameters: its neighbours to the left, right and two to the right,
// above, below and two below, below-left and above-right all parameters.
// Then Wx holds its column in the pairs of its left neighbour and its own,
// Wz in those of the cell above and its own, and each of these pairs is
// forward.
bool Builder::regular(std::size_t c, int i, int k) const {
  const Stencil& m = mesh_;
  if (i < 2 || i > m.nx - 2 || k < 2 || k > m.nz - 2) return false;
  const int* a = m.act;
  const std::size_t w = m.stride();
  return a[c - 1] != 0 && a[c + 1] != 0 && a[c + 2] != 0 && a[c - w] != 0 && a[c + w] != 0 && a[c + 2 * w] != 0 &&
         a[c + w - 1] != 0 && a[c - w + 1] != 0;
}

// The rows of a regular cell: the sums of row() for the holders it has,
// written out. With L, R the left and right neighbours, U and B the cells
// above and below, RU the cell right of U and BL the one left of B, the pairs
// are Wx: L (L, r), r (r, R), U (U, RU); Wz: U (U, r), r (r, B), L (L, BL).
void Builder::regular_row(const Cell& q, const double* fx_above, const double* fx_here, const double* fz_above,
                          const double* fz_here) {
  const int* a = mesh_.act;
  const std::size_t c = q.c, w = mesh_.stride();
  const auto i = static_cast<std::size_t>(q.i);
  const int r = q.h, L = a[c - 1], R = a[c + 1], U = a[c - w], B = a[c + w], RU = a[c - w + 1], BL = a[c + w - 1];
  const double dL = fx_here[i - 2], dr = fx_here[i - 1], dU = fx_above[i - 1];
  const double eU = fz_above[i - 1], er = fz_here[i - 1], eL = fz_here[i - 2];
  const double BxL = Bx_[L - 1], Bxr = Bx_[r - 1], BzU = Bz_[U - 1], Bzr = Bz_[r - 1];

  // Wx'·diag(Bx)·Wx: columns L, r, R; Wz'·diag(Bz)·Wz: U, r, B.
  const double c2L = 0.0 + ((-dL) * BxL) * dL;
  const double c2r = (0.0 + (dL * BxL) * dL) + ((-dr) * Bxr) * (-dr);
  const double c2R = 0.0 + (dr * Bxr) * (-dr);
  const double c3U = 0.0 + ((-eU) * BzU) * eU;
  const double c3r = (0.0 + (eU * BzU) * eU) + ((-er) * Bzr) * (-er);
  const double c3B = 0.0 + (er * Bzr) * (-er);
  out2_.start_row(r);
  out2_.put(L, c2L);
  out2_.put(r, c2r);
  out2_.put(R, c2R);
  out3_.start_row(r);
  out3_.put(U, c3U);
  out3_.put(r, c3r);
  out3_.put(B, c3B);

  const double diagonal = (model_objective::wtw_comp(1).a.data()[r - 1] + c2r) + c3r;
  if (!cross_) {
    if (sum_stopped_) return;
    const int cols[5] = {U, L, r, R, B};
    const double vals[5] = {c3U, c2L, diagonal, c2R, c3B};
    put_sum(r, cols, vals, 5);
    return;
  }

  // X = Wx'·diag(Bxz)·Wz, row r from the pairs of L and r in Wx, column r
  // from those of U and r in Wz; only non-zero sums are entries.
  const double BxzL = Bxz_[L - 1], Bxzr = Bxz_[r - 1], BxzU = Bxz_[U - 1];
  const double fL = dL * BxzL, fr = (-dr) * Bxzr;
  const double xL = 0.0 + fL * (-eL), xBL = 0.0 + fL * eL;
  const double xr = 0.0 + fr * (-er), xB = 0.0 + fr * er;
  const double yU = 0.0 + ((-dU) * BxzU) * eU, yRU = 0.0 + (dU * BxzU) * eU;
  const double yR = 0.0 + (dr * Bxzr) * (-er);
  // X(r, r) is the same sum from the column's side.
  x_entries_ += (xL != 0.0) + (xr != 0.0) + (xBL != 0.0) + (xB != 0.0);

  // X + X': row r of X (L, r, BL, B), X(r, r) doubled, then the rest of
  // column r (U, RU, R); none of L, BL, B lies in column r.
  out4_.start_row(r);
  const double x4r = xr + xr;
  if (xL != 0.0) out4_.put(L, xL);
  if (xr != 0.0) out4_.put(r, x4r);
  if (xBL != 0.0) out4_.put(BL, xBL);
  if (xB != 0.0) out4_.put(B, xB);
  if (yU != 0.0) out4_.put(U, yU);
  if (yRU != 0.0) out4_.put(RU, yRU);
  if (yR != 0.0) out4_.put(R, yR);
  if (sum_stopped_) return;

  // The sum: each column's first contribution opens it, in component order.
  int cols[7];
  double vals[7];
  int n = 0;
  const auto put = [&](int col, double v) {
    cols[n] = col;
    vals[n] = v;
    ++n;
  };
  put(U, yU != 0.0 ? c3U + yU : c3U);
  if (yRU != 0.0) put(RU, yRU);
  put(L, xL != 0.0 ? c2L + xL : c2L);
  put(r, xr != 0.0 ? diagonal + x4r : diagonal);
  put(R, yR != 0.0 ? c2R + yR : c2R);
  if (xBL != 0.0) put(BL, xBL);
  put(B, xB != 0.0 ? c3B + xB : c3B);
  put_sum(r, cols, vals, n);
}

void Builder::run() {
  using namespace model_objective;
  npar_ = active_cells::npar;
  cross_ = ncomp == 4;
  take_cells();
  const int n = std::max(npar_, 0);

  // Room for each component. A row of a smoothness term holds at most three
  // columns: the cell's own and its two neighbours along the axis, or
  // column 1. A row of the cross term holds X's row and column: seven
  // entries at most for a regular cell, twelve for another, and for row 1
  // two for each row of Wx and of Wz that holds column 1.
  const std::int64_t irregular = n - regular_cells_;
  const std::int64_t bound2 = 3 * std::int64_t{n};
  const std::int64_t bound3 = 3 * std::int64_t{n};
  const std::int64_t bound4 =
      cross_ ? 7 * regular_cells_ + 12 * irregular + 2 * static_cast<std::int64_t>(x_singles_.size() + z_singles_.size()) + 8
             : 0;
  out2_ = RecordWriter(wtw_comp(2), bound2, n);
  out3_ = RecordWriter(wtw_comp(3), bound3, n);
  if (cross_) out4_ = RecordWriter(wtw_comp(4), bound4, n);
  // The sum, with room for every entry of the components; cut to their
  // entries summed once they stand.
  if (!WTW.try_allocate(n + bound2 + bound3 + bound4)) out_of_memory();
  if (!wtw_ja.try_allocate(n + bound2 + bound3 + bound4)) out_of_memory();
  if (!wtw_ia.try_allocate(std::int64_t{n} + 1)) out_of_memory();
  wtw_ = WTW.data();
  wtw_ja_ = wtw_ja.data();
  wtw_ia_ = wtw_ia.data();

  // The values of the forward pairs of the grid rows k - 1 and k: fx(i) of
  // the pair of cells i and i + 1 along x, fz(i) of the pair of cell i with
  // the one below.
  const Stencil& m = mesh_;
  const auto nx = static_cast<std::size_t>(m.nx);
  std::vector<double> fx_rows(2 * nx), fz_rows(2 * nx);
  std::size_t c = 0;
  for (int k = 1; k <= m.nz; ++k) {
    double* fx_here = fx_rows.data() + (k % 2) * nx;
    double* fz_here = fz_rows.data() + (k % 2) * nx;
    const double* fx_above = fx_rows.data() + ((k + 1) % 2) * nx;
    const double* fz_above = fz_rows.data() + ((k + 1) % 2) * nx;
    for (int i = 1; i < m.nx; ++i) fx_here[i - 1] = Stencil::difference(m.dz[k - 1], m.hx[static_cast<std::size_t>(i - 1)]);
    if (k < m.nz)
      for (int i = 1; i <= m.nx; ++i) fz_here[i - 1] = Stencil::difference(m.dx[i - 1], m.hz[static_cast<std::size_t>(k - 1)]);
    for (int i = 1; i <= m.nx; ++i, ++c) {
      const int p = m.act[c];
      if (p == 0) continue;
      if (regular(c, i, k)) {
        regular_row({p, i, k, c}, fx_above, fx_here, fz_above, fz_here);
      } else {
        row({p, i, k, c});
      }
    }
  }

  if (x_entries_ > std::min<std::int64_t>(5 * std::int64_t{n}, int_max - 1)) consistency_stop("p > size(c)");
  if (sum_stopped_) consistency_stop("icnt > size(row)");
  out2_.finish(n);
  out3_.finish(n);
  if (cross_) out4_.finish(n);
  wtw_ia_[n] = static_cast<int>(ipt_ + 1);
  std::int64_t capacity = n + static_cast<std::int64_t>(out2_.count() + out3_.count());
  if (cross_) capacity += static_cast<std::int64_t>(out4_.count());
  WTW.vector().resize(static_cast<std::size_t>(capacity));
  wtw_ja.vector().resize(static_cast<std::size_t>(capacity));

  std::vector<std::string> lines;
  for (const Warning& w : warnings_) {
    add_diagonal_warnings(lines, w.row, true, w.s, w.d);
    if (lines.size() >= 1024) {
      to_log(lines);
      lines.clear();
    }
  }
  if (!lines.empty()) to_log(lines);
}

}  // namespace

void build_objective_from_stencil(std::span<const double> Bx, std::span<const double> Bz,
                                  std::span<const double> Bxz) {
  Builder(Bx, Bz, Bxz).run();
}

}  // namespace quorvane::detail
