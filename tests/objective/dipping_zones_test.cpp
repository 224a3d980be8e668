/*
 * Tests the polygon point test, the zone map and the dipping-file reader. For random axis-aligned
 * rectangles, point_in_polygon must follow a shifted rule: a point is inside when its depth is in
 * (z1, z2] and its x is in [x1 + 1e-4, x2 + 1e-4). detail::map_zones must agree cell by cell with
 * literal_map. read_dipping_file fills a caller's zone map plus the zone_as, zone_ax, zone_az and
 * zone_dip arrays. Those arrays stay allocated until free_zone_arrays, so two reads need a free
 * between them.
 */
#include "quorvane/objective/dipping_zones.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/objective/internal/zone_map.hpp"
#include "quorvane/objective/model_alphas.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::crlf;
using testing::read_file;
using testing::run_captured;
using testing::write_file;

// Comparing bit patterns tells +0 from -0 and values one unit in the last place apart.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// ---------------------------------------------------------------------------
// The point test.

bool inside(const std::vector<double>& xv, const std::vector<double>& zv, double px, double pz) {
  // Vector parameters let the tests pass braced lists; point_in_polygon itself also takes plain
  // arrays, as the consistency test shows.
  return point_in_polygon(xv, zv, px, pz);
}

TEST(PointInPolygon, SquareSidesAndTolerance) {
  const std::vector<double> x = {0, 10, 10, 0};
  const std::vector<double> z = {0, 0, 10, 10};
  const std::vector<double> xr(x.rbegin(), x.rend());
  const std::vector<double> zr(z.rbegin(), z.rend());
  struct Case {
    double px, pz;
    bool in;
  };
  // On the 0..10 square, the left side and bottom are outside and the right side and top inside.
  // The x band is shifted by 1e-4: 0.5e-4 is out, 1e-4 in, 10 + 0.5e-4 in and 10 + 2e-4 out. Of
  // the corners only (10, 10) is inside.
  const Case cases[] = {
      {5, 5, true},          {0, 5, false},        {10, 5, true},       {5, 0, false},
      {5, 10, true},         {0.5e-4, 5, false},   {1e-4, 5, true},     {10 + 0.5e-4, 5, true},
      {10 + 2e-4, 5, false}, {-1, 5, false},       {5, -1, false},      {5, 10.5, false},
      {0, 0, false},         {10, 10, true},       {10, 0, false},      {0, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.px << ", " << c.pz);
    EXPECT_EQ(inside(x, z, c.px, c.pz), c.in);
    // Reversed vertex order must give the same answer.
    EXPECT_EQ(inside(xr, zr, c.px, c.pz), c.in);
  }
}

TEST(PointInPolygon, RectanglesFollowTheShiftedRule) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-20.0, 20.0);
  std::uniform_int_distribution<int> pick(0, 5);
  for (int n = 0; n < 2000; ++n) {
    double x1 = u(rng), x2 = u(rng), z1 = u(rng), z2 = u(rng);
    if (x1 > x2) std::swap(x1, x2);
    if (z1 > z2) std::swap(z1, z2);
    // Rectangles of zero width or depth are skipped; the rule below assumes x1 < x2 and z1 < z2.
    if (x1 == x2 || z1 == z2) continue;
    std::vector<double> xv = {x1, x2, x2, x1};
    std::vector<double> zv = {z1, z1, z2, z2};
    if (n % 2) {
      std::reverse(xv.begin(), xv.end());
      std::reverse(zv.begin(), zv.end());
    }
    // Points on and near the sides as well as anywhere.
    const double near[] = {0.0, 1e-4, -1e-4, 0.5e-4, 2e-4, 0.999e-4};
    // Two times in six px is drawn anywhere; otherwise it sits on x1 or x2 plus an offset on,
    // inside or beyond the 1e-4 threshold. pz is likewise anywhere or exactly on a side, where the
    // open and closed ends differ.
    double px = pick(rng) < 2 ? u(rng) : (pick(rng) < 3 ? x1 : x2) + near[pick(rng)];
    double pz = pick(rng) < 2 ? u(rng) : (pick(rng) < 3 ? z1 : z2);
    const bool want = z1 < pz && pz <= z2 && px - x1 >= 1e-4 && px - x2 < 1e-4;
    ASSERT_EQ(point_in_polygon(xv, zv, px, pz), want) << x1 << " " << x2 << " " << z1 << " " << z2 << " " << px
                                                      << " " << pz;
  }
}

