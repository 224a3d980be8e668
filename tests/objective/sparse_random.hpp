// Random compressed-row matrices for the differential tests: columns out of
// order and repeated within a row, empty rows, row starts that decrease (the
// next row then reuses earlier positions), columns outside the result, zeros
// of both signs, values that cancel, NaN and infinities, and arrays longer
// than the matrix.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::testing {

struct Csr {
  std::vector<double> a;
  std::vector<int> ja;
  std::vector<int> ia;
  long long entries = 0;  // sum of the row lengths (overlapping rows counted again)
};

class RandomSparse {
 public:
  explicit RandomSparse(unsigned seed) : rng_(seed) {}

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  // Mostly small integers, so that sums cancel exactly; now and then the
  // special values.
  double value() {
    static const double special[] = {0.0,
                                     -0.0,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     1e300,
                                     -1e300,
                                     0.1,
                                     -0.7};
    const int pick = uniform(0, 99);
    if (pick < 8) return special[uniform(0, 8)];
    if (pick < 20) return std::uniform_real_distribution<double>(-2.0, 2.0)(rng_);
    return static_cast<double>(uniform(-2, 2));
  }

  std::vector<double> values(std::size_t n) {
    std::vector<double> v(n);
    for (double& x : v) x = value();
    return v;
  }

  // A matrix of m rows with columns in lo .. hi, rows of up to max_len
  // entries, a row start lower than the one before with the given chance;
  // extra_ia row starts after the last, padding after the entries.
  Csr matrix(int m, int lo, int hi, int max_len, int extra_ia, double decreasing = 0.12) {
    Csr A;
    A.ia.resize(static_cast<std::size_t>(m + 1 + extra_ia));
    long long top = 0;
    int start = chance(0.1) ? uniform(1, 3) : 1;
    A.ia[0] = start;
    for (int i = 1; i <= m; ++i) {
      const int prev = A.ia[static_cast<std::size_t>(i - 1)];
      int next;
      if (prev >= 3 && chance(decreasing)) {
        next = prev - uniform(1, std::min(prev - 1, 3));  // decreasing: an empty row
      } else {
        const int len = uniform(0, max_len);
        next = prev + len;
        A.entries += len;
        if (len > 0) top = std::max<long long>(top, next - 1);
      }
      A.ia[static_cast<std::size_t>(i)] = next;
    }
    for (int e = 0; e < extra_ia; ++e) A.ia[static_cast<std::size_t>(m + 1 + e)] = uniform(-5, 50);
    const long long len = std::max(top, A.entries) + uniform(0, 3);
    A.a = values(static_cast<std::size_t>(len));
    A.ja.resize(static_cast<std::size_t>(len));
    for (int& c : A.ja) c = uniform(lo, hi);
    return A;
  }

  // A matrix of m rows laid out one after the other (from row start 1, or
  // now and then a later one), each row of up to max_len distinct columns in
  // 1 .. n in ascending order, as the kernels produce them; padding after
  // the entries.
  Csr ordered_matrix(int m, int n, int max_len) {
    Csr A;
    A.ia.resize(static_cast<std::size_t>(m + 1));
    A.ia[0] = chance(0.1) ? uniform(2, 4) : 1;
    const int lead = A.ia[0] - 1;
    A.ja.assign(static_cast<std::size_t>(lead), 0);
    for (int i = 1; i <= m; ++i) {
      int len = 0;
      for (int c = 1; c <= n && len < max_len; ++c) {
        if (chance(static_cast<double>(max_len) / (2.0 * n + 1.0))) {
          A.ja.push_back(c);
          ++len;
        }
      }
      A.entries += len;
      A.ia[static_cast<std::size_t>(i)] = A.ia[static_cast<std::size_t>(i - 1)] + len;
    }
    A.ja.resize(A.ja.size() + static_cast<std::size_t>(uniform(0, 3)), 1);
    A.a = values(A.ja.size());
    return A;
  }

  // A banded matrix of m rows, as the objective's matrices are: every row
  // holds the columns i + offset for the offsets that fall in 1 .. n (up to
  // max_offsets distinct ones in -reach .. reach, in a random order), so
  // that runs of rows repeat one pattern away from the edges. Now and then
  // (with the given chance per row) a row breaks its run: one column moved
  // by one, an entry more or less, or the pattern changed from there on.
  // Rows are laid out one after the other from row start 1, with padding
  // after the entries.
  Csr banded_matrix(int m, int n, int max_offsets, int reach, double breaks) {
    const auto pattern = [&] {
      std::vector<int> offsets;
      const int count = uniform(1, std::min(max_offsets, 2 * reach + 1));
      while (static_cast<int>(offsets.size()) < count) {
        const int o = uniform(-reach, reach);
        if (std::find(offsets.begin(), offsets.end(), o) == offsets.end()) offsets.push_back(o);
      }
      return offsets;
    };
    std::vector<int> offsets = pattern();
    Csr A;
    A.ia.assign(1, 1);
    for (int i = 1; i <= m; ++i) {
      std::vector<int> cols;
      for (const int o : offsets)
        if (i + o >= 1 && i + o <= n) cols.push_back(i + o);
      if (!cols.empty() && chance(breaks)) {
        switch (uniform(0, 3)) {
          case 0: cols[static_cast<std::size_t>(uniform(0, static_cast<int>(cols.size()) - 1))] += chance(0.5) ? 1 : -1; break;
          case 1: cols.push_back(std::clamp(i + uniform(-reach, reach), 1, std::max(n, 1))); break;
          case 2: cols.pop_back(); break;
          default: offsets = pattern(); break;
        }
        for (int& c : cols) c = std::clamp(c, 1, std::max(n, 1));
      }
      A.ja.insert(A.ja.end(), cols.begin(), cols.end());
      A.entries += static_cast<long long>(cols.size());
      A.ia.push_back(static_cast<int>(A.ja.size()) + 1);
    }
    A.ja.resize(A.ja.size() + static_cast<std::size_t>(uniform(0, 3)), 1);
    A.a = values(A.ja.size());
    return A;
  }

 private:
  std::mt19937 rng_;
};

// Output arrays start with the same recognisable contents in both runs.
inline std::vector<double> garbage_reals(std::size_t n) {
  std::vector<double> v(n);
  for (std::size_t k = 0; k < n; ++k) v[k] = 1000.0 + static_cast<double>(k);
  return v;
}
inline std::vector<int> garbage_ints(std::size_t n) { return std::vector<int>(n, -77); }

// Bit-for-bit equality of two real arrays, signed zeros and infinities
// included. NaNs are equal to each other whatever their sign and payload:
// where two NaNs meet in one operation, which of them comes out depends on
// the operand order the compiler picks for a commutative operation, not on
// the order of the source.
inline ::testing::AssertionResult same_bits(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size())
    return ::testing::AssertionFailure() << "lengths " << x.size() << " and " << y.size();
  for (std::size_t k = 0; k < x.size(); ++k) {
    std::uint64_t bx, by;
    std::memcpy(&bx, &x[k], sizeof bx);
    std::memcpy(&by, &y[k], sizeof by);
    if (std::isnan(x[k]) && std::isnan(y[k])) continue;
    if (bx != by) return ::testing::AssertionFailure() << "element " << k + 1 << ": " << x[k] << " vs " << y[k];
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quorvane::testing
