// Part of quorvane/objective/model_objective.hpp: the per-cell coefficients
// of the model objective and its difference operators.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "quorvane/common/stop.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/dipping_zones.hpp"
#include "quorvane/objective/internal/prepared_weights.hpp"
#include "quorvane/objective/model_objective.hpp"

namespace quorvane {

namespace {

// The mesh's cell sizes and the map must describe nx by nz cells.
void require_mesh_and_map() {
  using namespace mesh_data;
  if (dx.size() < nx) consistency_stop("size(dx) < nx");
  if (dz.size() < nz) consistency_stop("size(dz) < nz");
  const Array2<int>& act = active_cells::actidx;
  if (act.extent(1) != nx || act.extent(2) != nz) consistency_stop("actidx is not nx by nz");
}

template <typename T>
void require_cells(const Array2<T>& arr, const char* text) {
  if (arr.extent(1) != mesh_data::nx || arr.extent(2) != mesh_data::nz) consistency_stop(text);
}

// Calls visit(n, c, i, k) for the cells taken, in cell order: n counts them
// from 0 and c is the cell's offset in an (nx, nz) array.
template <typename Visit>
void for_cells_taken(Visit&& visit) {
  const int nx = mesh_data::nx;
  const int nz = mesh_data::nz;
  const int* act = active_cells::actidx.data();
  std::size_t n = 0;
  std::size_t c = 0;
  for (int k = 1; k <= nz; ++k) {
    for (int i = 1; i <= nx; ++i, ++c) {
      if (act[c] == 0) continue;
      visit(n, c, i, k);
      ++n;
    }
  }
}

// One row of a difference operator: a pair of columns (first, second) with
// the distance h between the two centres, or the single zero entry.
struct OperatorRow {
  bool pair = false;
  int first = 0;
  int second = 0;
  double h = 0.0;
};

// Wx (along_x) or Wz: the cell's pair with its next neighbour along the axis
// when that is not inactive, else with its previous one, else the zero entry.
void build_difference(bool along_x, std::span<double> a, std::span<int> ja, std::span<int> ia,
                      const char* size_text) {
  require_mesh_and_map();
  const int nx = mesh_data::nx;
  const int nz = mesh_data::nz;
  const double* dx = mesh_data::dx.data();
  const double* dz = mesh_data::dz.data();
  const int* act = active_cells::actidx.data();

  // Distances between neighbouring centres along the axis.
  const int len = along_x ? nx : nz;
  const double* cell = along_x ? dx : dz;
  Array1<double> h_store;
  h_store.allocate(std::int64_t{len} - 1);
  double* h = h_store.data();
  for (int j = 1; j <= len - 1; ++j) h[j - 1] = (cell[j - 1] + cell[j]) * 0.5;

  const std::ptrdiff_t stride = along_x ? 1 : nx;
  auto choose = [&](std::size_t c, int i, int k) {
    const int pos = along_x ? i : k;
    const int p = act[c];
    OperatorRow row;
    if (pos < len && act[c + static_cast<std::size_t>(stride)] != 0) {
      row = {true, p, act[c + static_cast<std::size_t>(stride)], h[pos - 1]};
    } else if (pos > 1 && act[c - static_cast<std::size_t>(stride)] != 0) {
      row = {true, act[c - static_cast<std::size_t>(stride)], p, h[pos - 2]};
    }
    return row;
  };

  // The row and entry counts, settled before anything is written. Every row
  // holds one or two entries. When two per row fit the arrays, that bound
  // is enough; otherwise the entries are counted row by row.
  std::int64_t irow = 0;
  for (std::int64_t c = 0; c < active_cells::actidx.size(); ++c) irow += act[c] != 0;
  if (irow != active_cells::npar) consistency_stop("irow /= npar");
  std::int64_t entries = 2 * irow;
  const std::int64_t room = std::min(a.size(), ja.size());
  if (entries > room || entries >= std::numeric_limits<int>::max()) {
    entries = 0;
    for_cells_taken([&](std::size_t, std::size_t c, int i, int k) { entries += choose(c, i, k).pair ? 2 : 1; });
    if (entries > static_cast<std::int64_t>(a.size()) || entries >= std::numeric_limits<int>::max())
      consistency_stop(size_text);
    if (entries > static_cast<std::int64_t>(ja.size())) consistency_stop("entries > size(ja)");
  }
  if (irow + 1 > static_cast<std::int64_t>(ia.size())) consistency_stop("npar+1 > size(ia)");

  std::size_t q = 0;  // next free position, from 0
  for_cells_taken([&](std::size_t n, std::size_t c, int i, int k) {
    ia[n] = static_cast<int>(q) + 1;
    const OperatorRow row = choose(c, i, k);
    if (!row.pair) {
      a[q] = 0.0;
      ja[q] = 1;
      ++q;
      return;
    }
    const double t = along_x ? dz[k - 1] : dx[i - 1];
    const double d = std::sqrt(t * row.h) / row.h;
    a[q] = -d;
    ja[q] = row.first;
    a[q + 1] = d;
    ja[q + 1] = row.second;
    q += 2;
  });
  ia[static_cast<std::size_t>(irow)] = static_cast<int>(q) + 1;
}

// The weights of a cell at offset c: read from the (nx, nz) arrays, or 1.0
// in every cell, as get_weights gives them without a file. A product with
// the weight 1.0 is the other factor itself, so both give the same bits.
struct ArrayWeights {
  const double* w;
  double operator[](std::size_t c) const { return w[c]; }
};
struct UnitWeights {
  double operator[](std::size_t) const { return 1.0; }
};

// WTWs(n) of the n-th cell taken, at offset c, column i and row k.
template <typename Weights>
void put_wtws(std::span<double> WTWs, std::size_t n, std::size_t c, int i, int k, const int* zn, Weights sw) {
  if (n >= WTWs.size()) consistency_stop("icount > size(WTWs)");
  WTWs[n] = mesh_data::dz.data()[k - 1] * mesh_data::dx.data()[i - 1] * sw[c] * dipping_zones::zone_as(zn[c]);
}

// The coefficients of one zone and the sine and cosine of its dip.
struct Zone {
  double ax, az, s, c;
};

// Each zone's, once per zone.
std::vector<Zone> zone_table() {
  using namespace dipping_zones;
  const int nzone = zone_dip.size();
  std::vector<Zone> zones(static_cast<std::size_t>(nzone));
  for (int z = 1; z <= nzone; ++z)
    zones[static_cast<std::size_t>(z - 1)] = {zone_ax(z), zone_az(z), std::sin(zone_dip(z)), std::cos(zone_dip(z))};
  return zones;
}

void require_coefficient_room(std::span<double> Bx, std::span<double> Bz, std::span<double> Bxz) {
  if (Bz.size() < Bx.size()) consistency_stop("size(Bz) < size(Bx)");
  if (Bxz.size() < Bx.size()) consistency_stop("size(Bxz) < size(Bx)");
}

// Bx, Bz and Bxz of a cell of zone q with the weights wx and wz.
struct Coefficients {
  double bx, bz, bxz;
};
Coefficients coefficients(double wx, double wz, const Zone& q) {
  return {wx * q.c * q.c * q.ax + wz * q.s * q.s * q.az, wx * q.s * q.s * q.ax + wz * q.c * q.c * q.az,
          (q.c * q.s) * (wx * q.ax - wz * q.az)};
}

// Bx(n), Bz(n) and, with_cross, Bxz(n) of the n-th cell taken, at offset c:
// of(z, c) the coefficients of the cell in zone z + 1.
template <bool with_cross = true, typename Of>
void put_bx_bz_bxz(std::span<double> Bx, std::span<double> Bz, std::span<double> Bxz, std::size_t n, std::size_t c,
                   const int* zn, std::size_t nzone, Of of) {
  if (n >= Bx.size()) consistency_stop("icount > size(Bx)");
  const unsigned z = static_cast<unsigned>(zn[c]) - 1u;
  if (z >= nzone) consistency_stop("zone > size(zone_dip)");
  // Read before anything of cell n is written: the builder lays Bx and Bz
  // over the weights, entry n at or before the cell's offset c.
  const Coefficients b = of(z, c);
  Bx.data()[n] = b.bx;
  Bz.data()[n] = b.bz;
  if constexpr (with_cross) Bxz.data()[n] = b.bxz;
}

}  // namespace

void compute_wtws(std::span<double> WTWs, const Array2<int>& zone, const Array2<double>& s_weights) {
  require_mesh_and_map();
  require_cells(zone, "zone is not nx by nz");
  require_cells(s_weights, "s_weights is not nx by nz");
  const int* zn = zone.data();
  const ArrayWeights sw{s_weights.data()};
  for_cells_taken([&](std::size_t n, std::size_t c, int i, int k) { put_wtws(WTWs, n, c, i, k, zn, sw); });
}

void compute_bx_bz_bxz(std::span<double> Bx, std::span<double> Bz, std::span<double> Bxz, const Array2<int>& zone,
                       const Array2<double>& x_weights, const Array2<double>& z_weights) {
  require_mesh_and_map();
  require_cells(zone, "zone is not nx by nz");
  require_cells(x_weights, "x_weights is not nx by nz");
  require_cells(z_weights, "z_weights is not nx by nz");
  require_coefficient_room(Bx, Bz, Bxz);
  const std::vector<Zone> zones = zone_table();
  const int* zn = zone.data();
  const double* xw = x_weights.data();
  const double* zw = z_weights.data();
  const auto of = [&](unsigned z, std::size_t c) { return coefficients(xw[c], zw[c], zones[z]); };
  for_cells_taken([&](std::size_t n, std::size_t c, int, int) { put_bx_bz_bxz(Bx, Bz, Bxz, n, c, zn, zones.size(), of); });
  free_zone_arrays();
}

namespace detail {

// One pass over the cells: each cell's WTWs and then its other
// coefficients. A cell whose WTWs stops would stop the first of the two
// passes there; one whose others stop has a count or a zone that its WTWs
// already stops on (zone_as and zone_dip have one length, and Bx has an
// entry for each cell taken that WTWs has one for), so every stop is the one
// the two passes give.
//
// With unit weights the coefficients are those of the cell's zone, taken
// once per zone. Bxz = (c·s)·(ax − az) is zero in all cells when c·s is zero
// and ax − az finite in every zone, and then it is left unwritten.
bool compute_unit_weight_coefficients(std::span<double> WTWs, std::span<double> Bx, std::span<double> Bz,
                                      std::span<double> Bxz, const Array2<int>& zone) {
  require_mesh_and_map();
  require_cells(zone, "zone is not nx by nz");
  require_coefficient_room(Bx, Bz, Bxz);
  const std::vector<Zone> zones = zone_table();
  const bool cross = std::any_of(zones.begin(), zones.end(),
                                 [](const Zone& q) { return !(q.c * q.s == 0.0 && std::isfinite(q.ax - q.az)); });
  std::vector<Coefficients> of_zone;
  for (const Zone& q : zones) of_zone.push_back(coefficients(1.0, 1.0, q));
  const auto of = [&](unsigned z, std::size_t) { return of_zone[z]; };
  const int* zn = zone.data();
  const UnitWeights unit;
  const auto pass = [&](auto with_cross) {
    for_cells_taken([&](std::size_t n, std::size_t c, int i, int k) {
      put_wtws(WTWs, n, c, i, k, zn, unit);
      put_bx_bz_bxz<with_cross()>(Bx, Bz, Bxz, n, c, zn, zones.size(), of);
    });
  };
  if (cross) {
    pass(std::true_type());
  } else {
    pass(std::false_type());
  }
  free_zone_arrays();
  return cross;
}

}  // namespace detail

void build_wx(std::span<double> a, std::span<int> ja, std::span<int> ia) {
  build_difference(true, a, ja, ia, "ndx > size(Wx)");
}

void build_wz(std::span<double> a, std::span<int> ja, std::span<int> ia) {
  build_difference(false, a, ja, ia, "ndz > size(Wz)");
}

}  // namespace quorvane
