// Puts the mesh, the map and the objective back to their starting state, so
// that one process can build one objective after another (tests, benchmarks).
#pragma once

#include "quorvane/mesh/mesh.hpp"
#include "quorvane/mesh/topography.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/sum_matrix.hpp"

namespace quorvane::testing {

inline void reset_objective() {
  using namespace model_objective;
  wtw_comp = {};
  ncomp = 0;
  WTW = {};
  wtw_ja = {};
  wtw_ia = {};
}

inline void reset_mesh_and_map() {
  reset_objective();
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
}

}  // namespace quorvane::testing
