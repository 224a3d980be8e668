// Shared setup of the model objective tests: a mesh and an active-cell map
// read from small files, and a dense reference of the objective's matrices,
// built cell by cell from the mesh, the map, the weights and the zones.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/mesh.hpp"
#include "quorvane/mesh/topography.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/model_alphas.hpp"
#include "quorvane/objective/model_objective.hpp"
#include "support/test_support.hpp"

namespace quorvane::testing {

// dx = (2, 2, 4), dz = (1, 3).
inline const char* const mesh_3x2 = "2\n0 4 2\n8 1\n2\n0 1 1\n4 1\n";
// Uneven cells: dx = (10/3, 10/3, 10/3, 7.5, 7.5), dz = (2, 2, 3, 3).
inline const char* const mesh_5x4 = "2\n0 10 3\n25 2\n2\n0 4 2\n10 2\n";
inline const char* const mesh_6x6 = "2\n0 6 3\n15 3\n2\n0 3 3\n12 3\n";
inline const char* const mesh_10x10 = "3\n0 5 5\n8 2\n20 3\n2\n0 10 4\n40 6\n";

// The conversion of a dip in degrees, as the dipping file's reader makes it.
inline constexpr double degree = 0.0174532925199433;

// A dipping file whose background has the dip dip_deg and the coefficients
// 0.01, ax, az, with one region outside every mesh here.
inline std::string dipping_background(double ax, double az, double dip_deg) {
  return "0.01 " + std::to_string(ax) + " " + std::to_string(az) + " " + std::to_string(dip_deg) +
         "\n1\n0.01 1 1 0 3\n-100 -100\n-90 -100\n-90 -90\n";
}

// Coefficients and dip (radians) of a cell's zone.
struct ZoneValues {
  double as = 0.0;
  double ax = 0.0;
  double az = 0.0;
  double dip = 0.0;
};

// A compressed-row matrix from its three arrays.
inline sparse_matrix sparse_of(const std::vector<double>& a, const std::vector<int>& ja, const std::vector<int>& ia) {
  sparse_matrix m;
  m.a.allocate(static_cast<std::int64_t>(a.size()));
  m.ja.allocate(static_cast<std::int64_t>(ja.size()));
  m.ia.allocate(static_cast<std::int64_t>(ia.size()));
  m.a.vector().assign(a.begin(), a.end());
  m.ja.vector().assign(ja.begin(), ja.end());
  m.ia.vector().assign(ia.begin(), ia.end());
  return m;
}

// A copy of the assembled sum WTW as a record.
inline sparse_matrix assembled_sum() {
  using namespace model_objective;
  return sparse_of({WTW.vector().begin(), WTW.vector().end()}, {wtw_ja.vector().begin(), wtw_ja.vector().end()},
                   {wtw_ia.vector().begin(), wtw_ia.vector().end()});
}

using Dense = std::vector<std::vector<double>>;

inline Dense dense_zero(int n) {
  return Dense(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n), 0.0));
}

// The dense matrix of a compressed-row matrix of order n (repeats summed).
inline Dense densify(const sparse_matrix& m, int n) {
  Dense d = dense_zero(n);
  for (int r = 1; r <= n; ++r)
    for (int k = m.ia(r); k < m.ia(r + 1); ++k)
      d[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(m.ja(k) - 1)] += m.a(k);
  return d;
}

// The objective's matrices over the parameter cells of the current mesh and
// map, written out densely from the definition of each row.
struct DenseObjective {
  int npar = 0;
  std::vector<double> WTWs, Bx, Bz, Bxz;
  Dense Wx, Wz;
  Dense W[5];  // W[1] .. W[4], the components

