// The block-model program: paints rectangular blocks onto a background model.
#pragma once

#include <string>
#include <vector>

namespace quorvane {

// The program's main routine. args are the command-line arguments after the
// program name. Every path ends in a stop, so it runs inside run_guarded,
// which sets the floating-point environment first. It opens the log and reads
// the mesh itself, so it runs once per process and nothing before it reads
// the mesh.
[[noreturn]] void block_model_main(const std::vector<std::string>& args);

// The x node nearest xpos and the z node nearest zpos (a tie goes to the
// higher index). Needs the mesh read; may run any number of times.
void nearest_node(double xpos, double zpos, int& ix, int& iz);

}  // namespace quorvane
