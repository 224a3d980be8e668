// The ground surface over the mesh: the surface depth at every x node and the
// number of air cells (cells above the surface) at the top of every column.
#pragma once

#include <string_view>

#include "quorvane/common/array.hpp"

namespace quorvane {

namespace topo_data {
inline Array1<double> ztopo;  // (nnx) depth of the surface at each x node
inline Array1<int> nair;      // (nx) cells above the surface in each column
inline bool have_topo = false;  // whether a topography file was read
}  // namespace topo_data

// read_mesh(meshfile), then read_topography(use_topo, topofile) over the
// mesh's nodes: in place of read_mesh, not after it. Needs the log open; sets
// mesh_data and topo_data; runs once per process.
void read_mesh_and_topography(std::string_view meshfile, std::string_view topofile, bool use_topo);

// Fills topo_data from the topography file (when use_topo is true) over the
// nodes xnode (1:nnx) and znode (1:nnz), each strictly increasing (those of
// mesh_data once the mesh is read). Without a file the surface is the top of
// the mesh and no cell lies above it. Needs the log open. Runs once per
// process, with or without a file, before read_active_cells and
// save_inactive_values; a second call is an unchecked allocation failure.
void read_topography(bool use_topo, std::string_view topofile, const Array1<double>& xnode,
                     const Array1<double>& znode);

}  // namespace quorvane