TEST(PointInPolygon, DegenerateAndClosedPolygons) {
  // Repeating the first vertex at the end changes nothing.
  const std::vector<double> tx = {0, 8, 4}, tz = {0, 0, 6};
  const std::vector<double> tx2 = {0, 8, 4, 0}, tz2 = {0, 0, 6, 0};
  for (double px = -1; px <= 9; px += 0.25)
    for (double pz = -1; pz <= 7; pz += 0.25) ASSERT_EQ(inside(tx, tz, px, pz), inside(tx2, tz2, px, pz));
  // (4, 3) lies inside the triangle; (1, 5) lies left of the edge from (0, 0) to (4, 6), which
  // reaches x 3.33 at depth 5.
  EXPECT_TRUE(inside(tx, tz, 4, 3));
  EXPECT_FALSE(inside(tx, tz, 1, 5));
  // No vertex, one vertex, all at one depth: nothing inside.
  EXPECT_FALSE(inside({}, {}, 0, 0));
  EXPECT_FALSE(inside({3}, {3}, 3, 3));
  EXPECT_FALSE(inside({0, 5, 10}, {2, 2, 2}, 5, 2));
  EXPECT_FALSE(inside({0, 5, 10}, {2, 2, 2}, 5, 1.5));
  // A NaN depth on an edge makes that edge count for nothing.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(inside({0, 10, 10, 0}, {0, 0, nan, 10}, 5, 5));
}

