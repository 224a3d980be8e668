#include "quorvane/mesh/mesh.hpp"

#include <cstdint>
#include <string>

#include "quorvane/common/format.hpp"
#include "quorvane/common/freeform.hpp"
#include "quorvane/common/input_lines.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"

namespace quorvane {

namespace {

constexpr int mesh_unit = 1;
constexpr int model_in_unit = 1;
constexpr int model_out_unit = 7;
using detail::int_max;

[[noreturn]] void mesh_read_error(std::string_view meshfile) {
  to_log_then_console({"", "Error reading the mesh file: " + std::string(trim_right(meshfile))});
  stop();
}

[[noreturn]] void mesh_message(std::string_view text, std::string_view meshfile) {
  to_console_then_log({"", text, trim_right(meshfile)});
  stop();
}

// First pass over one direction: the segment count, then each segment's
// values. Returns the node count 1 + the sum of the cell counts. A negative
// cell count is refused like unreadable input, before any array is sized, so
// that both passes always agree on the number of nodes.
std::int64_t count_nodes(std::string_view meshfile) {
  int nseg = 0;
  {
    FreeRead in(mesh_unit);
    in.get(nseg);
    if (!in.ok()) mesh_read_error(meshfile);
  }
  std::int64_t nodes = 1;
  for (int j = 1; j <= nseg; ++j) {
    double start = 0.0, end = 0.0;
    int count = 0;
    FreeRead in(mesh_unit);
    if (j == 1) in.get(start);
    in.get(end).get(count);
    if (!in.ok() || count < 0) mesh_read_error(meshfile);
    // Kept just above the integer range at most, so that it never overflows.
    nodes = std::min(nodes + count, int_max + 1);
  }
  return nodes;
}

// Second pass over one direction: lays the nodes by accumulation and the
// widths of the cells. The first pass has read the same values.
void lay_nodes(Array1<double>& node, Array1<double>& width) {
  int nseg = 0;
  {
    FreeRead in(mesh_unit);
    in.get(nseg);
    require_ok(in, mesh_unit);
  }
  double prev_end = 0.0;
  int i = 0;
  for (int j = 1; j <= nseg; ++j) {
    double start = prev_end, end = 0.0;
    int count = 0;
    FreeRead in(mesh_unit);
    if (j == 1) in.get(start);
    in.get(end).get(count);
    require_ok(in, mesh_unit);
    if (j == 1) node(1) = start;
    const double w = (end - start) / static_cast<double>(count);
    for (int c = 0; c < count; ++c) {
      ++i;
      width(i) = w;
      node(i + 1) = node(i) + w;
    }
    prev_end = end;
  }
}

// Widths that are not positive (NaN included) mean nodes out of order.
bool widths_positive(const Array1<double>& width) {
  for (double w : width.vector())
    if (!(w > 0.0)) return false;
  return true;
}

}  // namespace

void read_mesh(std::string_view meshfile) {
  using namespace mesh_data;
  if (!open_input(mesh_unit, meshfile)) file_not_found("mesh", meshfile);

  const std::int64_t nodes_x = count_nodes(meshfile);
  const std::int64_t nodes_z = count_nodes(meshfile);
  rewind(mesh_unit);

  if (nodes_x <= 1 || nodes_z <= 1) mesh_message("Error: # of cells in the mesh should be positive.", meshfile);

  // Node counts, or a node total, beyond the integer range cannot be held.
  if (nodes_x > int_max || nodes_z > int_max || nodes_x * nodes_z > int_max) out_of_memory();
  if (!xnode.try_allocate(nodes_x)) out_of_memory();
  if (!znode.try_allocate(nodes_z)) out_of_memory();
  if (!dx.try_allocate(nodes_x - 1)) out_of_memory();
  if (!dz.try_allocate(nodes_z - 1)) out_of_memory();
  nnx = static_cast<int>(nodes_x);
  nnz = static_cast<int>(nodes_z);

  lay_nodes(xnode, dx);
  if (!widths_positive(dx)) mesh_message("Error: X nodes should be in increasing order in the mesh.", meshfile);
  lay_nodes(znode, dz);
  if (!widths_positive(dz)) mesh_message("Error: Z nodes should be in increasing order in the mesh.", meshfile);

  close(mesh_unit);
  nx = nnx - 1;
  xmid = 0.5 * (xnode(1) + xnode(nnx));
  ztop = znode(1);
  nz = nnz - 1;
  xc.allocate(nx);
  zc.allocate(nz);
  for (int i = 1; i <= nx; ++i) xc(i) = 0.5 * (xnode(i + 1) + xnode(i));
  for (int k = 1; k <= nz; ++k) zc(k) = 0.5 * (znode(k + 1) + znode(k));
  nnode = nnx * nnz;
  nnz_plus_1 = nnz + 1;

  to_log({"", "mesh was read from: " + std::string(trim_right(meshfile))});
}

void read_model(std::string_view filename, std::string_view model_label, Array2<double>& model) {
  using namespace mesh_data;
  const std::string label(trim_right(model_label));
  const std::string name(trim_right(filename));
  auto read_error = [&] {
    to_console_then_log({"", "Error reading " + label + " model file " + name});
    stop();
  };

  if (!open_input(model_in_unit, filename)) file_not_found(model_label, filename);

  int n1 = 0, n2 = 0;
  {
    FreeRead in(model_in_unit);
    in.get(n1).get(n2);
    if (in.status() == ReadStatus::error) read_error();
    require_ok(in, model_in_unit);
  }
  if (n1 != nx || n2 != nz) {
    to_console_then_log({"", "Error: inconsistent dimension in " + name});
    stop();
  }
  {
    FreeRead in(model_in_unit);
    if (model.extent(1) == nx && model.extent(2) >= nz) {
      in.get(model.span().first(static_cast<std::size_t>(nx) * static_cast<std::size_t>(nz)));
    } else {
      for (int k = 1; k <= nz && in.ok(); ++k)
        for (int i = 1; i <= nx && in.ok(); ++i) in.get(model(i, k));
    }
    if (!in.ok()) read_error();
  }
  close(model_in_unit);
  to_log({label + " was read from file: " + name});
}

void write_model(std::string_view filename, const Array2<double>& model) {
  using namespace mesh_data;
  open_replacement(model_out_unit, filename);
  write_line(model_out_unit, Line().i(nx, 5).i(nz, 5));
  // Each row is one line of 13-column values with nothing after the last.
  std::string row;
  for (int k = 1; k <= nz; ++k) {
    row.clear();
    for (int i = 1; i <= nx; ++i) append_e(row, model(i, k), 13, 5);
    write_line(model_out_unit, row);
  }
  close(model_out_unit);
}

}  // namespace quorvane
