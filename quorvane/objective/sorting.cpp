/*
 * Sorts an index array by key with an in-place heap sort, addressing both arrays from 1 through
 * the ix and key lambdas.
 */
#include "quorvane/objective/sorting.hpp"

#include <cstddef>
#include <cstdint>

#include "quorvane/common/stop.hpp"

namespace quorvane {

void index_sort(std::span<const int> keys, int n, std::span<int> idx) {
  if (n <= 0) return;
  if (static_cast<std::size_t>(n) > keys.size()) consistency_stop("n > size(keys)");
  if (static_cast<std::size_t>(n) > idx.size()) consistency_stop("n > size(idx)");
  // The two arrays numbered from 1.
  auto ix = [&](std::int64_t pos) -> int& { return idx[static_cast<std::size_t>(pos - 1)]; };
  auto key = [&](int pos) { return keys[static_cast<std::size_t>(pos - 1)]; };
  auto key_of = [&](std::int64_t pos) { return key(ix(pos)); };

  for (int i = 1; i <= n; ++i) ix(i) = i;
  if (n == 1) return;

  // Heap-building phase: l steps down from n / 2 to 1, sifting each parent; once l reaches 1, each
  // pass moves the largest key at position 1 to r and shrinks r.
  std::int64_t l = n / 2 + 1;
  std::int64_t r = n;
  for (;;) {
    int t;
    if (l > 1) {
      --l;
      t = ix(l);
    } else {
      t = ix(r);
      ix(r) = ix(1);
      --r;
      if (r == 1) {
        ix(1) = t;
        return;
      }
    }
    const int q = key(t);
    std::int64_t i = l;
    std::int64_t j = 2 * l;
    while (j <= r) {
      if (j < r && key_of(j) < key_of(j + 1)) ++j;
      if (q < key_of(j)) {
        ix(i) = ix(j);
        i = j;
        j = 2 * j;
      } else {
        // Setting j past r ends the sift once t's key is not below the larger child.
        j = r + 1;
      }
    }
    ix(i) = t;
  }
}

}  // namespace quorvane
