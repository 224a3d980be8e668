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

// What compute_wtws and then compute_bx_bz_bxz give, with the same stops,
// when every weight is 1.0 (weight_input 0): no weight is read, so the
// weight sets need be neither filled nor held, and Bx, Bz and Bxz may lie in
// any storage that does not overlap. Bx must have an entry for each cell
// taken that WTWs has one for. Returns false, leaving Bxz unwritten, when
// every entry of Bxz would be zero (no zone turns the terms into each
// other), true when Bxz is written.
bool compute_unit_weight_coefficients(std::span<double> WTWs, std::span<double> Bx, std::span<double> Bz,
                                      std::span<double> Bxz, const Array2<int>& zone);

}  // namespace quorvane::detail
