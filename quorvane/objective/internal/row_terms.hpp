// One row of a sum of products, as the sparse kernels and the objective's
// builder form it: terms arrive by column in any order, each column's sum
// starts at 0 and adds its terms in the order they came, and the sums come
// out in ascending column.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace quorvane::detail {

// The entries of one row, (column, value) in order.
using RowEntries = std::vector<std::pair<int, double>>;

// Sorts [first, last) by less and keeps equal elements in their order: by
// insertion when there are few, as in the short rows of the objective, and
// by std::stable_sort otherwise.
template <typename It, typename Less>
void stable_sort_short(It first, It last, Less less) {
  if (last - first > 16) {
    std::stable_sort(first, last, less);
    return;
  }
  if (last - first < 2) return;
  for (It q = first + 1; q != last; ++q) {
    auto item = std::move(*q);
    It r = q;
    for (; r != first && less(item, *(r - 1)); --r) *r = std::move(*(r - 1));
    *r = std::move(item);
  }
}

class RowTerms {
 public:
  void clear() { terms_.clear(); }
  void add(int col, double term) { terms_.emplace_back(col, term); }

  // Calls out(col, sum) for each column that took a term, in ascending
  // column, and leaves the row empty.
  template <typename Out>
  void emit(Out out) {
    stable_sort_short(terms_.begin(), terms_.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t q = 0; q < terms_.size();) {
      const int col = terms_[q].first;
      double s = 0.0;
      for (; q < terms_.size() && terms_[q].first == col; ++q) s = s + terms_[q].second;
      out(col, s);
    }
    terms_.clear();
  }

 private:
  RowEntries terms_;
};

}  // namespace quorvane::detail
