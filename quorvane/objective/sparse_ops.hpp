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

// Runs of four or eight rows in vectors (see run_row_sums) where the
// compiler can build code for a processor feature that it is not told to
// assume, and the program chooses it at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVANE_WIDE_ROWS 1
// Some of its functions start from a vector left undefined on purpose, which
// this compiler takes for one used uninitialized where they are inlined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#define QUORVANE_WIDE_ROWS 0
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

// How many rows of a run row_sums takes at once: eight in the lanes of
// 512-bit vectors, where the processor has AVX-512F and AVX-512VL; four in
// 256-bit vectors, where it has AVX2; else two (the pairs above). The
// processor's registers must also be kept by the system. The sums are the
// same bit for bit whichever it takes.
enum class RunLanes { two, four, eight };
// The lanes that row_sums takes now: the most the processor has, or fewer
// where set_run_lanes asked for fewer.
RunLanes run_lanes();
// Asks row_sums to take at most the given lanes (the processor's most
// where it has fewer), and returns what it took before: the tests take
// every path on one machine.
RunLanes set_run_lanes(RunLanes most);

#if QUORVANE_WIDE_ROWS
#define QUORVANE_WIDE [[gnu::target("avx512f,avx512vl")]]
// These functions are inline and take and give vectors only among
// themselves: the calling convention of vector arguments outside them does
// not arise.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Eight elements of a product's vector, col .. col + 7, formed as the scalar
// reads form each of them.
QUORVANE_WIDE inline __m512d eight(const Elements& x, std::int64_t col) { return _mm512_loadu_pd(x.v + col - 1); }
QUORVANE_WIDE inline __m512d eight(const Differences& x, std::int64_t col) {
  return _mm512_sub_pd(_mm512_loadu_pd(x.m + col - 1), _mm512_loadu_pd(x.r + col - 1));
}

// The lowest n lanes of a 16-lane mask.
constexpr __mmask16 low_lanes(int n) { return static_cast<__mmask16>((1u << n) - 1u); }

// Whether the eight rows from row i repeat its pattern (see repeating_rows)
// with every column in 1 .. limit + 7: all eight hold L entries, those of
// each row from the second on lie one column past the row before's, and row
// i's columns, from position p (from 0), lie in 1 .. limit. The rows lie
// within the arrays, and ia holds row i + 8's start.
template <int L>
QUORVANE_WIDE inline bool repeats_eight(const int* ia, const int* ja, std::int64_t i, std::int64_t p,
                                        std::int32_t limit) {
  const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ia + i - 1));
  const __m256i ends = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ia + i));
  if (_mm256_cmpeq_epi32_mask(_mm256_sub_epi32(ends, starts), _mm256_set1_epi32(L)) != 0xFF) return false;
  const int* row = ja + p;
  const __m512i one = _mm512_set1_epi32(1);
  // The 8L columns in vectors of 16 (the last one's lanes past them zero);
  // each column of rows 2 .. 8 against the one L positions before, the
  // vector of the later ones shifted out of two neighbours: 7L comparisons.
  constexpr int vectors = (8 * L + 15) / 16;
  __m512i column[vectors + 1];
  for (int t = 0; t < vectors; ++t)
    column[t] = 16 * (t + 1) <= 8 * L ? _mm512_loadu_si512(row + 16 * t)
                                      : _mm512_maskz_loadu_epi32(low_lanes(8 * L - 16 * t), row + 16 * t);
  column[vectors] = _mm512_setzero_si512();
  constexpr int compared = 7 * L;
  __mmask16 differ = 0;
  for (int t = 0; 16 * t < compared; ++t) {
    const __mmask16 lanes = 16 * (t + 1) <= compared ? low_lanes(16) : low_lanes(compared - 16 * t);
    const __m512i later = _mm512_alignr_epi32(column[t + 1], column[t], L);
    differ = static_cast<__mmask16>(differ |
                                    _mm512_mask_cmpneq_epi32_mask(lanes, later, _mm512_add_epi32(column[t], one)));
  }
  // Row i's columns less one, unsigned, below limit: 1 <= column <= limit.
  constexpr __mmask16 first = low_lanes(L);
  differ = static_cast<__mmask16>(
      differ | _mm512_mask_cmpge_epu32_mask(first, _mm512_sub_epi32(column[0], one), _mm512_set1_epi32(limit)));
  return differ == 0;
}

