#include "quorvane/objective/internal/stencil_objective.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvane/common/array.hpp"
#include "quorvane/common/input_lines.hpp"
#include "quorvane/common/internal/system_memory.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/internal/row_terms.hpp"
#include "quorvane/objective/internal/sum_rows.hpp"
#include "quorvane/objective/sum_matrix.hpp"

namespace quorvane::detail {

namespace {

constexpr std::int64_t int_max = std::numeric_limits<int>::max();

// A parameter cell: its number h and its place (offset c, indices i, k).
struct Cell {
  int h, i, k;
  std::size_t c;
};

// One row of Wx or Wz: a pair (−d, +d) in two ascending columns, or the
// single zero entry in column 1.
struct OperatorRow {
  int n, col[2];
  double val[2];
};

// A row of an operator that holds a given column, at entry e of the row.
struct Holder {
  Cell cell;
  int e;
};

// The value d of a pair across cells of size t whose centres lie h apart.
inline double difference(double t, double h) { return std::sqrt(t * h) / h; }

// One axis of the mesh and the map as its difference operator reads them.
struct Axis {
  Axis(bool x, const Array1<double>& sizes, const Array1<double>& sizes_across)
      : along_x(x),
        step(x ? 1 : static_cast<std::size_t>(mesh_data::nx)),
        extent(x ? mesh_data::nx : mesh_data::nz),
        across(sizes_across.data()),
        act(active_cells::actidx.data()) {
    const double* d = sizes.data();
    for (int j = 1; j < extent; ++j) h.push_back((d[j - 1] + d[j]) * 0.5);
  }

  int at(const Cell& q) const { return along_x ? q.i : q.k; }
  bool next(const Cell& q) const { return at(q) < extent && act[q.c + step] != 0; }
  bool prev(const Cell& q) const { return at(q) > 1 && act[q.c - step] != 0; }
  Cell moved(const Cell& q, int by) const {
    Cell m = q;
    m.c = by > 0 ? q.c + step : q.c - step;
    (along_x ? m.i : m.k) += by;
    m.h = act[m.c];
    return m;
  }
  // The cell's row: the pair with the next cell along the axis when that is
  // a parameter, else with the one before, else the zero entry;
  // d = sqrt(t·h)/h with t the cell's size across the axis.
  OperatorRow row(const Cell& q) const {
    const double t = across[(along_x ? q.k : q.i) - 1];
    if (next(q)) return pair(q.h, act[q.c + step], difference(t, h[static_cast<std::size_t>(at(q) - 1)]));
    if (prev(q)) return pair(act[q.c - step], q.h, difference(t, h[static_cast<std::size_t>(at(q) - 2)]));
    return {1, {1, 0}, {0.0, 0.0}};
  }
  // The rows that hold column q.h, ascending: the pair of the cell before,
  // the cell's own pair, the backward pair of the cell after, and for
  // column 1 the single entries.
  void holders(const Cell& q, const std::vector<Cell>& singles, std::vector<Holder>& out) const {
    out.clear();
    if (prev(q)) out.push_back({moved(q, -1), 1});
    if (next(q)) {
      out.push_back({q, 0});
      if (!next(moved(q, 1))) out.push_back({moved(q, 1), 0});
    } else if (prev(q)) {
      out.push_back({q, 1});
    }
    if (q.h != 1 || singles.empty()) return;
    for (const Cell& s : singles) out.push_back({s, 0});
    std::sort(out.begin(), out.end(), [](const Holder& x, const Holder& y) { return x.cell.h < y.cell.h; });
  }

  const bool along_x;
  const std::size_t step;
  const int extent;
  const double* const across;
  const int* const act;
  std::vector<double> h;  // distances between neighbouring centres

