#include "quorvane/objective/dipping_zones.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "quorvane/common/format.hpp"
#include "quorvane/common/freeform.hpp"
#include "quorvane/common/input_lines.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/objective/internal/zone_map.hpp"
#include "quorvane/objective/model_alphas.hpp"

namespace quorvane {

namespace {

constexpr int dip_unit = 1;

// Degrees to radians. This literal is the factor the dips are converted with;
// it is one unit in the last place above pi/180 rounded to a double, and the
// zones' dips are defined by it.
constexpr double degree = 0.0174532925199433;

// A crossing at distance d (point's x minus the crossing's x) counts when it
// lies to the right of the point, on it, or less than 1e-4 to its left.
bool crossing_counts(double d) {
  if (std::fabs(d) < 1e-4) d = 0.0;
  return d <= 0.0;
}

[[noreturn]] void dipping_read_error(std::string_view dip_file) {
  to_log_then_console({"", "Error reading the dipping file: " + std::string(trim_right(dip_file))});
  stop();
}

// One free-form read of the stream into the given targets; a failure of any
// kind is the read-error message.
template <typename... T>
void read_or_stop(std::string_view dip_file, T&... targets) {
  FreeRead in(dip_unit);
  (in.get(targets), ...);
  if (!in.ok()) dipping_read_error(dip_file);
}

// An edge with depth extent, the parts of the crossing computation that do
// not depend on the point.
struct Edge {
  double xi;
  double zi;
  double zj;
  double slope;  // (xj - xi) / (zj - zi)
};

struct EdgeSet {
  std::vector<Edge> edges;
  double zlo = 0.0;        // no crossing unless zlo < pz <= zhi
  double zhi = 0.0;
  bool finite_x = true;    // every vertex x finite
};

EdgeSet edge_set(const detail::Polygon& poly) {
  EdgeSet set;
  const std::size_t n = poly.xv.size();
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + 1 == n) ? 0 : i + 1;
    if (!std::isfinite(poly.xv[i])) set.finite_x = false;
    const double zi = poly.zv[i];
    const double zj = poly.zv[j];
    if (zj - zi == 0.0) continue;
    // An end that does not compare (NaN) never lets the edge cross.
    if (std::isnan(zi) || std::isnan(zj)) continue;
    set.edges.push_back({poly.xv[i], zi, zj, (poly.xv[j] - poly.xv[i]) / (zj - zi)});
    const double lo = std::min(zi, zj);
    const double hi = std::max(zi, zj);
    if (first || lo < set.zlo) set.zlo = lo;
    if (first || hi > set.zhi) set.zhi = hi;
    first = false;
  }
  return set;
}

}  // namespace

bool point_in_polygon(std::span<const double> xv, std::span<const double> zv, double px, double pz) {
  const std::size_t n = xv.size();
  if (n == 0) return false;
  if (zv.size() < n) consistency_stop("size(zv) < size(xv)");
  bool inside = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + 1 == n) ? 0 : i + 1;
    if (zv[j] - zv[i] == 0.0) continue;
    if ((zv[i] < pz) == (zv[j] < pz)) continue;
    const double d = (px - xv[i]) - (pz - zv[i]) * ((xv[j] - xv[i]) / (zv[j] - zv[i]));
    if (crossing_counts(d)) inside = !inside;
  }
  return inside;
}

namespace detail {

// Row by row: for one depth pz, an edge that crosses it gives the point x its
// distance d(x) = (x - xi) - t with t fixed for the row. Rounding is monotone,
// so over the row's centres (non-decreasing and finite) d never decreases and
// the crossing counts for a leading run of cells, found by bisection. A cell
// lies inside when an odd number of these runs cover it. Rows or polygons that
// do not meet those conditions take the point test cell by cell.
void map_zones(std::span<const double> xnode, std::span<const double> znode,
               const std::vector<Polygon>& regions, Array2<int>& zone) {
  const int nx = xnode.empty() ? 0 : static_cast<int>(xnode.size()) - 1;
  const int nz = znode.empty() ? 0 : static_cast<int>(znode.size()) - 1;
  if (zone.extent(1) != nx || zone.extent(2) != nz) consistency_stop("shape(zone) /= (nx, nz)");

  std::vector<double> px(static_cast<std::size_t>(nx));
  bool ordered = true;
  for (int i = 0; i < nx; ++i) {
    px[i] = (xnode[i] + xnode[i + 1]) * 0.5;
    if (!std::isfinite(px[i]) || (i > 0 && !(px[i - 1] <= px[i]))) ordered = false;
  }

  std::vector<EdgeSet> sets;
  sets.reserve(regions.size());
  for (const Polygon& poly : regions) {
    if (poly.zv.size() < poly.xv.size()) consistency_stop("size(zv) < size(xv)");
    sets.push_back(edge_set(poly));
  }

  std::vector<std::size_t> runs;
  for (int k = 0; k < nz; ++k) {
    const double pz = (znode[k] + znode[k + 1]) * 0.5;
    int* row = zone.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(nx);
    std::fill(row, row + nx, 1);
    for (std::size_t r = 0; r < regions.size(); ++r) {
      const EdgeSet& set = sets[r];
      if (set.edges.empty() || !(set.zlo < pz && pz <= set.zhi)) continue;
      const int number = static_cast<int>(r) + 2;
      if (!ordered || !set.finite_x) {
        for (int i = 0; i < nx; ++i)
          if (row[i] == 1 && point_in_polygon(regions[r].xv, regions[r].zv, px[i], pz)) row[i] = number;
        continue;
      }
      runs.clear();
      for (const Edge& e : set.edges) {
        if ((e.zi < pz) == (e.zj < pz)) continue;
        const double t = (pz - e.zi) * e.slope;
        const auto end = std::partition_point(px.begin(), px.end(), [&](double x) {
          return crossing_counts((x - e.xi) - t);
        });
        runs.push_back(static_cast<std::size_t>(end - px.begin()));
      }
      std::sort(runs.begin(), runs.end());
      // Each run covers the cells before its end. The cells from runs[m - 1]
      // (from 0 when m is 0) up to runs[m] lie in c - m runs: they are inside
      // when that count is odd.
      const std::size_t c = runs.size();
      std::size_t lo = 0;
      for (std::size_t m = 0; m < c; ++m) {
        const std::size_t hi = runs[m];
        if ((c - m) % 2 == 1)
          for (std::size_t i = lo; i < hi; ++i)
            if (row[i] == 1) row[i] = number;
        lo = hi;
      }
    }
  }
}

}  // namespace detail

