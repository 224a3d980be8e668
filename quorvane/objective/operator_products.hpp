// Products of the builder's difference operators, formed straight into the
// components of the model objective.
//
// The operators are those that build_wx and build_wz make, well formed by
// construction: n rows laid out one after the other from row start 1, each
// row one or two distinct columns in 1 .. n in ascending order, and a weight
// for every row. Nothing here checks that. For such operators the products
// have exactly the entries, positions, row starts and values that the
// general kernels give: csr_normal_product for a smoothness term, and
// csr_weighted_product followed by add_transpose for the cross term, every
// sum added term by term from 0 in the same order.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "quorvane/common/internal/scratch.hpp"
#include "quorvane/objective/sum_matrix.hpp"

namespace quorvane::detail {

// A difference operator of n rows: values, columns and row starts.
struct Operator {
  std::span<const double> a;
  std::span<const int> ja;
  std::span<const int> ia;
  int n = 0;
};

// A row of an operator that holds a column, and whether that entry is the
// row's first or its second, in one word: the groups of the builder's
// operators are as large as the operators, and fresh memory costs time.
class ColumnEntry {
 public:
  ColumnEntry() = default;
  ColumnEntry(int row, bool second) : bits_(static_cast<std::uint32_t>(row) << 1 | std::uint32_t{second}) {}
  int row() const { return static_cast<int>(bits_ >> 1); }
  // The entry's position (from 1) in the arrays of A, the operator grouped.
  int position(const Operator& A) const {
    return A.ia[static_cast<std::size_t>(row() - 1)] + static_cast<int>(bits_ & 1u);
  }

 private:
  std::uint32_t bits_;
};

// The rows of an operator grouped by column: the rows that hold column i,
// ascending, each with which of its entries is in column i. This is the
// pattern of the operator's transpose.
class OperatorColumns {
 public:
  explicit OperatorColumns(const Operator& A) { group(A); }

  // Groups the rows of A, in the memory of the earlier groups where it fits.
  void group(const Operator& A);

  std::span<const ColumnEntry> rows_of(int i) const {
    return {rows_.get() + start_[i - 1], static_cast<std::size_t>(start_[i] - start_[i - 1])};
  }
  // The most rows that hold one column.
  int most() const { return most_; }

 private:
  Scratch<int> start_;  // n + 1 offsets into rows_
  Scratch<ColumnEntry> rows_;
  std::int64_t start_room_ = 0;
  std::int64_t rows_room_ = 0;
  int most_ = 0;
};

// comp = A'·diag(w)·A, as csr_normal_product and store_sparse leave it.
void store_operator_product(const Operator& A, const OperatorColumns& columns, std::span<const double> w,
                            sparse_matrix& comp);

// comp = X + X' with X = Ax'·diag(w)·Az, as csr_weighted_product (X holds
// only its non-zero sums), add_transpose and store_sparse leave it. When X
// has more entries than room, the run stops with "p > size(c)" once the
// whole term has been formed, comp being a record of the caller's own.
void store_operator_cross_term(const Operator& Ax, const OperatorColumns& x_columns, const Operator& Az,
                               const OperatorColumns& z_columns, std::span<const double> w, std::int64_t room,
                               sparse_matrix& comp);

}  // namespace quorvane::detail
