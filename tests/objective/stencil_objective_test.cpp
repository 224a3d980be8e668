// The objective builder against the general kernels: on random meshes, maps,
// weights and zones the builder gives every component, the sum and the log
// as the sequence of operator, product, transpose, sum and check routines
// gives them, to the last bit, and stops where that sequence stops with the
// same text.
#include "quorvane/objective/internal/stencil_objective.hpp"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/array.hpp"
#include "quorvane/common/internal/test_hooks.hpp"
#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/mesh/topography.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/dipping_zones.hpp"
#include "quorvane/objective/model_objective.hpp"
#include "quorvane/objective/model_weights.hpp"
#include "quorvane/objective/sparse_ops.hpp"
#include "objective/module_reset.hpp"
#include "objective/objective_fixture.hpp"
#include "objective/sparse_random.hpp"
#include "support/test_support.hpp"

namespace quorvane {
namespace {

using testing::same_bits;

// Cases a run: fewer under the sanitizers, whose every access is checked.
constexpr int cases = test_hooks::address_sanitizer ? 400 : 3000;

std::vector<double> vec(const Array1<double>& a) { return {a.vector().begin(), a.vector().end()}; }
std::vector<int> vec(const Array1<int>& a) { return {a.vector().begin(), a.vector().end()}; }

// What a build leaves: every component, the sum (its whole arrays, room
// included), the log, and how the run ended.
struct Objective {
  std::vector<std::vector<double>> a;
  std::vector<std::vector<int>> ja, ia;
  std::vector<double> WTW;
  std::vector<int> wtw_ja, wtw_ia;
  std::string log;
  testing::RunResult run;
};

Objective take_objective(testing::RunResult run) {
  using namespace model_objective;
  Objective o;
  o.run = std::move(run);
  if (!o.run.stopped) {
    for (int k = 1; k <= ncomp; ++k) {
      o.a.push_back(vec(wtw_comp(k).a));
      o.ja.push_back(vec(wtw_comp(k).ja));
      o.ia.push_back(vec(wtw_comp(k).ia));
    }
    o.WTW = vec(WTW);
    o.wtw_ja = vec(wtw_ja);
    o.wtw_ia = vec(wtw_ia);
  }
  testing::reset_objective();
  flush(log_unit);
  o.log = testing::read_file("quorvane.log");
  return o;
}

void expect_same_arrays(const Objective& mine, const Objective& general) {
  ASSERT_EQ(mine.a.size(), general.a.size());
  for (std::size_t k = 0; k < general.a.size(); ++k) {
    SCOPED_TRACE("component " + std::to_string(k + 1));
    ASSERT_TRUE(same_bits(mine.a[k], general.a[k]));
    ASSERT_EQ(mine.ja[k], general.ja[k]);
    ASSERT_EQ(mine.ia[k], general.ia[k]);
  }
  ASSERT_TRUE(same_bits(mine.WTW, general.WTW));
  ASSERT_EQ(mine.wtw_ja, general.wtw_ja);
  ASSERT_EQ(mine.wtw_ia, general.wtw_ia);
}

// The builder's steps one after the other with build_wx, build_wz,
// csr_normal_product, csr_weighted_product, add_transpose, store_sparse,
// assemble_wtw and check_wtw_diagonal, each work array with the room the
// steps give it, but the cross term with room for every entry.
void general_build(int weight_input, const std::vector<std::string>& files, int dip_input, bool ref_flag) {
  using namespace model_objective;
  ref_in_deriv = ref_flag;
  to_log({ref_flag ? "reference model will be used in the derivative terms."
                   : "reference model will not be used in the derivative terms."});
  const int nx = mesh_data::nx, nz = mesh_data::nz, npar = active_cells::npar;
  const auto n = static_cast<std::size_t>(npar);
  Array2<double> xw, zw, sw;
  Array2<int> zone;
  xw.allocate(nx, nz);
  zw.allocate(nx, nz);
  sw.allocate(nx, nz);
  zone.allocate(nx, nz);
  // Cells that a smaller weight file leaves unset weigh 1.
  xw.fill(1.0);
  zw.fill(1.0);
  sw.fill(1.0);
  get_weights(weight_input, files, sw, xw, zw);
  if (weight_input != 0) {
    if (nx > 1)
      for (int k = 1; k <= nz; ++k) xw(nx, k) = xw(nx - 1, k);
    if (nz > 1)
      for (int i = 1; i <= nx; ++i) zw(i, nz) = zw(i, nz - 1);
  }
  int nzone = 0;
  read_dipping_file(dip_input, "dip", zone, nzone);
  std::vector<double> WTWs(n), Bx(n), Bz(n), Bxz(n);
  compute_wtws(WTWs, zone, sw);
  compute_bx_bz_bxz(Bx, Bz, Bxz, zone, xw, zw);
  const bool cross = std::any_of(Bxz.begin(), Bxz.end(), [](double b) { return !(b == 0.0); });
  ncomp = cross ? 4 : 3;
  wtw_comp.allocate(ncomp);
  std::vector<int> diag_cols(n), diag_starts(n + 1);
  for (int k = 1; k <= npar + 1; ++k) diag_starts[static_cast<std::size_t>(k - 1)] = k;
  for (int k = 1; k <= npar; ++k) diag_cols[static_cast<std::size_t>(k - 1)] = k;
  wtw_comp(1) = testing::sparse_of(WTWs, diag_cols, diag_starts);
  std::vector<double> wx(2 * n), wz(2 * n), p(3 * n), c(5 * n);
  std::vector<int> jwx(2 * n), iwx(n + 1), jwz(2 * n), iwz(n + 1), jp(3 * n), ip(n + 1), jc(5 * n), ic(n + 1);
  build_wx(wx, jwx, iwx);
  csr_normal_product(wx, jwx, iwx, p, jp, ip, Bx);
  store_sparse(wtw_comp(2), p, jp, ip);
  build_wz(wz, jwz, iwz);
  if (cross) csr_weighted_product(wx, jwx, iwx, wz, jwz, iwz, c, jc, ic, Bxz);
  csr_normal_product(wz, jwz, iwz, p, jp, ip, Bz);
  store_sparse(wtw_comp(3), p, jp, ip);
  if (cross) {
    const std::size_t room = std::max<std::size_t>(1, 2 * static_cast<std::size_t>(ic[n] - 1));
    std::vector<double> b(room);
    std::vector<int> jb(room), ib(n + 1);
    add_transpose(c, jc, ic, b, jb, ib);
    store_sparse(wtw_comp(4), b, jb, ib);
  }
  assemble_wtw();
  check_wtw_diagonal();
}

// Random inputs of one case, written as files into the working folder.
class RandomCase {
 public:
  explicit RandomCase(unsigned seed) : rng_(seed) {}

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  // A real as text: mostly small multiples of a quarter, now and then zero,
  // a negative value, a huge one, an infinity or a NaN.
  std::string value(double special) {
    if (chance(special)) {
      static const char* const odd[] = {"0", "-0", "-1.5", "1e308", "-1e308", "Inf", "-Inf", "NaN", "1e-310"};
      return odd[uniform(0, 8)];
    }
    return std::to_string(uniform(1, 12) * 0.25);
  }

