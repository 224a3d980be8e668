#include "survey/current_order.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);
constexpr double infinity = std::numeric_limits<double>::infinity();

// Ranges up to this length are sorted by the plain loops.
constexpr std::size_t small_range = 48;

// One pass of the plain loop: the key at i against keys[j0 .. m-1], exchanging
// whenever it is greater. Returns the number of exchanges. The key and item
// that position i holds during the pass stay in registers, and every position
// is written back whether or not it is exchanged, so that the loop does not
// branch on the comparison (far from sorted, half of them exchange).
std::size_t scan_pass(double* keys, int* perm, std::size_t i, std::size_t j0, std::size_t m) {
  double v = keys[i];
  int item = perm[i];
  std::size_t count = 0;
  for (std::size_t j = j0; j < m; ++j) {
    const double kj = keys[j];
    const int pj = perm[j];
    const bool exchange = v > kj;
    keys[j] = exchange ? v : kj;
    perm[j] = exchange ? item : pj;
    v = exchange ? kj : v;
    item = exchange ? pj : item;
    count += exchange;
  }
  keys[i] = v;
  perm[i] = item;
  return count;
}

// A minimum tree over the positions of a range. A NaN key is held as +inf:
// neither can ever be the smaller key of a comparison, so neither is found.
class MinTree {
 public:
  explicit MinTree(std::size_t m) : leaves_(std::bit_ceil(std::max<std::size_t>(m, 1))), t_(2 * leaves_, infinity) {}

  // Takes the keys of positions l .. m-1 (those before l are never asked for again).
  void rebuild_from(const double* keys, std::size_t l, std::size_t m) {
    if (l >= m) return;
    for (std::size_t p = l; p < m; ++p) t_[leaves_ + p] = held(keys[p]);
    std::size_t lo = leaves_ + l;
    std::size_t hi = leaves_ + m - 1;
    while (lo > 1) {
      lo >>= 1;
      hi >>= 1;
      for (std::size_t p = lo; p <= hi; ++p) t_[p] = std::min(t_[2 * p], t_[2 * p + 1]);
    }
  }

  void set(std::size_t pos, double key) {
    std::size_t p = leaves_ + pos;
    t_[p] = held(key);
    while (p > 1) {
      p >>= 1;
      double v = std::min(t_[2 * p], t_[2 * p + 1]);
      if (v == t_[p]) break;
      t_[p] = v;
    }
  }

  // The first position >= l whose key is less than v, or none.
  std::size_t first_below(std::size_t l, double v) const {
    if (l >= leaves_) return none;
    std::size_t p = leaves_ + l;
    while (!(t_[p] < v)) {
      while (p & 1) p >>= 1;  // climb while p ends its parent's range
      if (p == 0) return none;
      ++p;                    // the range right after the one just ruled out
    }
    while (p < leaves_) {
      p <<= 1;
      if (!(t_[p] < v)) ++p;
    }
    return p - leaves_;
  }

 private:
  static double held(double key) { return std::isnan(key) ? infinity : key; }
  std::size_t leaves_;
  std::vector<double> t_;
};

}  // namespace

// Pass i of the loops exchanges at i with each j > i whose key is smaller
// than the key then at i. Between exchanges that key stays the same, so the
// next partner is the first later position with a smaller key: a tree query
// finds it in logarithmic time. A pass with many exchanges (input far from
// sorted) is cheaper to scan, so such passes are scanned, and the tree is
// rebuilt when the passes become cheap again.
void exchange_sort(std::span<double> keys, std::span<int> perm) {
  const std::size_t m = keys.size();
  if (m < 2) return;
  double* k = keys.data();
  int* q = perm.data();
  if (m <= small_range) {
    for (std::size_t i = 0; i + 1 < m; ++i) scan_pass(k, q, i, i + 1, m);
    return;
  }
  // Rough cost of one tree query or update, in steps of a scan.
  const std::size_t cost = 2 * static_cast<std::size_t>(std::bit_width(m));
  MinTree tree(m);
  tree.rebuild_from(k, 1, m);
  bool tree_valid = true;
  // Scanned passes in a row with few enough exchanges for the tree; the tree
  // is rebuilt only after several, so that input alternating between cheap
  // and dear passes does not pay for a rebuild every other pass.
  int cheap_passes = 0;
  for (std::size_t i = 0; i + 1 < m; ++i) {
    const std::size_t rest = m - i - 1;
    if (!tree_valid) {
      std::size_t count = scan_pass(k, q, i, i + 1, m);
      cheap_passes = (rest > small_range && count * cost * 8 < rest) ? cheap_passes + 1 : 0;
      if (cheap_passes == 4) {
        tree.rebuild_from(k, i + 1, m);
        tree_valid = true;
        cheap_passes = 0;
      }
      continue;
    }
    double v = k[i];
    if (std::isnan(v)) continue;  // a comparison with NaN is false: no exchange
    const std::size_t budget = rest / cost;
    std::size_t count = 0;
    for (std::size_t j = tree.first_below(i + 1, v); j != none; j = tree.first_below(j + 1, v)) {
      k[i] = k[j];
      k[j] = v;
      std::swap(q[i], q[j]);
      v = k[i];
      if (++count > budget) {
        scan_pass(k, q, i, j + 1, m);
        tree_valid = false;
        break;
      }
      tree.set(j, k[j]);
    }
  }
}

void sort_by_current_electrodes(std::span<const double> xa, std::span<const double> xb,
                                std::span<int> isort) {
  const std::size_t n = isort.size();
  std::vector<double> key(n);
  for (std::size_t p = 0; p < n; ++p) {
    isort[p] = static_cast<int>(p + 1);
    key[p] = xa[p];
  }
  exchange_sort(key, isort);

  // The second sort compares xb among the run of equal xa that follows each
  // position: within each such block it is the same exchange sort on xb.
  // Its exchanges stay within blocks, so the blocks are those left by the first.
  std::vector<double> key_b(n);
  for (std::size_t p = 0; p < n; ++p) key_b[p] = xb[static_cast<std::size_t>(isort[p] - 1)];
  std::size_t s = 0;
  while (s < n) {
    std::size_t e = s;
    while (e + 1 < n && key[e + 1] == key[s]) ++e;
    if (e > s) {
      std::size_t len = e - s + 1;
      exchange_sort(std::span<double>(key_b).subspan(s, len), isort.subspan(s, len));
    }
    s = e + 1;
  }
}

}  // namespace quorvane
