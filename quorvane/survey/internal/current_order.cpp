#include "quorvane/survey/internal/current_order.hpp"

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

// Positions j .. end-1 of the plain loop's pass with the key v at i:
// exchanges whenever v is greater. The key and item that position i holds
// stay in registers, and every position is written back whether or not it is
// exchanged, so that the loop does not branch on the comparison.
inline std::size_t exchange_block(double* keys, int* perm, std::size_t j, std::size_t end, double& v, int& item) {
  std::size_t count = 0;
  for (; j < end; ++j) {
    const double kj = keys[j];
    const int pj = perm[j];
    const bool exchange = v > kj;
    keys[j] = exchange ? v : kj;
    perm[j] = exchange ? item : pj;
    v = exchange ? kj : v;
    item = exchange ? pj : item;
    count += exchange;
  }
  return count;
}

// Whether any of keys[j .. j+7] is less than v (a NaN never is), without a
// branch per key.
inline bool any_below(const double* keys, std::size_t j, double v) {
  const double* k = keys + j;
  return (k[0] < v) | (k[1] < v) | (k[2] < v) | (k[3] < v) | (k[4] < v) | (k[5] < v) | (k[6] < v) |
         (k[7] < v);
}

// One pass of the plain loop: the key at i against keys[j0 .. m-1], exchanging
// whenever it is greater. Returns the number of exchanges. Eight positions at
// a time are first tested for a smaller key, which does not wait on the
// exchanges before it; only a block that holds one is gone through in order.
std::size_t scan_pass(double* keys, int* perm, std::size_t i, std::size_t j0, std::size_t m) {
  double v = keys[i];
  int item = perm[i];
  std::size_t count = 0;
  std::size_t j = j0;
  for (; j + 8 <= m; j += 8)
    if (any_below(keys, j, v)) count += exchange_block(keys, perm, j, j + 8, v, item);
  count += exchange_block(keys, perm, j, m, v, item);
  keys[i] = v;
  perm[i] = item;
  return count;
}

// A minimum tree over the positions of a range. A NaN key is held as +inf:
// neither is ever less than another key, so the tree never finds either.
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

// The first pass that exchanges anything (m - 1 when none does). Until then
// the keys stand as given, so pass i exchanges exactly when a key after i is
// smaller than the key at i: the minimum of the keys after i, NaN held as
// +inf, answers that in constant time. suffix holds m elements.
std::size_t first_exchanging_pass(const double* keys, std::size_t m, double* suffix) {
  double low = infinity;
  for (std::size_t p = m; p-- > 0;) {
    low = std::min(low, std::isnan(keys[p]) ? infinity : keys[p]);
    suffix[p] = low;
  }
  std::size_t i = 0;
  // With a NaN at i the comparison is false: no exchange.
  while (i + 1 < m && !(suffix[i + 1] < keys[i])) ++i;
  return i;
}

}  // namespace

// Pass i of the loops exchanges at i with each j > i whose key is smaller
// than the key then at i. Between exchanges that key stays the same, so the
// next partner is the first later position with a smaller key: a tree query
// finds it in logarithmic time. A pass with many exchanges (input far from
// sorted) is cheaper to scan, so such passes are scanned, and the tree is
// rebuilt when the passes become cheap again. The passes before the first
// exchange (all of them for keys already in order) need neither.
void exchange_sort(std::span<double> keys, std::span<int> perm) {
  const std::size_t m = keys.size();
  if (m < 2) return;
  double* k = keys.data();
  int* q = perm.data();
  std::size_t first;
  {
    double small_suffix[small_range];
    std::vector<double> suffix;
    double* s = small_suffix;
    if (m > small_range) {
      suffix.resize(m);
      s = suffix.data();
    }
    first = first_exchanging_pass(k, m, s);
  }
  if (first + 1 >= m) return;
  if (m <= small_range) {
    for (std::size_t i = first; i + 1 < m; ++i) scan_pass(k, q, i, i + 1, m);
    return;
  }
  // Rough cost of one exchange found by the tree (its query and update), in
  // positions of a scan: a pass with more exchanges than its length over this
  // is cheaper to scan.
  const std::size_t levels = static_cast<std::size_t>(std::bit_width(m));
  const std::size_t cost = 4 * levels;
  // A scanned pass counts as cheap when it has fewer exchanges than its
  // length over this, well below the tree's budget.
  const std::size_t cheap_cost = 16 * levels;
  MinTree tree(m);
  // The positions up to the first pass are never asked for.
  tree.rebuild_from(k, first + 1, m);
  bool tree_valid = true;
  // Scanned passes in a row with few enough exchanges for the tree; the tree
  // is rebuilt only after several, so that input alternating between cheap
  // and dear passes does not pay for a rebuild every other pass.
  int cheap_passes = 0;
  for (std::size_t i = first; i + 1 < m; ++i) {
    const std::size_t rest = m - i - 1;
    if (!tree_valid) {
      std::size_t count = scan_pass(k, q, i, i + 1, m);
      cheap_passes = (rest > small_range && count * cheap_cost < rest) ? cheap_passes + 1 : 0;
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
  std::vector<double> key_b;
  std::size_t s = 0;
  while (s < n) {
    std::size_t e = s;
    while (e + 1 < n && key[e + 1] == key[s]) ++e;
    if (e > s) {
      const std::size_t len = e - s + 1;
      key_b.resize(len);
      for (std::size_t p = 0; p < len; ++p) key_b[p] = xb[static_cast<std::size_t>(isort[s + p] - 1)];
      exchange_sort(key_b, isort.subspan(s, len));
    }
    s = e + 1;
  }
}

}  // namespace quorvane