TEST(PointInPolygon, ShortDepthArrayIsAConsistencyStop) {
  auto r = run_captured([] {
    const double x[] = {0, 1, 1};
    const double z[] = {0, 1};
    (void)point_in_polygon(x, z, 0.5, 0.5);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "size(zv) < size(xv)\r\n");
}

// ---------------------------------------------------------------------------
// The zone map against the literal search: every cell centre tested against
// every region in file order.

Array2<int> literal_map(const std::vector<double>& xnode, const std::vector<double>& znode,
                        const std::vector<detail::Polygon>& regions) {
  // The node arrays hold one more entry than there are cells.
  const int nx = static_cast<int>(xnode.size()) - 1;
  const int nz = static_cast<int>(znode.size()) - 1;
  Array2<int> zone;
  zone.allocate(nx, nz);
  for (int k = 1; k <= nz; ++k) {
    for (int i = 1; i <= nx; ++i) {
      const double px = (xnode[i - 1] + xnode[i]) * 0.5;
      const double pz = (znode[k - 1] + znode[k]) * 0.5;
      // Zone 1 is the background, and region j gives zone j + 2. The first match in file order
      // wins, so overlaps go to the earlier region.
      zone(i, k) = 1;
      for (std::size_t j = 0; j < regions.size(); ++j) {
        if (point_in_polygon(regions[j].xv, regions[j].zv, px, pz)) {
          zone(i, k) = static_cast<int>(j) + 2;
          break;
        }
      }
    }
  }
  return zone;
}

TEST(ZoneMap, MatchesTheLiteralSearch) {
  std::mt19937_64 rng(2024);
  std::uniform_int_distribution<int> count(1, 30);
  std::uniform_int_distribution<int> small(0, 9);
  std::uniform_real_distribution<double> width(0.1, 3.0);
  // Offsets straddle the 1e-4 shift of the x band on both sides.
  const double offsets[] = {0.0, 1e-4, -1e-4, 0.5e-4, -0.5e-4, 1.5e-4, 0.99999e-4};
  std::uniform_int_distribution<std::size_t> off(0, std::size(offsets) - 1);
  for (int trial = 0; trial < 600; ++trial) {
    // Nodes on a grid of halves in some trials (so vertices meet centres and
    // nodes exactly), of random widths in others.
    const bool grid = trial % 3 != 0;
    std::vector<double> xnode{grid ? 0.0 : width(rng) - 5};
    std::vector<double> znode{grid ? 0.0 : width(rng)};
    const int nx = count(rng), nz = count(rng);
    for (int i = 0; i < nx; ++i) xnode.push_back(xnode.back() + (grid ? 0.5 * (1 + small(rng) % 3) : width(rng)));
    for (int k = 0; k < nz; ++k) znode.push_back(znode.back() + (grid ? 0.5 * (1 + small(rng) % 3) : width(rng)));
    std::uniform_real_distribution<double> ux(xnode.front() - 2, xnode.back() + 2);
    std::uniform_real_distribution<double> uz(znode.front() - 2, znode.back() + 2);
    auto centre_x = [&] {
      // small is at most 9, so the index 9 nx / 10 stays below nx; with nx = 1 it is always 0.
      std::size_t i = static_cast<std::size_t>(small(rng) * nx / 10);
      return (xnode[i] + xnode[i + 1]) * 0.5;
    };
    auto centre_z = [&] {
      std::size_t k = static_cast<std::size_t>(small(rng) * nz / 10);
      return (znode[k] + znode[k + 1]) * 0.5;
    };

    // One to five regions, each of one to eight vertices.
    std::vector<detail::Polygon> regions(static_cast<std::size_t>(1 + small(rng) % 5));
    for (auto& poly : regions) {
      const int nv = 1 + small(rng) % 8;
      for (int v = 0; v < nv; ++v) {
        double x = ux(rng), z = uz(rng);
        // Cases 0 and 1 put x near a cell centre, 2 puts z on a centre depth, 3 gives a flat edge,
        // and 4 puts x near the previous vertex for a nearly vertical edge.
        switch (small(rng)) {
          case 0: case 1: x = centre_x() + offsets[off(rng)]; break;
          case 2: z = centre_z(); break;
          case 3: if (!poly.xv.empty()) z = poly.zv.back(); break;  // an edge without depth extent
          case 4: if (!poly.xv.empty()) { x = poly.xv.back() + offsets[off(rng)]; } break;
          default: break;
        }
        // On grid trials, half the vertices snap to halves, with x then offset again.
        if (grid && small(rng) < 5) {
          x = std::round(x * 2) / 2 + offsets[off(rng)];
          z = std::round(z * 2) / 2;
        }
        poly.xv.push_back(x);
        poly.zv.push_back(z);
      }
      if (small(rng) == 0) {  // the closing vertex repeated
        poly.xv.push_back(poly.xv.front());
        poly.zv.push_back(poly.zv.front());
      }
      // One polygon in ten gets an infinite x on its first vertex.
      if (small(rng) == 0) poly.xv[0] = std::numeric_limits<double>::infinity();
    }

    const Array2<int> want = literal_map(xnode, znode, regions);
    Array2<int> got;
    got.allocate(nx, nz);
    // -7 is no zone number, so any cell map_zones leaves unset fails the comparison.
    got.fill(-7);
    detail::map_zones(xnode, znode, regions, got);
    for (int k = 1; k <= nz; ++k)
      for (int i = 1; i <= nx; ++i) ASSERT_EQ(got(i, k), want(i, k)) << "trial " << trial << " cell " << i << "," << k;
  }
}

// ---------------------------------------------------------------------------
// The reader.

// x: 0..10 in 10 cells (centres 0.5 .. 9.5); z: 0..6 in 6 cells.
const std::string mesh10x6 = "1\n0 10 10\n1\n0 6 6\n";
// read_mesh logs this first; the reader tests expect it ahead of their own lines or strip it.
const std::string mesh_log = crlf({"", "mesh was read from: mesh"});

class DippingFile : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    write_file("mesh", mesh10x6);
  }
  // Reads the mesh and the dipping file content (named dip) into zone.
  testing::RunResult run(int dip_input, const std::string& content, std::string name = "dip") {
    // Empty content writes nothing, so name can point to an absent file or one the test wrote
    // earlier.
    if (!content.empty()) write_file("dip", content);
    return run_captured([&] {
      open_log();
      read_mesh("mesh");
      // The map takes the mesh's shape and starts at -1, so any cell the reader leaves shows as
      // -1.
      zone.allocate(mesh_data::nx, mesh_data::nz);
      zone.fill(-1);
      read_dipping_file(dip_input, name, zone, nzone);
    });
  }
  // One line per depth row k, top row first, with one digit per cell.
  std::string map() const {
    std::string s;
    for (int k = 1; k <= zone.extent(2); ++k) {
      for (int i = 1; i <= zone.extent(1); ++i) s += std::to_string(zone(i, k));
      s += "\n";
    }
    return s;
  }
  Array2<int> zone;
  // A sentinel the reader overwrites.
  int nzone = -5;
};

