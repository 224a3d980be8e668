// Puts the library's module data back to their starting state, so that one
// process can run a reader on many inputs.
#pragma once

#include "mesh/mesh.hpp"

namespace quorvane::fuzz {

inline void reset_all() {
  close_all();
  mesh_data::nnx = mesh_data::nnz = mesh_data::nx = mesh_data::nz = 0;
  mesh_data::xnode = {};
  mesh_data::znode = {};
  mesh_data::dx = {};
  mesh_data::dz = {};
  mesh_data::xc = {};
  mesh_data::zc = {};
  mesh_data::xmid = mesh_data::ztop = 0.0;
  mesh_data::nnode = mesh_data::nnz_plus_1 = 0;
}

}  // namespace quorvane::fuzz
