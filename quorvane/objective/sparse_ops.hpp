// Kernels on sparse matrices in compressed-row form.
//
// A matrix of m rows is three arrays, numbered from 1: values a, column
// numbers ja and row starts ia (m + 1 of them). Row i holds the positions
// ia(i) .. ia(i+1) - 1 (empty when that range is empty, which includes a pair
// of row starts that decreases); ia(m+1) is the entry count plus one. The
// arrays may be longer than the matrix. Element k of an array is element
// k - 1 of its span.
//
// Input matrices may hold the columns of a row in any order and a column
// more than once. The vector products and the first factor of
// csr_weighted_product use every entry; csr_transpose, the input of
// csr_normal_product and the second factor of csr_weighted_product use only
// the first entry (lowest position) of each column of a row. The matrices the
// kernels produce start at row start 1, rows in order, columns ascending and
// distinct within each row.
//
// Each routine takes its row count from the length of one argument:
//   csr_matvec            m = size(y)
//   csr_matvec_t          m = size(x); y is cleared over its whole length
//   csr_weighted_product  n = size(ic) - 1; C is n by n
//   csr_transpose         rows of A: size(ia) - 1; rows of the result: size(iat) - 1
//   csr_normal_product    rows of A: size(ia) - 1; C is n by n, n = size(ic) - 1
//
// The products and the transpose run in time proportional to the entries
// they touch plus n, with scratch space of O(n + entries) of their own.
//
// Arguments that do not describe what a routine reads or cannot take what it
// writes end the run with a consistency stop naming the array, before any
// element outside an array is touched: a row that runs outside a or ja, a
// missing row start, a column outside the vector it indexes, a result that
// would not fit ("p > size(c)"). Result arrays must not overlap the inputs.
// The kernels use no module data and may run any number of times.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quorvane/common/array.hpp"

