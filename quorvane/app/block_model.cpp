// The block-model program: reads a mesh and a control file, sets a background
// (one value, or a model file), paints each block of the control file onto it
// and writes the model file.
#include "quorvane/app/block_model.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quorvane/common/array.hpp"
#include "quorvane/common/format.hpp"
#include "quorvane/common/freeform.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"

namespace quorvane {

namespace {

constexpr int control_unit = 3;
// Length of the file-name texts and of the control file's first line.
constexpr std::size_t text_length = 200;

void usage_text() {
  to_console({"", "Usage: quorvane mesh quorvane.inp outmodel", "For a sample input file type : quorvane -inp", ""});
}

void sample_text() {
  to_console({"",
                 "Usage: quorvane mesh quorvane.inp outmodel",
                 "",
                 "Sample quorvane input file:",
                 "",
                 "VALUE 0.001             ! background",
                 "2                       ! number of blocks",
                 "20. 80.   20. 60. 0.1   ! x1 x2  z1 z2  value (block 1)",
                 "-80. -10  10 40  0.0001 ! x1 x2  z1 z2  value (block 2)",
                 ""});
}

// The index of the node nearest v among node(1..n): the first node at or
// beyond v (the last node when there is none), or the one before it when that
// one is strictly nearer. A NaN coordinate gives n - 1.
//
// The nodes of a mesh never decrease, except that from the first NaN node on
// (a NaN end coordinate in the mesh file) every node is NaN, as each node is
// the one before it plus a width. "node(i) >= v" is false on that NaN tail and
// monotone before it, so a binary search over the leading non-NaN nodes finds
// the first qualifying node.
int nearest_index(const Array1<double>& node, int n, double v) {
  int i = n;
  if (!std::isnan(v)) {
    const double* first = node.data();
    const double* last = first + std::clamp(n, 0, node.size());
    if (first != last && std::isnan(last[-1]))
      last = std::partition_point(first, last, [](double x) { return !std::isnan(x); });
    const double* hit = std::partition_point(first, last, [v](double x) { return !(x >= v); });
    if (hit != last) i = static_cast<int>(hit - first) + 1;
  }
  if (i == 1) return 1;
  return std::abs(node(i - 1) - v) >= std::abs(node(i) - v) ? i : i - 1;
}

[[noreturn]] void reading_error(std::string_view ctlfile) {
  to_console_then_log({"", "Error reading input file: " + std::string(trim_right(ctlfile)), ""});
  stop();
}

// The background number after "VALUE", a single-line read from text with no
// status check. An empty value or a "/" assigns nothing: that ends the run as
// a missing number does, so the background is never undefined.
double background_value(std::string_view text) {
  double value = 0.0;
  FreeRead in(text);
  in.get(value);
  require_ok(in, control_unit);
  // Nothing assigned ends the run exactly as a read that found no number.
  if (in.assigned() == 0) read_failure(ReadStatus::end_of_file, control_unit);
  return value;
}

void paint_block(Array2<double>& model, double x1, double x2, double z1, double z2, double value) {
  if (x1 > x2) std::swap(x1, x2);
  if (z1 > z2) std::swap(z1, z2);
  int ix1 = 0, iz1 = 0, ix2 = 0, iz2 = 0;
  nearest_node(x1, z1, ix1, iz1);
  nearest_node(x2, z2, ix2, iz2);
  if (ix1 < 1 || ix2 - 1 > mesh_data::nx || iz1 < 1 || iz2 - 1 > mesh_data::nz) consistency_stop("bounds problem");
  for (int k = iz1; k <= iz2 - 1; ++k)
    for (int i = ix1; i <= ix2 - 1; ++i) model(i, k) = value;
}

}  // namespace

void nearest_node(double xpos, double zpos, int& ix, int& iz) {
  ix = nearest_index(mesh_data::xnode, mesh_data::nnx, xpos);
  iz = nearest_index(mesh_data::znode, mesh_data::nnz, zpos);
}

void block_model_main(const std::vector<std::string>& args) {
  if (args.size() == 1 && fixed(args[0], 4) == "-inp") {
    sample_text();
    stop();
  }
  if (args.size() != 3) {
    usage_text();
    stop();
  }

  open_log();

  const std::string meshfile = fixed(args[0], text_length);
  const std::string ctlfile = fixed(args[1], text_length);
  const std::string outfile = fixed(args[2], text_length);

  read_mesh(meshfile);
  Array2<double> model;
  model.allocate(mesh_data::nx, mesh_data::nz);

  if (!open_input(control_unit, ctlfile)) {
    to_console_then_log({"", "Error: input file not found: " + std::string(trim_right(ctlfile)), ""});
    stop();
  }

  // The first line: the background.
  const std::string line = read_line_unchecked(control_unit, text_length);
  const std::string_view first(line);
  if (first.substr(0, 4) == "FILE") {
    read_model(first.substr(4), "background", model);
  } else if (first.substr(0, 5) == "VALUE") {
    model.fill(background_value(first.substr(5)));
  } else {
    to_console_then_log(
        {"", "ERROR: expecting FILE or VALUE in the input file", std::string(trim_right(ctlfile)), ""});
    stop();
  }

  int nblock = 0;
  {
    FreeRead in(control_unit);
    in.get(nblock);
    if (!in.ok()) reading_error(ctlfile);
  }
  if (nblock < 0) {
    to_console_then_log({"", "Error: # of blocks should be positive."});
    stop();
  }

  // x1, x2, z1, z2, value. An empty value in a block keeps what the block
  // before it gave (0 for the first block).
  double b[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  for (int n = 1; n <= nblock; ++n) {
    {
      FreeRead in(control_unit);
      in.get(std::span<double>(b));
      if (!in.ok()) reading_error(ctlfile);
    }
    paint_block(model, b[0], b[1], b[2], b[3], b[4]);
  }

  close(control_unit);
  write_model(outfile, model);
  stop();
}

}  // namespace quorvane
