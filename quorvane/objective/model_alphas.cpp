#include "quorvane/objective/model_alphas.hpp"

#include <cmath>
#include <limits>
#include <string_view>

#include "quorvane/common/format.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"

namespace quorvane {

namespace {

// Smallest element, NaNs passed over; the largest finite real for an empty array.
double smallest(const Array1<double>& v, int n) {
  double m = std::numeric_limits<double>::max();
  for (int i = 1; i <= n; ++i)
    if (v(i) < m) m = v(i);
  return m;
}

// The larger of two values; a NaN gives way to the other value.
double larger(double a, double b) { return std::fmax(a, b); }

// "text(" then a in E12.5, "," and b in E12.5, ")".
std::string two_lengths(std::string_view text, double lx, double lz) {
  return Line().a(text).e(lx, 12, 5).a(",").e(lz, 12, 5).a(")").str();
}

// "text(" then a_s in E12.5, "," a_x in E11.4, "," a_z in E11.4, ")".
std::string three_alphas(std::string_view text, double as, double ax, double az) {
  return Line().a(text).e(as, 12, 5).a(",").e(ax, 11, 4).a(",").e(az, 11, 4).a(")").str();
}

// The coefficients of two length scales: the longer scale's coefficient is 1,
// the other the ratio of the squares, a_s one over the larger square.
void alphas_from_lengths(double lx, double lz) {
  const double lx2 = lx * lx;
  const double lz2 = lz * lz;
  const double m = larger(lx2, lz2);
  model_alphas::a_s = 1.0 / m;
  model_alphas::a_x = lx2 / m;
  model_alphas::a_z = lz2 / m;
}

void log_alphas_as_corresponding() {
  to_log({three_alphas("corresponding alpha (a_s, a_x, a_z): (", model_alphas::a_s, model_alphas::a_x,
                       model_alphas::a_z),
          ""});
}

}  // namespace

void set_alphas(int alpha_input, std::span<const double> alpha, std::span<const double> lengths) {
  switch (alpha_input) {
    case 0: {
      const double dxmin = smallest(mesh_data::dx, mesh_data::nx);
      const double dzmin = smallest(mesh_data::dz, mesh_data::nz);
      const double length = 4.0 * larger(dxmin, dzmin);
      alphas_from_lengths(length, length);
      to_log({"", two_lengths("using default length scales (Lx, Lz): (", length, length)});
      log_alphas_as_corresponding();
      break;
    }
    case 2: {
      if (alpha.size() < 3) consistency_stop("size(alpha) < 3");
      model_alphas::a_s = alpha[0];
      model_alphas::a_x = alpha[1];
      model_alphas::a_z = alpha[2];
      to_log({"", three_alphas("using alpha (a_s, a_x, a_z): (", model_alphas::a_s, model_alphas::a_x,
                               model_alphas::a_z)});
      const double lx = std::sqrt(model_alphas::a_x / model_alphas::a_s);
      const double lz = std::sqrt(model_alphas::a_z / model_alphas::a_s);
      to_log({two_lengths("corresponding length scales (Lx, Lz): (", lx, lz), ""});
      break;
    }
    case 3: {
      if (lengths.size() < 2) consistency_stop("size(lengths) < 2");
      const double lx = lengths[0];
      const double lz = lengths[1];
      alphas_from_lengths(lx, lz);
      to_log({"", two_lengths("using length scales (Lx, Lz): (", lx, lz)});
      log_alphas_as_corresponding();
      break;
    }
    default:
      break;
  }
}

}  // namespace quorvane
