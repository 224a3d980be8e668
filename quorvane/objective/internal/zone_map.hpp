// The zone map of the dipping zones, for read_dipping_file and its tests.
#pragma once

#include <span>
#include <vector>

#include "quorvane/common/array.hpp"

namespace quorvane {

namespace detail {

// A region's polygon: its vertices in file order.
struct Polygon {
  std::vector<double> xv;
  std::vector<double> zv;
};

// The zone map of cells between the nodes xnode (nx + 1) and znode (nz + 1):
// a cell takes the number j + 2 of the first polygon regions[j] that holds its
// centre, else 1. zone must be nx by nz. Gives the same map as testing every
// centre against every polygon with point_in_polygon, in far fewer steps.
void map_zones(std::span<const double> xnode, std::span<const double> znode,
               const std::vector<Polygon>& regions, Array2<int>& zone);

}  // namespace detail

}  // namespace quorvane