// The values of eight rows of L entries each, from a, by entry: lane r of
// v[k] is entry k of row r, a[r·L + k]. Reads a[0 .. 8L - 1] only.
template <int L>
QUORVANE_WIDE inline void values_by_entry(const double* a, __m512d* v) {
  if constexpr (L == 1) {
    v[0] = _mm512_loadu_pd(a);
  } else if constexpr (L == 2) {
    const __m512d lo = _mm512_loadu_pd(a), hi = _mm512_loadu_pd(a + 8);
    v[0] = _mm512_permutex2var_pd(lo, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), hi);
    v[1] = _mm512_permutex2var_pd(lo, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), hi);
  } else {
    // Each row as eight lanes (those past its L entries, which belong to the
    // rows after it, unused; rows whose eight would pass the rows' end read
    // only their own), then an 8 by 8 transpose: pairs of rows
    // interleaved, then pairs of pairs, then the halves.
    __m512d row[8];
    for (int r = 0; r < 8; ++r)
      row[r] = r * L + 8 > 8 * L ? _mm512_maskz_loadu_pd(static_cast<__mmask8>(low_lanes(L)), a + r * L)
                                 : _mm512_loadu_pd(a + r * L);
    __m512d even[4], odd[4];  // entries 0, 2, 4, 6 and 1, 3, 5, 7 of rows 2q and 2q + 1
    for (int q = 0; q < 4; ++q) {
      even[q] = _mm512_unpacklo_pd(row[2 * q], row[2 * q + 1]);
      odd[q] = _mm512_unpackhi_pd(row[2 * q], row[2 * q + 1]);
    }
    const __m512i low = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i high = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    // quad[h][j]: rows 4h .. 4h + 3, entries j and j + 4 for j = 0, 1, 2, 3.
    __m512d quad[2][4];
    for (int h = 0; h < 2; ++h) {
      quad[h][0] = _mm512_permutex2var_pd(even[2 * h], low, even[2 * h + 1]);
      quad[h][1] = _mm512_permutex2var_pd(odd[2 * h], low, odd[2 * h + 1]);
      quad[h][2] = _mm512_permutex2var_pd(even[2 * h], high, even[2 * h + 1]);
      quad[h][3] = _mm512_permutex2var_pd(odd[2 * h], high, odd[2 * h + 1]);
    }
    for (int k = 0; k < L; ++k)
      v[k] = k < 4 ? _mm512_shuffle_f64x2(quad[0][k], quad[1][k], 0x44)
                   : _mm512_shuffle_f64x2(quad[0][k - 4], quad[1][k - 4], 0xEE);
  }
}

// With fetch_at at 0 or more, fetches the values and columns fetch_distance
// past those of a run of n entries from position p (from 0), at most up to
// position fetch_at; the run ends within the arrays, so the first lies in p
// .. fetch_at - n + 1.
template <int n>
[[gnu::always_inline]] inline void fetch_run_ahead(const double* a, const int* ja, std::int64_t p,
                                                   std::int64_t fetch_at) {
  if (fetch_at < 0) return;
  const std::int64_t at = std::min(p + fetch_distance, fetch_at - (n - 1));
  for (int o = 0; o < n; o += 8) __builtin_prefetch(a + at + o);
  for (int o = 0; o < n; o += 16) __builtin_prefetch(ja + at + o);
}

// Calls out for the R rows from row i with their sums.
template <int R, typename Out>
[[gnu::always_inline]] inline void give_sums(const double* sums, std::int64_t i, const Out& out) {
  for (int r = 0; r < R; ++r) out(i + r, sums[r]);
}

// The runs of eight rows: sum<L> sums the eight rows from row i, of L
// entries each from position p (from 0), where they repeat row i's pattern
// with their columns in 1 .. limit + 7, and calls out for each; it returns
// whether it did. Each lane sums its row's products in ascending position
// from 0, as entries_sum does. With fetch_at at 0 or more, the values and
// columns fetch_distance past the rows' are fetched as they are summed (at
// most up to position fetch_at).
struct EightLanes {
  static constexpr int rows = 8;
  template <int L, typename X, typename Out>
  QUORVANE_WIDE static bool sum(const double* a, const int* ja, const int* ia, std::int64_t i, std::int64_t p,
                                std::int32_t limit, std::int64_t fetch_at, const X& x, const Out& out);
};

