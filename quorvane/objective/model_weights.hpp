// The weights of the model objective function's terms: S (smallest model),
// X (x smoothness) and Z (z smoothness), each an (nx, nz) array owned by the
// caller. Files are read on stream 11.
//
// The arrays are allocated by the caller before the call ((nx, nz) as the
// objective uses them); no routine sets module data, and each may run any
// number of times. The file readers need the log open; read_weighting_file
// (code 1) also needs the mesh read and arrays of at least (nx, nz).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "quorvane/common/array.hpp"

namespace quorvane {

// Fills the three weight sets by code:
//   0: every weight 1.0 (weight_files is not looked at);
//   1: the weighting file weight_files[0];
//   2: the weight files weight_files[0], [1] and [2] for S, X and Z;
// any other code is the consistency stop "bad weight_input".
void get_weights(int weight_input, std::span<const std::string> weight_files, Array2<double>& s_weights,
                 Array2<double>& x_weights, Array2<double>& z_weights);

// Reads the weighting file: the counts nx and nz, then the S weights (nx by nz),
// the X weights (nx - 1 by nz) and the Z weights (nx by nz - 1), x fastest;
// no further number may follow. Each array must be at least nx by nz.
void read_weighting_file(std::string_view fname, Array2<double>& s_weights, Array2<double>& x_weights,
                         Array2<double>& z_weights);

// Reads one weight file (a column and a row count, then that block of values,
// x fastest) into the leading block of w; the rest of w keeps its values.
// A blank name sets every element of w to 1.0. label names the set in messages.
void read_weight_file(std::string_view fname, std::string_view label, Array2<double>& w);

// The S, X and Z weight files weight_files[0], [1] and [2], in that order.
void read_three_weight_files(std::span<const std::string> weight_files, Array2<double>& s_weights,
                             Array2<double>& x_weights, Array2<double>& z_weights);

}  // namespace quorvane
