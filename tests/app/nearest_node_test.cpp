// nearest_node against the plain rule, a linear search, on many random meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "quorvane/app/block_model.hpp"
#include "quorvane/mesh/mesh.hpp"

namespace quorvane {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// The rule as it reads: the first node at or beyond v (the last when none
// is), or the one before it when that one is strictly nearer.
int nearest_by_linear_search(const std::vector<double>& node, double v) {
  const int n = static_cast<int>(node.size());
  int i = n;
  for (int j = 1; j <= n; ++j) {
    if (node[j - 1] >= v) {
      i = j;
      break;
    }
  }
  if (i == 1) return 1;
  return std::abs(node[i - 2] - v) >= std::abs(node[i - 1] - v) ? i : i - 1;
}

void set_nodes(Array1<double>& array, int& count, const std::vector<double>& node) {
  if (array.allocated()) array.deallocate();
  array.allocate(static_cast<int>(node.size()));
  for (int i = 1; i <= static_cast<int>(node.size()); ++i) array(i) = node[i - 1];
  count = static_cast<int>(node.size());
}

void set_mesh(const std::vector<double>& xnode, const std::vector<double>& znode) {
  set_nodes(mesh_data::xnode, mesh_data::nnx, xnode);
  set_nodes(mesh_data::znode, mesh_data::nnz, znode);
}

TEST(NearestNode, Rule) {
  set_mesh({0, 25, 50, 75, 100}, {0, 10, 30});
  struct Case {
    double x, z;
    int ix, iz;
  };
  const Case cases[] = {
      {-5, -1, 1, 1},                         // before the first node
      {0, 0, 1, 1},         {12.5, 5, 2, 2},  // halfway: the higher node
      {12.4, 4.9, 1, 1},    {12.6, 5.1, 2, 2},  {99, 29, 5, 3},
      {100, 30, 5, 3},      {1e300, inf, 5, 3},  // beyond the last node
      {-inf, -1e300, 1, 1}, {nan, nan, 4, 2},    // NaN: the node before the last
  };
  for (const Case& c : cases) {
    int ix = -1, iz = -1;
    nearest_node(c.x, c.z, ix, iz);
    EXPECT_EQ(ix, c.ix) << c.x;
    EXPECT_EQ(iz, c.iz) << c.z;
  }
}

// Nodes as the mesh reader lays them: never decreasing (rounding may repeat
// a node, an infinite width makes infinite nodes), and NaN from some node on
// once a coordinate is NaN.
std::vector<double> random_nodes(std::mt19937_64& rng) {
  std::uniform_int_distribution<int> count(1, 40);
  std::uniform_int_distribution<int> kind(0, 19);
  std::uniform_real_distribution<double> width(0.0, 10.0);
  const int n = count(rng);
  std::vector<double> node(n);
  node[0] = kind(rng) == 0 ? -inf : std::uniform_real_distribution<double>(-50, 50)(rng);
  for (int i = 1; i < n; ++i) {
    switch (kind(rng)) {
      case 0:
        node[i] = node[i - 1];
        break;  // repeated
      case 1:
        node[i] = node[i - 1] + inf;
        break;  // infinite width
      case 2:
        node[i] = node[i - 1] + nan;
        break;  // NaN from here on
      case 3:
        node[i] = node[i - 1] + 5.0;
        break;  // integer spacing: exact halves
      default:
        node[i] = node[i - 1] + std::nextafter(width(rng), 20.0);
        break;
    }
  }
  return node;
}

double random_query(std::mt19937_64& rng, const std::vector<double>& node) {
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<std::size_t> pick(0, node.size() - 1);
  const double a = node[pick(rng)];
  const double b = node[pick(rng)];
  switch (kind(rng)) {
    case 0:
      return a;
    case 1:
      return 0.5 * (a + b);  // halfway, ties
    case 2:
      return std::nextafter(a, inf);
    case 3:
      return std::nextafter(a, -inf);
    case 4:
      return nan;
    case 5:
      return kind(rng) < 5 ? inf : -inf;
    default:
      return std::uniform_real_distribution<double>(-300, 300)(rng);
  }
}

TEST(NearestNode, AgreesWithTheLinearSearch) {
  std::mt19937_64 rng(20240611);
  for (int mesh = 0; mesh < 3000; ++mesh) {
    const std::vector<double> xnode = random_nodes(rng);
    const std::vector<double> znode = random_nodes(rng);
    set_mesh(xnode, znode);
    for (int q = 0; q < 60; ++q) {
      const double x = random_query(rng, xnode);
      const double z = random_query(rng, znode);
      int ix = -1, iz = -1;
      nearest_node(x, z, ix, iz);
      ASSERT_EQ(ix, nearest_by_linear_search(xnode, x)) << "mesh " << mesh << " x " << x;
      ASSERT_EQ(iz, nearest_by_linear_search(znode, z)) << "mesh " << mesh << " z " << z;
      ASSERT_GE(ix, 1);
      ASSERT_LE(ix, mesh_data::nnx);
    }
  }
}

}  // namespace
}  // namespace quorvane