template <int L, typename X, typename Out>
QUORVANE_WIDE bool EightLanes::sum(const double* a, const int* ja, const int* ia, std::int64_t i, std::int64_t p,
                                   std::int32_t limit, std::int64_t fetch_at, const X& x, const Out& out) {
  if (!repeats_eight<L>(ia, ja, i, p, limit)) return false;
  fetch_run_ahead<8 * L>(a, ja, p, fetch_at);
  __m512d v[L];
  values_by_entry<L>(a + p, v);
  __m512d s = _mm512_setzero_pd();
  for (int k = 0; k < L; ++k) s = _mm512_add_pd(s, _mm512_mul_pd(v[k], eight(x, ja[p + k])));
  alignas(64) double sums[8];
  _mm512_store_pd(sums, s);
  give_sums<8>(sums, i, out);
  return true;
}

#define QUORVANE_AVX2 [[gnu::target("avx2")]]

// Four elements of a product's vector, col .. col + 3, formed as the scalar
// reads form each of them.
QUORVANE_AVX2 inline __m256d four(const Elements& x, std::int64_t col) { return _mm256_loadu_pd(x.v + col - 1); }
QUORVANE_AVX2 inline __m256d four(const Differences& x, std::int64_t col) {
  return _mm256_sub_pd(_mm256_loadu_pd(x.m + col - 1), _mm256_loadu_pd(x.r + col - 1));
}

// Masks of the lowest n lanes of eight ints and of four doubles.
QUORVANE_AVX2 inline __m256i low_ints(int n) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}
QUORVANE_AVX2 inline __m256i low_doubles(int n) {
  return _mm256_cmpgt_epi64(_mm256_set1_epi64x(n), _mm256_setr_epi64x(0, 1, 2, 3));
}

// The lanes, as bits, of the eight columns from col whose column L
// positions later is not one more.
QUORVANE_AVX2 inline int not_followed(const int* col, int L, __m256i one) {
  const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col));
  const __m256i later = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col + L));
  return ~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(later, _mm256_add_epi32(now, one)))) & 0xFF;
}

// repeats_eight for four rows, in 256-bit vectors: all four hold L entries,
// each row's columns one past the row before's, and row i's in 1 .. limit.
template <int L>
QUORVANE_AVX2 inline bool repeats_four(const int* ia, const int* ja, std::int64_t i, std::int64_t p,
                                       std::int32_t limit) {
  const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ia + i - 1));
  const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ia + i));
  if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_sub_epi32(ends, starts), _mm_set1_epi32(L)))) != 0xF)
    return false;
  const int* row = ja + p;
  const __m256i one = _mm256_set1_epi32(1);
  // Each column of rows 2 .. 4 against the one L positions before: 3L
  // comparisons, in vectors of eight, the last one overlapping the one
  // before (or masked, for fewer than eight).
  constexpr int compared = 3 * L;
  int differ = 0;
  if constexpr (compared < 8) {
    const __m256i lanes = low_ints(compared);
    const __m256i now = _mm256_maskload_epi32(row, lanes);
    const __m256i later = _mm256_maskload_epi32(row + L, lanes);
    differ = ~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(later, _mm256_add_epi32(now, one)))) &
             ((1 << compared) - 1);
  } else {
    for (int t = 0; t + 8 <= compared; t += 8) differ |= not_followed(row + t, L, one);
    if constexpr (compared % 8 != 0) differ |= not_followed(row + compared - 8, L, one);
  }
  // Row i's columns less one, unsigned, at most limit - 1; the lanes past
  // its L columns are left out.
  const __m256i less = _mm256_sub_epi32(_mm256_maskload_epi32(row, low_ints(L)), one);
  const __m256i within = _mm256_cmpeq_epi32(_mm256_min_epu32(less, _mm256_set1_epi32(limit - 1)), less);
  differ |= ~_mm256_movemask_ps(_mm256_castsi256_ps(within)) & ((1 << L) - 1);
  return differ == 0;
}

