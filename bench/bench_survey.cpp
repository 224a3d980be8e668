// read_data on general-format files of 10^4 and 10^5 data, in ascending order
// of the current electrodes (as field files usually come), shuffled and
// descending; against the plain exchange loops on the same position columns.
#include <benchmark/benchmark.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/common/streams.hpp"
#include "quorvane/survey/internal/current_order.hpp"
#include "quorvane/survey/survey_data.hpp"
#include "tests/survey/literal_sort.hpp"
#include "tests/survey/module_reset.hpp"

namespace {

using namespace quorvane;

enum Order { ascending = 0, shuffled = 1, descending = 2 };

struct Datum {
  double a, b, m, n, obs, sd;
};

// A dipole-dipole line: electrodes one unit apart, current dipoles of lengths
// 1 and 2 at every electrode, 20 separations each; data in order of xa, xb and
// separation.
std::vector<Datum> survey(int ndat, Order order) {
  std::vector<Datum> d;
  d.reserve(static_cast<std::size_t>(ndat));
  for (int a = 0; static_cast<int>(d.size()) < ndat; ++a)
    for (int len = 1; len <= 2 && static_cast<int>(d.size()) < ndat; ++len)
      for (int s = 1; s <= 20 && static_cast<int>(d.size()) < ndat; ++s) {
        double b = a + len, m = b + s, n = m + len;
        d.push_back({static_cast<double>(a), b, m, n, 0.01 * s, 0.001 * len});
      }
  if (order == shuffled) std::shuffle(d.begin(), d.end(), std::mt19937_64(12345));
  if (order == descending) std::reverse(d.begin(), d.end());
  return d;
}

struct DataFile {
  std::string name;
  std::vector<double> xa, xb;
};

// Each read allocates some tens of megabytes and frees them when the module is
// reset. Arrays of a megabyte and more are the library's own blocks, taken
// from the system in huge pages on every read; smaller blocks the C library
// would by default hand back to the system too and take fresh on the next
// read, so that a repeated read paid a page fault per page touched, or not,
// depending on the order in which the cases ran. Keeping those in the process
// makes every case measure the reader itself.
void keep_freed_memory() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest the library takes
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

const std::string& work_dir() {
  static const std::string dir = [] {
    keep_freed_memory();
    std::string d = (std::filesystem::temp_directory_path() / ("bench_survey_" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(d);
    std::filesystem::current_path(d);
    open_log();
    return d;
  }();
  return dir;
}

const DataFile& data_file(int ndat, Order order) {
  static std::map<std::pair<int, int>, DataFile> files;
  auto key = std::make_pair(ndat, static_cast<int>(order));
  auto it = files.find(key);
  if (it != files.end()) return it->second;
  work_dir();
  DataFile f;
  f.name = "data_" + std::to_string(ndat) + "_" + std::to_string(order);
  std::ofstream out(f.name, std::ios::binary);
  out << "dipole-dipole line\n";
  char buf[160];
  for (const Datum& d : survey(ndat, order)) {
    std::snprintf(buf, sizeof buf, "%g %g %g %g %.6e %.6e\n", d.a, d.b, d.m, d.n, d.obs, d.sd);
    out << buf;
    f.xa.push_back(d.a);
    f.xb.push_back(d.b);
  }
  return files.emplace(key, std::move(f)).first->second;
}

void BM_ReadData(benchmark::State& state) {
  const DataFile& f = data_file(static_cast<int>(state.range(0)), static_cast<Order>(state.range(1)));
  for (auto _ : state) {
    state.PauseTiming();
    testing::reset_survey_module();
    state.ResumeTiming();
    read_data(f.name, false, false, true);
    benchmark::DoNotOptimize(survey_data::idat_pos.data());
  }
  state.counters["ncur"] = survey_data::ncur;
}

void BM_Sort(benchmark::State& state) {
  const DataFile& f = data_file(static_cast<int>(state.range(0)), static_cast<Order>(state.range(1)));
  std::vector<int> isort(f.xa.size());
  for (auto _ : state) {
    sort_by_current_electrodes(f.xa, f.xb, isort);
    benchmark::DoNotOptimize(isort.data());
  }
}

void BM_PlainLoops(benchmark::State& state) {
  const DataFile& f = data_file(static_cast<int>(state.range(0)), static_cast<Order>(state.range(1)));
  for (auto _ : state) {
    std::vector<int> isort = testing::literal_current_order(f.xa, f.xb);
    benchmark::DoNotOptimize(isort.data());
  }
}

void cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"ndat", "order"});
  for (int order : {ascending, shuffled, descending})
    for (int n : {10000, 100000}) b->Args({n, order});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ReadData)->Apply(cases);
BENCHMARK(BM_Sort)->Apply(cases);
BENCHMARK(BM_PlainLoops)->Apply(cases)->Iterations(1);

}  // namespace