 private:
  static OperatorRow pair(int first, int second, double d) { return {2, {first, second}, {-d, d}}; }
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
    for (const auto& [col, value] : row) put(col, value);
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
  int *ja_ = nullptr, *ia_ = nullptr;
  std::size_t count_ = 0;
};

// Gives the whole huge pages among the first `dead` of the n coefficients
// at b back to the system: b begins a block of its own mapping, on a huge-page
// boundary, when it holds a huge page (see allocate_block), and no later row
// reads those coefficients again. `released` counts the bytes at b already
// given back; only the pages after them are advised.
void give_back(const double* b, std::int64_t n, std::int64_t dead, std::size_t& released) {
  const std::size_t huge = quorvane::detail::system_memory.huge_page;
  if (b == nullptr || huge == 0 || static_cast<std::size_t>(n) * sizeof(double) < huge) return;
  const std::size_t bytes = static_cast<std::size_t>(dead) * sizeof(double) / huge * huge;
  if (bytes <= released) return;
#if defined(__linux__)
  // A failure only keeps the pages.
  ::madvise(const_cast<double*>(b) + released / sizeof(double), bytes - released, MADV_DONTNEED);
#endif
  released = bytes;
}

// The builder's pass: the rows of every component and of the sum, row by
// row.
class Builder {
 public:
  Builder(std::span<const double> Bx, std::span<const double> Bz, std::span<const double> Bxz, bool release)
      : Bx_(Bx.data()), Bz_(Bz.data()), Bxz_(Bxz.empty() ? nullptr : Bxz.data()), release_(release) {}

  void run();

 private:
  void take_cells();
  void sums(const std::vector<Holder>& holders, const Axis& p, const Axis& q, const double* w, bool by_row,
            RowEntries& out);
  void row(const Cell& q);
  [[gnu::always_inline]] bool regular(std::size_t c, int i, int k, bool cross) const;
  [[gnu::always_inline]] void regular_row(const Cell& q, const double* fx_above, const double* fx_here,
                                         const double* fz_above, const double* fz_here, bool cross);
  void sum_row(int r);
  [[gnu::noinline]] void warn(int r, double s, double d) { warnings_.push_back({r, s, d}); }

  // Row r of the sum written entry by entry in ascending column, with its
  // diagonal check (the magnitudes of the others summed in that order).
  class SumRow {
   public:
    [[gnu::always_inline]] SumRow(Builder& b, int r)
        : b_(b), r_(r), v_(b.wtw_ + b.ipt_), j_(b.wtw_ja_ + b.ipt_) {
      b.wtw_ia_[r - 1] = static_cast<int>(b.ipt_ + 1);
    }
    [[gnu::always_inline]] void off(int col, double v) {
      put(col, v);
      s_ = s_ + std::fabs(v);
    }
    [[gnu::always_inline]] void diagonal(double v) {
      put(r_, v);
      d_ = std::fabs(v);
    }
    [[gnu::always_inline]] ~SumRow() {
      b_.ipt_ += m_;
      if (d_ == 0.0 || d_ <= s_) b_.warn(r_, s_, d_);
    }

   private:
    [[gnu::always_inline]] void put(int col, double v) {
      v_[m_] = v;
      j_[m_] = col;
      ++m_;
    }
    Builder& b_;
    const int r_;
    double* const v_;
    int* const j_;
    int m_ = 0;
    double d_ = 0.0, s_ = 0.0;
  };

  const int nx_ = mesh_data::nx;
  const int nz_ = mesh_data::nz;
  const int* const act_ = active_cells::actidx.data();
  const Axis x_{true, mesh_data::dx, mesh_data::dz};
  const Axis z_{false, mesh_data::dz, mesh_data::dx};
  const double *Bx_, *Bz_, *Bxz_;
  const bool release_;
  std::size_t released_[3] = {0, 0, 0};  // bytes of Bx, Bz, Bxz given back
  const double* diagonal_ = nullptr;  // component 1
  bool cross_ = false;
  int npar_ = 0;

  // The cells whose row of Wx (Wz) is the single entry in column 1.
  std::vector<Cell> x_singles_, z_singles_;

  std::vector<Holder> hx_, hz_;
  RowTerms sums_;
  RowEntries c2_, c3_, c4_, xrow_, xcol_;

  RecordWriter out2_, out3_, out4_;

