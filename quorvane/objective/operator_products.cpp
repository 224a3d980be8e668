#include "quorvane/objective/operator_products.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvane/common/array.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/objective/internal/row_engine.hpp"

namespace quorvane::detail {

namespace {

// The value of an operator's entry in a column.
inline double value_at(const Operator& A, ColumnEntry e) { return A.a[static_cast<std::size_t>(e.position(A) - 1)]; }

inline int row_length(const Operator& A, int h) {
  return A.ia[static_cast<std::size_t>(h)] - A.ia[static_cast<std::size_t>(h - 1)];
}

// The sums of a result row of order n drawn from more than two operator
// rows (those of one or two are merged as they come, see sum_rows): a
// column's sum starts at 0 with its first term and takes the later ones one
// at a time in the order they come. A row of a few columns finds its slots
// by a short search; past `few` columns (rows drawn from many operator rows,
// as where many single entries share column 1) a slot index over the columns
// takes over, so a row costs time in proportion to its terms and the sorting
// of its columns.
class RowSums {
 public:
  RowSums(int slots, int n)
      : n_(n), cols_(raw_scratch<int>(slots)), sums_(raw_scratch<double>(slots)) {}

  void add(int col, double term) {
    int m = 0;
    if (!indexed_) {
      while (m < count_ && cols_[m] != col) ++m;
      if (m == count_ && count_ == few) index_slots();
    } else {
      m = slot_of_[col];
      if (m < 0) m = count_;
    }
    if (m == count_) {
      cols_[m] = col;
      sums_[m] = 0.0;
      if (indexed_) slot_of_[col] = m;
      ++count_;
    }
    sums_[m] = sums_[m] + term;
  }

  // Orders the sums by column (the columns are distinct).
  void order() {
    if (indexed_) {
      unindex();
      std::vector<std::pair<int, double>> pairs(static_cast<std::size_t>(count_));
      for (int q = 0; q < count_; ++q) pairs[static_cast<std::size_t>(q)] = {cols_[q], sums_[q]};
      std::sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
      for (int q = 0; q < count_; ++q) std::tie(cols_[q], sums_[q]) = pairs[static_cast<std::size_t>(q)];
    } else {
      sort_pairs(cols_.get(), sums_.get(), count_);
    }
  }

  int count() const { return count_; }
  int* cols() { return cols_.get(); }
  double* sums() { return sums_.get(); }
  void clear() {
    if (indexed_) unindex();
    count_ = 0;
  }

 private:
  static constexpr int few = 16;

  // Enters the slots so far in the index, made at its first use with every
  // column empty (-1).
  void index_slots() {
    if (!slot_of_) {
      slot_of_ = raw_scratch<int>(std::int64_t{n_} + 1);
      std::fill(slot_of_.get(), slot_of_.get() + n_ + 1, -1);
    }
    for (int q = 0; q < count_; ++q) slot_of_[cols_[q]] = q;
    indexed_ = true;
  }
  // Empties the index again, column by column.
  void unindex() {
    for (int q = 0; q < count_; ++q) slot_of_[cols_[q]] = -1;
    indexed_ = false;
  }

