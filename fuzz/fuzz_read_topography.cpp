#include "harness.hpp"
#include "quorvane/mesh/topography.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  fuzz::write_fixed_mesh();
  fuzz::write_input("topo", data, size);
  fuzz::run([] {
    open_log();
    read_mesh_and_topography("mesh", "topo", true);
  });
  return 0;
}