  double* wtw_ = nullptr;
  int *wtw_ja_ = nullptr, *wtw_ia_ = nullptr;
  std::int64_t ipt_ = 0;
  bool sum_stopped_ = false;
  struct Warning {
    int row;
    double s, d;
  };
  std::vector<Warning> warnings_;
};

void Builder::take_cells() {
  std::int64_t taken = 0;
  bool in_order = true;
  std::size_t c = 0;
  const int* a = act_;
  const std::size_t w = z_.step;
  for (int k = 1; k <= nz_; ++k) {
    for (int i = 1; i <= nx_; ++i, ++c) {
      const int p = a[c];
      if (p == 0) continue;
      ++taken;
      if (p != taken) in_order = false;
      // A cell without a parameter on either side along an axis, as
      // Axis::next and Axis::prev see its neighbours.
      const bool x_single = !(i < nx_ && a[c + 1] != 0) && !(i > 1 && a[c - 1] != 0);
      const bool z_single = !(k < nz_ && a[c + w] != 0) && !(k > 1 && a[c - w] != 0);
      if (x_single) [[unlikely]] x_singles_.push_back({p, i, k, c});
      if (z_single) [[unlikely]] z_singles_.push_back({p, i, k, c});
    }
  }
  if (taken != npar_) consistency_stop("irow /= npar");
  if (!in_order) consistency_stop("actidx not numbered in cell order");
}

// The sums over the rows h of operator P that hold column r, ascending h,
// each at entry e of its row, of Q's row h weighted by w(h): by column,
// (Q(h,s)·w(h))·P(h,r) for the columns s of Q's row, which gives row r of
// P'·diag(w)·P when Q is P and column r of Q'·diag(w)·P else; by row,
// (P(h,r)·w(h))·Q(h,j), which gives row r of P'·diag(w)·Q. Each column's sum
// from 0 in ascending h; by row only non-zero sums are entries.
void Builder::sums(const std::vector<Holder>& holders, const Axis& p, const Axis& q, const double* w, bool by_row,
                   RowEntries& out) {
  sums_.clear();
  for (const Holder& hd : holders) {
    const double ph = p.row(hd.cell).val[hd.e];
    const double wh = w[hd.cell.h - 1];
    const OperatorRow o = q.row(hd.cell);
    for (int e = 0; e < o.n; ++e) sums_.add(o.col[e], by_row ? (ph * wh) * o.val[e] : (o.val[e] * wh) * ph);
  }
  out.clear();
  sums_.emit([&](int col, double s) {
    if (!by_row || s != 0.0) out.emplace_back(col, s);
  });
}

void Builder::row(const Cell& q) {
  const int r = q.h;
  x_.holders(q, x_singles_, hx_);
  z_.holders(q, z_singles_, hz_);
  sums(hx_, x_, x_, Bx_, false, c2_);
  sums(hz_, z_, z_, Bz_, false, c3_);
  if (cross_) {
    // X = Wx'·diag(Bxz)·Wz: its row r and its column r, X(s, r), the same
    // sums from the rows of Wz that hold r; only non-zero sums are entries
    // of X.
    sums(hx_, x_, z_, Bxz_, true, xrow_);
    sums(hz_, z_, x_, Bxz_, false, xcol_);
    // Row r of X + X': row r of X in its order, each entry with X(c, r)
    // added where column r has row c, then the rest of column r, ascending.
    // An entry of the column once added is set to zero, an entry no longer.
    c4_.clear();
    auto t = xcol_.begin();
    for (auto [c, v] : xrow_) {
      while (t != xcol_.end() && t->first < c) ++t;
      if (t != xcol_.end() && t->first == c && t->second != 0.0) {
        v = v + t->second;
        t->second = 0.0;
      }
      c4_.emplace_back(c, v);
    }
    for (const auto& e : xcol_)
      if (e.second != 0.0) c4_.push_back(e);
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
  std::pair<int, double> slot[sum_row_slots];
  int icnt = 1;
  slot[0] = {r, diagonal_[r - 1]};
  const auto merge = [&](const RowEntries& row) {
    for (const auto& [c, v] : row) {
      int s = 0;
      while (s < icnt && slot[s].first != c) ++s;
      if (s < icnt) {
        slot[s].second = slot[s].second + v;
        continue;
      }
      if (icnt == sum_row_slots) return false;
      slot[icnt++] = {c, v};
    }
    return true;
  };
  if (!merge(c2_) || !merge(c3_) || (cross_ && !merge(c4_))) {
    sum_stopped_ = true;
    return;
  }
  stable_sort_short(slot, slot + icnt, [](const auto& x, const auto& y) { return x.first < y.first; });
  SumRow sum(*this, r);
  for (int q = 0; q < icnt; ++q) {
    if (slot[q].first == r) {
      sum.diagonal(slot[q].second);
    } else {
      sum.off(slot[q].first, slot[q].second);
    }
  }
}

// Whether the rows of cell (i, k) take the shape of a cell inside a block
// of parameters: its neighbours to the left, right and two to the right,
// above, below and two below, and for the cross term below-left and
// above-right too, all parameters. Then Wx holds its column in the pairs of
// its left neighbour and its own, Wz in those of the cell above and its own,
// and each of the pairs that its rows read is forward.
inline bool Builder::regular(std::size_t c, int i, int k, bool cross) const {
  if (i < 2 || i > nx_ - 2 || k < 2 || k > nz_ - 2) return false;
  const int* a = act_;
  const std::size_t w = z_.step;
  return a[c - 1] != 0 && a[c + 1] != 0 && a[c + 2] != 0 && a[c - w] != 0 && a[c + w] != 0 && a[c + 2 * w] != 0 &&
         (!cross || (a[c + w - 1] != 0 && a[c - w + 1] != 0));
}

// The rows of a regular cell: the sums of row() for the holders it has,
// written out. With L, R the left and right neighbours, U and B the cells
// above and below, RU the cell right of U and BL the one left of B, the pairs
// are Wx: L (L, r), r (r, R), U (U, RU); Wz: U (U, r), r (r, B), L (L, BL).
inline void Builder::regular_row(const Cell& q, const double* fx_above, const double* fx_here,
                                 const double* fz_above, const double* fz_here, bool cross) {
  const int* a = act_;
  const std::size_t c = q.c, w = z_.step;
  const auto i = static_cast<std::size_t>(q.i);
  const int r = q.h, L = a[c - 1], R = a[c + 1], U = a[c - w], B = a[c + w];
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

  const double diagonal = (diagonal_[r - 1] + c2r) + c3r;
  if (!cross) {
    if (sum_stopped_) return;
    SumRow sum(*this, r);
    sum.off(U, c3U);
    sum.off(L, c2L);
    sum.diagonal(diagonal);
    sum.off(R, c2R);
    sum.off(B, c3B);
    return;
  }

  // X = Wx'·diag(Bxz)·Wz, row r from the pairs of L and r in Wx, column r
  // from those of U and r in Wz; only non-zero sums are entries.
  const int RU = a[c - w + 1], BL = a[c + w - 1];
  const double BxzL = Bxz_[L - 1], Bxzr = Bxz_[r - 1], BxzU = Bxz_[U - 1];
  const double fL = dL * BxzL, fr = (-dr) * Bxzr;
  const double xL = 0.0 + fL * (-eL), xBL = 0.0 + fL * eL;
  const double xr = 0.0 + fr * (-er), xB = 0.0 + fr * er;
  const double yU = 0.0 + ((-dU) * BxzU) * eU, yRU = 0.0 + (dU * BxzU) * eU;
  const double yR = 0.0 + (dr * Bxzr) * (-er);
  // X(r, r) is the same sum from the column's side.

  // X + X': row r of X (L, r, BL, B), X(r, r) doubled, then the rest of
  // column r (U, RU, R); none of L, BL, B lies in column r.
  out4_.start_row(r);
  const double x4r = xr + xr;
  // Most rows have all seven: they go without a test each.
  const bool all = xL != 0.0 && xr != 0.0 && xBL != 0.0 && xB != 0.0 && yU != 0.0 && yRU != 0.0 && yR != 0.0;
  const auto put = [&](int col, double v) {
    if (all || v != 0.0) out4_.put(col, v);
  };
  put(L, xL);
  if (all || xr != 0.0) out4_.put(r, x4r);
  put(BL, xBL);
  put(B, xB);
  put(U, yU);
  put(RU, yRU);
  put(R, yR);
  if (sum_stopped_) return;

  // The sum: each column's first contribution opens it, in component order.
  SumRow sum(*this, r);
  sum.off(U, yU != 0.0 ? c3U + yU : c3U);
  if (yRU != 0.0) sum.off(RU, yRU);
  sum.off(L, xL != 0.0 ? c2L + xL : c2L);
  sum.diagonal(xr != 0.0 ? diagonal + x4r : diagonal);
  sum.off(R, yR != 0.0 ? c2R + yR : c2R);
  if (xBL != 0.0) sum.off(BL, xBL);
  sum.off(B, xB != 0.0 ? c3B + xB : c3B);
}

void Builder::run() {
  using namespace model_objective;
  npar_ = active_cells::npar;
  cross_ = ncomp == 4;
  diagonal_ = wtw_comp(1).a.data();
  take_cells();
  const int n = std::max(npar_, 0);

  // Room for each component. A row of a smoothness term holds at most three
  // columns: the cell's own and its two neighbours along the axis, or
  // column 1. X has at most one entry for each pair of entries of Wx and Wz
  // in one row, four a row, and the cross term at most twice X's entries.
  const std::int64_t bound2 = 3 * std::int64_t{n};
  const std::int64_t bound3 = 3 * std::int64_t{n};
  const std::int64_t bound4 = cross_ ? 8 * std::int64_t{n} : 0;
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
  // the one below. A row whose inputs (dz(k) for fx, the distance to the
  // next row's centres for fz) are those of the row before has its values:
  // it keeps them rather than taking the same roots again.
  const auto nx = static_cast<std::size_t>(nx_);
  std::vector<double> fx_rows(2 * nx), fz_rows(2 * nx);
  const auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
  const double* fx_above = fx_rows.data();
  const double* fz_above = fz_rows.data();
  std::size_t c = 0;
  std::int64_t taken = 0;
  for (int k = 1; k <= nz_; ++k) {
    const std::int64_t above = taken;  // the cells taken above grid row k
    const double* fx_here = fx_above;
    const double* fz_here = fz_above;
    if (k == 1 || !same(x_.across[k - 1], x_.across[k - 2])) {
      double* row = fx_rows.data() + (fx_above == fx_rows.data() ? nx : 0);
      for (int i = 1; i < nx_; ++i) row[i - 1] = difference(x_.across[k - 1], x_.h[static_cast<std::size_t>(i - 1)]);
      fx_here = row;
    }
    if (k < nz_ && (k == 1 || !same(z_.h[static_cast<std::size_t>(k - 1)], z_.h[static_cast<std::size_t>(k - 2)]))) {
      double* row = fz_rows.data() + (fz_above == fz_rows.data() ? nx : 0);
      for (int i = 1; i <= nx_; ++i) row[i - 1] = difference(z_.across[i - 1], z_.h[static_cast<std::size_t>(k - 1)]);
      fz_here = row;
    }
    // The grid row's cells, in a loop of its own for each form of the sum.
    const auto cells = [&](auto cross) {
      for (int i = 1; i <= nx_; ++i, ++c) {
        const int p = act_[c];
        if (p == 0) continue;
        ++taken;
        if (regular(c, i, k, cross)) {
          regular_row({p, i, k, c}, fx_above, fx_here, fz_above, fz_here, cross);
        } else {
          row({p, i, k, c});
        }
      }
    };
    if (cross_) {
      cells(std::true_type());
    } else {
      cells(std::false_type());
    }
    // The rows after grid row k read no coefficient of a cell above it.
    if (release_) {
      give_back(Bx_, npar_, above, released_[0]);
      give_back(Bz_, npar_, above, released_[1]);
      give_back(Bxz_, npar_, above, released_[2]);
    }
    fx_above = fx_here;
    fz_above = fz_here;
  }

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
                                  std::span<const double> Bxz, bool release) {
  Builder(Bx, Bz, Bxz, release).run();
}

}  // namespace quorvane::detail
