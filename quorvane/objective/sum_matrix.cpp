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
#include "quorvane/objective/sorting.hpp"
#include "quorvane/objective/sparse_ops.hpp"

namespace quorvane {

namespace {

using detail::checked_row;
using detail::RowRange;

constexpr detail::CsrNames names_a{"ia", "a", "ja"};
constexpr detail::CsrNames names_wtw{"wtw_ia", "WTW", "wtw_ja"};

constexpr std::int64_t int_max = std::numeric_limits<int>::max();

// Slots of the row buffer in which assemble_wtw sums one row.
constexpr int row_slots = 10;

// The most diagonal warnings that the builder's sum logs in one write.
constexpr std::size_t warnings_a_write = 1024;

// Adds the entries lo .. hi of (a, ja) into the row buffer (cols, vals) of
// cap slots, icnt of them in use: each entry to the slot of its column, or
// to a new slot. False, with nothing written past the buffer, when an entry
// needs a slot beyond cap.
inline bool merge_entries(const double* a, const int* ja, std::int64_t lo, std::int64_t hi, int* cols,
                          double* vals, int& icnt, std::int64_t cap) {
  for (std::int64_t l = lo; l <= hi; ++l) {
    const int c = ja[l - 1];
    const double v = a[l - 1];
    int m = 0;
    while (m < icnt && cols[m] != c) ++m;
    if (m < icnt) {
      vals[m] = vals[m] + v;
    } else {
      if (icnt >= cap) return false;
      cols[icnt] = c;
      vals[icnt] = v;
      ++icnt;
    }
  }
  return true;
}

// Allocates the sum WTW, wtw_ja with room for every entry of the components
// and wtw_ia for npar + 1 row starts.
void allocate_sum(int npar) {
  using namespace model_objective;
  std::int64_t capacity = 0;
  for (int k = 1; k <= ncomp; ++k) capacity += wtw_comp(k).a.size();
  if (!WTW.try_allocate(capacity)) out_of_memory();
  if (!wtw_ja.try_allocate(capacity)) out_of_memory();
  if (!wtw_ia.try_allocate(std::int64_t{npar} + 1)) out_of_memory();
}

// The magnitudes of row i's entries (values, columns) of count n: d that of
// its (last) diagonal entry, s the sum of the others' in ascending position.
struct RowMagnitudes {
  bool has_diagonal = false;
  double d = 0.0;
  double s = 0.0;
};
RowMagnitudes row_magnitudes(int i, const double* values, const int* columns, std::int64_t n) {
  bool has_diagonal = false;
  double d = 0.0;
  double s = 0.0;
  for (std::int64_t l = 0; l < n; ++l) {
    // Every entry takes the same addition, the diagonal's of +0.0, which
    // changes nothing: s is never -0.0, being a sum of magnitudes from +0.0.
    // (Measured faster than choosing between two updates.)
    const bool diagonal = columns[l] == i;
    const double v = std::fabs(values[l]);
    has_diagonal = has_diagonal || diagonal;
    d = diagonal ? v : d;
    s = s + (diagonal ? 0.0 : v);
  }
  return {has_diagonal, d, s};
}

// The warnings of check_wtw_diagonal, written to the log once `batch` lines
// are at hand (one write for them all) and by write().
class DiagonalWarnings {
 public:
  explicit DiagonalWarnings(std::size_t batch) : batch_(batch) {}

  // The warnings for row i, whose diagonal magnitude is d and the sum of the
  // magnitudes of its other entries s.
  void add(int i, bool has_diagonal, double s, double d) {
    if (!has_diagonal || d == 0.0)
      lines_.push_back(FreeLine().text(" warning: no diagonal element in row : ").integer(i).str());
    if (d <= s)
      lines_.push_back(Line().a(" Warning: not diag-dominant: i,sum_j{aij},aii").i(i, 5).e(s, 13, 5).e(d, 13, 5).str());
    if (lines_.size() >= batch_) write();
  }

  void write() {
    if (lines_.empty()) return;
    to_log(lines_);
    lines_.clear();
  }

