// The topography reader on a profile of 10^6 points over a mesh of 10^4
// columns (50 rows), against reading the same file's numbers alone: the
// difference is what the padding, the walk and the air-cell counts cost.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "quorvane/common/freeform.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/mesh/topography.hpp"

namespace {

using namespace quorvane;

constexpr int npoints = 1000000;
constexpr int ncolumns = 10000;

// Writes the mesh and the profile into a directory of their own, made the
// working directory, opens the log and reads the mesh; once per process.
bool set_up() {
  static const bool done = [] {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("quorvane-bench-topo-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    if (FILE* f = std::fopen("mesh", "w")) {
      std::fprintf(f, "1\n0 %d %d\n1\n0 100 50\n", ncolumns, ncolumns);
      std::fclose(f);
    }
    if (FILE* f = std::fopen("topo", "w")) {
      // A rolling surface between elevations 930 and 970 (zref 1000), from
      // x = -5 to x = 10005.
      std::fprintf(f, "%d 1000.0\n", npoints);
      const double step = (ncolumns + 10.0) / (npoints - 1);
      for (int p = 0; p < npoints; ++p) {
        const double x = -5.0 + step * p;
        std::fprintf(f, "%.6f %.6f\n", x, 950.0 + 20.0 * std::sin(x / 37.0));
      }
      std::fclose(f);
    }
    set_fp_environment();
    open_log();
    read_mesh("mesh");
    return true;
  }();
  return done;
}

void BM_read_topography(benchmark::State& state) {
  set_up();
  for (auto _ : state) {
    if (topo_data::nair.allocated()) topo_data::nair.deallocate();
    if (topo_data::ztopo.allocated()) topo_data::ztopo.deallocate();
    read_topography(true, "topo", mesh_data::xnode, mesh_data::znode);
    benchmark::DoNotOptimize(topo_data::nair.data());
  }
  state.SetItemsProcessed(state.iterations() * npoints);
}

void BM_read_numbers_only(benchmark::State& state) {
  set_up();
  for (auto _ : state) {
    if (!open_input(1, "topo")) state.SkipWithError("cannot open topo");
    int npt = 0;
    double zref = 0.0;
    {
      FreeRead in(1);
      in.get(npt).get(zref);
    }
    double sum = 0.0;
    for (int p = 0; p < npt; ++p) {
      double x = 0.0;
      double z = 0.0;
      FreeRead in(1);
      in.get(x).get(z);
      sum += x + z;
    }
    quorvane::close(1);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * npoints);
}

BENCHMARK(BM_read_numbers_only)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_topography)->Unit(benchmark::kMillisecond);

}  // namespace
