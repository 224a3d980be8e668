// The sparse-matrix kernels written as plain loops, each pair (i, j) of a
// result visited and every row searched linearly: the reference that the
// library's kernels are compared against bit for bit. They check nothing and
// take only arguments that describe valid matrices.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quorvane::reference {

namespace detail {
// Element k (from 1) of an array.
template <typename T>
T& at1(std::span<T> s, long long k) {
  return s[static_cast<std::size_t>(k - 1)];
}
inline int size_of(std::size_t n) { return static_cast<int>(n); }
}  // namespace detail

// C = A1·diag(w)·A2 of order size(ic) - 1.
inline void weighted_product(std::span<const double> a1, std::span<const int> ja1, std::span<const int> ia1,
                             std::span<const double> a2, std::span<const int> ja2, std::span<const int> ia2,
                             std::span<double> c, std::span<int> jc, std::span<int> ic,
                             std::span<const double> w) {
  using detail::at1;
  const int n = detail::size_of(ic.size()) - 1;
  int p = 1;
  for (int i = 1; i <= n; ++i) {
    at1(ic, i) = p;
    if (at1(ia1, i + 1) - 1 < at1(ia1, i)) continue;
    for (int j = 1; j <= n; ++j) {
      double s = 0;
      for (int k = at1(ia1, i); k <= at1(ia1, i + 1) - 1; ++k) {
        const int col = at1(ja1, k);
        for (int l = at1(ia2, col); l <= at1(ia2, col + 1) - 1; ++l) {
          if (at1(ja2, l) == j) {
            s = s + (at1(a1, k) * at1(w, col)) * at1(a2, l);
            break;
          }
        }
      }
      if (s != 0) {
        at1(c, p) = s;
        at1(jc, p) = j;
        p = p + 1;
      }
    }
  }
  at1(ic, n + 1) = p;
}

// The transpose of A restricted to columns 1 .. size(iat) - 1.
template <typename A, typename I>
void transpose(std::span<A> a, std::span<I> ja, std::span<I> ia, std::span<double> at, std::span<int> jat,
               std::span<int> iat) {
  using detail::at1;
  const int n = detail::size_of(iat.size()) - 1;
  const int m = detail::size_of(ia.size()) - 1;
  int p = 1;
  for (int i = 1; i <= n; ++i) {
    at1(iat, i) = p;
    for (int r = 1; r <= m; ++r) {
      for (int k = at1(ia, r); k <= at1(ia, r + 1) - 1; ++k) {
        if (at1(ja, k) == i) {
          at1(at, p) = at1(a, k);
          at1(jat, p) = r;
          p = p + 1;
          break;
        }
      }
    }
  }
  at1(iat, n + 1) = p;
}

// C = A'·diag(w)·A of order size(ic) - 1; (a, ja, ia) return A'.
inline void normal_product(std::span<double> a, std::span<int> ja, std::span<int> ia, std::span<double> c,
                           std::span<int> jc, std::span<int> ic, std::span<const double> w) {
  using detail::at1;
  const int n = detail::size_of(ic.size()) - 1;
  transpose<double, int>(a, ja, ia, c, jc, ic);
  for (int i = 1; i <= n + 1; ++i) at1(ia, i) = at1(ic, i);
  const int e = at1(ic, n + 1) - 1;
  if (e >= 1) {
    for (int k = 1; k <= e; ++k) {
      at1(a, k) = at1(c, k);
      at1(ja, k) = at1(jc, k);
    }
  }
  int p = 1;
  for (int i = 1; i <= n; ++i) {
    at1(ic, i) = p;
    for (int j = 1; j <= n; ++j) {
      const int i0 = at1(ia, i), i1 = at1(ia, i + 1) - 1;
      const int j0 = at1(ia, j), j1 = at1(ia, j + 1) - 1;
      if (i1 < i0 || j1 < j0) continue;
      if (at1(ja, i0) > at1(ja, j1) || at1(ja, i1) < at1(ja, j0)) continue;
      double s = 0;
      bool shared = false;
      for (int k = j0; k <= j1; ++k) {
        const int h = at1(ja, k);
        for (int l = i0; l <= i1; ++l) {
          if (at1(ja, l) == h) {
            s = s + (at1(a, k) * at1(w, h)) * at1(a, l);
            shared = true;
            break;
          }
        }
      }
      if (shared) {
        at1(c, p) = s;
        at1(jc, p) = j;
        p = p + 1;
      }
    }
  }
  at1(ic, n + 1) = p;
}

// B = A + A' for A of order npar.
inline void add_transpose(int npar, std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                          std::span<double> b, std::span<int> jb, std::span<int> ib) {
  using detail::at1;
  int p = 1;
  int q = 0;
  for (int r = 1; r <= npar; ++r) {
    at1(ib, r) = p;
    for (int k = at1(ia, r); k <= at1(ia, r + 1) - 1; ++k) {
      at1(b, p) = at1(a, k);
      at1(jb, p) = at1(ja, k);
      q = p;
      p = p + 1;
    }
    for (int s = 1; s <= npar; ++s) {
      int kf = 0;
      for (int k = at1(ia, s); k <= at1(ia, s + 1) - 1; ++k) {
        if (at1(ja, k) == r) {
          kf = k;
          break;
        }
      }
      if (kf == 0) continue;
      int lf = 0;
      for (int l = at1(ib, r); l <= q; ++l) {
        if (at1(jb, l) == s) {
          lf = l;
          break;
        }
      }
      if (lf != 0) {
        at1(b, lf) = at1(b, lf) + at1(a, kf);
      } else {
        at1(b, p) = at1(a, kf);
        at1(jb, p) = s;
        q = p;
        p = p + 1;
      }
    }
  }
  at1(ib, npar + 1) = p;
}

// y = A·x over the first size(y) rows, each row summed in ascending position
// from 0.
inline void matvec(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                   std::span<const double> x, std::span<double> y) {
  using detail::at1;
  for (int i = 1; i <= detail::size_of(y.size()); ++i) {
    double s = 0;
    for (int k = at1(ia, i); k <= at1(ia, i + 1) - 1; ++k) s = s + at1(a, k) * at1(x, at1(ja, k));
    at1(y, i) = s;
  }
}

// x'(A x): the product vector, then the sum of its elements times x's in
// ascending order from 0.
inline double quadratic_form(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                             std::span<const double> x) {
  std::vector<double> y(x.size());
  matvec(a, ja, ia, x, y);
  double sum = 0;
  for (std::size_t i = 0; i < x.size(); ++i) sum = sum + y[i] * x[i];
  return sum;
}

}  // namespace quorvane::reference
