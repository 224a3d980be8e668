// The survey data reader on an arbitrary file; the first byte chooses
// loc_only, use_z and dc_data.
#include "harness.hpp"
#include "quorvane/survey/survey_data.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  fuzz::write_input("data", data + 1, size - 1);
  fuzz::run([flags] {
    open_log();
    read_data("data", (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0);
  });
  return 0;
}
