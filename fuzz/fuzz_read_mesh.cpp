#include "harness.hpp"
#include "quorvane/mesh/mesh.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  fuzz::write_input("mesh", data, size);
  fuzz::run([] {
    open_log();
    read_mesh("mesh");
  });
  return 0;
}
