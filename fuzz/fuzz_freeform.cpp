// The free-form reader on arbitrary text: stream reads of integers, reals and
// arrays chosen by the first byte (which also sets the size of the pieces the
// file is read in), and single-line reads of every line.
#include <string_view>
#include <vector>

#include "quorvane/common/freeform.hpp"
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  if (size == 0) return 0;
  const std::uint8_t shape = data[0];
  fuzz::write_input("input", data + 1, size - 1);
  // Pieces of 1 to 8 bytes, or one piece for the whole file.
  test_hooks::set_input_piece_size(shape >> 5 == 7 ? detail::InputFile::default_piece_size : 1 + (shape >> 5));
  fuzz::run([&] {
    if (!open_input(1, "input")) return;
    for (int read = 0; read < 64; ++read) {
      FreeRead in(1);
      int n = 0;
      double x = 0.0;
      std::vector<double> reals(static_cast<std::size_t>(shape % 7));
      std::vector<int> ints(static_cast<std::size_t>((shape >> 3) % 5));
      in.get(n).get(x).get(std::span<double>(reals)).get(std::span<int>(ints));
      if (in.status() == ReadStatus::end_of_file) break;
    }
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    double a = 0, b = 0;
    int c = 0;
    FreeRead line(text);
    line.get(a).get(c).get(b);
  });
  return 0;
}
