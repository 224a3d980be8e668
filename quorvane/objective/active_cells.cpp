/*
 * Turns mesh cells into inversion parameters and remembers what the other cells hold.
 * read_active_cells starts every cell at 1 and may overwrite the values from a file through
 * read_active_cell_file. It then walks the cells in memory order (i fastest) to build actidx:
 * cells marked 0, and air cells from topo_data::nair, get 0, value-1 cells get 1, 2, … and value
 * -1 cells get -1, -2, …. save_inactive_values and set_all_active later read that map and its
 * counts, and both need the mesh and the topography read first.
 */
#include "quorvane/objective/active_cells.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "quorvane/common/format.hpp"
#include "quorvane/common/freeform.hpp"
#include "quorvane/common/input_lines.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/mesh/topography.hpp"

namespace quorvane {

namespace {

constexpr int active_unit = 1;

[[noreturn]] void active_read_error(std::string_view fname) {
  to_console_then_log({"", "Error reading active cell file " + std::string(trim_right(fname))});
  stop();
}

// The air-cell counts of the topography, one per mesh column.
const int* air_cell_counts(const char* routine) {
  const Array1<int>& nair = topo_data::nair;
  // A size below nx means the topography was never read, or was read over a mesh with fewer
  // columns.
  if (!nair.allocated() || nair.size() < mesh_data::nx)
    unchecked_failure(std::string(routine) + ": the topography has not been read for this mesh");
  return nair.data();
}

}  // namespace

void read_active_cell_file(std::string_view fname, Array2<int>& iarr) {
  const int nx = mesh_data::nx;
  const int nz = mesh_data::nz;
  if (iarr.extent(1) < nx || iarr.extent(2) < nz) consistency_stop("iarr smaller than (nx, nz)");

  if (!open_input(active_unit, fname)) file_not_found("active cells", fname);
  // Counts left unread by an empty value or a "/" match no mesh.
  int n1 = -1;
  int n2 = -1;
  {
    FreeRead in(active_unit);
    in.get(n1).get(n2);
    if (in.status() == ReadStatus::error) active_read_error(fname);
    require_ok(in, active_unit);  // the end of the file here is not checked
  }
  // The header counts must equal the mesh exactly: a file for 40 by 20 cells stops a run on a 40
  // by 21 mesh.
  if (n1 != nx || n2 != nz) {
    to_console_then_log({"", "Error: inconsistent dimension in " + std::string(trim_right(fname))});
    stop();
  }

  // One read for all values; row k of the leading block is contiguous.
  const std::size_t ld = static_cast<std::size_t>(iarr.extent(1));
  {
    FreeRead in(active_unit);
    // Row k fills the first nx of its ld slots, from offset (k-1)·ld. With ld = 50 and nx = 40,
    // row 2 starts at 50 and slots 40..49 keep their contents.
    for (int k = 1; k <= nz && in.ok(); ++k)
      in.get(iarr.span().subspan(static_cast<std::size_t>(k - 1) * ld, static_cast<std::size_t>(nx)));
    if (!in.ok()) active_read_error(fname);
  }
  close(active_unit);

  for (int k = 1; k <= nz; ++k) {
    const int* row = iarr.data() + static_cast<std::size_t>(k - 1) * ld;
    for (int i = 0; i < nx; ++i) {
      // Only the leading nx by nz block is checked, which is the part just read.
      if (row[i] < -1 || row[i] > 1) {
        to_console_then_log({"", "Error: values in the active cell file should be -1, 0 or 1.",
                             trim_right(fname)});
        stop();
      }
    }
  }
  to_log({"active cells were read from file: " + std::string(trim_right(fname))});
}

void read_active_cells(std::string_view fname) {
  using namespace active_cells;
  const int nx = mesh_data::nx;
  const int nz = mesh_data::nz;
  // Parameter numbers are 32-bit: a mesh with more cells cannot be numbered.
  if (static_cast<std::int64_t>(nx) * nz > std::numeric_limits<int>::max())
    unchecked_failure("allocation failed: more cells than 32-bit parameter numbers can count");
  const int* nair = air_cell_counts("read_active_cells");

  // Cells that the file's read leaves unchanged count as active, as they
  // would without a file.
  Array2<int> value;
  value.allocate(nx, nz);
  value.fill(1);
  if (!is_blank(fname)) read_active_cell_file(fname, value);

  actidx.allocate(nx, nz);
  const int* v = value.data();
  int* idx = actidx.data();
  for (int k = 1; k <= nz; ++k) {
    for (int i = 1; i <= nx; ++i, ++v, ++idx) {
      // The air test comes before the file's value, so the top nair rows of a column are inactive
      // even where the file says 1. With nair = 2, rows k = 1 and 2 get 0.
      if (*v == 0 || k <= nair[i - 1]) {
        *idx = 0;
        ++ninactive;
      } else if (*v == 1) {
        *idx = ++npar;
      } else {
        *idx = -(++ninfluence);
      }
    }
  }
  // This counts every cell, air cells included, not only the numbered ones.
  ncells = nx * nz;

  to_log({Line().a("# of cells:", 33).i(nx, 5).a(" x").i(nz, 5)});
  to_log({Line().a("total # of cells:", 33).i(ncells, 6)});
  to_log({Line().a("# of active cells:", 33).i(npar, 6)});
  if (ninfluence >= 1) to_log({Line().a("# of inactive cells (influence):", 33).i(ninfluence, 6)});
  if (ninactive >= 1) to_log({Line().a("# of inactive cells:", 33).i(ninactive, 6)});

  // The counts are logged before this stop, so the log shows how many cells were inactive.
  if (npar == 0) {
    to_console_then_log({"", "Error: all cells are inactive."});
    stop();
  }
  to_log({""});
}

void save_inactive_values(const Array2<double>& model, bool log_model) {
  using namespace active_cells;
  // With no cells of either kind, m_inactive and m_influence stay unallocated.
  if (ninactive == 0 && ninfluence == 0) return;
  const int nx = mesh_data::nx;
  const int nz = mesh_data::nz;
  const int* nair = air_cell_counts("save_inactive_values");
  m_inactive.allocate(ninactive);
  m_influence.allocate(ninfluence);

  // While every cell is active the map is held in the copy.
  const Array2<int>& map = actidx_save.allocated() ? actidx_save : actidx;
  int p = 0;
  for (int k = 1; k <= nz; ++k) {
    for (int i = 1; i <= nx; ++i) {
      const int a = map(i, k);
      if (a == 0) {
        ++p;
        // A cell below the surface keeps its model value. An air cell keeps 0, or 1e-8 with
        // log_model, which the negated logarithm below turns into about 18.42.
        if (k > nair[i - 1])
          m_inactive(p) = model(i, k);
        else
          m_inactive(p) = log_model ? 1e-8 : 0.0;
      } else if (a < 0) {
        // The influence number is the negated map value: a = -3 goes to m_influence(3).
        m_influence(-static_cast<std::int64_t>(a)) = model(i, k);
      }
    }
  }

  if (log_model) {
    for (double& x : m_inactive.span()) x = -std::log(x);
    for (double& x : m_influence.span()) x = -std::log(x);
  }
}

void set_all_active(bool all_active) {
  using namespace active_cells;
  if (all_active) {
    if (!actidx.allocated()) unchecked_failure("set_all_active: the active-cell map has not been built");
    if (actidx_save.allocated())
      unchecked_failure("allocating an array that is already allocated: actidx_save (every cell is already active)");
    // The copy is allocated before any renumbering, so the original numbering survives in
    // actidx_save.
    actidx_save.allocate(actidx.extent(1), actidx.extent(2));
    npar_save = npar;
    // Cell order is memory order: cell (i, k) becomes parameter (k - 1) * nx + i.
    const int* from = actidx.data();
    int* save = actidx_save.data();
    int* idx = actidx.data();
    const std::int64_t n = actidx.size();  // within the 32-bit range: the map was numbered
    int c = 0;
    for (std::int64_t e = 0; e < n; ++e) {
      save[e] = from[e];
      // Numbering follows memory order. With nx = 3, cell (2, 2) sits at offset 4 and becomes
      // parameter 5 = (2 - 1)·3 + 2.
      idx[e] = ++c;
    }
    npar = c;
  } else {
    if (!actidx_save.allocated())
      unchecked_failure("releasing an array that is not allocated: actidx_save (every cell is not active)");
    const int* save = actidx_save.data();
    int* idx = actidx.data();
    const std::int64_t n = actidx.size();
    // The map is copied back element by element, undoing the renumbering done by the true branch.
    for (std::int64_t e = 0; e < n; ++e) idx[e] = save[e];
    npar = npar_save;
    actidx_save.deallocate();
    npar_save = 0;
  }
}

}  // namespace quorvane
