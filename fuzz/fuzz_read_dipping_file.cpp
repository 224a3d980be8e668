#include "harness.hpp"
#include "quorvane/objective/dipping_zones.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  fuzz::write_fixed_mesh();
  fuzz::write_input("dip", data, size);
  fuzz::run([] {
    open_log();
    read_mesh("mesh");
    Array2<int> zone;
    zone.allocate(mesh_data::nx, mesh_data::nz);
    int nzone = 0;
    read_dipping_file(1, "dip", zone, nzone);
  });
  return 0;
}