  int n_;
  Scratch<int> cols_;
  Scratch<double> sums_;
  Scratch<int> slot_of_;  // slot of each column, past `few` columns
  bool indexed_ = false;
  int count_ = 0;
};

// The sums of a result row in column order, in the storage of a FewSums or
// a RowSums.
struct Sums {
  int* cols;
  double* sums;
  // A whole word: the gatherers count in place and the result is then copied
  // whole, and a copy that reads more than the count's last store holds
  // waits for that store to reach the cache.
  std::int64_t count;
};

// Room for the sums of a result row drawn from one or two operator rows, as
// most rows are: at most four columns, the operators' rows holding at most
// two entries each.
struct FewSums {
  int cols[4];
  double sums[4];
};

// The sums, for the rows h of B given (ascending, as the entries e of
// another operator's column) and the entries k of each, of
// term(factor(e), k) by column ja(k): each column's sum from 0, its terms in
// ascending h, handed to emit(column, sum) in ascending column. The terms of
// one or two rows are merged by column as they come; those of more rows are
// summed in many first.
template <typename Factor, typename Term, typename Emit>
void sum_rows(const Operator& B, std::span<const ColumnEntry> rows, Factor factor, Term term, RowSums& many,
              Emit emit) {
  if (rows.size() <= 2) {
    if (rows.empty()) return;
    const int h1 = rows.front().row(), h2 = rows.back().row();
    const auto f1 = factor(rows.front()), f2 = factor(rows.back());
    int k1 = B.ia[static_cast<std::size_t>(h1 - 1)];
    const int e1 = B.ia[static_cast<std::size_t>(h1)];
    int k2 = rows.size() == 2 ? B.ia[static_cast<std::size_t>(h2 - 1)] : e1;
    const int e2 = rows.size() == 2 ? B.ia[static_cast<std::size_t>(h2)] : e1;
    auto col = [&](int k) { return B.ja[static_cast<std::size_t>(k - 1)]; };
    while (k1 < e1 && k2 < e2) {
      const int j1 = col(k1), j2 = col(k2);
      if (j1 < j2) {
        emit(j1, 0.0 + term(f1, k1++));
      } else if (j2 < j1) {
        emit(j2, 0.0 + term(f2, k2++));
      } else {
        emit(j1, (0.0 + term(f1, k1++)) + term(f2, k2++));
      }
    }
    for (; k1 < e1; ++k1) emit(col(k1), 0.0 + term(f1, k1));
    for (; k2 < e2; ++k2) emit(col(k2), 0.0 + term(f2, k2));
    return;
  }
  many.clear();
  for (const ColumnEntry& e : rows) {
    const auto f = factor(e);
    const int h = e.row();
    for (int k = B.ia[static_cast<std::size_t>(h - 1)]; k < B.ia[static_cast<std::size_t>(h)]; ++k)
      many.add(B.ja[static_cast<std::size_t>(k - 1)], term(f, k));
  }
  many.order();
  for (int q = 0; q < many.count(); ++q) emit(many.cols()[q], many.sums()[q]);
}

// The same sums kept for a later look: in few when they come from one or two
// rows (at most four columns), else in the storage of many.
template <typename Factor, typename Term>
Sums gather(const Operator& B, std::span<const ColumnEntry> rows, Factor factor, Term term, FewSums& few,
            RowSums& many) {
  if (rows.size() > 2) {
    sum_rows(B, rows, factor, term, many, [](int, double) {});
    return {many.cols(), many.sums(), many.count()};
  }
  Sums out{few.cols, few.sums, 0};
  sum_rows(B, rows, factor, term, many, [&](int col, double sum) {
    out.cols[out.count] = col;
    out.sums[out.count] = sum;
    ++out.count;
  });
  return out;
}

// The factors of a row h in a term (B(h,k)·w(h))·c(h).
struct WeightAndValue {
  double w;
  double c;
};

// The arrays of a component record as they are filled: room for bound
// entries (without values, so only what is written is touched) and n + 1
// row starts.
// Entries are written from the start; finish() cuts the value and column
// arrays to the count written. An allocation failure ends the run as an
// unchecked failure.
class RecordWriter {
 public:
  RecordWriter(sparse_matrix& comp, std::int64_t bound, int n) : comp_(comp) {
    // Row starts up to bound + 1 must be integers.
    if (bound > std::numeric_limits<int>::max() - 1) array_state_failure("allocation failed: not enough memory");
    comp.a.allocate_for_overwrite(bound);
    comp.ja.allocate_for_overwrite(bound);
    comp.ia.allocate_for_overwrite(std::int64_t{n} + 1);
    a_ = comp.a.data();
    ja_ = comp.ja.data();
    ia_ = comp.ia.data();
  }

  // Row r (from 1) starts at the next entry.
  void start_row(int r) { ia_[r - 1] = static_cast<int>(count_) + 1; }
  void put(int col, double value) {
    a_[count_] = value;
    ja_[count_] = col;
    ++count_;
  }
  // Ends the record after its last row, n.
  void finish(int n) {
    ia_[n] = static_cast<int>(count_) + 1;
    comp_.a.vector().resize(count_);
    comp_.ja.vector().resize(count_);
  }