// values_by_entry for four rows: lane r of v[k] is a[r·L + k], k < L.
// Reads a[0 .. 4L - 1] only.
template <int L>
QUORVANE_AVX2 inline void values_by_four(const double* a, __m256d* v) {
  if constexpr (L == 1) {
    v[0] = _mm256_loadu_pd(a);
  } else {
    // Entries 4h .. 4h + 3 of each row (those past its L unused; rows whose
    // four would pass the rows' end read only their own), then a 4 by 4
    // transpose: pairs of rows interleaved, then their halves.
    for (int h = 0; 4 * h < L; ++h) {
      __m256d row[4];
      for (int r = 0; r < 4; ++r)
        row[r] = r * L + 4 * h + 4 > 4 * L ? _mm256_maskload_pd(a + r * L + 4 * h, low_doubles(L - 4 * h))
                                           : _mm256_loadu_pd(a + r * L + 4 * h);
      const __m256d even01 = _mm256_unpacklo_pd(row[0], row[1]), odd01 = _mm256_unpackhi_pd(row[0], row[1]);
      const __m256d even23 = _mm256_unpacklo_pd(row[2], row[3]), odd23 = _mm256_unpackhi_pd(row[2], row[3]);
      const __m256d entry[4] = {_mm256_permute2f128_pd(even01, even23, 0x20),
                                _mm256_permute2f128_pd(odd01, odd23, 0x20),
                                _mm256_permute2f128_pd(even01, even23, 0x31),
                                _mm256_permute2f128_pd(odd01, odd23, 0x31)};
      for (int k = 4 * h; k < std::min(L, 4 * h + 4); ++k) v[k] = entry[k - 4 * h];
    }
  }
}

// EightLanes::sum for four rows in 256-bit vectors.
struct FourLanes {
  static constexpr int rows = 4;
  template <int L, typename X, typename Out>
  QUORVANE_AVX2 static bool sum(const double* a, const int* ja, const int* ia, std::int64_t i, std::int64_t p,
                                std::int32_t limit, std::int64_t fetch_at, const X& x, const Out& out) {
    if (!repeats_four<L>(ia, ja, i, p, limit)) return false;
    fetch_run_ahead<4 * L>(a, ja, p, fetch_at);
    __m256d v[L];
    values_by_four<L>(a + p, v);
    __m256d s = _mm256_setzero_pd();
    for (int k = 0; k < L; ++k) s = _mm256_add_pd(s, _mm256_mul_pd(v[k], four(x, ja[p + k])));
    alignas(32) double sums[4];
    _mm256_store_pd(sums, s);
    give_sums<4>(sums, i, out);
    return true;
  }
};

