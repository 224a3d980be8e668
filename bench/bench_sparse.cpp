// The sparse-matrix kernels on matrices shaped like the objective's difference
// operators (two entries per row: p and p + 1 for x, p and p + nx for z) of
// meshes of 100 x 50, 300 x 100 and 1000 x 500 cells, and the plain loops
// that visit every pair of the result at the two smaller meshes.
//
// Items per second count the entries of the input operator(s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/sparse_ops.hpp"
#include "quorvane/objective/sum_matrix.hpp"
#include "tests/objective/sparse_reference.hpp"

namespace {

using namespace quorvane;

struct Csr {
  std::vector<double> a;
  std::vector<int> ja;
  std::vector<int> ia;
};

// The difference operator of an nx by nz mesh along x (step 1) or z (step nx):
// each cell's row pairs it with its next neighbour, or with its previous one
// on the last line, as the objective builds them.
Csr difference_operator(int nx, int nz, bool along_x) {
  Csr W;
  W.ia.push_back(1);
  for (int k = 1; k <= nz; ++k) {
    for (int i = 1; i <= nx; ++i) {
      const int p = (k - 1) * nx + i;
      const int step = along_x ? 1 : nx;
      const bool has_next = along_x ? i < nx : k < nz;
      const bool has_prev = along_x ? i > 1 : k > 1;
      const double d = 1.0 + 0.001 * (p % 17);
      if (has_next || has_prev) {
        const int first = has_next ? p : p - step;
        W.a.push_back(-d);
        W.ja.push_back(first);
        W.a.push_back(d);
        W.ja.push_back(first + step);
      } else {
        W.a.push_back(0.0);
        W.ja.push_back(1);
      }
      W.ia.push_back(static_cast<int>(W.a.size()) + 1);
    }
  }
  return W;
}

std::vector<double> weights(int n) {
  std::vector<double> w(static_cast<std::size_t>(n));
  for (int p = 0; p < n; ++p) w[static_cast<std::size_t>(p)] = 0.5 + 0.01 * (p % 13);
  return w;
}

// Wx' in compressed-row form.
Csr transposed(const Csr& A, int n) {
  Csr T;
  T.a.resize(A.a.size());
  T.ja.resize(A.a.size());
  T.ia.resize(static_cast<std::size_t>(n + 1));
  csr_transpose(A.a, A.ja, A.ia, T.a, T.ja, T.ia);
  return T;
}

struct Mesh {
  int nx, nz;
};
const Mesh meshes[] = {{100, 50}, {300, 100}, {1000, 500}};

template <bool literal>
void BM_NormalProduct(benchmark::State& state) {
  const Mesh m = meshes[state.range(0)];
  const int n = m.nx * m.nz;
  const Csr Wx = difference_operator(m.nx, m.nz, true);
  const std::vector<double> w = weights(n);
  std::vector<double> c(static_cast<std::size_t>(5 * n));
  std::vector<int> jc(c.size()), ic(static_cast<std::size_t>(n + 1));
  Csr A = Wx;
  for (auto _ : state) {
    // The product returns Wx' in its first three arguments: start again from Wx.
    std::copy(Wx.a.begin(), Wx.a.end(), A.a.begin());
    std::copy(Wx.ja.begin(), Wx.ja.end(), A.ja.begin());
    std::copy(Wx.ia.begin(), Wx.ia.end(), A.ia.begin());
    if constexpr (literal)
      reference::normal_product(A.a, A.ja, A.ia, c, jc, ic, w);
    else
      csr_normal_product(A.a, A.ja, A.ia, c, jc, ic, w);
    benchmark::DoNotOptimize(c.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(Wx.a.size()));
}

template <bool literal>
void BM_WeightedProduct(benchmark::State& state) {
  const Mesh m = meshes[state.range(0)];
  const int n = m.nx * m.nz;
  const Csr WxT = transposed(difference_operator(m.nx, m.nz, true), n);
  const Csr Wz = difference_operator(m.nx, m.nz, false);
  const std::vector<double> w = weights(n);
  std::vector<double> c(static_cast<std::size_t>(8 * n));
  std::vector<int> jc(c.size()), ic(static_cast<std::size_t>(n + 1));
  for (auto _ : state) {
    if constexpr (literal)
      reference::weighted_product(WxT.a, WxT.ja, WxT.ia, Wz.a, Wz.ja, Wz.ia, c, jc, ic, w);
    else
      csr_weighted_product(WxT.a, WxT.ja, WxT.ia, Wz.a, Wz.ja, Wz.ia, c, jc, ic, w);
    benchmark::DoNotOptimize(c.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(WxT.a.size() + Wz.a.size()));
}

template <bool literal>
void BM_Transpose(benchmark::State& state) {
  const Mesh m = meshes[state.range(0)];
  const int n = m.nx * m.nz;
  const Csr Wx = difference_operator(m.nx, m.nz, true);
  std::vector<double> at(Wx.a.size());
  std::vector<int> jat(at.size()), iat(static_cast<std::size_t>(n + 1));
  for (auto _ : state) {
    if constexpr (literal)
      reference::transpose<const double, const int>(std::span<const double>(Wx.a), std::span<const int>(Wx.ja),
                                                    std::span<const int>(Wx.ia), at, jat, iat);
    else
      csr_transpose(Wx.a, Wx.ja, Wx.ia, at, jat, iat);
    benchmark::DoNotOptimize(at.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(Wx.a.size()));
}

// B = A + A' of the cross term Wx'·diag(w)·Wz, as the objective forms it.
template <bool literal>
void BM_AddTranspose(benchmark::State& state) {
  const Mesh m = meshes[state.range(0)];
  const int n = m.nx * m.nz;
  const Csr WxT = transposed(difference_operator(m.nx, m.nz, true), n);
  const Csr Wz = difference_operator(m.nx, m.nz, false);
  Csr C;
  C.a.resize(static_cast<std::size_t>(8 * n));
  C.ja.resize(C.a.size());
  C.ia.resize(static_cast<std::size_t>(n + 1));
  csr_weighted_product(WxT.a, WxT.ja, WxT.ia, Wz.a, Wz.ja, Wz.ia, C.a, C.ja, C.ia, weights(n));
  active_cells::npar = n;
  std::vector<double> b(static_cast<std::size_t>(12 * n));
  std::vector<int> jb(b.size()), ib(static_cast<std::size_t>(n + 1));
  for (auto _ : state) {
    if constexpr (literal)
      reference::add_transpose(n, C.a, C.ja, C.ia, b, jb, ib);
    else
      add_transpose(C.a, C.ja, C.ia, b, jb, ib);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (C.ia[static_cast<std::size_t>(n)] - 1));
}

}  // namespace

// The kernels at the three meshes; the plain loops at 100 x 50, and once at
// 300 x 100, where one run takes seconds.
#define QUORVANE_SPARSE_BENCH(fn)                                                   \
  BENCHMARK(fn<false>)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);            \
  BENCHMARK(fn<true>)->Arg(0)->Unit(benchmark::kMillisecond);                       \
  BENCHMARK(fn<true>)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)

QUORVANE_SPARSE_BENCH(BM_NormalProduct);
QUORVANE_SPARSE_BENCH(BM_WeightedProduct);
QUORVANE_SPARSE_BENCH(BM_Transpose);
QUORVANE_SPARSE_BENCH(BM_AddTranspose);