 private:
  std::size_t batch_;
  std::vector<std::string> lines_;
};

// The pattern of a row of the sum, taken from a row summed term by term:
// each component's row length and the offsets (column − row) of its entries,
// and for each column of the sum, in order, the terms that its sum takes, in
// the order that they come. Term 0 is the diagonal, then the entries of
// components 2, 3, ... in turn. The rows of a mesh's components repeat one
// pattern along most of the mesh, so that a row whose components hold the
// same lengths and offsets as the row before is summed by the pattern, with
// no search and no insertion: it gets the same columns, and each sum the same
// terms in the same order, as summing it term by term would give.
class RowPattern {
 public:
  // Takes the pattern of row h, summed term by term into cols (ascending,
  // distinct) and icnt slots, from the components 2 .. ncomp of comps.
  void take(int h, const sparse_matrix* comps, int ncomp, const int* cols, int icnt) {
    valid_ = false;
    if (ncomp - 1 > most_components) return;
    int terms = 1;
    for (int k = 2; k <= ncomp; ++k) {
      const int* ia = comps[k - 1].ia.data();
      const int length = ia[h] - ia[h - 1];
      if (length < 0 || length > most_terms - terms) return;
      lengths_[k - 2] = length;
      terms += length;
    }
    // The slot of each term (its column's place among the row's columns).
    slot_of_[0] = slot_in(h, cols, icnt);
    int t = 1;
    for (int k = 2; k <= ncomp; ++k) {
      const int* ja = comps[k - 1].ja.data();
      const int* ia = comps[k - 1].ia.data();
      for (int l = ia[h - 1]; l < ia[h]; ++l, ++t) {
        offsets_[t] = offset(ja[l - 1], h);
        slot_of_[t] = slot_in(ja[l - 1], cols, icnt);
      }
    }
    // Whether each term opens its slot (the slot's first term in ascending
    // order).
    bool open[row_slots] = {};
    for (int q = 0; q < terms; ++q) {
      opens_[q] = !open[slot_of_[q]];
      open[slot_of_[q]] = true;
    }
    for (int q = 0; q < icnt; ++q) slot_offsets_[q] = offset(cols[q], h);
    diagonal_slot_ = slot_of_[0];
    slots_ = icnt;
    valid_ = true;
  }

  // Sums row h by the pattern into cols and vals, with its magnitudes as
  // row_magnitudes takes them, and returns its slot count; 0 when the row's
  // components do not hold the pattern's lengths and offsets (a row always
  // holds its diagonal, so a summed row has a slot).
  int sum(int h, const double* diagonal, const sparse_matrix* comps, int ncomp, int* cols, double* vals,
          RowMagnitudes& magnitudes) const {
    if (!valid_) return 0;
    // Each term is added to its slot as it comes, the diagonal's value and
    // then each component's row, while the row's columns are compared with
    // the pattern's; a slot's first term opens it.
    double sums[row_slots] = {};
    const auto add = [&](int t, double v) {
      const int q = slot_of_[t];
      if (opens_[t]) {
        sums[q] = v;
      } else {
        sums[q] = sums[q] + v;
      }
    };
    add(0, diagonal[h - 1]);
    int t = 1;
    unsigned differences = 0;
    for (int k = 2; k <= ncomp; ++k) {
      const int* ia = comps[k - 1].ia.data();
      const int lo = ia[h - 1];
      const int length = ia[h] - lo;
      if (length != lengths_[k - 2]) return 0;
      const int* ja = comps[k - 1].ja.data() + (lo - 1);
      const double* a = comps[k - 1].a.data() + (lo - 1);
      for (int l = 0; l < length; ++l, ++t) {
        differences |= offset(ja[l], h) ^ offsets_[t];
        add(t, a[l]);
      }
    }
    if (differences != 0) return 0;
    for (int q = 0; q < slots_; ++q) {
      vals[q] = sums[q];
      cols[q] = static_cast<int>(static_cast<unsigned>(h) + slot_offsets_[q]);
    }
    // The diagonal's slot adds nothing to s (+0.0 in row_magnitudes).
    double others = 0.0;
    for (int q = 0; q < slots_; ++q)
      if (q != diagonal_slot_) others = others + std::fabs(vals[q]);
    magnitudes = {true, std::fabs(vals[diagonal_slot_]), others};
    return slots_;
  }

 private:
  static constexpr int most_terms = 32;
  static constexpr int most_components = 7;

  // col − h, modulo 2^32: the column again when added to h.
  static unsigned offset(int col, int h) { return static_cast<unsigned>(col) - static_cast<unsigned>(h); }

  static int slot_in(int col, const int* cols, int icnt) {
    int q = 0;
    while (q < icnt - 1 && cols[q] != col) ++q;
    return q;
  }

