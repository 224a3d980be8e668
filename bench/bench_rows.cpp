// csr_matvec on banded matrices whose rows all hold L entries, for L from 1
// to 40: row i's columns are i .. i + L - 1 (shuffled within the row), so
// that every row repeats the pattern of the row before, as the objective's
// rows do away from the mesh's edges. About four million entries a matrix,
// so that the product streams from memory; in each width the row engine
// ships (four rows at a time where the processor has AVX2, and the generic
// two). Items per second count entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "quorvane/objective/internal/row_engine_testing.hpp"
#include "quorvane/objective/sparse_ops.hpp"

namespace {

using namespace quorvane;

struct Banded {
  std::vector<double> a;
  std::vector<int> ja;
  std::vector<int> ia;
  std::vector<double> x;
};

const Banded& banded(int L) {
  static std::map<int, Banded> made;
  auto [at, fresh] = made.try_emplace(L);
  Banded& B = at->second;
  if (!fresh) return B;
  const int m = 4'000'000 / L;
  std::mt19937 rng(static_cast<unsigned>(L));
  std::vector<int> offsets(static_cast<std::size_t>(L));
  std::iota(offsets.begin(), offsets.end(), 0);
  std::shuffle(offsets.begin(), offsets.end(), rng);
  B.ia.push_back(1);
  for (int i = 1; i <= m; ++i) {
    for (const int o : offsets) {
      B.ja.push_back(i + o);
      B.a.push_back(1.0 + 1e-3 * static_cast<double>((i + o) % 97));
    }
    B.ia.push_back(static_cast<int>(B.ja.size()) + 1);
  }
  B.x.resize(static_cast<std::size_t>(m + L - 1));
  for (std::size_t k = 0; k < B.x.size(); ++k) B.x[k] = 0.5 + 1e-4 * static_cast<double>(k % 1013);
  return B;
}

void BM_matvec_rows_of(benchmark::State& state) {
  const Banded& B = banded(static_cast<int>(state.range(0)));
  const detail::RowWidth was =
      detail::set_row_width(state.range(1) != 0 ? detail::RowWidth::generic : detail::RowWidth::widest);
  state.counters["rows_at_once"] = detail::row_width();
  std::vector<double> y(B.ia.size() - 1);
  for (auto _ : state) {
    csr_matvec(B.a, B.ja, B.ia, B.x, y);
    benchmark::DoNotOptimize(y.data());
  }
  detail::set_row_width(was);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(B.a.size()));
}

void lengths_and_widths(benchmark::internal::Benchmark* b) {
  for (const int generic : {0, 1})
    for (const int L : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 20, 24, 32, 33, 40, 64, 65})
      b->Args({L, generic});
  b->ArgNames({"L", "generic"});
}

BENCHMARK(BM_matvec_rows_of)->Apply(lengths_and_widths)->Unit(benchmark::kMillisecond);

}  // namespace
