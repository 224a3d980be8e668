// The two exchange sorts of the general format written as plain loops, index
// by index, 1-based as in the reader: the oracle that the fast sort must
// match exchange for exchange. Shared by the tests and the benchmark.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace quorvane::testing {

// isort(k) (stored at isort[k-1]) is the file index going to stored position k.
inline std::vector<int> literal_current_order(const std::vector<double>& xa_file,
                                              const std::vector<double>& xb_file) {
  const int ndat = static_cast<int>(xa_file.size());
  std::vector<int> isort(static_cast<std::size_t>(ndat));
  auto s = [&](int k) -> int& { return isort[static_cast<std::size_t>(k - 1)]; };
  auto xa = [&](int j) { return xa_file[static_cast<std::size_t>(j - 1)]; };
  auto xb = [&](int j) { return xb_file[static_cast<std::size_t>(j - 1)]; };
  for (int k = 1; k <= ndat; ++k) s(k) = k;
  for (int i = 1; i <= ndat - 1; ++i)
    for (int j = i + 1; j <= ndat; ++j)
      if (xa(s(i)) > xa(s(j))) std::swap(s(i), s(j));
  for (int i = 1; i <= ndat - 1; ++i) {
    int j = i + 1;
    while (j <= ndat && xa(s(j)) == xa(s(i))) {
      if (xb(s(i)) > xb(s(j))) std::swap(s(i), s(j));
      j = j + 1;
    }
  }
  return isort;
}

}  // namespace quorvane::testing