// row_sums over the rows first .. last, with runs of Lanes::rows rows of at
// most eight entries each summed in the lanes of a vector; a run's row
// starts and columns are checked in one pass, its values read in vectors and
// transposed, and its vector read a vector at a time. Every other row, a
// faulty one included, is summed alone as row_sum checks and sums it, and
// after a row that starts no run the next rows_between_tries rows are taken
// alone before the next try. A run's rows are checked by the run: their
// starts exist and ascend, the first is at least 1 and the last row ends
// within a and ja; so the rows need no check of the block beforehand, and
// the stops and their order are those of row_sum row after row. Fetching
// ahead as row_sums does. Compiled for the lanes' processor through
// eight_lane_row_sums and four_lane_row_sums, which inline it and the lanes'
// functions into one.
template <typename Lanes, Fetch fetch, typename X, typename Out>
inline void run_row_sums(const CsrView& A, std::int64_t first, std::int64_t last, std::int64_t nx, const X& x_in,
                         const Out& out_in) {
  constexpr std::int64_t R = Lanes::rows;
  // Copies that the stores of the sums cannot change, so that they stay in
  // registers over the rows.
  const X x = x_in;
  const Out out = out_in;
  const CsrView matrix = A;
  const int* ia = matrix.ia.data();
  const int* ja = matrix.ja.data();
  const double* a = matrix.a.data();
  const std::int64_t last_entry = static_cast<std::int64_t>(std::min(matrix.a.size(), matrix.ja.size())) - 1;
  // The last row whose row start and the next exist.
  const std::int64_t last_start = static_cast<std::int64_t>(matrix.ia.size()) - 1;
  const bool ahead = fetch == Fetch::ahead && last_entry >= 0;
  const bool ahead_alone =
      ahead && last <= last_start && std::int64_t{ia[last]} - ia[first - 1] >= 2 * (last - first + 1);
  const std::int64_t fetch_at = ahead ? last_entry : -1;
  // The row starts of the rows starts_ahead on, for the rows of the blocks
  // to come.
  constexpr std::int64_t starts_ahead = 2048;
  // A run's columns go up to its first row's plus R - 1, which must stay
  // within the vector and the int range.
  const std::int64_t limit = std::min<std::int64_t>(nx, 2147483647) - (R - 1);
  // The last row that can start a run.
  const std::int64_t last_run = limit >= 1 ? std::min(last, last_start) - (R - 1) : first - 1;
  std::int64_t next_try = first;
  std::int64_t i = first;
  while (i <= last) {
    if (i >= next_try && i <= last_run) {
      const std::int64_t p = std::int64_t{ia[i - 1]} - 1;
      const std::int64_t L = std::int64_t{ia[i]} - ia[i - 1];
      bool summed = false;
      if (L >= 1 && L <= 8 && p >= 0 && p + R * L - 1 <= last_entry) {
        const auto lim = static_cast<std::int32_t>(limit);
        switch (L) {
          case 1: summed = Lanes::template sum<1>(a, ja, ia, i, p, lim, fetch_at, x, out); break;
          case 2: summed = Lanes::template sum<2>(a, ja, ia, i, p, lim, fetch_at, x, out); break;
          case 3: summed = Lanes::template sum<3>(a, ja, ia, i, p, lim, fetch_at, x, out); break;
          case 4: summed = Lanes::template sum<4>(a, ja, ia, i, p, lim, fetch_at, x, out); break;
          case 5: summed = Lanes::template sum<5>(a, ja, ia, i, p, lim, fetch_at, x, out); break;
          case 6: summed = Lanes::template sum<6>(a, ja, ia, i, p, lim, fetch_at, x, out); break;
          case 7: summed = Lanes::template sum<7>(a, ja, ia, i, p, lim, fetch_at, x, out); break;
          default: summed = Lanes::template sum<8>(a, ja, ia, i, p, lim, fetch_at, x, out); break;
        }
      }
      if (summed) {
        if (ahead) __builtin_prefetch(ia + std::min(i + starts_ahead, last_start));
        i += R;
        continue;
      }
      next_try = i + rows_between_tries;
    }
    if (ahead_alone) {
      const std::int64_t at = std::min(std::int64_t{ia[i - 1]} - 1 + fetch_distance, last_entry);
      if (at >= 0) {
        __builtin_prefetch(a + at);
        __builtin_prefetch(ja + at);
      }
    }
    out(i, row_sum(matrix, i, nx, x));
    ++i;
  }
}

// run_row_sums compiled for the processor of eight and of four lanes.
template <Fetch fetch, typename X, typename Out>
QUORVANE_WIDE [[gnu::flatten]] void eight_lane_row_sums(const CsrView& A, std::int64_t first, std::int64_t last,
                                                         std::int64_t nx, const X& x, const Out& out) {
  run_row_sums<EightLanes, fetch>(A, first, last, nx, x, out);
}
template <Fetch fetch, typename X, typename Out>
QUORVANE_AVX2 [[gnu::flatten]] void four_lane_row_sums(const CsrView& A, std::int64_t first, std::int64_t last,
                                                        std::int64_t nx, const X& x, const Out& out) {
  run_row_sums<FourLanes, fetch>(A, first, last, nx, x, out);
}
#pragma GCC diagnostic pop
#endif

// Calls out(i, s) for the rows i = first .. last of A in ascending order, s
// being row_sum(A, i, nx, x). Where the processor has the instructions, the
// rows go through run_row_sums for four or eight lanes (Runs then makes no
// difference). Otherwise they are
// checked together where they can be (rows_in_bounds), else one by one as
// row_sum checks them, so the stops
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
#if QUORVANE_WIDE_ROWS
  switch (run_lanes()) {
    case RunLanes::eight: eight_lane_row_sums<fetch>(A, first, last, nx, x, out); return;
    case RunLanes::four: four_lane_row_sums<fetch>(A, first, last, nx, x, out); return;
    case RunLanes::two: break;
  }
#endif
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