TEST_F(DippingFile, WithoutAFileOneZoneTakesTheCoefficients) {
  // dip_input 0, 2 and -1 all skip the named file and log nothing. Each gives one zone covering
  // every cell, with zone 1 taking a_s, a_x and a_z and a dip of +0. The coefficients differ
  // between rounds so the copying shows.
  for (int dip_input : {0, 2, -1}) {
    SCOPED_TRACE(dip_input);
    model_alphas::a_s = dip_input == 0 ? 0.0 : 0.01;
    model_alphas::a_x = dip_input == 0 ? 0.0 : 1.0;
    model_alphas::a_z = dip_input == 0 ? 0.0 : 0.25;
    auto r = run_captured([&] {
      Array2<int> z;
      z.allocate(3, 2);
      z.fill(9);
      int n = 0;
      read_dipping_file(dip_input, "no such file", z, n);
      EXPECT_EQ(n, 1);
      for (int v : z.span()) EXPECT_EQ(v, 1);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_FALSE(testing::file_exists("quorvane.log"));
    ASSERT_EQ(dipping_zones::zone_as.size(), 1);
    EXPECT_EQ(dipping_zones::zone_as(1), model_alphas::a_s);
    EXPECT_EQ(dipping_zones::zone_ax(1), model_alphas::a_x);
    EXPECT_EQ(dipping_zones::zone_az(1), model_alphas::a_z);
    EXPECT_EQ(bits(dipping_zones::zone_dip(1)), 0u);
    // Freeing at the end of each round lets the next round allocate again.
    r = run_captured([] { free_zone_arrays(); });
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(dipping_zones::zone_dip.allocated());
  }
}

TEST_F(DippingFile, RegionsInFileOrderGiveTheZoneMap) {
  const std::string file =
      "1 2 3 90   ! background\n"
      "3          ! regions\n"
      "0.5 0.6 0.7 180 4\n"
      "2 1\n6 1\n6 4\n2 4\n"
      "0.1 0.2\n0.3 -30\n4\n"    // one read over three lines
      "9 0\n4 0\n4 2\n9 2  ! reversed order\n"
      "5 6 7 45 3 ! outside the mesh\n"
      "20 0\n30 0\n25 5\n"
      "anything after the last vertex is not read\n";
  // The log keeps the name's leading blank and drops its trailing ones.
  auto r = run(1, file, " dip   ");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read_file("quorvane.log"), mesh_log + crlf({"dipping information was read from:  dip", ""}));
  // The background counts as zone 1, so three regions give four zones even though the third covers
  // no cell.
  EXPECT_EQ(nzone, 4);
  // Region 1 (x 2 to 6, z 1 to 4) takes cells 3 to 6 of rows 2 to 4, whose centres run from 2.5 to
  // 5.5. Region 2 (x 4 to 9, z 0 to 2) takes cells 5 to 9 of rows 1 and 2, except cells 5 and 6 of
  // row 2, which region 1 already holds.
  EXPECT_EQ(map(),
            "1111333331\n"
            "1122223331\n"
            "1122221111\n"
            "1122221111\n"
            "1111111111\n"
            "1111111111\n");
  using namespace dipping_zones;
  ASSERT_EQ(zone_as.size(), 4);
  const double want_as[] = {1, 0.5, 0.1, 5}, want_ax[] = {2, 0.6, 0.2, 6}, want_az[] = {3, 0.7, 0.3, 7};
  for (int j = 1; j <= 4; ++j) {
    EXPECT_EQ(zone_as(j), want_as[j - 1]);
    EXPECT_EQ(zone_ax(j), want_ax[j - 1]);
    EXPECT_EQ(zone_az(j), want_az[j - 1]);
  }
  // Degrees times the literal factor 0.0174532925199433 (3F91DF46A2529D3A):
  // 90 and 180 land two units in the last place above the doubles nearest
  // pi/2 (3FF921FB54442D18) and pi (400921FB54442D18).
  EXPECT_EQ(bits(0.0174532925199433), 0x3F91DF46A2529D3Au);
  EXPECT_EQ(bits(zone_dip(1)), 0x3FF921FB54442D1Au);
  EXPECT_EQ(bits(zone_dip(2)), 0x400921FB54442D1Au);
  EXPECT_EQ(bits(zone_dip(3)), 0xBFE0C152382D7366u);
  EXPECT_EQ(bits(zone_dip(4)), 0x3FE921FB54442D1Au);
}

TEST_F(DippingFile, ErrorsStopWithTheirMessages) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> console;  // before the read-error message
  };
  // A background line alone, and a full four-vertex region, both reused to build the cases.
  const std::string bg = "1 1 1 0\n";
  const std::string square = "1 1 1 0 4\n0 0\n1 0\n1 1\n0 1\n";
  const std::vector<std::string> zones = {"", "Error: number of zones should be positive."};
  const std::vector<std::string> points = {"", "Error: number of region points should be positive."};
  // Region or point counts below 1 get their own message before the read error. Non-integer
  // counts, words, comment lines among vertices, an early end and a count past the int range get
  // only the read error. The largest int count is accepted, but the file ends in the second
  // region.
  const Case cases[] = {
      {"no regions", bg + "0\n", zones},
      {"negative regions", bg + "-3\n" + square, zones},
      {"no points in the second region", bg + "2\n" + square + "1 1 1 0 0\n0 0\n", points},
      {"negative points", bg + "1\n1 1 1 0 -4\n", points},
      {"end inside a vertex list", bg + "1\n1 1 1 0 4\n0 0\n1 0\n1 1\n", {}},
      {"vertex count 4.0", bg + "1\n1 1 1 0 4.0\n0 0\n1 0\n1 1\n0 1\n", {}},
      {"region count 1.0", bg + "1.0\n" + square, {}},
      {"short background", "1 1 1\n", {}},
      {"empty file", "\n", {}},
      {"comment line for a vertex", bg + "1\n1 1 1 0 4\n0 0\n! here\n1 1\n0 1\n", {}},
      {"word for a value", bg + "1\n1 1 one 0 4\n0 0\n1 0\n1 1\n0 1\n", {}},
      {"region count too large", bg + "2147483648\n" + square, {}},
      {"largest region count", bg + "2147483647\n" + square, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("dip", c.content);
    auto r = run_captured([&] {
      open_log();
      // The mesh stays read across cases, so only the first case logs mesh_log, which is stripped
      // below.
      if (!mesh_data::xnode.allocated()) read_mesh("mesh");
      Array2<int> z;
      z.allocate(mesh_data::nx, mesh_data::nz);
      int n = 0;
      read_dipping_file(1, "dip ", z, n);
    });
    std::vector<std::string> lines = c.console;
    lines.push_back("");
    lines.push_back("Error reading the dipping file: dip");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, crlf(lines));
    std::string log = read_file("quorvane.log");
    if (log.rfind(mesh_log, 0) == 0) log.erase(0, mesh_log.size());
    EXPECT_EQ(log, crlf(lines));
  }
}

