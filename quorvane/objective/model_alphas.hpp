// The coefficients of the model objective function's terms: smallest model
// (a_s), x smoothness (a_x) and z smoothness (a_z).
#pragma once

#include <span>

namespace quorvane {

namespace model_alphas {
inline double a_s = 0.0;
inline double a_x = 0.0;
inline double a_z = 0.0;
}  // namespace model_alphas

// Sets a_s, a_x, a_z and logs them together with the matching length scales
// (Lx^2 = a_x / a_s, Lz^2 = a_z / a_s):
//   0: default length scales, four times the larger of the smallest cell width
//      and the smallest cell thickness of the mesh;
//   2: the coefficients alpha[0], alpha[1], alpha[2];
//   3: the length scales lengths[0] (Lx) and lengths[1] (Lz).
// Any other mode returns at once and changes nothing. Values are used as they
// come (zero, negative, infinite or NaN). A mode that reads alpha needs three
// elements there, one that reads lengths two; fewer is a consistency stop.
// Needs the log open, and the mesh in mode 0. May run any number of times.
// Without a dipping file, call it before build_model_objective: the only zone
// takes these coefficients, which are 0 until set (and the norms with them).
void set_alphas(int alpha_input, std::span<const double> alpha, std::span<const double> lengths);

}  // namespace quorvane
