#include "quorvane/mesh/topography.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "quorvane/common/format.hpp"
#include "quorvane/common/freeform.hpp"
#include "quorvane/common/input_lines.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"

namespace quorvane {

namespace {

constexpr int topo_unit = 1;
// How far the profile is carried flat beyond its first and last points.
constexpr double padding = 10.0;

[[noreturn]] void topography_read_error(std::string_view topofile) {
  to_log_then_console({"", "Error reading the topography file: " + std::string(trim_right(topofile))});
  stop();
}

// The padded profile, indexed from 1 (element 0 is unused): point 1 is the
// left padding point, points 2 .. npt+1 are the file's, npt+2 the right one.
struct Profile {
  double zref = 0.0;
  std::vector<double> xt;
  std::vector<double> zt;
};

// Reads the point count, the reference elevation and the points, checking the
// order of the x values as each point is read. The arrays grow with the points
// actually read, so a count larger than the file holds costs no memory.
Profile read_profile(std::string_view topofile) {
  if (!open_input(topo_unit, topofile)) file_not_found("topography", topofile);
  Profile prof;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  int npt = 0;
  prof.zref = nan;
  {
    FreeRead in(topo_unit);
    in.get(npt).get(prof.zref);
    // A value left unread (empty or after "/") stays 0 or not-a-number.
    if (!in.ok() || npt < 1 || npt > std::numeric_limits<int>::max() - 2 || std::isnan(prof.zref))
      topography_read_error(topofile);
  }
  try {
    const std::size_t n = static_cast<std::size_t>(npt) + 3;
    prof.xt.reserve(std::min<std::size_t>(n, std::size_t{1} << 20));
    prof.zt.reserve(std::min<std::size_t>(n, std::size_t{1} << 20));
    prof.xt.assign(2, 0.0);
    prof.zt.assign(2, 0.0);
    for (int p = 2; p <= npt + 1; ++p) {
      double x = nan;
      double z = nan;
      {
        FreeRead in(topo_unit);
        in.get(x).get(z);
        if (!in.ok() || std::isnan(x) || std::isnan(z)) topography_read_error(topofile);
      }
      if (p >= 3 && prof.xt.back() > x) {
        to_console_then_log({"", "Error: X locations in topography file should be in increasing order."});
        stop();
      }
      prof.xt.push_back(x);
      prof.zt.push_back(z);
    }
    prof.xt.push_back(0.0);
    prof.zt.push_back(0.0);
  } catch (const std::bad_alloc&) {
    unchecked_failure("allocation failed: not enough memory");
  }
  close(topo_unit);
  return prof;
}

// Number of cells above the mean surface of a column of width w whose profile
// integrates to area: the surface goes to the z node nearest its mean
// elevation area / w, a tie to the upper node. The comparisons are made on
// products with w so that no division rounds them. elev is indexed from 1.
int air_cells(double area, double w, const std::vector<double>& elev, int nnz) {
  if (nnz <= 1 || elev[1] * w < area) return 0;
  int j = 2;
  while (j < nnz && !(elev[j] * w < area)) ++j;
  if ((elev[j - 1] * w - area) > (area - elev[j] * w)) return j - 1;
  return j - 2;
}

// One forward pass along the profile: the profile's elevation at every x node
// goes to ztopo and every column's air-cell count to nair. The point index k
// never goes back. xn holds the nnx node positions (0-based).
void walk_profile(const Profile& prof, const double* xn, int nnx, const std::vector<double>& elev,
                  int nnz, double* ztopo, int* nair) {
  if (nnx < 1) return;
  const double* xt = prof.xt.data();
  const double* zt = prof.zt.data();
  const std::size_t last = prof.xt.size() - 1;
  // Elevation at x on the segment that ends at point k; the walk reaches only
  // segments with xt(k-1) < xt(k).
  auto on_segment = [&](std::size_t k, double x) {
    const double s = (zt[k] - zt[k - 1]) / (xt[k] - xt[k - 1]);
    return zt[k] + s * (x - xt[k]);
  };

  // The padding makes xt(last) > xnode(1) and xt(last) >= xnode(nnx). So for
  // a mesh's nodes the bounds on k below never end a search early; they keep
  // the walk inside the profile whatever nodes it is given.
  std::size_t k = 2;
  while (k < last && !(xt[k] > xn[0])) ++k;
  double px = xn[0];
  double pz = on_segment(k, px);
  ztopo[0] = pz;

  for (int i = 1; i < nnx; ++i) {
    const double xr = xn[i];
    const double w = xr - xn[i - 1];
    double sum = 0.0;
    while (k < last && xt[k] < xr) {
      sum += (xt[k] - px) * 0.5 * (pz + zt[k]);
      px = xt[k];
      pz = zt[k];
      ++k;
    }
    const double zq = on_segment(k, xr);
    ztopo[i] = zq;
    const double area = sum + (xr - px) * 0.5 * (pz + zq);
    px = xr;
    pz = zq;
    nair[i - 1] = air_cells(area, w, elev, nnz);
  }
}

}  // namespace

void read_topography(bool use_topo, std::string_view topofile, const Array1<double>& xnode,
                     const Array1<double>& znode) {
  using namespace topo_data;
  const int nnx = xnode.size();
  const int nnz = znode.size();
  nair.allocate(nnx - 1);
  ztopo.allocate(nnx);

  if (!use_topo) {
    nair.fill(0);
    ztopo.fill(nnz > 0 ? znode.data()[0] : 0.0);
    have_topo = false;
    return;
  }

  Profile prof = read_profile(topofile);
  double* xt = prof.xt.data();
  double* zt = prof.zt.data();
  const std::size_t last = prof.xt.size() - 1;
  const double* xn = xnode.data();
  const double x_first = nnx > 0 ? xn[0] : xt[2];
  const double x_last = nnx > 0 ? xn[nnx - 1] : xt[last - 1];
  xt[1] = std::min(x_first, xt[2] - padding);
  zt[1] = zt[2];
  xt[last] = std::max(x_last, xt[last - 1] + padding);
  zt[last] = zt[last - 1];

  std::vector<double> elev(static_cast<std::size_t>(nnz) + 1, 0.0);  // indexed from 1
  for (int j = 1; j <= nnz; ++j) elev[j] = prof.zref - znode.data()[j - 1];

  walk_profile(prof, xn, nnx, elev, nnz, ztopo.data(), nair.data());

  for (double& z : ztopo.span()) z = prof.zref - z;
  have_topo = true;
  to_log({"topography was read from: " + std::string(trim_right(topofile))});
}

void read_mesh_and_topography(std::string_view meshfile, std::string_view topofile, bool use_topo) {
  read_mesh(meshfile);
  read_topography(use_topo, topofile, mesh_data::xnode, mesh_data::znode);
}

}  // namespace quorvane
