#include <string>
#include <vector>

#include "quorvane/app/block_model.hpp"
#include "quorvane/common/stop.hpp"

int main(int argc, char** argv) {
  quorvane::set_fp_environment();
  std::vector<std::string> args(argv + 1, argv + argc);
  return quorvane::run_guarded([&] { quorvane::block_model_main(args); });
}