TEST_F(DippingFile, MissingFile) {
  // The missing name is reported without its trailing blanks, on console and log alike.
  auto r = run(1, "", "absent.dip  ");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, crlf({"", " ERROR: dipping file not found: absent.dip"}));
  EXPECT_EQ(read_file("quorvane.log"), mesh_log + crlf({"", " ERROR: dipping file not found: absent.dip"}));
}

TEST_F(DippingFile, ZoneArraysAreHeldUntilFreed) {
  write_file("dip", "1 1 1 0\n1\n2 2 2 10 3\n0 0\n5 0\n0 5\n");
  auto r = run(1, "");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(nzone, 2);
  // A second read before the arrays are freed fails as an allocation does.
  r = run_captured([&] { read_dipping_file(1, "dip", zone, nzone); });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quorvane: run-time failure: allocating an array that is already allocated\r\n");
  r = run_captured([&] { read_dipping_file(0, "", zone, nzone); });
  EXPECT_EQ(r.status, 2);
  // Freed, the file can be read again.
  r = run_captured([&] {
    open_log();
    free_zone_arrays();
    read_dipping_file(1, "dip", zone, nzone);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dipping_zones::zone_as(2), 2.0);
  // Freeing twice fails.
  r = run_captured([] {
    free_zone_arrays();
    free_zone_arrays();
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quorvane: run-time failure: releasing an array that is not allocated\r\n");
}

TEST_F(DippingFile, ZoneMapOfTheWrongShapeIsAConsistencyStop) {
  write_file("dip", "1 1 1 0\n1\n2 2 2 10 3\n0 0\n5 0\n0 5\n");
  auto r = run_captured([&] {
    open_log();
    read_mesh("mesh");
    // The zone map is nz x nx (6 x 10), not the mesh's 10 x 6; the shape check fails before any
    // zone array is allocated.
    zone.allocate(mesh_data::nz, mesh_data::nx);
    read_dipping_file(1, "dip", zone, nzone);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "shape(zone) /= (nx, nz)\r\n");
  EXPECT_FALSE(dipping_zones::zone_as.allocated());
}

}  // namespace
}  // namespace quorvane
