// The mesh, and cell model files.
//
// read_mesh (or read_mesh_and_topography) fills mesh_data once per process,
// after open_log(); every routine that looks at cells needs it. A cell model
// is the caller's Array2<double>, allocated (nx, nz) before it is read or
// written; the routines take nx and nz from mesh_data, not from the array.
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

// Reads the mesh file and sets all of mesh_data, allocating its arrays. Needs
// the log open. Runs once per process: a second call, or
// read_mesh_and_topography after it, ends with the out-of-memory message.
void read_mesh(std::string_view meshfile);

// Reads a cell model file into model (nx, nz), after checking its counts
// against the mesh. model_label names the model in messages and the log.
// Needs the log open, the mesh read and model allocated (nx, nz): an
// unallocated or smaller array ends the run with an index failure. Sets no
// module data; may run any number of times.
void read_model(std::string_view filename, std::string_view model_label, Array2<double>& model);

// Writes model (nx, nz) as a cell model file, created or replaced. Needs the
// mesh read; writes nothing to the log; may run any number of times.
void write_model(std::string_view filename, const Array2<double>& model);

}  // namespace quorvane