 private:
  sparse_matrix& comp_;
  double* a_ = nullptr;
  int* ja_ = nullptr;
  int* ia_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace

void OperatorColumns::group(const Operator& A) {
  const int n = A.n;
  const int entries = A.ia[static_cast<std::size_t>(n)] - 1;
  if (start_room_ < std::int64_t{n} + 1) {
    start_room_ = std::int64_t{n} + 1;
    start_ = raw_scratch<int>(start_room_);
  }
  if (rows_room_ < entries) {
    rows_room_ = entries;
    rows_ = raw_scratch<ColumnEntry>(rows_room_);
  }
  most_ = 0;
  int* start = start_.get();
  const int* ja = A.ja.data();
  const int* ia = A.ia.data();
  // The count of column i at start[i]. The entries are counted in two
  // halves at once: consecutive entries of a banded operator share columns,
  // and one count that waits on the one before would make the pass a chain.
  std::fill(start, start + n + 1, 0);
  const int half = entries / 2;
  for (int k = 0; k < half; ++k) {
    ++start[ja[k]];
    ++start[ja[half + k]];
  }
  if (entries % 2 != 0) ++start[ja[entries - 1]];
  int offset = 0;
  for (int i = 1; i <= n; ++i) {
    const int count = start[i];
    most_ = std::max(most_, count);
    start[i - 1] = offset;  // the first row of column i goes here
    offset += count;
  }
  start[n] = offset;
  // Place the rows, moving each column's start to its end; shifted back
  // after. The cursor of the column placed last is kept in hand while the
  // next entry is in the same column, as the rows of a pair operator follow
  // one another, instead of being stored and read straight back.
  ColumnEntry* rows = rows_.get();
  int column = 0, at = 0;
  for (int h = 1; h <= n; ++h) {
    const int lo = ia[h - 1], hi = ia[h];
    for (int k = lo; k < hi; ++k) {
      const int c = ja[k - 1];
      if (c != column) {
        if (column != 0) start[column - 1] = at;
        column = c;
        at = start[c - 1];
      }
      rows[at++] = ColumnEntry(h, k != lo);
    }
  }
  if (column != 0) start[column - 1] = at;
  for (int i = n; i >= 1; --i) start[i] = start[i - 1];
  start[0] = 0;
}

void store_operator_product(const Operator& A, const OperatorColumns& columns, std::span<const double> w,
                            sparse_matrix& comp) {
  const int n = A.n;
  std::int64_t bound = 0;  // each row h gives at most its length squared entries
  for (int h = 1; h <= n; ++h) bound += std::int64_t{row_length(A, h)} * row_length(A, h);
  RecordWriter out(comp, bound, n);

  RowSums many(std::max(1, 2 * columns.most()), n);
  for (int i = 1; i <= n; ++i) {
    out.start_row(i);
    // Entry (i, j) sums (A(h,j)·w(h))·A(h,i) over the rows h holding both,
    // ascending h, from 0.
    sum_rows(
        A, columns.rows_of(i),
        [&](ColumnEntry e) { return WeightAndValue{w[static_cast<std::size_t>(e.row() - 1)], value_at(A, e)}; },
        [&](const WeightAndValue& f, int k) { return (A.a[static_cast<std::size_t>(k - 1)] * f.w) * f.c; }, many,
        [&](int col, double sum) { out.put(col, sum); });
  }
  out.finish(n);
}

void store_operator_cross_term(const Operator& Ax, const OperatorColumns& x_columns, const Operator& Az,
                               const OperatorColumns& z_columns, std::span<const double> w, std::int64_t room,
                               sparse_matrix& comp) {
  const int n = Ax.n;
  // Row r of X + X' holds at most the entries of row r and column r of X.
  std::int64_t bound = 0;
  for (int h = 1; h <= n; ++h) bound += 2 * std::int64_t{row_length(Ax, h)} * row_length(Az, h);
  RecordWriter out(comp, bound, n);

  FewSums few_in_row, few_in_column;
  RowSums many_in_row(std::max(1, 2 * x_columns.most()), n);
  RowSums many_in_column(std::max(1, 2 * z_columns.most()), n);
  std::int64_t x_entries = 0;
  for (int r = 1; r <= n; ++r) {
    out.start_row(r);
    // Row r of X: X(r, j) sums (Ax(h,r)·w(h))·Az(h,j) over the rows h of
    // Ax' row r, ascending.
    const Sums row = gather(
        Az, x_columns.rows_of(r),
        [&](ColumnEntry e) { return value_at(Ax, e) * w[static_cast<std::size_t>(e.row() - 1)]; },
        [&](double factor, int l) { return factor * Az.a[static_cast<std::size_t>(l - 1)]; }, few_in_row,
        many_in_row);
    // Column r of X: X(s, r), the same terms over the rows h that hold r in
    // Az, ascending.
    const Sums column = gather(
        Ax, z_columns.rows_of(r),
        [&](ColumnEntry e) { return WeightAndValue{w[static_cast<std::size_t>(e.row() - 1)], value_at(Az, e)}; },
        [&](const WeightAndValue& f, int k) { return (Ax.a[static_cast<std::size_t>(k - 1)] * f.w) * f.c; },
        few_in_column, many_in_column);
    // B's row r: row r of X in its order, each entry with X(c, r) added
    // where column r of X has row c, then the rest of column r, ascending.
    // A zero sum is no entry of X; an entry of the column once added to the
    // row's is set to zero, so that it is not taken again.
    int q = 0;
    for (int p = 0; p < row.count; ++p) {
      double v = row.sums[p];
      if (v == 0.0) continue;
      ++x_entries;
      const int c = row.cols[p];
      while (q < column.count && column.cols[q] < c) ++q;
      if (q < column.count && column.cols[q] == c) {
        if (column.sums[q] != 0.0) v = v + column.sums[q];
        column.sums[q] = 0.0;
      }
      out.put(c, v);
    }
    for (int s = 0; s < column.count; ++s) {
      if (column.sums[s] == 0.0) continue;
      out.put(column.cols[s], column.sums[s]);
    }
  }
  out.finish(n);
  if (x_entries > std::min<std::int64_t>(room, std::numeric_limits<int>::max() - 1)) consistency_stop("p > size(c)");
}

}  // namespace quorvane::detail
