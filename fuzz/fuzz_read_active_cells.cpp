// The active-cell map from an arbitrary file over a fixed mesh, without
// topography; the first byte chooses between the map and the plain file reader.
#include "harness.hpp"
#include "quorvane/mesh/topography.hpp"
#include "quorvane/objective/active_cells.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  if (size == 0) return 0;
  const bool map = (data[0] & 1) != 0;
  fuzz::write_fixed_mesh();
  fuzz::write_input("active", data + 1, size - 1);
  fuzz::run([map] {
    open_log();
    read_mesh_and_topography("mesh", "", false);
    if (map) {
      read_active_cells("active");
    } else {
      Array2<int> iarr;
      iarr.allocate(mesh_data::nx + 1, mesh_data::nz);
      read_active_cell_file("active", iarr);
    }
  });
  return 0;
}
