// Which mesh cells are parameters of the inversion: the active-cell map, the
// kept values of the cells that are not parameters, and the switch that makes
// every cell a parameter for a while.
#pragma once

#include <string_view>

#include "quorvane/common/array.hpp"

namespace quorvane {

namespace active_cells {
// (nx, nz): > 0 the cell's parameter number, 0 inactive (file value 0 or an
// air cell), < 0 an influence cell (-1 for the first in cell order, ...).
inline Array2<int> actidx;
inline int npar = 0;        // parameter cells
inline int ninactive = 0;   // cells with actidx 0
inline int ninfluence = 0;  // influence cells
inline int ncells = 0;      // nx * nz

inline Array1<double> m_inactive;   // (ninactive) kept value of each inactive cell, cell order
inline Array1<double> m_influence;  // (ninfluence) m_influence(n): the cell with actidx -n
inline Array2<int> actidx_save;     // (nx, nz) the map, held while every cell is active
inline int npar_save = 0;           // npar of the map while every cell is active
}  // namespace active_cells

// Builds the map from the active cell file fname, or with every cell active
// when fname is blank; cells above the surface are always inactive. Sets
// actidx, npar, ninactive, ninfluence and ncells. Needs the log open, the mesh
// read and the topography reader run. Runs once per process: a second call is
// an unchecked allocation failure.
void read_active_cells(std::string_view fname);

// Reads and checks an active cell file into the leading nx by nz block of
// iarr, in cell order; the other elements keep their contents. Needs the log
// open, the mesh read and iarr allocated at least (nx, nz). Sets no module
// data; may run any number of times, before or after the map is built.
void read_active_cell_file(std::string_view fname, Array2<int>& iarr);

// Keeps the values of model (nx, nz) in the inactive and influence cells, as
// -ln(value) when log_model is true; an air cell keeps 0 (1e-8 before the
// logarithm). Sets m_inactive and m_influence. Needs the map built and model
// allocated (nx, nz). With inactive or influence cells it allocates, so it
// runs once per process (again: an unchecked allocation failure).
void save_inactive_values(const Array2<double>& model, bool log_model);

// true: numbers every cell as a parameter (npar = nx·nz), keeping the map and
// its npar in actidx_save and npar_save; false: restores both and frees the
// copy. Needs the map built. The two alternate, beginning with true, any
// number of times; any other order is an unchecked failure.
void set_all_active(bool all_active);

}  // namespace quorvane
