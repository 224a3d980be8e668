// One weight file into an array whose extents the first byte chooses.
#include "harness.hpp"
#include "quorvane/objective/model_weights.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  if (size == 0) return 0;
  const int n1 = data[0] % 6, n2 = (data[0] / 6) % 6;
  fuzz::write_input("w", data + 1, size - 1);
  fuzz::run([n1, n2] {
    open_log();
    Array2<double> w;
    w.allocate(n1, n2);
    read_weight_file("w", "X weights", w);
  });
  return 0;
}
