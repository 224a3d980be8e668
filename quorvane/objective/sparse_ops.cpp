#include "quorvane/objective/sparse_ops.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "quorvane/common/array.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/objective/internal/row_engine.hpp"
#include "quorvane/objective/internal/row_terms.hpp"

namespace quorvane {

namespace {

using detail::CsrNames;
using detail::RowRange;
using detail::checked_row;

constexpr CsrNames names_a{"ia", "a", "ja"};
constexpr CsrNames names_a1{"ia1", "a1", "ja1"};
constexpr CsrNames names_a2{"ia2", "a2", "ja2"};

using detail::int_max;

[[noreturn]] void stop_with(const std::string& text) { consistency_stop(text); }

// The number of elements of an array argument that a routine counts with; row
// and column numbers and positions are 32-bit, so longer arrays are refused.
std::int64_t length_of(std::size_t size, const char* name) {
  if (size > static_cast<std::size_t>(int_max)) stop_with(std::string("size(") + name + ") > 2147483647");
  return static_cast<std::int64_t>(size);
}

// Result capacity of a pair of value and column arrays: the position p of the
// next entry must stay at most this, so that p + 1 still fits a row start.
std::int64_t capacity_of(std::size_t size) {
  return std::min<std::int64_t>(static_cast<std::int64_t>(std::min<std::size_t>(size, int_max)), int_max - 1);
}

// Scratch of n elements, zeroed; an allocation failure ends the run as an
// unchecked failure.
template <typename T>
T* scratch(Array1<T>& arr, std::int64_t n) {
  arr.allocate(n);
  return arr.data();
}

struct OutNames {
  const char* a;
  const char* ja;
  const char* ia;
};

// Scratch of a transpose of n columns, which a caller may reuse afterwards.
struct TransposeScratch {
  Array1<int> mark;  // (n + 1) last row that had the column
  Array1<int> next;  // (n + 2) entry count, then next position, per column
};

// Placement record of a plain transpose: none.
struct NoRecord {
  void begin(std::int64_t) {}
  void place(std::int64_t, std::int64_t, std::int64_t) {}
  void finish() {}
};

// The transpose of rows 1 .. m of A restricted to columns 1 .. n, n =
// size(iat) - 1, into (at, jat, iat): each row r contributes the first entry
// of each column, and the rows of the result list their r ascending. Counts
// the entries of each result row, then places them in one pass over A,
// telling record.place(r, col, q) where each entry of row r went.
template <typename Record>
void transpose_rows(std::span<const double> a, std::span<const int> ja, std::span<const int> ia, std::int64_t m,
                    std::span<double> at, std::span<int> jat, std::span<int> iat, const OutNames& out,
                    TransposeScratch& ws, Record& record) {
  if (iat.empty()) stop_with(std::string("size(") + out.ia + ") < 1");
  const std::int64_t n = length_of(iat.size(), out.ia) - 1;
  if (n == 0) {
    iat[0] = 1;  // no column asked for: no row of A is looked at
    return;
  }
  int* mark = scratch(ws.mark, n + 1);
  int* next = scratch(ws.next, n + 2);

  // Calls take(r, k, col) for the first entry k of each column col in 1 .. n
  // of each row r, rows ascending.
  auto for_each_first = [&](auto take) {
    std::fill(mark, mark + n + 1, 0);
    for (std::int64_t r = 1; r <= m; ++r) {
      const RowRange row = checked_row(ia, r, a.size(), ja.size(), names_a);
      const int stamp = static_cast<int>(r);
      for (std::int64_t k = row.lo; k <= row.hi; ++k) {
        const std::int64_t col = ja[k - 1];
        if (col < 1 || col > n || mark[col] == stamp) continue;
        mark[col] = stamp;
        take(r, k, col);
      }
    }
  };

  for_each_first([&](std::int64_t, std::int64_t, std::int64_t col) { ++next[col]; });
  std::int64_t entries = 0;
  for (std::int64_t i = 1; i <= n; ++i) entries += next[i];
  if (entries > capacity_of(at.size())) stop_with(std::string("p > size(") + out.a + ")");
  if (entries > capacity_of(jat.size())) stop_with(std::string("p > size(") + out.ja + ")");
  int p = 1;
  for (std::int64_t i = 1; i <= n; ++i) {
    const int count = next[i];
    next[i] = p;
    iat[i - 1] = p;
    p += count;
  }
  iat[n] = p;

  record.begin(entries);
  for_each_first([&](std::int64_t r, std::int64_t k, std::int64_t col) {
    const int q = next[col]++;
    at[q - 1] = a[k - 1];
    jat[q - 1] = static_cast<int>(r);
    record.place(r, col, q);
  });
  record.finish();
}

// Appends (value, col) at position p of (c, jc) after checking the capacity.
inline void put_entry(std::span<double> c, std::span<int> jc, std::int64_t cap_c, std::int64_t cap_jc,
                      std::int64_t& p, double value, int col, const OutNames& out) {
  if (p > cap_c) stop_with(std::string("p > size(") + out.a + ")");
  if (p > cap_jc) stop_with(std::string("p > size(") + out.ja + ")");
  c[p - 1] = value;
  jc[p - 1] = col;
  ++p;
}

constexpr OutNames out_c{"c", "jc", "ic"};

// The stop of a product's result y that shares an element with x or a.
void require_apart(std::span<const double> y, std::span<const double> x, std::span<const double> a) {
  if (detail::shares_storage(y, x)) stop_with("y overlaps x");
  if (detail::shares_storage(y, a)) stop_with("y overlaps a");
}

// The rows of A as the transpose saw them, for the product stage: for row h,
// the entries t = start(h) .. start(h+1) - 1 give the column col(t) of each
// first entry and the position pos(t) where it went in A'.
class CleanedRows {
 public:
  explicit CleanedRows(std::int64_t m) : m_(m) { start_ = scratch(start_store_, m + 2); }