namespace quorvane {

// y = A·x over the first size(y) rows; each row summed in ascending position
// from 0. An empty row gives 0.
void csr_matvec(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                std::span<const double> x, std::span<double> y);

// y = A'·x, A having size(x) rows: y is cleared, then a(k)·x(i) is added to
// y(ja(k)) one at a time, row by row in ascending position.
void csr_matvec_t(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                  std::span<const double> x, std::span<double> y);

// C = A1·diag(w)·A2, of order n = size(ic) - 1. Entry (i, j) sums
// (a1(k)·w(col))·a2(l) over the entries k of row i of A1 in ascending
// position, col = ja1(k), l the first entry of row col of A2 in column j,
// starting from 0; a sum that is zero (of either sign) is not stored, nor a
// column without terms.
void csr_weighted_product(std::span<const double> a1, std::span<const int> ja1, std::span<const int> ia1,
                          std::span<const double> a2, std::span<const int> ja2, std::span<const int> ia2,
                          std::span<double> c, std::span<int> jc, std::span<int> ic, std::span<const double> w);

// (at, jat, iat) = the transpose of A restricted to columns 1 .. size(iat) - 1;
// each row of A contributes the first entry of each column, value unchanged.
void csr_transpose(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                   std::span<double> at, std::span<int> jat, std::span<int> iat);

// C = A'·diag(w)·A, of order n = size(ic) - 1; w is indexed by rows of A.
// A' is formed first (as csr_transpose does, in c, jc, ic) and copied over
// ia(1 .. n+1), a and ja (its entry count of them); the routine returns A'
// there. Entry (i, j) of C sums (A(h,j)·w(h))·A(h,i) over the rows h that
// hold both columns, ascending h, from 0; it is stored whenever such a row
// exists, even when the sum is zero.
void csr_normal_product(std::span<double> a, std::span<int> ja, std::span<int> ia, std::span<double> c,
                        std::span<int> jc, std::span<int> ic, std::span<const double> w);

namespace detail {

// Names of a matrix's arrays, for the stop texts.
struct CsrNames {
  const char* ia;
  const char* a;
  const char* ja;
};

// Positions lo .. hi of row i (empty when hi < lo), after checking that the
// row start and the next exist in ia and that a non-empty row lies within
// arrays of na values and nja column numbers.
struct RowRange {
  std::int64_t lo;
  std::int64_t hi;
};
// The stops of checked_row, in the order in which it checks.
[[noreturn]] void row_start_failure(const CsrNames& names);
[[noreturn]] void row_range_failure(RowRange row, std::size_t na, const CsrNames& names);
inline RowRange checked_row(std::span<const int> ia, std::int64_t i, std::size_t na, std::size_t nja,
                            const CsrNames& names) {
  if (i < 1 || static_cast<std::size_t>(i) >= ia.size()) row_start_failure(names);
  const RowRange row{ia[static_cast<std::size_t>(i - 1)], std::int64_t{ia[static_cast<std::size_t>(i)]} - 1};
  if (row.hi < row.lo) return row;
  if (row.lo < 1 || static_cast<std::uint64_t>(row.hi) > std::min(na, nja)) row_range_failure(row, na, names);
  return row;
}

// A matrix (a, ja, ia) as the vector products read it.
struct CsrView {
  std::span<const double> a;
  std::span<const int> ja;
  std::span<const int> ia;
};

// The stop of a column col outside 1 .. nx: "ja(k) < 1" or "ja(k) > size(x)".
[[noreturn]] void column_failure(std::int64_t col);

// The products a(k)·x(ja(k)) over the positions of row, summed in ascending
// position from 0, each column checked before it is read: "ja(k) < 1" or
// "ja(k) > size(x)" for a column outside 1 .. nx. The positions must lie
// within a and ja. x may form its elements as it goes (m(col) − mref(col),
// say), so that a product with a difference needs no array of it.
template <typename X>
inline double entries_sum(const CsrView& A, RowRange row, std::int64_t nx, const X& x) {
  const double* a = A.a.data();
  const int* ja = A.ja.data();
  const auto n = static_cast<std::uint64_t>(nx);
  double s = 0.0;
  for (std::int64_t k = row.lo - 1; k < row.hi; ++k) {
    const std::int64_t col = ja[k];
    if (static_cast<std::uint64_t>(col - 1) >= n) column_failure(col);
    s = s + a[k] * x(col);
  }
  return s;
}

// Row i of A times a vector of nx elements whose element col is x(col), as
// csr_matvec sums it, the row checked first with csr_matvec's stops.
template <typename X>
inline double row_sum(const CsrView& A, std::int64_t i, std::int64_t nx, const X& x) {
  static constexpr CsrNames names{"ia", "a", "ja"};
  return entries_sum(A, checked_row(A.ia, i, A.a.size(), A.ja.size(), names), nx, x);
}

// Whether rows first .. last of A (first >= 1) need no check of their own:
// their row starts exist and do not decrease, the first is at least 1 and the
// last row ends within a and ja, so every row lies within the arrays.
inline bool rows_in_bounds(const CsrView& A, std::int64_t first, std::int64_t last) {
  if (static_cast<std::size_t>(last) >= A.ia.size()) return false;
  const int* ia = A.ia.data();
  const std::int64_t start = ia[first - 1];
  const std::int64_t end = std::int64_t{ia[last]} - 1;
  if (start < 1 || end < start - 1 || static_cast<std::uint64_t>(end) > std::min(A.a.size(), A.ja.size()))
    return false;
  std::uint32_t decreases = 0;
  for (std::int64_t i = first; i <= last; ++i) decreases |= static_cast<std::uint32_t>(ia[i] < ia[i - 1]);
  return decreases == 0;
}

// Two doubles added, subtracted and multiplied lane by lane, each lane
// rounded as the same scalar operation rounds it: two rows summed side by
// side give each row the sum that it gives alone.
#if defined(__SSE2__)
struct Pair {
  __m128d v;
  static Pair load(const double* p) { return {_mm_loadu_pd(p)}; }
  static Pair of(double lo, double hi) { return {_mm_set_pd(hi, lo)}; }
  static Pair zero() { return {_mm_setzero_pd()}; }
  double lo() const { return _mm_cvtsd_f64(v); }
  double hi() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
  friend Pair operator+(Pair p, Pair q) { return {_mm_add_pd(p.v, q.v)}; }
  friend Pair operator-(Pair p, Pair q) { return {_mm_sub_pd(p.v, q.v)}; }
  friend Pair operator*(Pair p, Pair q) { return {_mm_mul_pd(p.v, q.v)}; }
};
#else
struct Pair {
  double l, h;
  static Pair load(const double* p) { return {p[0], p[1]}; }
  static Pair of(double lo, double hi) { return {lo, hi}; }
  static Pair zero() { return {0.0, 0.0}; }
  double lo() const { return l; }
  double hi() const { return h; }
  friend Pair operator+(Pair p, Pair q) { return {p.l + q.l, p.h + q.h}; }
  friend Pair operator-(Pair p, Pair q) { return {p.l - q.l, p.h - q.h}; }
  friend Pair operator*(Pair p, Pair q) { return {p.l * q.l, p.h * q.h}; }
};
#endif

// The vector of a product, element col (from 1) being v[col - 1]; pair(col)
// is elements col and col + 1.
struct Elements {
  const double* v;
  double operator()(std::int64_t col) const { return v[col - 1]; }
  Pair pair(std::int64_t col) const { return Pair::load(v + col - 1); }
};

// The difference m − r formed where it is read, so that a product with it
// needs no array of it.
struct Differences {
  const double* m;
  const double* r;
  double operator()(std::int64_t col) const { return m[col - 1] - r[col - 1]; }
  Pair pair(std::int64_t col) const { return Pair::load(m + col - 1) - Pair::load(r + col - 1); }
};

// How row_sums reads a matrix's values and columns: only as the sums reach
// them, or also a fixed distance ahead (fetch_distance entries: 4 KiB of
// values). A product that streams a matrix through runs at the speed of
// memory only when the fetches go on across the 4 KiB boundaries at which
// the processor's own prefetch stops, as the fetch ahead makes them.
enum class Fetch { as_read, ahead };
inline constexpr std::int64_t fetch_distance = 512;

// Rows that repeat a pattern: consecutive rows of one length L whose columns
// are those of the row before, each plus one, as the rows of a banded matrix
// are away from its edges. Such rows are summed two at a time, one in each
// lane of a Pair: entry k of both rows reads the two adjacent elements at
// the row's number plus the pattern's offset k, so a column is read once in
// a pass that checks the whole run and the sums read no columns at all.
// Runs hold at most pattern_rows rows of at most pattern_length entries.
inline constexpr std::int64_t pattern_length = 32;
inline constexpr std::int64_t pattern_rows = 16;
// Whether row_sums sums runs two rows at a time (Runs::paired) or every row
// alone (Runs::single), for a product that runs faster row by row.
enum class Runs { paired, single };
// After a row that does not start a run, the rows taken one by one before
// the next try, so that a matrix without patterns pays for a try only now
// and then.
inline constexpr std::int64_t rows_between_tries = 4;

// The number of rows from i, at most max_rows and at least 1, that repeat
// row i's pattern; row i holds L entries from position p (from 0), and the
// rows lie within the arrays.
inline std::int64_t repeating_rows(const int* ia, const int* ja, std::int64_t i, std::int64_t p, std::int64_t L,
                                   std::int64_t max_rows) {
  std::int64_t n = 1;
  while (n < max_rows && ia[i + n] - ia[i + n - 1] == L) ++n;
  if (n < 2) return 1;
  // Every column against the one a row before, in one pass with no early
  // exit; a run that breaks is scanned again row by row to find where.
  const int* row = ja + p;
  const auto differ = [row, L](std::int64_t from, std::int64_t to) {
    std::uint32_t d = 0;
    for (std::int64_t t = from; t < to; ++t)
      d |= static_cast<std::uint32_t>(row[t]) - static_cast<std::uint32_t>(row[t - L]) - 1u;
    return d;
  };
  if (differ(L, n * L) == 0) return n;
  std::int64_t r = 1;
  while (r < n && differ(r * L, (r + 1) * L) == 0) ++r;
  return r;
}

// Calls out(i, s) for the rows i = first .. last of A in ascending order, s
// being row_sum(A, i, nx, x). The rows are checked together where they can
// be (rows_in_bounds), else one by one as row_sum checks them, so the stops
// and their order are those of row_sum row after row. Within checked rows,
// runs that repeat a pattern are summed two rows at a time where every
// column of the run lies in 1 .. nx; any other row, a faulty one included,
// is summed alone with its columns checked. With Fetch::ahead, in a block
// whose rows hold two entries or more on average, the entries
// fetch_distance past each row's first are fetched as the row is summed
// (the last entry of the arrays where they end sooner); rows of a single
// entry (a diagonal) would take a fetch for every 8 bytes, more work than it
// saves. The sums are the same either way.
template <Fetch fetch = Fetch::as_read, Runs runs = Runs::paired, typename X, typename Out>
inline void row_sums(const CsrView& A, std::int64_t first, std::int64_t last, std::int64_t nx, const X& x,
                     const Out& out) {
  if (!rows_in_bounds(A, first, last)) {
    for (std::int64_t i = first; i <= last; ++i) out(i, row_sum(A, i, nx, x));
    return;
  }
  const int* ia = A.ia.data();
  const int* ja = A.ja.data();
  const double* a = A.a.data();
  const std::int64_t last_entry = static_cast<std::int64_t>(std::min(A.a.size(), A.ja.size())) - 1;
  const bool ahead = fetch == Fetch::ahead && last_entry >= 0 &&
                     std::int64_t{ia[last]} - ia[first - 1] >= 2 * (last - first + 1);
  // Columns of a run go up to its last row's; beyond the int range they
  // would wrap, so the run must end within it.
  const std::int64_t top = std::min<std::int64_t>(nx, 2147483647);
  std::int64_t off[pattern_length];
  std::int64_t next_try = first;
  std::int64_t i = first;
  while (i <= last) {
    const std::int64_t p = std::int64_t{ia[i - 1]} - 1;
    const std::int64_t L = std::int64_t{ia[i]} - ia[i - 1];
    std::int64_t n = 1;
    if (runs == Runs::paired && i >= next_try && L >= 1 && L <= pattern_length) {
      n = repeating_rows(ia, ja, i, p, L, std::min(pattern_rows, last - i + 1));
      if (n < 2) next_try = i + rows_between_tries;
    }
    std::int64_t lo = 1, hi = 0;
    if (n >= 2) {
      lo = 2147483647;
      hi = -2147483647 - 1;
      for (std::int64_t k = 0; k < L; ++k) {
        off[k] = std::int64_t{ja[p + k]} - i;
        lo = std::min(lo, off[k]);
        hi = std::max(hi, off[k]);
      }
    }
    if (n >= 2 && i + lo >= 1 && i + hi + (n - 1) <= top) {
      std::int64_t r = 0;
      for (; r + 1 < n; r += 2) {
        const double* a0 = a + p + r * L;
        const double* a1 = a0 + L;
        const std::int64_t row = i + r;
        if (ahead) {
          const std::int64_t at = std::min(p + r * L + fetch_distance, last_entry - L);
          __builtin_prefetch(a + at);
          __builtin_prefetch(a + at + L);
          __builtin_prefetch(ja + at);
        }
        Pair s = Pair::zero();
        for (std::int64_t k = 0; k < L; ++k) s = s + Pair::of(a0[k], a1[k]) * x.pair(row + off[k]);
        out(row, s.lo());
        out(row + 1, s.hi());
      }
      if (r < n) out(i + r, entries_sum(A, {p + r * L + 1, p + (r + 1) * L}, nx, x));
      i += n;
    } else {
      // A row on its own, or a run whose columns need each checking.
      for (const std::int64_t end = i + n; i < end; ++i) {
        if (ahead) {
          const std::int64_t at = std::min(std::int64_t{ia[i - 1]} - 1 + fetch_distance, last_entry);
          __builtin_prefetch(a + at);
          __builtin_prefetch(ja + at);
        }
        out(i, entries_sum(A, {ia[i - 1], std::int64_t{ia[i]} - 1}, nx, x));
      }
    }
  }
}

// Calls block(first, last) for the rows 1 .. n in ascending blocks of
// block_rows. Products over several matrices take each block matrix by
// matrix: the block's entries and the part of the vectors that they read
// stay in the cache from one matrix to the next, while the rows of each
// matrix run in a loop of their own, whose branches the rows of its one
// length predict.
inline constexpr std::int64_t block_rows = 2048;
template <typename Block>
inline void in_row_blocks(std::int64_t n, const Block& block, std::int64_t rows = block_rows) {
  for (std::int64_t first = 1; first <= n; first += rows) block(first, std::min(n, first + rows - 1));
}

// Record r (its a, ja and ia) as the products read it.
template <typename Record>
inline CsrView view_of(const Record& r) {
  return {r.a.span(), r.ja.span(), r.ia.span()};
}

// Calls group(first, count, w) for the records 1 .. n of a list, in ascending
// groups of up to four: w[k] is record first + k (its a, ja and ia) as the
// products read it, for k = 0 .. count - 1.
template <typename Records, typename Group>
inline void in_groups_of_four(const Records& records, int n, const Group& group) {
  for (int first = 1; first <= n; first += 4) {
    const int count = std::min(4, n - first + 1);
    CsrView w[4];
    for (int k = 0; k < count; ++k) w[k] = view_of(records(first + k));
    group(first, count, w);
  }
}

// Orders n (column, value) pairs by column, in place, by insertion: for the
// short rows of a result, whose columns are distinct.
inline void sort_pairs(int* cols, double* vals, std::int64_t n) {
  for (std::int64_t q = 1; q < n; ++q) {
    const int col = cols[q];
    const double val = vals[q];
    std::int64_t r = q;
    for (; r > 0 && cols[r - 1] > col; --r) {
      cols[r] = cols[r - 1];
      vals[r] = vals[r - 1];
    }
    cols[r] = col;
    vals[r] = val;
  }
}

}  // namespace detail

}  // namespace quorvane
