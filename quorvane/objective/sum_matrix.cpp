/*
 * Builds the compressed-row matrices of the model objective. store_sparse copies one component
 * into a sparse_matrix, and add_transpose forms A + A'. assemble_wtw merges the wtw_comp
 * components row by row into the shared WTW, wtw_ja and wtw_ia, using merge_row for every
 * component after the first. check_wtw_diagonal then reads that sum and logs rows whose diagonal
 * is missing, zero or not dominant. Rows, columns and row starts count from 1, and the routines
 * that size a matrix take its order npar from active_cells.
 */
#include "quorvane/objective/sum_matrix.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "quorvane/common/format.hpp"
#include "quorvane/common/input_lines.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/internal/row_engine.hpp"
#include "quorvane/objective/internal/sum_rows.hpp"
#include "quorvane/objective/sorting.hpp"
#include "quorvane/objective/sparse_ops.hpp"

namespace quorvane {

namespace {

using detail::checked_row;
using detail::RowRange;

// Array names that checked_row receives with each row lookup: one triple for a component or an
// input A, one for the sum.
constexpr detail::CsrNames names_a{"ia", "a", "ja"};
constexpr detail::CsrNames names_wtw{"wtw_ia", "WTW", "wtw_ja"};

using detail::int_max;

}  // namespace

void store_sparse(sparse_matrix& comp, std::span<const double> a, std::span<const int> ja,
                  std::span<const int> ia) {
  const int npar = active_cells::npar;
  // With npar negative, nia is 0 and nothing is read from ia, so every copy below is empty.
  const std::int64_t nia = std::max<std::int64_t>(std::int64_t{npar} + 1, 0);
  std::int64_t ne = 0;
  if (nia > 0) {
    if (static_cast<std::size_t>(nia) > ia.size()) consistency_stop("npar+1 > size(ia)");
    // The entry count is the last row start minus one: npar = 3 with ia = {1, 3, 4, 6} gives ne =
    // 5, and a last start below 1 gives 0.
    ne = std::max<std::int64_t>(std::int64_t{ia[nia - 1]} - 1, 0);
  }
  if (static_cast<std::size_t>(ne) > a.size()) consistency_stop("ne > size(a)");
  if (static_cast<std::size_t>(ne) > ja.size()) consistency_stop("ne > size(ja)");

  // Built aside and then moved in, so that arguments viewing comp's own
  // arrays are read before those are freed.
  sparse_matrix fresh;
  fresh.a.allocate_copy(a.first(static_cast<std::size_t>(ne)));
  fresh.ja.allocate_copy(ja.first(static_cast<std::size_t>(ne)));
  fresh.ia.allocate_copy(ia.first(static_cast<std::size_t>(nia)));
  comp = std::move(fresh);
}

void add_transpose(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                   std::span<double> b, std::span<int> jb, std::span<int> ib) {
  const std::int64_t npar = active_cells::npar;
  // With npar 0, B is empty and its single row start is 1.
  if (npar < 0) consistency_stop("npar < 0");
  if (static_cast<std::size_t>(npar + 1) > ib.size()) consistency_stop("npar+1 > size(ib)");
  if (npar == 0) {
    ib[0] = 1;
    return;
  }

  // A' over rows and columns 1 .. npar, first entry of each column of a row.
  std::int64_t entries = 0;
  // Only rows 1 .. npar are counted, so at and jat are sized for exactly the transpose of that
  // part of A.
  for (std::int64_t r = 1; r <= npar; ++r) {
    const RowRange row = checked_row(ia, r, a.size(), ja.size(), names_a);
    if (row.hi >= row.lo) entries += row.hi - row.lo + 1;
  }
  Array1<double> at;
  Array1<int> jat;
  Array1<int> iat;
  at.allocate(entries);
  jat.allocate(entries);
  iat.allocate(npar + 1);
  csr_transpose(a, ja, ia.first(static_cast<std::size_t>(npar + 1)), at.span(), jat.span(), iat.span());

  // first[c]: position in B of the first entry of column c of the current
  // row, valid when mark[c] is that row.
  Array1<int> mark_store;
  Array1<int> first_store;
  mark_store.allocate(npar + 1);
  first_store.allocate(npar + 1);
  int* mark = mark_store.data();
  int* first = first_store.data();
  const double* at_v = at.data();
  const int* jat_v = jat.data();
  const int* iat_v = iat.data();

  // p counts from 1 and is stored as an int row start, hence the bound just below int_max as well
  // as the sizes of b and jb.
  const std::int64_t cap =
      std::min<std::int64_t>(static_cast<std::int64_t>(std::min({b.size(), jb.size(), std::size_t{int_max}})),
                             int_max - 1);
  std::int64_t p = 1;
  auto append = [&](double v, int col) {
    if (p > cap) consistency_stop("icnt > size(B)");
    b[p - 1] = v;
    jb[p - 1] = col;
    ++p;
  };
  for (std::int64_t r = 1; r <= npar; ++r) {
    ib[r - 1] = static_cast<int>(p);
    const RowRange row = checked_row(ia, r, a.size(), ja.size(), names_a);
    const int stamp = static_cast<int>(r);
    for (std::int64_t k = row.lo; k <= row.hi; ++k) {
      const std::int64_t col = ja[k - 1];
      // A column outside 1 .. npar is still copied into B but gets no mark, so no transpose entry
      // can be added onto it.
      if (col >= 1 && col <= npar && mark[col] != stamp) {
        mark[col] = stamp;
        first[col] = static_cast<int>(p);
      }
      append(a[k - 1], ja[k - 1]);
    }
    // Row r of the transpose holds the entries of column r of A, each tagged with its row s.
    // Example with npar = 2 and A = {(1,1)=4, (1,2)=1, (2,2)=5}: B's row 1 becomes col 1 = 8, col
    // 2 = 1; row 2 becomes col 2 = 10 with col 1 = 1 appended, and ib = {1, 3, 5}.
    for (std::int64_t t = iat_v[r - 1]; t < iat_v[r]; ++t) {
      const int s = jat_v[t - 1];
      if (mark[s] == stamp) {
        b[first[s] - 1] = b[first[s] - 1] + at_v[t - 1];
      } else {
        append(at_v[t - 1], s);
      }
    }
  }
  // The closing row start is one past the last entry written.
  ib[npar] = static_cast<int>(p);
}

void merge_row(const sparse_matrix& comp, int irow, std::span<int> cols, std::span<double> vals, int& icnt) {
  const RowRange row = checked_row(comp.ia.span(), irow, comp.a.vector().size(), comp.ja.vector().size(), names_a);
  if (row.hi < row.lo) return;
  const std::int64_t cap = static_cast<std::int64_t>(std::min({cols.size(), vals.size(), std::size_t{int_max}}));
  if (icnt < 0) consistency_stop("icnt < 0");
  if (icnt > cap) consistency_stop("icnt > size(row)");
  for (std::int64_t l = row.lo; l <= row.hi; ++l) {
    const int c = comp.ja.data()[l - 1];
    const double v = comp.a.data()[l - 1];
    int m = 0;
    while (m < icnt && cols[static_cast<std::size_t>(m)] != c) ++m;
    if (m < icnt) {
      vals[static_cast<std::size_t>(m)] = vals[static_cast<std::size_t>(m)] + v;
      continue;
    }
    // The capacity is checked only before a new slot is taken, because adding to an existing slot
    // needs no room.
    if (icnt >= cap) consistency_stop("icnt > size(row)");
    cols[static_cast<std::size_t>(icnt)] = c;
    vals[static_cast<std::size_t>(icnt)] = v;
    ++icnt;
  }
}

void assemble_wtw() {
  using namespace model_objective;
  const int npar = active_cells::npar;
  if (ncomp > wtw_comp.size()) consistency_stop("ncomp > size(wtw_comp)");

  // Room for every entry of the components.
  std::int64_t capacity = 0;
  // Each row holds its diagonal plus at most the entries of the other components, and h never
  // exceeds component 1's size, so this total bounds the sum.
  for (int k = 1; k <= ncomp; ++k) capacity += wtw_comp(k).a.size();
  if (!WTW.try_allocate(capacity)) out_of_memory();
  if (!wtw_ja.try_allocate(capacity)) out_of_memory();
  if (!wtw_ia.try_allocate(std::int64_t{npar} + 1)) out_of_memory();
  // Positions are written as ipt + j and stored in wtw_ia as int, hence the int_max bound.
  const std::int64_t room = std::min<std::int64_t>(WTW.size(), int_max - 1);

  std::array<int, detail::sum_row_slots> cols{};
  std::array<double, detail::sum_row_slots> vals{};
  std::array<int, detail::sum_row_slots> order{};
  std::int64_t ipt = 0;
  for (int h = 1; h <= npar; ++h) {
    wtw_ia(h) = static_cast<int>(ipt + 1);
    if (ncomp < 1) consistency_stop("ncomp < 1");
    const Array1<double>& diagonal = wtw_comp(1).a;
    if (h > diagonal.size()) consistency_stop("npar > size(wtw_comp(1).a)");
    // Slot 0 is always the diagonal, taken from component 1 by position, so every row of the sum
    // has one even when no other component does.
    cols[0] = h;
    vals[0] = diagonal.data()[h - 1];
    int icnt = 1;
    for (int k = 2; k <= ncomp; ++k) merge_row(wtw_comp(k), h, cols, vals, icnt);
    // order receives 1-based slot numbers in the sorted order of cols, and the row is written in
    // that order.
    index_sort(cols, icnt, order);
    if (ipt + icnt > room) consistency_stop("ipt > size(WTW)");
    for (int j = 1; j <= icnt; ++j) {
      const int slot = order[static_cast<std::size_t>(j - 1)] - 1;
      WTW(ipt + j) = vals[static_cast<std::size_t>(slot)];
      wtw_ja(ipt + j) = cols[static_cast<std::size_t>(slot)];
    }
    ipt += icnt;
  }
  // This is the closing row start; for npar 0 it is 1.
  if (npar >= 0) wtw_ia(std::int64_t{npar} + 1) = static_cast<int>(ipt + 1);
}

void check_wtw_diagonal() {
  using namespace model_objective;
  const int npar = active_cells::npar;
  if (npar < 1) return;
  const double* values = WTW.data();
  const int* columns = wtw_ja.data();
  std::vector<std::string> lines;
  for (int i = 1; i <= npar; ++i) {
    const RowRange row = checked_row(wtw_ia.span(), i, WTW.vector().size(), wtw_ja.vector().size(), names_wtw);
    // d the magnitude of the (last) diagonal entry, s the sum of the others'
    // in ascending position.
    bool has_diagonal = false;
    double d = 0.0;
    double s = 0.0;
    // If a row holds column i twice, d keeps the magnitude of the later entry.
    for (std::int64_t l = row.lo; l <= row.hi; ++l) {
      const double v = std::fabs(values[l - 1]);
      if (columns[l - 1] == i) {
        has_diagonal = true;
        d = v;
      } else {
        s = s + v;
      }
    }
    // Each row's warnings are logged before the next row is checked.
    detail::add_diagonal_warnings(lines, i, has_diagonal, s, d);
    if (!lines.empty()) to_log(lines);
    lines.clear();
  }
}

namespace detail {

// A row can get both warnings, since a missing or zero diagonal leaves d = 0, which is never
// greater than s.
void add_diagonal_warnings(std::vector<std::string>& lines, int i, bool has_diagonal, double s, double d) {
  if (!has_diagonal || d == 0.0)
    lines.push_back(FreeLine().text(" warning: no diagonal element in row : ").integer(i).str());
  // Example: a diagonal of 2 with off-diagonal entries -1 and -1 gives d = 2 and s = 2, so the row
  // is reported as not dominant.
  if (d <= s)
    lines.push_back(Line().a(" Warning: not diag-dominant: i,sum_j{aij},aii").i(i, 5).e(s, 13, 5).e(d, 13, 5).str());
}

}  // namespace detail

}  // namespace quorvane
