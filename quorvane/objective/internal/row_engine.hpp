// The row engine of the products of an iteration (csr_matvec, quadratic_form,
// apply_wtw, model_norm_components) and the row checks that the kernels and
// the builder share. Internal: not installed, not part of the interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace quorvane::detail {

// Names of a matrix's arrays, for the stop texts.
struct CsrNames {
  const char* ia;
  const char* a;
  const char* ja;
};

// Positions lo .. hi of a row (empty when hi < lo).
struct RowRange {
  std::int64_t lo;
  std::int64_t hi;
};

// The stops of checked_row, in the order in which it checks.
[[noreturn]] void row_start_failure(const CsrNames& names);
[[noreturn]] void row_range_failure(RowRange row, std::size_t na, const CsrNames& names);

// Positions of row i, after checking that its row start and the next exist
// in ia and that a non-empty row lies within na values and nja columns.
inline RowRange checked_row(std::span<const int> ia, std::int64_t i, std::size_t na, std::size_t nja,
                            const CsrNames& names) {
  if (i < 1 || static_cast<std::size_t>(i) >= ia.size()) row_start_failure(names);
  const RowRange row{ia[static_cast<std::size_t>(i - 1)], std::int64_t{ia[static_cast<std::size_t>(i)]} - 1};
  if (row.hi < row.lo) return row;
  if (row.lo < 1 || static_cast<std::uint64_t>(row.hi) > std::min(na, nja)) row_range_failure(row, na, names);
  return row;
}

// A matrix (a, ja, ia) as the products read it.
struct CsrView {
  std::span<const double> a;
  std::span<const int> ja;
  std::span<const int> ia;
};

// Whether two arrays have an element in common.
inline bool shares_storage(std::span<const double> p, std::span<const double> q) {
  if (p.empty() || q.empty()) return false;
  const std::less<const double*> before;
  return before(p.data(), q.data() + q.size()) && before(q.data(), p.data() + p.size());
}

// Record r (its a, ja and ia) as the products read it.
template <typename Record>
CsrView view_of(const Record& r) {
  return {r.a.span(), r.ja.span(), r.ia.span()};
}

// The vector of a product, n elements: element col (from 1) is v[col - 1],
// or v[col - 1] − r[col - 1] where r is not null, formed where it is read.
struct Operand {
  const double* v;
  const double* r;
  std::int64_t n;
};

// out[i - first] = row i of A times x, for the rows i = first .. last in
// ascending order, each row summed in ascending position from 0 (an empty
// row gives 0). Each row is checked as checked_row checks it, with the names
// "ia", "a", "ja", and each column before it is read: "ja(k) < 1",
// "ja(k) > size(x)". A stop leaves the rows before the faulty one stored.
// Requires: first >= 1; out has last - first + 1 elements.
void row_sums(const CsrView& A, std::int64_t first, std::int64_t last, const Operand& x, double* out);

// sum + Σ (row i of A times x)·x(i) over the rows first .. last, added one
// at a time in ascending i; the rows summed and checked as row_sums does.
double add_form(const CsrView& A, std::int64_t first, std::int64_t last, const Operand& x, double sum);

// Calls block(first, last) for the rows 1 .. n in ascending blocks of
// rows. A product over several matrices takes each block matrix by matrix,
// so that the part of the vectors the block reads stays in the cache.
inline constexpr std::int64_t block_rows = 2048;
template <typename Block>
void in_row_blocks(std::int64_t n, const Block& block, std::int64_t rows = block_rows) {
  for (std::int64_t first = 1; first <= n; first += rows) block(first, std::min(n, first + rows - 1));
}

}  // namespace quorvane::detail