  // An axis of n cells in one to three segments of their own widths.
  std::string axis(int n) {
    const int segments = std::min(n, uniform(1, 3));
    std::vector<int> cells(static_cast<std::size_t>(segments), 1);
    for (int left = n - segments; left > 0; --left) ++cells[static_cast<std::size_t>(uniform(0, segments - 1))];
    std::string text = std::to_string(segments) + "\n0";
    double end = 0.0;
    for (int s = 0; s < segments; ++s) {
      end += cells[static_cast<std::size_t>(s)] * (uniform(1, 8) * 0.5);
      text.append(" ").append(std::to_string(end)).append(" ");
      text.append(std::to_string(cells[static_cast<std::size_t>(s)])).append("\n");
    }
    length_ = end;
    return text;
  }

  int nx = 0, nz = 0;
  int weight_input = 0;
  int dip_input = 1;
  bool ref_flag = true;
  bool topography = false;
  std::vector<std::string> files;
  double width = 0.0, depth = 0.0;

  void write() {
    // Shapes: mostly small meshes, some a single column or row, some 2 x 2,
    // some large enough to hold many cells away from every edge.
    const int shape = uniform(0, 19);
    if (shape == 0) {
      nx = 1;
      nz = uniform(1, 25);
    } else if (shape == 1) {
      nx = uniform(1, 25);
      nz = 1;
    } else if (shape == 2) {
      nx = nz = 2;
    } else if (shape <= 5) {
      nx = uniform(5, 16);
      nz = uniform(5, 12);
    } else {
      nx = uniform(1, 8);
      nz = uniform(1, 7);
    }
    std::string mesh = axis(nx);
    width = length_;
    mesh += axis(nz);
    depth = length_;
    testing::write_file("mesh", mesh);

    // The surface: level, or two points across the mesh that cut into it.
    topography = chance(0.25);
    if (topography) {
      const double top = 100.0;
      auto elevation = [&] { return top - depth * uniform(0, 6) / 10.0; };
      testing::write_file("topo", "2 " + std::to_string(top) + "\n" + std::to_string(-1.0) + " " +
                                      std::to_string(elevation()) + "\n" + std::to_string(width + 1.0) + " " +
                                      std::to_string(elevation()) + "\n");
    }
    // The map: every cell, or a file with inactive cells, densely or now
    // and then.
    use_map_ = chance(0.6);
    if (use_map_) {
      const int inactive = uniform(0, 3) == 0 ? 40 : 12;
      std::string act = std::to_string(nx) + " " + std::to_string(nz) + "\n";
      for (int c = 0; c < nx * nz; ++c) act += uniform(0, 99) < inactive ? "0 " : "1 ";
      testing::write_file("act", act + "\n");
    }

    // Weights: all 1, a weighting file, or three weight files of which some
    // are blank or cover a smaller block.
    weight_input = uniform(0, 2);
    const double special = chance(0.1) ? 0.08 : 0.0;
    if (weight_input == 1) {
      std::string w = std::to_string(nx) + " " + std::to_string(nz) + "\n";
      auto set = [&](int count) {
        for (int c = 0; c < count; ++c) w += value(special) + " ";
        w += "\n";
      };
      set(nx * nz);
      set((nx - 1) * nz);
      set(nx * (nz - 1));
      testing::write_file("weights", w);
      files = {"weights"};
    } else if (weight_input == 2) {
      files.clear();
      const char* const names[] = {"sw", "xw", "zw"};
      for (const char* name : names) {
        if (chance(0.25)) {
          files.emplace_back(" ");
          continue;
        }
        const int cols = chance(0.3) ? uniform(0, nx) : nx;
        const int rows = chance(0.3) ? uniform(0, nz) : nz;
        std::string w = std::to_string(cols) + " " + std::to_string(rows) + "\n";
        for (int c = 0; c < cols * rows; ++c) w += value(special) + " ";
        testing::write_file(name, w + "\n");
        files.emplace_back(name);
      }
    } else {
      files.clear();
    }

    // Zones: the coefficients of set_alphas without a dipping file, else a
    // background and up to three regions, with dips of 0, 90 or any.
    dip_input = chance(0.15) ? 0 : 1;
    auto dip = [&] {
      const int pick = uniform(0, 5);
      if (pick == 0) return std::string("0");
      if (pick == 1) return std::string(chance(0.5) ? "90" : "-90");
      if (pick == 2) return std::string("180");
      return std::to_string(uniform(-1800, 1800) * 0.1);
    };
    auto coefficient = [&] { return chance(0.15) ? std::string("1") : value(special); };
    std::string d = "0.01 " + coefficient() + " " + coefficient() + " " + dip() + "\n";
    const int regions = uniform(1, 3);
    d += std::to_string(regions) + "\n";
    for (int r = 0; r < regions; ++r) {
      const double x1 = width * uniform(-2, 10) / 10.0, x2 = x1 + width * uniform(1, 8) / 10.0;
      const double z1 = depth * uniform(-2, 10) / 10.0, z2 = z1 + depth * uniform(1, 8) / 10.0;
      d += "0.02 " + coefficient() + " " + coefficient() + " " + dip() + " 4\n";
      d += std::to_string(x1) + " " + std::to_string(z1) + "\n" + std::to_string(x2) + " " + std::to_string(z1) +
           "\n" + std::to_string(x2) + " " + std::to_string(z2) + "\n" + std::to_string(x1) + " " +
           std::to_string(z2) + "\n";
    }
    testing::write_file("dip", d);
    ref_flag = chance(0.5);
  }

