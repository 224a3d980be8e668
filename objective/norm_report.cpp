// The report of the model-norm components.

#include <array>
#include <string>
#include <string_view>

#include "common/format.hpp"
#include "common/streams.hpp"
#include "objective/model_norms.hpp"
#include "objective/result_output.hpp"
#include "objective/sum_matrix.hpp"

namespace quorvane {

void write_norm_components(std::span<const double> m, std::span<const double> mref) {
  static constexpr std::array<std::string_view, 4> names = {"Ws ", "Wx ", "Wz ", "Wxz"};
  std::array<double, 4> phi_comp{};
  model_norm_components(m, mref, phi_comp);
  // ncomp is at most 4 here: model_norm_components checked it against phi_comp.
  for (int k = 1; k <= model_objective::ncomp; ++k) {
    const auto j = static_cast<std::size_t>(k - 1);
    to_log({Line().a("norm comp " + std::string(names[j]), 17).a(" =", 2).e(phi_comp[j], 13, 5)});
  }
  to_log({""});
}

}  // namespace quorvane