  bool valid_ = false;
  int slots_ = 0;
  int diagonal_slot_ = 0;
  int lengths_[most_components] = {};
  unsigned offsets_[most_terms] = {};
  unsigned slot_offsets_[row_slots] = {};
  // The slot of each term (0 the diagonal, then the components' entries in
  // order), and whether it is its slot's first.
  int slot_of_[most_terms] = {};
  bool opens_[most_terms] = {};
};

}  // namespace

void store_sparse(sparse_matrix& comp, std::span<const double> a, std::span<const int> ja,
                  std::span<const int> ia) {
  const int npar = active_cells::npar;
  const std::int64_t nia = std::max<std::int64_t>(std::int64_t{npar} + 1, 0);
  std::int64_t ne = 0;
  if (nia > 0) {
    if (static_cast<std::size_t>(nia) > ia.size()) consistency_stop("npar+1 > size(ia)");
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
  if (npar < 0) consistency_stop("npar < 0");
  if (static_cast<std::size_t>(npar + 1) > ib.size()) consistency_stop("npar+1 > size(ib)");
  if (npar == 0) {
    ib[0] = 1;
    return;
  }

  // A' over rows and columns 1 .. npar, first entry of each column of a row.
  std::int64_t entries = 0;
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
      if (col >= 1 && col <= npar && mark[col] != stamp) {
        mark[col] = stamp;
        first[col] = static_cast<int>(p);
      }
      append(a[k - 1], ja[k - 1]);
    }
    for (std::int64_t t = iat_v[r - 1]; t < iat_v[r]; ++t) {
      const int s = jat_v[t - 1];
      if (mark[s] == stamp) {
        b[first[s] - 1] = b[first[s] - 1] + at_v[t - 1];
      } else {
        append(at_v[t - 1], s);
      }
    }
  }
  ib[npar] = static_cast<int>(p);
}

void merge_row(const sparse_matrix& comp, int irow, std::span<int> cols, std::span<double> vals, int& icnt) {
  const RowRange row = checked_row(comp.ia.span(), irow, comp.a.vector().size(), comp.ja.vector().size(), names_a);
  if (row.hi < row.lo) return;
  const std::int64_t cap = static_cast<std::int64_t>(std::min({cols.size(), vals.size(), std::size_t{int_max}}));
  if (icnt < 0) consistency_stop("icnt < 0");
  if (icnt > cap) consistency_stop("icnt > size(row)");
  if (!merge_entries(comp.a.data(), comp.ja.data(), row.lo, row.hi, cols.data(), vals.data(), icnt, cap))
    consistency_stop("icnt > size(row)");
}

void assemble_wtw() {
  using namespace model_objective;
  const int npar = active_cells::npar;
  if (ncomp > wtw_comp.size()) consistency_stop("ncomp > size(wtw_comp)");

  allocate_sum(npar);
  const std::int64_t room = std::min<std::int64_t>(WTW.size(), int_max - 1);

  std::array<int, row_slots> cols{};
  std::array<double, row_slots> vals{};
  std::array<int, row_slots> order{};
  std::int64_t ipt = 0;
  for (int h = 1; h <= npar; ++h) {
    wtw_ia(h) = static_cast<int>(ipt + 1);
    if (ncomp < 1) consistency_stop("ncomp < 1");
    const Array1<double>& diagonal = wtw_comp(1).a;
    if (h > diagonal.size()) consistency_stop("npar > size(wtw_comp(1).a)");
    cols[0] = h;
    vals[0] = diagonal.data()[h - 1];
    int icnt = 1;
    for (int k = 2; k <= ncomp; ++k) merge_row(wtw_comp(k), h, cols, vals, icnt);
    index_sort(cols, icnt, order);
    if (ipt + icnt > room) consistency_stop("ipt > size(WTW)");
    for (int j = 1; j <= icnt; ++j) {
      const int slot = order[static_cast<std::size_t>(j - 1)] - 1;
      WTW(ipt + j) = vals[static_cast<std::size_t>(slot)];
      wtw_ja(ipt + j) = cols[static_cast<std::size_t>(slot)];
    }
    ipt += icnt;
  }
  if (npar >= 0) wtw_ia(std::int64_t{npar} + 1) = static_cast<int>(ipt + 1);
}

