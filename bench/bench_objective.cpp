// The model objective on meshes of 100 x 50, 300 x 100 and 1000 x 500 cells,
// every cell a parameter, all weights 1: the build without a dip and with a
// dipping background, the product with a model and the norm components; and,
// for scale, read_model reading a model file of the largest mesh.
//
// Items are parameters, so items per second compare the meshes directly. The
// builds also report the bytes and lines they log (with a dipping background
// most rows warn that their diagonal is not dominant).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "quorvane/common/array.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/mesh/topography.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/model_alphas.hpp"
#include "quorvane/objective/model_norms.hpp"
#include "quorvane/objective/model_objective.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using namespace quorvane;

struct MeshSize {
  int nx;
  int nz;
};
constexpr MeshSize meshes[] = {{100, 50}, {300, 100}, {1000, 500}};

void write_text(const char* name, const std::string& text) {
  if (std::FILE* f = std::fopen(name, "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

// A working folder of its own for the whole run.
void set_up_folder() {
  static const bool done = [] {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("quorvane-bench-objective-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    set_fp_environment();
    // A dipping background of 30 degrees with unequal x and z smoothness; the
    // one region lies outside every mesh.
    write_text("dip", "0.01 1.0 3.0 30.0\n1\n0.01 1 1 0 3\n-100 -100\n-90 -100\n-90 -90\n");
    return true;
  }();
  (void)done;
}

void free_objective() {
  using namespace model_objective;
  wtw_comp = {};
  ncomp = 0;
  WTW = {};
  wtw_ja = {};
  wtw_ia = {};
}

// The mesh of the given size with every cell a parameter; the module data of
// an earlier mesh are dropped first, as a fresh process would have them.
int current_mesh = -1;
void use_mesh(int index) {
  set_up_folder();
  if (index == current_mesh) return;
  free_objective();
  mesh_data::xnode = {};
  mesh_data::znode = {};
  mesh_data::dx = {};
  mesh_data::dz = {};
  mesh_data::xc = {};
  mesh_data::zc = {};
  topo_data::ztopo = {};
  topo_data::nair = {};
  active_cells::actidx = {};
  active_cells::m_inactive = {};
  active_cells::m_influence = {};
  active_cells::npar = active_cells::ninactive = active_cells::ninfluence = active_cells::ncells = 0;
  const MeshSize m = meshes[index];
  write_text("mesh", "2\n0 " + std::to_string(m.nx / 2) + " " + std::to_string(m.nx / 2) + "\n" +
                         std::to_string(2 * m.nx) + " " + std::to_string(m.nx - m.nx / 2) + "\n1\n0 " +
                         std::to_string(m.nz * 2) + " " + std::to_string(m.nz) + "\n");
  open_log();
  read_mesh_and_topography("mesh", "", false);
  read_active_cells("");
  model_alphas::a_s = 0.01;
  model_alphas::a_x = 1.0;
  model_alphas::a_z = 1.0;
  current_mesh = index;
}

void fresh_log() {
  quorvane::close(log_unit);
  open_log();
}

void build(benchmark::State& state, bool dip) {
  try {
    build_model_objective(0, {}, dip ? 1 : 0, "dip", true);
  } catch (const Termination& t) {
    state.SkipWithError(t.text().c_str());
  }
}

void run_builds(benchmark::State& state, bool warm_up) {
  const bool dip = state.range(1) != 0;
  use_mesh(static_cast<int>(state.range(0)));
  if (warm_up) {
    free_objective();
    fresh_log();
    build(state, dip);
  }
  for (auto _ : state) {
    state.PauseTiming();
    free_objective();
    fresh_log();
    state.ResumeTiming();
    build(state, dip);
  }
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

void BM_build_model_objective(benchmark::State& state) { run_builds(state, false); }

// The same with the memory that a build frees kept by the allocator for the
// next one, after one build outside the timing, so that the figures leave
// out the system's cost of handing out fresh pages (which the plain runs pay
// on every build of the largest mesh, whose blocks go back to the system).
void BM_build_model_objective_memory_kept(benchmark::State& state) {
#if defined(__GLIBC__)
  static const bool kept = [] {
    mallopt(M_MMAP_MAX, 0);  // every block from the heap, which is never trimmed
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    return true;
  }();
  (void)kept;
#endif
  run_builds(state, true);
}

// The objective of the mesh, built once per mesh and kind.
int built_for = -1;
void use_objective(benchmark::State& state) {
  const int key = static_cast<int>(state.range(0) * 2 + state.range(1));
  use_mesh(static_cast<int>(state.range(0)));
  if (built_for == key) return;
  free_objective();
  fresh_log();
  build(state, state.range(1) != 0);
  built_for = key;
}

std::vector<double> model_of(int n, double phase) {
  std::vector<double> m(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) m[static_cast<std::size_t>(i)] = std::sin(0.001 * i + phase);
  return m;
}

void BM_apply_wtw(benchmark::State& state) {
  use_objective(state);
  const int n = active_cells::npar;
  const std::vector<double> m = model_of(n, 0.0), mref = model_of(n, 1.0);
  std::vector<double> g(m.size());
  for (auto _ : state) {
    apply_wtw(m, mref, g);
    benchmark::DoNotOptimize(g.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_model_norm_components(benchmark::State& state) {
  use_objective(state);
  const int n = active_cells::npar;
  const std::vector<double> m = model_of(n, 0.0), mref = model_of(n, 1.0);
  double phi[4];
  for (auto _ : state) {
    model_norm_components(m, mref, phi);
    benchmark::DoNotOptimize(phi);
  }
  state.SetItemsProcessed(state.iterations() * n);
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

void mesh_and_dip(benchmark::internal::Benchmark* b) {
  for (int dip = 0; dip <= 1; ++dip)
    for (int m = 0; m < 3; ++m) b->Args({m, dip});
  b->ArgNames({"mesh", "dip"});
}

BENCHMARK(BM_read_model)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_build_model_objective)->Apply(mesh_and_dip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_apply_wtw)->Apply(mesh_and_dip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_model_norm_components)->Apply(mesh_and_dip)->Unit(benchmark::kMillisecond);
// Last: it changes the allocator's settings for the rest of the run.
BENCHMARK(BM_build_model_objective_memory_kept)->Apply(mesh_and_dip)->Unit(benchmark::kMillisecond);

}  // namespace
