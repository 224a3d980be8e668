// The whole program on an arbitrary control file, with a fixed mesh and a
// fixed background model file.
#include <string>
#include <vector>

#include "quorvane/app/block_model.hpp"
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  static const char mesh[] = "2\n-100 0 4\n100 5\n2\n0 20 2\n100 4\n";
  static const char model[] =
      "9 6\n1 2 3 4 5 6 7 8 9\n1 2 3 4 5 6 7 8 9\n1 2 3 4 5 6 7 8 9\n"
      "1 2 3 4 5 6 7 8 9\n1 2 3 4 5 6 7 8 9\n1 2 3 4 5 6 7 8 9\n";
  fuzz::enter_scratch_directory();
  fuzz::write_input("mesh", reinterpret_cast<const std::uint8_t*>(mesh), sizeof mesh - 1);
  fuzz::write_input("bg.mod", reinterpret_cast<const std::uint8_t*>(model), sizeof model - 1);
  fuzz::write_input("control.inp", data, size);
  fuzz::run([] { block_model_main({"mesh", "control.inp", "out.mod"}); });
  return 0;
}
