// Norms of a model under the model objective: the value of each component's
// quadratic form, and the quadratic form of any matrix.
#pragma once

#include <span>

namespace quorvane {

// phi_comp(k) = v'(W_k v) for every component k, v = m − mref when
// ref_in_deriv is true or k = 1, else v = m.
// Requires: build_model_objective run; m holds npar values, mref at least as
// many and phi_comp at least ncomp.
// Sets phi_comp: the ncomp values, then 0 in the elements after them. Takes
// no storage that outlives the call; may run any number of times.
void model_norm_components(std::span<const double> m, std::span<const double> mref, std::span<double> phi_comp);

// x'(A x) for A = (a, ja, ia) of order size(x); 0 for an empty x.
// Requires: the rows and columns of A as csr_matvec takes them, with y of
// size(x) elements. Uses no module data.
double quadratic_form(std::span<const double> a, std::span<const int> ja, std::span<const int> ia,
                      std::span<const double> x);

}  // namespace quorvane