  // Weights and zones per cell, (i, k) at (k - 1)·nx + i - 1.
  DenseObjective(const std::vector<double>& sw, const std::vector<double>& xw, const std::vector<double>& zw,
                 const std::vector<ZoneValues>& zones) {
    using namespace mesh_data;
    const auto& act = active_cells::actidx;
    npar = active_cells::npar;
    Wx = dense_zero(npar);
    Wz = dense_zero(npar);
    int n = 0;
    for (int k = 1; k <= nz; ++k) {
      for (int i = 1; i <= nx; ++i) {
        const int p = act(i, k);
        if (p == 0) continue;
        const std::size_t c = static_cast<std::size_t>((k - 1) * nx + i - 1);
        const ZoneValues& z = zones[c];
        WTWs.push_back(dz(k) * dx(i) * sw[c] * z.as);
        const double s = std::sin(z.dip), co = std::cos(z.dip);
        Bx.push_back(xw[c] * co * co * z.ax + zw[c] * s * s * z.az);
        Bz.push_back(xw[c] * s * s * z.ax + zw[c] * co * co * z.az);
        Bxz.push_back((co * s) * (xw[c] * z.ax - zw[c] * z.az));
        // x: right neighbour, else left neighbour, else no difference.
        if (i < nx && act(i + 1, k) != 0) {
          set_pair(Wx, n, p, act(i + 1, k), dz(k), (dx(i) + dx(i + 1)) * 0.5);
        } else if (i > 1 && act(i - 1, k) != 0) {
          set_pair(Wx, n, act(i - 1, k), p, dz(k), (dx(i - 1) + dx(i)) * 0.5);
        }
        // z: the cell below, else the cell above, else no difference.
        if (k < nz && act(i, k + 1) != 0) {
          set_pair(Wz, n, p, act(i, k + 1), dx(i), (dz(k) + dz(k + 1)) * 0.5);
        } else if (k > 1 && act(i, k - 1) != 0) {
          set_pair(Wz, n, act(i, k - 1), p, dx(i), (dz(k - 1) + dz(k)) * 0.5);
        }
        ++n;
      }
    }
    W[1] = dense_zero(npar);
    for (std::size_t r = 0; r < WTWs.size(); ++r) W[1][r][r] = WTWs[r];
    W[2] = triple(Wx, Bx, Wx);
    W[3] = triple(Wz, Bz, Wz);
    const Dense a = triple(Wx, Bxz, Wz);
    W[4] = dense_zero(npar);
    for (std::size_t r = 0; r < a.size(); ++r)
      for (std::size_t c = 0; c < a.size(); ++c) W[4][r][c] = a[r][c] + a[c][r];
  }

  static void set_pair(Dense& w, int row, int first, int second, double t, double h) {
    const double d = std::sqrt(t * h) / h;
    w[static_cast<std::size_t>(row)][static_cast<std::size_t>(first - 1)] -= d;
    w[static_cast<std::size_t>(row)][static_cast<std::size_t>(second - 1)] += d;
  }

  // L'·diag(b)·R.
  Dense triple(const Dense& l, const std::vector<double>& b, const Dense& r) const {
    Dense out = dense_zero(npar);
    for (int h = 0; h < npar; ++h)
      for (int i = 0; i < npar; ++i) {
        const double lv = l[static_cast<std::size_t>(h)][static_cast<std::size_t>(i)];
        if (lv == 0.0) continue;
        for (int j = 0; j < npar; ++j)
          out[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] +=
              lv * b[static_cast<std::size_t>(h)] * r[static_cast<std::size_t>(h)][static_cast<std::size_t>(j)];
      }
    return out;
  }
};

// Every cell in one zone, every weight 1.
inline DenseObjective uniform_objective(const ZoneValues& zone) {
  const std::size_t cells = static_cast<std::size_t>(mesh_data::nx) * static_cast<std::size_t>(mesh_data::nz);
  const std::vector<double> ones(cells, 1.0);
  return DenseObjective(ones, ones, ones, std::vector<ZoneValues>(cells, zone));
}

inline void expect_near_dense(const Dense& actual, const Dense& expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t r = 0; r < expected.size(); ++r)
    for (std::size_t c = 0; c < expected.size(); ++c) {
      const double e = expected[r][c];
      EXPECT_NEAR(actual[r][c], e, 1e-12 * (1.0 + std::fabs(e))) << what << " (" << r + 1 << ", " << c + 1 << ")";
    }
}

class ObjectiveTest : public TempDirTest {
 protected:
  // Opens the log, reads the mesh (no topography) and builds the map from
  // the active-cell file with content act (every cell active when null).
  void prepare(const char* mesh, const char* act = nullptr) {
    write_file("mesh", mesh);
    if (act) write_file("act", act);
    RunResult r = run_captured([&] {
      open_log();
      read_mesh_and_topography("mesh", "", false);
      read_active_cells(act ? "act" : "");
    });
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.stopped) << r.out << r.err;
  }
  // Builds the objective with a fresh log.
  static RunResult build(int weight_input, const std::vector<std::string>& files, int dip_input, bool ref_flag) {
    return run_captured([&] {
      open_log();
      build_model_objective(weight_input, files, dip_input, "dip", ref_flag);
    });
  }
  static void set_alphas(double as, double ax, double az) {
    model_alphas::a_s = as;
    model_alphas::a_x = ax;
    model_alphas::a_z = az;
  }
  static int npar() { return active_cells::npar; }
};

}  // namespace quorvane::testing
