#include "harness.hpp"
#include "quorvane/objective/model_weights.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  fuzz::write_fixed_mesh();
  fuzz::write_input("weights", data, size);
  fuzz::run([] {
    open_log();
    read_mesh("mesh");
    Array2<double> s, x, z;
    s.allocate(mesh_data::nx, mesh_data::nz);
    x.allocate(mesh_data::nx, mesh_data::nz);
    z.allocate(mesh_data::nx, mesh_data::nz);
    read_weighting_file("weights", s, x, z);
  });
  return 0;
}
