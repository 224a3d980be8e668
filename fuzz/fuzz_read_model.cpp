// A model file read against a fixed mesh of 4 by 3 cells.
#include "harness.hpp"
#include "quorvane/mesh/mesh.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  static const char mesh[] = "1\n0 40 4\n1\n0 30 3\n";
  fuzz::enter_scratch_directory();
  fuzz::write_input("mesh", reinterpret_cast<const std::uint8_t*>(mesh), sizeof mesh - 1);
  fuzz::write_input("model", data, size);
  fuzz::run([] {
    open_log();
    read_mesh("mesh");
    Array2<double> model;
    model.allocate(mesh_data::nx, mesh_data::nz);
    read_model("model", "background", model);
  });
  return 0;
}
