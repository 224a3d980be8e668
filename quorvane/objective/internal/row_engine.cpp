// The row engine of quorvane/objective/internal/row_engine.hpp.
//
// Rows that repeat a pattern (consecutive rows of one length L whose columns
// are those of the row before, each plus one, as in a banded matrix away
// from its edges) are summed several at a time, one row in each lane of a
// vector: entry k of the rows reads adjacent elements of the vector, so a
// run's columns are checked once and its sums read none. Each lane adds its
// row's products in ascending position from 0, rounded as the scalar
// operations round them, so every row gets the sum it gets alone. The width
// is four rows where the processor has AVX2, else two; the code is the same,
// compiled for each.
#include "quorvane/objective/internal/row_engine.hpp"

#include <cstring>
#include <string>
#include <utility>

#include "quorvane/common/stop.hpp"
#include "quorvane/objective/internal/row_engine_testing.hpp"

namespace quorvane::detail {

void row_start_failure(const CsrNames& names) {
  consistency_stop(std::string("i+1 > size(") + names.ia + ")");
}

void row_range_failure(RowRange row, std::size_t na, const CsrNames& names) {
  if (row.lo < 1) consistency_stop(std::string(names.ia) + "(i) < 1");
  if (static_cast<std::uint64_t>(row.hi) > na)
    consistency_stop(std::string(names.ia) + "(i+1)-1 > size(" + names.a + ")");
  consistency_stop(std::string(names.ia) + "(i+1)-1 > size(" + names.ja + ")");
}

namespace {

RowWidth width_asked = RowWidth::widest;

[[noreturn, gnu::noinline]] void column_failure(std::int64_t col) {
  if (col < 1) consistency_stop("ja(k) < 1");
  consistency_stop("ja(k) > size(x)");
}

// W doubles, added and multiplied lane by lane; loose is the same vector
// as read from any double, aligned or not.
template <int W>
struct LanesOf {
  typedef double type __attribute__((vector_size(8 * W)));
  typedef double loose __attribute__((vector_size(8 * W), aligned(8), may_alias));
};
template <int W>
using Lanes = typename LanesOf<W>::type;
template <int W>
void load_lanes(Lanes<W>& lanes, const double* p) {
  lanes = *reinterpret_cast<const typename LanesOf<W>::loose*>(p);
}

// The vector of a product as the engine reads it: element col, or the W
// elements from col into lanes.
struct Elements {
  const double* v;
  double at(std::int64_t col) const { return v[col - 1]; }
  template <int W>
  void load(Lanes<W>& lanes, std::int64_t col) const {
    load_lanes<W>(lanes, v + col - 1);
  }
};
struct Differences {
  const double* m;
  const double* r;
  double at(std::int64_t col) const { return m[col - 1] - r[col - 1]; }
  template <int W>
  void load(Lanes<W>& lanes, std::int64_t col) const {
    Lanes<W> ref;
    load_lanes<W>(lanes, m + col - 1);
    load_lanes<W>(ref, r + col - 1);
    lanes = lanes - ref;
  }
};

// Where the row sums go: stored, out[i - first] = s; or folded into a
// quadratic form, total = total + s·x(i), rows ascending.
struct Stored {
  double* out;
  std::int64_t first;
  void put(std::int64_t i, double s) { out[i - first] = s; }
  template <int W>
  void put(std::int64_t i, const Lanes<W>& s) {
    std::memcpy(out + (i - first), &s, sizeof s);
  }
};
template <typename X>
struct Folded {
  X x;
  double total;
  void put(std::int64_t i, double s) { total = total + s * x.at(i); }
  // The W products s(r)·x(i + r) at once, then added one after another.
  template <int W>
  void put(std::int64_t i, const Lanes<W>& s) {
    Lanes<W> elements;
    x.template load<W>(elements, i);
    const Lanes<W> products = s * elements;
    for (int r = 0; r < W; ++r) total = total + products[r];
  }
};

// A run holds at most run_rows rows of at most run_length entries; runs of
// up to fixed_lengths entries a row are summed by code built for their
// length. After a row that starts no run, the next rows_between_tries rows
// are taken alone, so that a matrix without runs pays for a try only now
// and then.
constexpr std::int64_t run_rows = 32;
constexpr std::int64_t run_length = 64;
constexpr int fixed_lengths = 12;
constexpr std::int64_t rows_between_tries = 4;

// Fetches of the values and columns fetch_distance entries (4 KiB of values)
// ahead of those summed, up to the last entry: a product that streams a
// matrix runs at the speed of memory only when the fetches go on across the
// 4 KiB boundaries where the processor's own prefetch stops. Off for rows of
// fewer than two entries on average, where a fetch every 8 bytes costs more
// than it saves.
constexpr std::int64_t fetch_distance = 512;
struct Ahead {
  const double* a;
  const int* ja;
  std::int64_t last_entry;
  bool on;
  // The count entries from position p (from 0), within the arrays.
  [[gnu::always_inline]] void fetch(std::int64_t p, std::int64_t count) const {
    if (!on) return;
    const std::int64_t at = std::clamp<std::int64_t>(p + fetch_distance, 0, last_entry);
    for (std::int64_t o = 0; o < count; o += 8) __builtin_prefetch(a + std::min(at + o, last_entry));
    for (std::int64_t o = 0; o < count; o += 16) __builtin_prefetch(ja + std::min(at + o, last_entry));
  }
};

// The products a(k)·x(ja(k)) over positions lo .. hi (from 1), summed in
// ascending position from 0, each column checked before it is read.
template <typename X>
[[gnu::always_inline]] inline double entries_sum(const double* a, const int* ja, std::int64_t lo, std::int64_t hi,
                                                 std::int64_t nx, const X& x) {
  double s = 0.0;
  for (std::int64_t k = lo - 1; k < hi; ++k) {
    const std::int64_t col = ja[k];
    if (static_cast<std::uint64_t>(col - 1) >= static_cast<std::uint64_t>(nx)) column_failure(col);
    s = s + a[k] * x.at(col);
  }
  return s;
}

// A run found at a row: the rows from it that repeat its pattern (at least
// 1), and how many of them were summed.
struct Run {
  std::int64_t rows;
  std::int64_t summed;
};

// Finds the rows from row i, at most max_rows, that repeat row i's pattern;
// row i holds length entries from position p (from 0), and the arrays hold
// entries positions from p. Where the rows are at least W and every column
// of the run lies in 1 .. top, sums them in groups of W rows: entry k of the
// rows of a group reads the W elements from the column of entry k of the
// group's first row. FixedL, when not 0, is the length, so that the loops
// over the entries are built for it.
template <int W, int FixedL, typename X, typename Out>
[[gnu::always_inline]] inline Run take_run(const double* a, const int* ja, const int* ia, std::int64_t i,
                                           std::int64_t p, std::int64_t length, std::int64_t max_rows,
                                           std::int64_t entries, std::int64_t top, const X& x, const Ahead& ahead,
                                           Out& out) {
  const std::int64_t L = FixedL != 0 ? FixedL : length;
  // Rows of L entries each: their row starts climb by L, within the arrays.
  // Then every column against the one a row before, in one pass with no
  // early exit; a run that breaks is scanned again row by row to find where.
  max_rows = std::min(max_rows, entries / L);
  const auto rows_of_length = [&](std::int64_t n) {
    std::uint64_t d = 0;
    for (std::int64_t r = 1; r <= n; ++r) d |= static_cast<std::uint64_t>(ia[i - 1 + r] - (p + 1) - r * L);
    return d == 0;
  };
  std::int64_t n = max_rows;
  if (n < W || !rows_of_length(n)) {
    n = 1;
    while (n < max_rows && std::int64_t{ia[i + n]} - ia[i + n - 1] == L) ++n;
  }
  const int* row = ja + p;
  const auto differ = [row, L](std::int64_t from, std::int64_t to) {
    std::uint32_t d = 0;
    for (std::int64_t t = from; t < to; ++t)
      d |= static_cast<std::uint32_t>(row[t]) - static_cast<std::uint32_t>(row[t - L]) - 1u;
    return d;
  };
  if (n >= 2 && differ(L, n * L) != 0) {
    std::int64_t r = 1;
    while (r < n && differ(r * L, (r + 1) * L) == 0) ++r;
    n = r;
  }
  if (n < W) return {n, 0};
  // The first row's lowest and highest columns; the last row's are n - 1
  // more.
  std::int64_t lo = row[0], hi = row[0];
  for (std::int64_t k = 1; k < L; ++k) {
    lo = std::min<std::int64_t>(lo, row[k]);
    hi = std::max<std::int64_t>(hi, row[k]);
  }
  if (lo < 1 || hi + (n - 1) > top) return {n, 0};
  const std::int64_t groups = n / W;
  for (std::int64_t g = 0; g < groups; ++g) {
    const std::int64_t at = p + g * W * L;
    ahead.fetch(at, W * L);
    Lanes<W> s = {};
    for (std::int64_t k = 0; k < L; ++k) {
      Lanes<W> entry, element;
      for (int r = 0; r < W; ++r) entry[r] = a[at + r * L + k];
      x.template load<W>(element, ja[at + k]);
      s = s + entry * element;
    }
    out.template put<W>(i + g * W, s);
  }
  return {n, groups * W};
}

// take_run built for the run's length where it is 1 .. fixed_lengths.
template <int W, typename X, typename Out, int... Ls>
[[gnu::always_inline]] inline Run take_run_of(std::integer_sequence<int, Ls...>, const double* a, const int* ja,
                                              const int* ia, std::int64_t i, std::int64_t p, std::int64_t L,
                                              std::int64_t max_rows, std::int64_t entries, std::int64_t top,
                                              const X& x, const Ahead& ahead, Out& out) {
  Run run{1, 0};
  const bool fixed = ((L == Ls + 1 &&
                       (run = take_run<W, Ls + 1>(a, ja, ia, i, p, L, max_rows, entries, top, x, ahead, out), true)) ||
                      ...);
  if (!fixed) run = take_run<W, 0>(a, ja, ia, i, p, L, max_rows, entries, top, x, ahead, out);
  return run;
}

// The sums of the rows first .. last to out, with runs of W rows at a time.
// A run's row starts and columns are checked by the run: its row starts
// exist and climb by its length from one at least 1, its entries lie within
// a and ja and its columns within 1 .. size(x). Every other row, a faulty one
// included, is checked as checked_row checks it and summed alone, each
// column checked; so the stops and their order are those of one row after
// another.
template <int W, typename X, typename Out>
[[gnu::always_inline]] inline void sums_in(const CsrView& A, std::int64_t first, std::int64_t last, std::int64_t nx,
                                           const X& x_in, Out& out_in) {
  static constexpr CsrNames names{"ia", "a", "ja"};
  // Copies that the stores of the sums cannot change, so that they stay in
  // registers over the rows.
  const X x = x_in;
  Out out = out_in;
  const CsrView matrix = A;
  const int* ia = matrix.ia.data();
  const int* ja = matrix.ja.data();
  const double* a = matrix.a.data();
  const auto starts = static_cast<std::int64_t>(matrix.ia.size());
  const std::int64_t held = static_cast<std::int64_t>(std::min(matrix.a.size(), matrix.ja.size()));
  const Ahead ahead{a, ja, held - 1,
                    held >= 1 && last < starts && std::int64_t{ia[last]} - ia[first - 1] >= 2 * (last - first + 1)};
  // A run's columns go up to its last row's; beyond the int range they
  // would wrap, so the run must end within it.
  const std::int64_t top = std::min<std::int64_t>(nx, 2147483647);
  std::int64_t next_try = first;
  std::int64_t i = first;
  while (i <= last) {
    Run run{1, 0};
    if (i >= next_try && i < starts) {
      const std::int64_t p = std::int64_t{ia[i - 1]} - 1;
      const std::int64_t L = std::int64_t{ia[i]} - ia[i - 1];
      if (L >= 1 && L <= run_length && p >= 0) {
        if (ahead.on) __builtin_prefetch(ia + std::min(i + block_rows, starts - 1));
        run = take_run_of<W>(std::make_integer_sequence<int, fixed_lengths>(), a, ja, ia, i, p, L,
                             std::min({run_rows, last - i + 1, starts - i}), held - p, top, x, ahead, out);
      }
      if (run.rows < W) next_try = i + rows_between_tries;
    }
    // The rows of the run left over, or a row on its own, or a run whose
    // columns need each checking.
    for (std::int64_t r = i + run.summed; r < i + run.rows; ++r) {
      const RowRange row = checked_row(matrix.ia, r, matrix.a.size(), matrix.ja.size(), names);
      ahead.fetch(row.lo - 1, 1);
      out.put(r, entries_sum(a, ja, row.lo, row.hi, nx, x));
    }
    i += run.rows;
  }
  out_in = out;
}

template <typename X, typename Out>
[[gnu::flatten]] void two_row_sums(const CsrView& A, std::int64_t first, std::int64_t last, std::int64_t nx,
                                   const X& x, Out& out) {
  sums_in<2>(A, first, last, nx, x, out);
}

#if defined(__x86_64__)
template <typename X, typename Out>
[[gnu::target("avx2"), gnu::flatten]] void four_row_sums(const CsrView& A, std::int64_t first, std::int64_t last,
                                                          std::int64_t nx, const X& x, Out& out) {
  sums_in<4>(A, first, last, nx, x, out);
}
#endif

// Whether the processor has AVX2 (and the system keeps its registers).
bool has_avx2() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// The sums of the rows first .. last of A to out, in the width taken now.
template <typename X, typename Out>
void sums_of(const CsrView& A, std::int64_t first, std::int64_t last, std::int64_t nx, const X& x, Out& out) {
#if defined(__x86_64__)
  if (row_width() == 4) {
    four_row_sums(A, first, last, nx, x, out);
    return;
  }
#endif
  two_row_sums(A, first, last, nx, x, out);
}

}  // namespace

RowWidth set_row_width(RowWidth width) {
  const RowWidth was = width_asked;
  width_asked = width;
  return was;
}

int row_width() { return width_asked == RowWidth::widest && has_avx2() ? 4 : 2; }

void row_sums(const CsrView& A, std::int64_t first, std::int64_t last, const Operand& x, double* out) {
  Stored stored{out, first};
  if (x.r != nullptr)
    sums_of(A, first, last, x.n, Differences{x.v, x.r}, stored);
  else
    sums_of(A, first, last, x.n, Elements{x.v}, stored);
}

double add_form(const CsrView& A, std::int64_t first, std::int64_t last, const Operand& x, double sum) {
  if (x.r != nullptr) {
    const Differences d{x.v, x.r};
    Folded<Differences> form{d, sum};
    sums_of(A, first, last, x.n, d, form);
    return form.total;
  }
  const Elements e{x.v};
  Folded<Elements> form{e, sum};
  sums_of(A, first, last, x.n, e, form);
  return form.total;
}

}  // namespace quorvane::detail
