/*
 * Fills the caller's S, X and Z weight arrays in one of three ways: every weight 1.0, one
 * weighting file holding all three sets, or a separate file per set. get_weights picks the way by
 * code, and prepare_weights wraps it for the objective builder. prepare_weights first sets every
 * weight to 1.0 and, after reading, gives the last column of X and the last row of Z the values
 * just before them. Each reader opens stream 11, reads the counts and then the values, and closes
 * the stream again.
 */
#include "quorvane/objective/model_weights.hpp"

#include <string>

#include "quorvane/common/format.hpp"
#include "quorvane/common/freeform.hpp"
#include "quorvane/common/input_lines.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/objective/internal/prepared_weights.hpp"

namespace quorvane {

namespace {

// Each reader opens and closes this stream itself, so only one file is open on it at a time.
constexpr int weight_unit = 11;

std::string trimmed(std::string_view s) { return std::string(trim_right(s)); }

// Adds to one read the block of w with columns 1..ncol and rows 1..nrow,
// x fastest. The block lies within w's extents.
void get_block(FreeRead& in, Array2<double>& w, int ncol, int nrow) {
  // An empty block reads nothing, so no value is taken from the read.
  if (ncol <= 0 || nrow <= 0) return;
  // Row k of the block starts k·extent(1) elements into w. For example, with extent 10 and ncol 9,
  // row 2 fills elements 10 to 18.
  const std::size_t n1 = static_cast<std::size_t>(w.extent(1));
  for (int k = 0; k < nrow; ++k)
    in.get(std::span<double>(w.data() + static_cast<std::size_t>(k) * n1, static_cast<std::size_t>(ncol)));
}

[[noreturn]] void weighting_read_error(std::string_view fname) {
  to_log_then_console({"", "Error reading the weighting file: " + trimmed(fname)});
  stop();
}

// One read of a block of a weighting file.
void read_weighting_set(std::string_view fname, Array2<double>& w, int ncol, int nrow) {
  // Each set gets its own FreeRead, so the three sets are taken as separate reads in file order.
  FreeRead in(weight_unit);
  get_block(in, w, ncol, nrow);
  if (!in.ok()) weighting_read_error(fname);
}

void require_cells(const Array2<double>& w, const char* text) {
  if (w.extent(1) < mesh_data::nx || w.extent(2) < mesh_data::nz) consistency_stop(text);
}

void require_files(std::span<const std::string> weight_files, std::size_t n, const char* text) {
  if (weight_files.size() < n) consistency_stop(text);
}

}  // namespace

void read_weighting_file(std::string_view fname, Array2<double>& s_weights, Array2<double>& x_weights,
                         Array2<double>& z_weights) {
  require_cells(s_weights, "size(s_weights) < (nx, nz)");
  require_cells(x_weights, "size(x_weights) < (nx, nz)");
  require_cells(z_weights, "size(z_weights) < (nx, nz)");
  const int nx = mesh_data::nx;
  const int nz = mesh_data::nz;

  if (!open_input(weight_unit, fname)) file_not_found("weights", fname);

  int ncol = 0;
  int nrow = 0;
  {
    FreeRead in(weight_unit);
    in.get(ncol).get(nrow);
    if (!in.ok()) weighting_read_error(fname);
  }
  // The counts must equal the mesh's exactly, while read_weight_file accepts any block that fits
  // w.
  if (ncol != nx || nrow != nz) {
    to_log_then_console({"", "Erorr: Incorrect dimension in weighting file ", trimmed(fname)});
    stop();
  }

  read_weighting_set(fname, s_weights, nx, nz);
  // X holds one column fewer and Z one row fewer. For example, with nx 4 and nz 3, S takes 12
  // values, X 9 and Z 8.
  read_weighting_set(fname, x_weights, nx - 1, nz);
  read_weighting_set(fname, z_weights, nx, nz - 1);

  bool surplus = false;
  {
    double scratch = 0.0;
    FreeRead in(weight_unit);
    in.get(scratch);
    // A value that reads without error means there is surplus data, so a failed read is the
    // expected case here.
    surplus = in.ok();
  }
  if (surplus) {
    to_console_then_log({"", "Error: too many values in the weighting file: " + trimmed(fname),
                         "The file could be a for a previous version of the code.", ""});
    stop();
  }

  close(weight_unit);
  to_log({"weights were read from: " + trimmed(fname)});
}

void read_weight_file(std::string_view fname, std::string_view label, Array2<double>& w) {
  // No file is opened for a blank name.
  if (is_blank(fname)) {
    w.fill(1.0);
    return;
  }
  if (!open_input(weight_unit, fname)) file_not_found(label, fname);

  const std::string name = trimmed(fname);
  const std::string what = trimmed(label);
  int ncol = 0;
  int nrow = 0;
  {
    FreeRead in(weight_unit);
    in.get(ncol).get(nrow);
    if (!in.ok()) {
      to_log_then_console({"", "Error reading the " + what + " file: ", name});
      stop();
    }
  }
  // A smaller block is allowed, and the cells outside it keep whatever they held before, such as
  // the 1.0 that prepare_weights sets.
  if (ncol > w.extent(1) || nrow > w.extent(2)) {
    to_log_then_console({"", "Erorr: Incorrect dimension in " + what + " file", name});
    stop();
  }
  {
    FreeRead in(weight_unit);
    get_block(in, w, ncol, nrow);
    if (!in.ok()) {
      to_log_then_console({"", "Error reading the " + what + " file: ", name});
      stop();
    }
  }

  close(weight_unit);
  to_log({what + " were read from: " + name});
}

void read_three_weight_files(std::span<const std::string> weight_files, Array2<double>& s_weights,
                             Array2<double>& x_weights, Array2<double>& z_weights) {
  // The count is checked before any file is opened.
  require_files(weight_files, 3, "size(weight_files) < 3");
  read_weight_file(weight_files[0], "S weights", s_weights);
  read_weight_file(weight_files[1], "X weights", x_weights);
  read_weight_file(weight_files[2], "Z weights", z_weights);
}

void get_weights(int weight_input, std::span<const std::string> weight_files, Array2<double>& s_weights,
                 Array2<double>& x_weights, Array2<double>& z_weights) {
  switch (weight_input) {
    case 0:
      s_weights.fill(1.0);
      x_weights.fill(1.0);
      z_weights.fill(1.0);
      break;
    case 1:
      require_files(weight_files, 1, "size(weight_files) < 1");
      read_weighting_file(weight_files[0], s_weights, x_weights, z_weights);
      break;
    case 2:
      read_three_weight_files(weight_files, s_weights, x_weights, z_weights);
      break;
    default:
      consistency_stop("bad weight_input");
  }
}

namespace detail {

void prepare_weights(int weight_input, std::span<const std::string> weight_files, Array2<double>& s_weights,
                     Array2<double>& x_weights, Array2<double>& z_weights) {
  // The fill gives 1.0 to any cell that a smaller file leaves unset.
  if (weight_input != 0) {  // without a file get_weights gives every cell 1.0 itself
    x_weights.fill(1.0);
    z_weights.fill(1.0);
    s_weights.fill(1.0);
  }
  get_weights(weight_input, weight_files, s_weights, x_weights, z_weights);
  // With code 0 every weight is already 1.0, so the copies below would change nothing.
  if (weight_input == 0) return;
  const int nx = mesh_data::nx;
  const int nz = mesh_data::nz;
  // Each reader writes at most nx − 1 columns of X, so column nx takes column nx − 1's values. The
  // guard keeps index nx − 1 at 1 or above, and the Z row copy below follows the same rule along
  // z.
  if (nx > 1)
    for (int k = 1; k <= nz; ++k) x_weights(nx, k) = x_weights(nx - 1, k);
  if (nz > 1)
    for (int i = 1; i <= nx; ++i) z_weights(i, nz) = z_weights(i, nz - 1);
}

}  // namespace detail

}  // namespace quorvane