void read_dipping_file(int dip_input, std::string_view dip_file, Array2<int>& zone, int& nzone) {
  using namespace dipping_zones;

  if (dip_input != 1) {
    zone_as.allocate(1);
    zone_ax.allocate(1);
    zone_az.allocate(1);
    zone_dip.allocate(1);
    zone_as(1) = model_alphas::a_s;
    zone_ax(1) = model_alphas::a_x;
    zone_az(1) = model_alphas::a_z;
    zone_dip(1) = 0.0;
    nzone = 1;
    zone.fill(1);
    return;
  }

  if (zone.extent(1) != mesh_data::nx || zone.extent(2) != mesh_data::nz)
    consistency_stop("shape(zone) /= (nx, nz)");

  if (!open_input(dip_unit, dip_file)) file_not_found("dipping", dip_file);

  // Zone 1, the background, then one entry per region as it is read. The zone
  // arrays are sized once the whole file has been read, so that a large count
  // in the file claims no memory for regions that are not there.
  std::vector<double> as(1, 0.0), ax(1, 0.0), az(1, 0.0), dip(1, 0.0);
  read_or_stop(dip_file, as[0], ax[0], az[0], dip[0]);

  int nreg = 0;
  read_or_stop(dip_file, nreg);
  if (nreg <= 0) {
    to_console_then_log({"", "Error: number of zones should be positive."});
    dipping_read_error(dip_file);
  }
  // The zone arrays are claimed here: held from an earlier call, they make
  // this one fail now, before the regions are read.
  if (zone_as.allocated() || zone_ax.allocated() || zone_az.allocated() || zone_dip.allocated())
    detail::array_state_failure("allocating an array that is already allocated");

  std::vector<detail::Polygon> regions;
  for (int r = 1; r <= nreg; ++r) {
    double ras = 0.0, rax = 0.0, raz = 0.0, rdip = 0.0;
    int nvert = 0;
    read_or_stop(dip_file, ras, rax, raz, rdip, nvert);
    if (nvert <= 0) {
      to_console_then_log({"", "Error: number of region points should be positive."});
      dipping_read_error(dip_file);
    }
    as.push_back(ras);
    ax.push_back(rax);
    az.push_back(raz);
    dip.push_back(rdip);
    detail::Polygon& poly = regions.emplace_back();
    const std::size_t reserve = static_cast<std::size_t>(std::min(nvert, 4096));
    poly.xv.reserve(reserve);
    poly.zv.reserve(reserve);
    for (int v = 1; v <= nvert; ++v) {
      double x = 0.0, z = 0.0;
      read_or_stop(dip_file, x, z);
      poly.xv.push_back(x);
      poly.zv.push_back(z);
    }
  }
  close(dip_unit);

  const std::int64_t n = std::int64_t{nreg} + 1;
  zone_as.allocate(n);
  zone_ax.allocate(n);
  zone_az.allocate(n);
  zone_dip.allocate(n);
  for (std::int64_t j = 1; j <= n; ++j) {
    zone_as(j) = as[j - 1];
    zone_ax(j) = ax[j - 1];
    zone_az(j) = az[j - 1];
    zone_dip(j) = dip[j - 1] * degree;
  }
  nzone = static_cast<int>(n);

  detail::map_zones(mesh_data::xnode.span(), mesh_data::znode.span(), regions, zone);
  regions.clear();

  to_log({"dipping information was read from: " + std::string(trim_right(dip_file)), ""});
}

void free_zone_arrays() {
  using namespace dipping_zones;
  zone_as.deallocate();
  zone_ax.deallocate();
  zone_az.deallocate();
  zone_dip.deallocate();
}

}  // namespace quorvane