void check_wtw_diagonal() {
  using namespace model_objective;
  const int npar = active_cells::npar;
  if (npar < 1) return;
  const double* values = WTW.data();
  const int* columns = wtw_ja.data();
  DiagonalWarnings warnings(1);  // each row's warnings logged before the next row is checked
  for (int i = 1; i <= npar; ++i) {
    const RowRange row = checked_row(wtw_ia.span(), i, WTW.vector().size(), wtw_ja.vector().size(), names_wtw);
    const std::int64_t n = row.hi >= row.lo ? row.hi - row.lo + 1 : 0;
    const RowMagnitudes m = row_magnitudes(i, values + (row.lo - 1), columns + (row.lo - 1), n);
    warnings.add(i, m.has_diagonal, m.s, m.d);
  }
}

namespace detail {

void assemble_and_check_builder_wtw() {
  using namespace model_objective;
  const int npar = active_cells::npar;
  allocate_sum(npar);

  // Each row holds its diagonal, the rows of the components hold at most
  // their entries, and a row's columns come out ascending and distinct, as
  // check_wtw_diagonal is written for: its warnings are gathered on the way
  // and logged once the whole sum stands: the rows that warn are noted on
  // the way, and their magnitudes taken again from the sum.
  std::vector<int> warn_rows;
  double* out_v = WTW.data();
  int* out_c = wtw_ja.data();
  int* starts = wtw_ia.data();
  const double* diagonal = wtw_comp(1).a.data();
  // The components are read through a pointer from here on; an ncomp past
  // the list stops here as an index into it would.
  if (ncomp >= 2) static_cast<void>(wtw_comp(ncomp));
  const sparse_matrix* comps = wtw_comp.data();
  std::int64_t ipt = 0;

  // Sums row h term by term in its place in the sum (cols, vals), its
  // columns kept ascending, and returns its slot count: each entry is added
  // to the slot of its column, or takes a new slot where its column belongs.
  // The components' rows ascend (the cross term's in two runs), so the
  // search for the place of an entry goes on from that of the entry before
  // while the columns ascend. A row has no more slots than the entries it
  // has taken, so the sum's room holds it.
  const auto sum_by_terms = [&](int h, int* cols, double* vals) {
    cols[0] = h;
    vals[0] = diagonal[h - 1];
    int icnt = 1;
    for (int k = 2; k <= ncomp; ++k) {
      const sparse_matrix& comp = comps[k - 1];
      const double* a = comp.a.data();
      const int* ja = comp.ja.data();
      const int* ia = comp.ia.data();
      int m = 0;
      int previous = std::numeric_limits<int>::max();
      for (int l = ia[h - 1]; l < ia[h]; ++l) {
        const int c = ja[l - 1];
        if (c < previous) m = 0;
        previous = c;
        while (m < icnt && cols[m] < c) ++m;
        if (m < icnt && cols[m] == c) {
          vals[m] = vals[m] + a[l - 1];
          continue;
        }
        if (icnt == row_slots) {
          // The sum as far as it goes, as appending row by row leaves it.
          WTW.vector().resize(static_cast<std::size_t>(ipt));
          wtw_ja.vector().resize(static_cast<std::size_t>(ipt));
          consistency_stop("icnt > size(row)");
        }
        for (int q = icnt; q > m; --q) {
          cols[q] = cols[q - 1];
          vals[q] = vals[q - 1];
        }
        cols[m] = c;
        vals[m] = a[l - 1];
        ++icnt;
      }
    }
    return icnt;
  };

  RowPattern pattern;
  for (int h = 1; h <= npar; ++h) {
    starts[h - 1] = static_cast<int>(ipt + 1);
    int* cols = out_c + ipt;
    double* vals = out_v + ipt;
    RowMagnitudes m;
    int icnt = pattern.sum(h, diagonal, comps, ncomp, cols, vals, m);
    if (icnt == 0) {
      icnt = sum_by_terms(h, cols, vals);
      pattern.take(h, comps, ncomp, cols, icnt);
      m = row_magnitudes(h, vals, cols, icnt);
    }
    if (m.d == 0.0 || m.d <= m.s) warn_rows.push_back(h);
    ipt += icnt;
  }
  if (npar >= 0) starts[npar] = static_cast<int>(ipt + 1);
  DiagonalWarnings log(warnings_a_write);
  for (const int h : warn_rows) {
    const int lo = starts[h - 1] - 1;
    const RowMagnitudes m = row_magnitudes(h, out_v + lo, out_c + lo, starts[h] - 1 - lo);
    log.add(h, true, m.s, m.d);
  }
  log.write();
}

}  // namespace detail

}  // namespace quorvane
