// The set-up shared by the objective benchmarks and the program that they run
// for each build of a fresh process: a mesh of nx by nz unit cells with every
// cell a parameter, the smoothness coefficients, and a dipping file whose
// background dips by 30 degrees with unequal x and z smoothness (its one
// region lies outside every mesh).
#pragma once

#include <cstdio>
#include <string>

#include "quorvane/common/streams.hpp"
#include "quorvane/mesh/topography.hpp"
#include "quorvane/objective/active_cells.hpp"
#include "quorvane/objective/model_alphas.hpp"

namespace quorvane::bench {

inline void write_text(const char* name, const std::string& text) {
  if (std::FILE* f = std::fopen(name, "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

// The name of the dipping file that write_objective_inputs writes.
inline const char* const dip_file = "dip";

// Writes the mesh and dipping files into the working folder.
inline void write_objective_inputs(int nx, int nz) {
  write_text("mesh", "1\n0 " + std::to_string(nx) + " " + std::to_string(nx) + "\n1\n0 " + std::to_string(nz) +
                         " " + std::to_string(nz) + "\n");
  write_text(dip_file, "0.01 1.0 3.0 30.0\n1\n0.01 1 1 0 3\n-100 -100\n-90 -100\n-90 -90\n");
}

// Opens the log and reads the mesh and the map of the working folder, as an
// inversion program does before it builds the objective.
inline void read_objective_inputs() {
  open_log();
  read_mesh_and_topography("mesh", "", false);
  read_active_cells("");
  model_alphas::a_s = 0.01;
  model_alphas::a_x = 1.0;
  model_alphas::a_z = 1.0;
}

}  // namespace quorvane::bench