  void begin(std::int64_t entries) {
    col_ = scratch(col_store_, entries);
    pos_ = scratch(pos_store_, entries);
  }
  void place(std::int64_t r, std::int64_t col, std::int64_t q) {
    while (row_ < r) start_[++row_] = static_cast<int>(t_);
    col_[t_ - 1] = static_cast<int>(col);
    pos_[t_ - 1] = static_cast<int>(q);
    ++t_;
  }
  void finish() {
    while (row_ < m_ + 1) start_[++row_] = static_cast<int>(t_);
  }

  // Calls take(col, pos) for each entry of row h.
  template <typename Take>
  void for_row(std::int64_t h, Take take) const {
    for (std::int64_t t = start_[h]; t < start_[h + 1]; ++t) take(col_[t - 1], pos_[t - 1]);
  }

 private:
  std::int64_t m_;
  Array1<int> start_store_;
  Array1<int> col_store_;
  Array1<int> pos_store_;
  int* start_;
  int* col_ = nullptr;
  int* pos_ = nullptr;
  std::int64_t row_ = 0;
  std::int64_t t_ = 1;
};

}  // namespace

void csr_matvec(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                std::span<const double> x, std::span<double> y) {
  const std::int64_t m = length_of(y.size(), "y");
  require_apart(y, x, a);
  const detail::CsrView A{a, ja, ia};
  const detail::Operand element{x.data(), nullptr, static_cast<std::int64_t>(x.size())};
  detail::in_row_blocks(m, [&](std::int64_t first, std::int64_t last) {
    detail::row_sums(A, first, last, element, y.data() + (first - 1));
  });
}

void csr_matvec_t(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                  std::span<const double> x, std::span<double> y) {
  require_apart(y, x, a);
  std::fill(y.begin(), y.end(), 0.0);
  const std::int64_t m = length_of(x.size(), "x");
  const std::int64_t ny = static_cast<std::int64_t>(y.size());
  for (std::int64_t i = 1; i <= m; ++i) {
    const RowRange row = checked_row(ia, i, a.size(), ja.size(), names_a);
    for (std::int64_t k = row.lo; k <= row.hi; ++k) {
      const std::int64_t col = ja[k - 1];
      if (col < 1) stop_with("ja(k) < 1");
      if (col > ny) stop_with("ja(k) > size(y)");
      y[col - 1] = y[col - 1] + a[k - 1] * x[i - 1];
    }
  }
}

void csr_weighted_product(std::span<const double> a1, std::span<const int> ja1, std::span<const int> ia1,
                          std::span<const double> a2, std::span<const int> ja2, std::span<const int> ia2,
                          std::span<double> c, std::span<int> jc, std::span<int> ic, std::span<const double> w) {
  if (ic.empty()) stop_with("size(ic) < 1");
  const std::int64_t n = length_of(ic.size(), "ic") - 1;
  std::int64_t p = 1;
  if (n == 0) {
    ic[0] = 1;
    return;
  }
  const std::int64_t cap_c = capacity_of(c.size());
  const std::int64_t cap_jc = capacity_of(jc.size());
  const std::int64_t nw = static_cast<std::int64_t>(w.size());
  detail::RowTerms acc;
  // seen[j] == scan: column j of the row of A2 being scanned has had its first entry.
  Array1<std::int64_t> seen_store;
  std::int64_t* seen = scratch(seen_store, n + 1);
  std::int64_t scan = 0;

  for (std::int64_t i = 1; i <= n; ++i) {
    ic[i - 1] = static_cast<int>(p);
    const RowRange row1 = checked_row(ia1, i, a1.size(), ja1.size(), names_a1);
    for (std::int64_t k = row1.lo; k <= row1.hi; ++k) {
      const std::int64_t col = ja1[k - 1];
      if (col < 1) stop_with("ja1(k) < 1");
      const RowRange row2 = checked_row(ia2, col, a2.size(), ja2.size(), names_a2);
      ++scan;
      bool have_factor = false;
      double factor = 0.0;  // a1(k)·w(col), formed at the first term
      for (std::int64_t l = row2.lo; l <= row2.hi; ++l) {
        const std::int64_t j = ja2[l - 1];
        if (j < 1 || j > n || seen[j] == scan) continue;
        seen[j] = scan;
        if (!have_factor) {
          if (col > nw) stop_with("ja1(k) > size(w)");
          factor = a1[k - 1] * w[col - 1];
          have_factor = true;
        }
        acc.add(static_cast<int>(j), factor * a2[l - 1]);
      }
    }
    acc.emit([&](int j, double s) {
      if (s != 0.0) put_entry(c, jc, cap_c, cap_jc, p, s, j, out_c);
    });
  }
  ic[n] = static_cast<int>(p);
}

void csr_transpose(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                   std::span<double> at, std::span<int> jat, std::span<int> iat) {
  const std::int64_t m = ia.empty() ? 0 : length_of(ia.size(), "ia") - 1;
  TransposeScratch ws;
  NoRecord none;
  transpose_rows(a, ja, ia, m, at, jat, iat, OutNames{"at", "jat", "iat"}, ws, none);
}

namespace {

// Copies A' of order n with the given entry count from (c, jc, ic) over
// (a, ja, ia), after checking that it fits.
void copy_transpose_over(std::span<double> a, std::span<int> ja, std::span<int> ia, std::span<const double> c,
                         std::span<const int> jc, std::span<const int> ic, std::int64_t n, std::int64_t entries) {
  if (n + 1 > static_cast<std::int64_t>(ia.size())) stop_with("n+1 > size(ia)");
  if (entries >= 1) {
    if (entries > static_cast<std::int64_t>(a.size())) stop_with("E > size(a)");
    if (entries > static_cast<std::int64_t>(ja.size())) stop_with("E > size(ja)");
    std::copy(c.begin(), c.begin() + entries, a.begin());
    std::copy(jc.begin(), jc.begin() + entries, ja.begin());
  }
  std::copy(ic.begin(), ic.begin() + n + 1, ia.begin());
}

}  // namespace

void csr_normal_product(std::span<double> a, std::span<int> ja, std::span<int> ia, std::span<double> c,
                        std::span<int> jc, std::span<int> ic, std::span<const double> w) {
  const std::int64_t m = ia.empty() ? 0 : length_of(ia.size(), "ia") - 1;
  // A' into the result arrays, noting where each first entry of A went.
  TransposeScratch ws;
  CleanedRows rows(m);
  transpose_rows(a, ja, ia, m, c, jc, ic, out_c, ws, rows);
  const std::int64_t n = static_cast<std::int64_t>(ic.size()) - 1;

  // A' over A.
  copy_transpose_over(a, ja, ia, c, jc, ic, n, std::int64_t{ic[n]} - 1);
  if (n == 0) return;  // ic(1) = 1 already

  // The product, row i of C from the rows h of A that hold column i.
  const std::int64_t cap_c = capacity_of(c.size());
  const std::int64_t cap_jc = capacity_of(jc.size());
  const std::int64_t nw = static_cast<std::int64_t>(w.size());
  detail::RowTerms acc;
  std::int64_t p = 1;
  for (std::int64_t i = 1; i <= n; ++i) {
    ic[i - 1] = static_cast<int>(p);
    for (std::int64_t l = ia[i - 1]; l < ia[i]; ++l) {
      const std::int64_t h = ja[l - 1];
      if (h > nw) stop_with("ja(k) > size(w)");
      const double wh = w[h - 1];
      const double ail = a[l - 1];
      rows.for_row(h, [&](int j, int k) { acc.add(j, (a[k - 1] * wh) * ail); });
    }
    acc.emit([&](int j, double s) { put_entry(c, jc, cap_c, cap_jc, p, s, j, out_c); });
  }
  ic[n] = static_cast<int>(p);
}

}  // namespace quorvane
