// The objective build as an inversion program meets it: the first build of a
// fresh process. bench_objective runs this program once per measurement.
//
//   objective_fresh_build build NX NZ DIP
//     builds the objective of NX by NZ unit cells (with the dipping
//     background when DIP is 1) in the working folder and prints the time of
//     build_model_objective in nanoseconds, then the bytes of every array the
//     build leaves behind: the values, columns and row starts of each
//     component and of the sum (its entries, not its unused room), and last
//     the most memory the build held at once beyond what the process held
//     before it (resident bytes).
//   objective_fresh_build fill BYTES...
//     after the same set-up, allocates arrays of the given sizes and fills
//     them, and prints the time in nanoseconds: the floor of a build that
//     only wrote its results once into fresh memory.
//   objective_fresh_build fill-blocks BYTES...
//     the same with the arrays taken as the library takes its own (large
//     ones in whole huge pages).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/objective_setup.hpp"
#include "quorvane/common/array.hpp"
#include "quorvane/common/internal/scratch.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/objective/model_objective.hpp"

namespace {

using namespace quorvane;
using clock_type = std::chrono::steady_clock;

long long nanoseconds_since(clock_type::time_point t0) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - t0).count();
}

// A figure of /proc/self/status in bytes (VmRSS, VmHWM), 0 where the
// system has none.
long long status_bytes(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key) + 1) * 1024;
  return 0;
}

int build(int nx, int nz, bool dip) {
  bench::write_objective_inputs(nx, nz);
  bench::read_objective_inputs();
  // The high-water mark starts again from what the process holds now.
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  const long long before = status_bytes("VmRSS:");
  const clock_type::time_point t0 = clock_type::now();
  build_model_objective(0, {}, dip ? 1 : 0, bench::dip_file, true);
  const long long ns = nanoseconds_since(t0);
  const long long peak = status_bytes("VmHWM:") - before;

  using namespace model_objective;
  std::printf("%lld", ns);
  auto add = [](std::int64_t bytes) { std::printf(" %lld", static_cast<long long>(bytes)); };
  for (int k = 1; k <= ncomp; ++k) {
    const sparse_matrix& c = wtw_comp(k);
    add(std::int64_t{c.a.size()} * 8);
    add(std::int64_t{c.ja.size()} * 4);
    add(std::int64_t{c.ia.size()} * 4);
  }
  const std::int64_t entries = std::int64_t{wtw_ia(active_cells::npar + 1)} - 1;
  add(entries * 8);
  add(entries * 4);
  add(std::int64_t{wtw_ia.size()} * 4);
  std::printf(" %lld\n", peak);
  return 0;
}

int fill(int argc, char** argv, bool as_blocks) {
  bench::write_objective_inputs(10, 10);
  bench::read_objective_inputs();
  std::vector<std::unique_ptr<unsigned char[]>> plain;
  std::vector<detail::Scratch<unsigned char>> blocks;
  plain.reserve(static_cast<std::size_t>(argc));
  blocks.reserve(static_cast<std::size_t>(argc));
  const clock_type::time_point t0 = clock_type::now();
  for (int i = 0; i < argc; ++i) {
    const std::size_t bytes = std::strtoull(argv[i], nullptr, 10);
    unsigned char* p = nullptr;
    if (as_blocks) {
      blocks.push_back(detail::raw_scratch<unsigned char>(static_cast<std::int64_t>(bytes)));
      p = blocks.back().get();
    } else {
      plain.push_back(std::make_unique_for_overwrite<unsigned char[]>(bytes));
      p = plain.back().get();
    }
    std::memset(p, 1, bytes);
  }
  const long long ns = nanoseconds_since(t0);
  std::printf("%lld\n", ns);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  set_fp_environment();
  if (argc == 5 && std::strcmp(argv[1], "build") == 0)
    return run_guarded([&] { build(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]) == 1); });
  if (argc >= 2 && std::strcmp(argv[1], "fill") == 0) return fill(argc - 2, argv + 2, false);
  if (argc >= 2 && std::strcmp(argv[1], "fill-blocks") == 0) return fill(argc - 2, argv + 2, true);
  std::fprintf(stderr, "usage: objective_fresh_build build NX NZ DIP | fill BYTES... | fill-blocks BYTES...\n");
  return 2;
}
