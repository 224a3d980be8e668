// The weights as the model objective's builder takes them.
#pragma once

#include <span>
#include <string>

#include "quorvane/common/array.hpp"

namespace quorvane::detail {

// Fills the three (nx, nz) weight sets from the source that weight_input
// names (see get_weights) so that every cell has a weight: a cell that a
// weight file smaller than the mesh leaves unset weighs 1.0, and with a
// file (weight_input not 0) the last column of x_weights and the last row
// of z_weights take the values of the column and the row before them, which
// a weighting file does not give (nothing is copied along an axis of a
// single cell). Needs the mesh read; stops as get_weights does.
void prepare_weights(int weight_input, std::span<const std::string> weight_files, Array2<double>& s_weights,
                     Array2<double>& x_weights, Array2<double>& z_weights);

}  // namespace quorvane::detail
