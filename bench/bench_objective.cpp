// The model objective on meshes of 100 x 50, 300 x 100 and 1000 x 500 unit
// cells, every cell a parameter, all weights 1: the build without a dip and
// with a dipping background; what an inversion calls in each iteration, the
// product with a model, the norm components and the quadratic form of the
// sum, each call timed on its own (the median of 41) with its page faults,
// and the product beside the streaming floor of its bytes; and, for scale,
// read_model reading a model file of the largest mesh.
//
// The build is measured two ways: as an inversion program meets it, the
// first build of a fresh process (a process of its own per measurement,
// beside the floor of filling the arrays that the build leaves behind in
// fresh memory, measured in the same run); and in one process with the
// objective freed between builds.
//
// Items are parameters, so items per second compare the meshes directly. The
// builds also report the bytes and lines they log (with a dipping background
// the boundary rows warn that their diagonal is not dominant).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bench/objective_setup.hpp"
#include "quorvane/common/array.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/model_norms.hpp"
#include "quorvane/objective/model_objective.hpp"
#include "tests/objective/module_reset.hpp"

namespace {

using namespace quorvane;

struct MeshSize {
  int nx;
  int nz;
};
constexpr MeshSize meshes[] = {{100, 50}, {300, 100}, {1000, 500}};

// A working folder of its own for the whole run.
void set_up_folder() {
  static const bool done = [] {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("quorvane-bench-objective-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    set_fp_environment();
    return true;
  }();
  (void)done;
}

// The mesh of the given size with every cell a parameter; the module data of
// an earlier mesh are dropped first, as a fresh process would have them.
int current_mesh = -1;
void use_mesh(int index) {
  set_up_folder();
  if (index == current_mesh) return;
  testing::reset_mesh_and_map();
  const MeshSize m = meshes[index];
  bench::write_objective_inputs(m.nx, m.nz);
  bench::read_objective_inputs();
  current_mesh = index;
}

void fresh_log() {
  quorvane::close(log_unit);
  open_log();
}

void build(benchmark::State& state, bool dip) {
  try {
    build_model_objective(0, {}, dip ? 1 : 0, bench::dip_file, true);
  } catch (const Termination& t) {
    state.SkipWithError(t.text().c_str());
  }
}

void run_builds(benchmark::State& state) {
  const bool dip = state.range(1) != 0;
  use_mesh(static_cast<int>(state.range(0)));
  // The fastest build too, as a peer that reports its best of a few runs
  // gives it.
  double best = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    state.PauseTiming();
    testing::reset_objective();
    fresh_log();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    build(state, dip);
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["best_ms"] = best;
  flush(log_unit);
  state.counters["log_bytes"] = static_cast<double>(std::filesystem::file_size(log_file_name));
  if (std::FILE* f = std::fopen(std::string(log_file_name).c_str(), "rb")) {
    int lines = 0;
    for (int ch; (ch = std::fgetc(f)) != EOF;) lines += ch == '\n';
    std::fclose(f);
    state.counters["log_lines"] = lines;
  }
  state.SetItemsProcessed(state.iterations() * active_cells::npar);
}

void BM_build_model_objective(benchmark::State& state) { run_builds(state); }

// The objective of the mesh, built once per mesh and kind.
int built_for = -1;
void use_objective(benchmark::State& state) {
  const int key = static_cast<int>(state.range(0) * 2 + state.range(1));
  use_mesh(static_cast<int>(state.range(0)));
  if (built_for == key) return;
  testing::reset_objective();
  fresh_log();
  build(state, state.range(1) != 0);
  built_for = key;
}

std::vector<double> model_of(int n, double phase) {
  std::vector<double> m(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) m[static_cast<std::size_t>(i)] = std::sin(0.001 * i + phase);
  return m;
}

// The minor page faults of the process so far.
long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// A floor of a routine and the names of its counters: its median time and
// the routine's median per it.
struct Floor {
  const char* ms;
  const char* per;
  std::function<void()> run;
};

// Times each call of the routine on its own, after one call that may take
// fresh memory, and reports the median call and the page faults per call;
// the floors run by turns with the routine and are reported beside it.
template <typename Call>
void time_calls(benchmark::State& state, Call call, const std::vector<Floor>& floors = {}) {
  using clock = std::chrono::steady_clock;
  call();
  std::vector<double> calls;
  std::vector<std::vector<double>> floor_times(floors.size());
  long faults = 0;
  for (auto _ : state) {
    const long faults0 = minor_faults();
    const auto t0 = clock::now();
    call();
    const double seconds = std::chrono::duration<double>(clock::now() - t0).count();
    faults += minor_faults() - faults0;
    calls.push_back(seconds);
    state.SetIterationTime(seconds);
    for (std::size_t f = 0; f < floors.size(); ++f) {
      const auto t1 = clock::now();
      floors[f].run();
      floor_times[f].push_back(std::chrono::duration<double>(clock::now() - t1).count());
    }
  }
  state.counters["median_ms"] = median_of(calls) * 1e3;
  state.counters["faults_per_call"] = static_cast<double>(faults) / static_cast<double>(calls.size());
  for (std::size_t f = 0; f < floors.size(); ++f) {
    state.counters[floors[f].ms] = median_of(floor_times[f]) * 1e3;
    state.counters[floors[f].per] = median_of(calls) / median_of(floor_times[f]);
  }
  state.SetItemsProcessed(state.iterations() * active_cells::npar);
}

// The streaming floor of apply_wtw: its bytes, each read or written once at
// the speed of memory: the sum's values, columns and row starts and the
// model are read, and g is written; with a reference model (mref not empty)
// that is read too and g is m − mref, all the bytes that the product cannot
// avoid. They go in blocks of rows, every array in each block, so that all
// of them stream at once as they do in the product, and the values and
// columns are fetched ahead as the product fetches them, so that the floor
// too streams across page boundaries.
constexpr std::int64_t fetch_distance = 512;  // entries, as the products fetch ahead
void stream_floor(std::span<const double> m, std::span<const double> mref, std::span<double> g) {
  using namespace model_objective;
  const double* a = WTW.data();
  const int* ja = wtw_ja.data();
  const int* ia = wtw_ia.data();
  const auto n = static_cast<std::int64_t>(g.size());
  const std::int64_t last_entry = std::int64_t{ia[n]} - 2;
  std::uint64_t bits = 0;
  std::uint32_t cols = 0;
  constexpr std::int64_t block = 1024;
  constexpr std::int64_t line = 8;  // values in a cache line
  for (std::int64_t first = 0; first < n; first += block) {
    const std::int64_t last = std::min(n, first + block);
    const std::int64_t end = ia[last] - 1;
    for (std::int64_t k0 = ia[first] - 1; k0 < end; k0 += line) {
      const std::int64_t ahead = std::min(k0 + fetch_distance, last_entry);
      __builtin_prefetch(a + ahead);
      __builtin_prefetch(ja + ahead);
      for (std::int64_t k = k0; k < std::min(end, k0 + line); ++k) {
        bits |= std::bit_cast<std::uint64_t>(a[k]);
        cols |= static_cast<std::uint32_t>(ja[k]);
      }
    }
    for (std::int64_t i = first; i < last; ++i) cols |= static_cast<std::uint32_t>(ia[i]);
    const auto lo = static_cast<std::size_t>(first), hi = static_cast<std::size_t>(last);
    if (mref.empty()) {
      for (std::size_t e = lo; e < hi; ++e) g[e] = m[e];
    } else {
      for (std::size_t e = lo; e < hi; ++e) g[e] = m[e] - mref[e];
    }
  }
  benchmark::DoNotOptimize(bits);
  benchmark::DoNotOptimize(cols);
  benchmark::DoNotOptimize(g.data());
}

struct Models {
  std::vector<double> m, mref;
};
Models models_for(int n) { return {model_of(n, 0.0), model_of(n, 1.0)}; }

void BM_apply_wtw(benchmark::State& state) {
  use_objective(state);
  const Models v = models_for(active_cells::npar);
  std::vector<double> g(v.m.size()), floor_g(v.m.size());
  time_calls(
      state,
      [&] {
        apply_wtw(v.m, v.mref, g);
        benchmark::DoNotOptimize(g.data());
      },
      {{"floor_ms", "per_floor", [&] { stream_floor(v.m, {}, floor_g); }},
       {"floor_of_both_ms", "per_floor_of_both", [&] { stream_floor(v.m, v.mref, floor_g); }}});
}

void BM_model_norm_components(benchmark::State& state) {
  use_objective(state);
  const Models v = models_for(active_cells::npar);
  double phi[4];
  time_calls(
      state,
      [&] {
        model_norm_components(v.m, v.mref, phi);
        benchmark::DoNotOptimize(phi);
      });
}

// The quadratic form of the sum with m - mref.
void BM_quadratic_form(benchmark::State& state) {
  use_objective(state);
  const Models v = models_for(active_cells::npar);
  std::vector<double> d(v.m.size());
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = v.m[i] - v.mref[i];
  using namespace model_objective;
  time_calls(
      state,
      [&] {
        double q = quadratic_form(WTW.span(), wtw_ja.span(), wtw_ia.span(), d);
        benchmark::DoNotOptimize(q);
      });
}

void BM_read_model(benchmark::State& state) {
  use_mesh(2);
  Array2<double> model;
  model.allocate(mesh_data::nx, mesh_data::nz);
  static const bool written = [&] {
    for (std::int64_t c = 0; c < model.size(); ++c)
      model.data()[c] = 1.0 + std::pow(10.0, std::sin(0.37 * static_cast<double>(c)) * 3.0);
    write_model("model", model);
    return true;
  }();
  (void)written;
  for (auto _ : state) {
    read_model("model", "model", model);
    benchmark::DoNotOptimize(model.data());
  }
  state.SetItemsProcessed(state.iterations() * model.size());
}

// Runs the fresh-build program with the given arguments in the working
// folder and returns the numbers it prints.
std::vector<long long> run_fresh_process(const std::vector<std::string>& args) {
  std::vector<std::string> all{QUORVANE_FRESH_BUILD};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t got; (got = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::vector<long long> numbers;
  std::istringstream in(text);
  for (long long v; in >> v;) numbers.push_back(v);
  return numbers;
}

// The first build of a fresh process (the time), beside the floor measured
// in the same run: a fresh process allocating the arrays that the build
// leaves behind and filling them once, in plain memory and in blocks taken
// as the library takes its arrays. Each measurement
// is a process of its own; builds and fills alternate, so that both see the
// same load.
void BM_first_build_of_a_fresh_process(benchmark::State& state) {
  set_up_folder();
  const MeshSize m = meshes[state.range(0)];
  const std::vector<std::string> build_args{"build", std::to_string(m.nx), std::to_string(m.nz),
                                            std::to_string(state.range(1))};
  std::vector<double> builds, fills, block_fills, peaks;
  for (auto _ : state) {
    const std::vector<long long> built = run_fresh_process(build_args);
    if (built.size() < 3) {
      state.SkipWithError("the fresh build failed");
      return;
    }
    std::vector<std::string> fill_args{"fill"};
    double bytes = 0;
    for (std::size_t k = 1; k + 1 < built.size(); ++k) {  // the last is the peak
      fill_args.push_back(std::to_string(built[k]));
      bytes += static_cast<double>(built[k]);
    }
    const std::vector<long long> filled = run_fresh_process(fill_args);
    fill_args[0] = "fill-blocks";
    const std::vector<long long> filled_blocks = run_fresh_process(fill_args);
    if (filled.size() != 1 || filled_blocks.size() != 1) {
      state.SkipWithError("the fill failed");
      return;
    }
    builds.push_back(static_cast<double>(built[0]) * 1e-9);
    peaks.push_back(static_cast<double>(built.back()) / bytes);
    fills.push_back(static_cast<double>(filled[0]) * 1e-9);
    block_fills.push_back(static_cast<double>(filled_blocks[0]) * 1e-9);
    state.SetIterationTime(builds.back());
    state.counters["result_MB"] = bytes * 1e-6;
  }
  state.counters["build_ms_median"] = median_of(builds) * 1e3;
  state.counters["fill_ms_median"] = median_of(fills) * 1e3;
  state.counters["build_per_fill"] = median_of(builds) / median_of(fills);
  state.counters["block_fill_ms_median"] = median_of(block_fills) * 1e3;
  state.counters["build_per_block_fill"] = median_of(builds) / median_of(block_fills);
  // The most memory the build held at once per byte that it keeps.
  state.counters["peak_per_kept"] = median_of(peaks);
}

// The speed of the core itself: products of a vector with values picked by
// column numbers, summed in four chains, as a sparse product runs its rows,
// on arrays that stay in the first-level cache, so that no memory takes
// part; the fastest of three passes over 10^8 entries. On a virtual machine
// whose host shares its cores with other work this figure moves, and every
// time measured beside it moves with it; the scripts run it before and after
// each run.
void BM_core_speed(benchmark::State& state) {
  constexpr std::size_t length = 1024;
  constexpr int passes = 100'000;
  std::vector<double> a(length), x(length);
  std::vector<int> col(length);
  for (std::size_t k = 0; k < length; ++k) {
    a[k] = 1.0 + 1e-9 * static_cast<double>(k);
    x[k] = 1.0 - 1e-9 * static_cast<double>(k);
    col[k] = static_cast<int>((k * 7) % length);
  }
  double best = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    for (int pass = 0; pass < passes; ++pass) {
      for (std::size_t k = 0; k < length; k += 4)
        for (std::size_t j = 0; j < 4; ++j) s[j] = s[j] + a[k + j] * x[static_cast<std::size_t>(col[k + j])];
      benchmark::DoNotOptimize(s);
    }
    best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["ns_per_entry"] = best / (static_cast<double>(passes) * static_cast<double>(length));
}

void mesh_and_dip(benchmark::internal::Benchmark* b) {
  for (int dip = 0; dip <= 1; ++dip)
    for (int m = 0; m < 3; ++m) b->Args({m, dip});
  b->ArgNames({"mesh", "dip"});
}

BENCHMARK(BM_core_speed)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_model)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_first_build_of_a_fresh_process)
    ->Apply(mesh_and_dip)
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_build_model_objective)->Apply(mesh_and_dip)->Unit(benchmark::kMillisecond);
// 41 calls each, as the peer times them.
BENCHMARK(BM_apply_wtw)->Apply(mesh_and_dip)->UseManualTime()->Iterations(41)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_model_norm_components)
    ->Apply(mesh_and_dip)
    ->UseManualTime()
    ->Iterations(41)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_quadratic_form)->Apply(mesh_and_dip)->UseManualTime()->Iterations(41)->Unit(benchmark::kMillisecond);

}  // namespace
