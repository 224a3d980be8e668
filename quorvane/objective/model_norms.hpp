// Norms of a model under the model objective: the value of each component's
// quadratic form, and the quadratic form of any matrix.
#pragma once

#include <span>

namespace quorvane {

// phi_comp(k) = v'(W_k v) for every component k, v = m − mref when
// ref_in_deriv is true or k = 1, else v = m; the elements after ncomp are 0.
// m holds npar values, mref at least as many and phi_comp at least ncomp.
// Needs build_model_objective; may run any number of times. The difference
// m − mref is kept in storage of the calling thread, taken at its first call
// (8 bytes a parameter) and used again by later calls, which then take no
// fresh memory.
void model_norm_components(std::span<const double> m, std::span<const double> mref, std::span<double> phi_comp);

// x'(A x) for A = (a, ja, ia) of order size(x); 0 for an empty x. Uses no
// module data.
double quadratic_form(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                      std::span<const double> x);

}  // namespace quorvane
