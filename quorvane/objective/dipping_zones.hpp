// Dipping zones: every mesh cell belongs to a zone, zone 1 being the
// background and every further zone a polygonal region of the dipping file;
// each zone has its own coefficients and dip.
#pragma once

#include <span>
#include <string_view>

#include "quorvane/common/array.hpp"

namespace quorvane {

namespace dipping_zones {
inline Array1<double> zone_as;   // (nzone) smallest-model coefficient
inline Array1<double> zone_ax;   // (nzone) x-smoothness coefficient
inline Array1<double> zone_az;   // (nzone) z-smoothness coefficient
inline Array1<double> zone_dip;  // (nzone) dip in radians
}  // namespace dipping_zones

// Fills the zone arrays and the zone map zone (nx, nz), and sets nzone.
// dip_input 1 reads the dipping file dip_file (stream 1); any other value
// gives one zone with the coefficients of model_alphas and dip 0, every cell
// in it. Needs the log open, the mesh read, zone allocated (nx, nz) and,
// without a file, set_alphas run. Runs again only after free_zone_arrays:
// the zone arrays must be unallocated (build_model_objective calls both).
void read_dipping_file(int dip_input, std::string_view dip_file, Array2<int>& zone, int& nzone);

// Frees zone_as, zone_ax, zone_az and zone_dip, which must be allocated (by
// read_dipping_file); compute_bx_bz_bxz calls it.
void free_zone_arrays();

// Whether the point (px, pz) lies inside the polygon with the vertices
// (xv(v), zv(v)), v = 1 .. size of xv, the last joined back to the first.
// A crossing of an edge with the point's depth counts when it lies to the
// right of the point, on it or less than 1e-4 to its left. zv needs at least
// as many elements as xv (a consistency stop otherwise). Uses no module data.
bool point_in_polygon(std::span<const double> xv, std::span<const double> zv, double px, double pz);

}  // namespace quorvane