  // Reads the mesh, the surface and the map.
  void read() const {
    testing::reset_mesh_and_map();
    read_mesh_and_topography("mesh", topography ? "topo" : "", topography);
    read_active_cells(use_map_ ? "act" : "");
  }

 private:
  std::mt19937 rng_;
  double length_ = 0.0;
  bool use_map_ = false;
};

class StencilObjective : public testing::ObjectiveTest {
 protected:
  // Reads the mesh and the map already written as files.
  static void prepare_files() {
    const testing::RunResult r = testing::run_captured([] {
      open_log();
      read_mesh_and_topography("mesh", "", false);
      read_active_cells("act");
    });
    ASSERT_FALSE(r.stopped) << r.err;
  }
};

TEST_F(StencilObjective, EveryArrayTheLogAndTheStopsAsTheGeneralSteps) {
  int built = 0, with_cross_term = 0, with_warnings = 0, stops = 0, single_lines = 0, with_special = 0;
  for (int trial = 1; trial <= cases; ++trial) {
    SCOPED_TRACE("case " + std::to_string(trial));
    RandomCase input(static_cast<unsigned>(trial));
    input.write();
    set_alphas(0.01, trial % 3 == 0 ? 0.5 : 1.0, 1.0);
    // The inputs read, then the log begun again for the build alone; a map
    // without parameters passes the case.
    bool read = false;
    const Objective mine = take_objective(testing::run_captured([&] {
      open_log();
      input.read();
      read = true;
      open_log();
      build_model_objective(input.weight_input, input.files, input.dip_input, "dip", input.ref_flag);
    }));
    if (!read) continue;
    const Objective general = take_objective(testing::run_captured([&] {
      open_log();
      general_build(input.weight_input, input.files, input.dip_input, input.ref_flag);
    }));

    ASSERT_EQ(mine.run.err, general.run.err);
    ASSERT_EQ(mine.run.out, general.run.out);
    ASSERT_EQ(mine.run.stopped, general.run.stopped);
    ASSERT_EQ(mine.log, general.log);
    if (general.run.stopped) {
      ++stops;
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(expect_same_arrays(mine, general));
    ++built;
    with_cross_term += general.a.size() == 4;
    with_warnings += general.log.find("Warning") != std::string::npos;
    single_lines += input.nx == 1 || input.nz == 1;
    with_special += general.log.find("NaN") != std::string::npos || general.log.find("Inf") != std::string::npos;
  }
  // The cases reach what they are meant to.
  EXPECT_GT(built, cases / 2);
  EXPECT_GT(with_cross_term, cases / 4);
  EXPECT_GT(with_warnings, cases / 10);
  EXPECT_GT(stops, 0);
  EXPECT_GT(single_lines, cases / 20);
  EXPECT_GT(with_special, 0);
}

// Fixed meshes at the edges of what the general steps take: a single cell;
// 2 x 2 cells with a dip of 90 degrees; a single column whose x weights are
// infinite, so that every row of Wx, the single zero entry in column 1,
// gives NaN terms to row 1 of the cross term and row 1 of the sum takes more
// than ten columns, which stops the sum.
TEST_F(StencilObjective, FixedEdgeCasesAsTheGeneralSteps) {
  struct Case {
    const char* mesh;
    const char* dip;
    const char* x_weights;  // three weight files with this X file when given
    const char* stop;       // the expected stop, empty for none
  };
  const Case cases_[] = {
      {"1\n0 2 1\n1\n0 3 1\n", "0.01 1 2 30\n1\n0.02 1 1 0 3\n-9 -9\n-8 -9\n-8 -8\n", nullptr, ""},
      {"1\n0 2 2\n1\n0 3 2\n", "0.01 1 2 90\n1\n0.02 3 1 45 4\n0 0\n1 0\n1 1.5\n0 1.5\n", nullptr, ""},
      {"1\n0 2 1\n1\n0 30 15\n", "0.01 1 2 30\n1\n0.02 1 1 0 3\n-9 -9\n-8 -9\n-8 -8\n",
       "1 15\nInf Inf Inf Inf Inf Inf Inf Inf Inf Inf Inf Inf Inf Inf Inf\n", "icnt > size(row)\r\n"},
  };
  for (const Case& c : cases_) {
    SCOPED_TRACE(c.mesh);
    testing::reset_mesh_and_map();
    testing::write_file("mesh", c.mesh);
    testing::write_file("dip", c.dip);
    std::vector<std::string> files;
    int weight_input = 0;
    if (c.x_weights) {
      testing::write_file("xw", c.x_weights);
      files = {" ", "xw", " "};
      weight_input = 2;
    }
    const testing::RunResult read = testing::run_captured([] {
      open_log();
      read_mesh_and_topography("mesh", "", false);
      read_active_cells("");
    });
    ASSERT_FALSE(read.stopped) << read.err;
    const Objective mine = take_objective(build(weight_input, files, 1, true));
    const Objective general = take_objective(testing::run_captured([&] {
      open_log();
      general_build(weight_input, files, 1, true);
    }));
    EXPECT_EQ(general.run.err, c.stop);
    ASSERT_EQ(mine.run.err, general.run.err);
    ASSERT_EQ(mine.log, general.log);
    ASSERT_NO_FATAL_FAILURE(expect_same_arrays(mine, general));
  }
}

// A mesh whose coefficient arrays fill whole huge pages, which the pass
// gives back behind it: the same arrays all the same, with a dipping
// background and a few inactive cells.
TEST_F(StencilObjective, ALargeMeshAsTheGeneralSteps) {
  const int nx = 600, nz = 440;
  testing::write_file("mesh", "1\n0 600 600\n2\n0 100 100\n680 340\n");
  std::string act = std::to_string(nx) + " " + std::to_string(nz) + "\n";
  for (int c = 0; c < nx * nz; ++c) act += c % 997 == 5 ? "0\n" : "1\n";
  testing::write_file("act", act);
  testing::write_file("dip", testing::dipping_background(1.0, 3.0, 30.0));
  prepare_files();
  const Objective mine = take_objective(build(0, {}, 1, true));
  const Objective general = take_objective(testing::run_captured([] {
    open_log();
    general_build(0, {}, 1, true);
  }));
  ASSERT_FALSE(general.run.stopped) << general.run.err;
  ASSERT_EQ(mine.run.err, general.run.err);
  ASSERT_EQ(mine.log, general.log);
  ASSERT_EQ(mine.a.size(), 4u);
  expect_same_arrays(mine, general);
}

// A map whose numbers a caller has changed stops before the products.
TEST_F(StencilObjective, CellsNumberedOutOfOrderStop) {
  prepare(testing::mesh_3x2);
  set_alphas(0.01, 1.0, 1.0);
  std::swap(active_cells::actidx(1, 1), active_cells::actidx(3, 2));
  const testing::RunResult r = build(0, {}, 0, true);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.err, "actidx not numbered in cell order\r\n");
  EXPECT_EQ(model_objective::ncomp, 3);
  EXPECT_FALSE(model_objective::wtw_comp(2).a.allocated());
}

// A map with a cell taken out after it was numbered: fewer rows than npar.
TEST_F(StencilObjective, FewerCellsThanParametersStop) {
  prepare(testing::mesh_3x2);
  set_alphas(0.01, 1.0, 1.0);
  active_cells::actidx(3, 2) = 0;
  const testing::RunResult r = build(0, {}, 0, true);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.err, "irow /= npar\r\n");
}

}  // namespace
}  // namespace quorvane
