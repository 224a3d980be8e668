// What every fuzz target shares: each input is written to the file "input" in
// a scratch directory that is the working directory, the reader runs as the
// program's handler would run it, and the module data are reset afterwards.
// A stop, a consistency stop and an unchecked failure are outcomes the readers
// may end in; only a crash, a hang or a sanitizer report is a finding.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "quorvane/common/internal/input_file.hpp"
#include "quorvane/common/internal/test_hooks.hpp"
#include "quorvane/common/stop.hpp"
#include "quorvane/common/streams.hpp"
#include "reset.hpp"

namespace quorvane::fuzz {

inline void enter_scratch_directory() {
  static bool done = false;
  if (done) return;
  done = true;
  // A memory-backed folder where there is one: the inputs are written as files.
  char tmpl[] = "/dev/shm/quorvane-fuzz-XXXXXX";
  char fallback[] = "/tmp/quorvane-fuzz-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (dir == nullptr) dir = ::mkdtemp(fallback);
  if (dir == nullptr || ::chdir(dir) != 0) std::abort();
  // Files are read in pieces of a few bytes, so that lines and values meet
  // the edges of pieces everywhere.
  test_hooks::set_input_piece_size(3);
}

inline void write_input(const std::string& name, const std::uint8_t* data, std::size_t size) {
  enter_scratch_directory();
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

inline void run(const std::function<void()>& body) {
  enter_scratch_directory();
  run_guarded(body);
  reset_all();
}

}  // namespace quorvane::fuzz

namespace quorvane::fuzz {

// A mesh of 5 by 4 cells with uneven widths, for the readers that need one.
inline void write_fixed_mesh() {
  static const char mesh[] = "2\n-50 0 2\n90 3\n2\n0 10 2\n40 2\n";
  write_input("mesh", reinterpret_cast<const std::uint8_t*>(mesh), sizeof mesh - 1);
}

}  // namespace quorvane::fuzz
