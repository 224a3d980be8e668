// The mesh, and cell model files.
#pragma once

#include <string_view>

#include "quorvane/common/array.hpp"

namespace quorvane {

namespace mesh_data {
inline int nnx = 0;         // x nodes
inline int nnz = 0;         // z nodes
inline int nx = 0;          // cells in x: nnx - 1
inline int nz = 0;          // cells in z: nnz - 1
inline Array1<double> xnode;  // (nnx), strictly increasing
inline Array1<double> znode;  // (nnz), depth, strictly increasing
inline Array1<double> dx;     // (nx) cell widths
inline Array1<double> dz;     // (nz) cell thicknesses
inline Array1<double> xc;     // (nx) cell centres in x
inline Array1<double> zc;     // (nz) cell centres in z
inline double xmid = 0.0;
inline double ztop = 0.0;
inline int nnode = 0;
inline int nnz_plus_1 = 0;
}  // namespace mesh_data

// Reads the mesh file into mesh_data. Needs the log open; runs once per process.
void read_mesh(std::string_view meshfile);

// Reads a cell model file into model (nx, nz), after checking its counts
// against the mesh. model_label names the model in messages and the log.
void read_model(std::string_view filename, std::string_view model_label, Array2<double>& model);

// Writes model (nx, nz) as a cell model file, created or replaced.
void write_model(std::string_view filename, const Array2<double>& model);

}  // namespace quorvane
